#include "SharedStateManager.hpp"

#include <memory>

namespace velmora {

SharedStateManager& SharedStateManager::shared() {
    static auto instance = std::make_unique<SharedStateManager>(SharedDefaults::shared());
    return *instance;
}

SharedStateManager::SharedStateManager(SharedDefaults& defaults) : defaults_(defaults) { refresh(); }

void SharedStateManager::refresh() {
    // The suite's own string conversion: a number reads as its text, a date or data as nothing.
    latestTranscript.set(defaults_.defaults->stringForKey(SharedDefaults::latestTranscriptKey));
    transcriptTimestamp.set(defaults_.transcriptTimestamp());
}

void SharedStateManager::clear() {
    defaults_.defaults->remove(SharedDefaults::latestTranscriptKey);
    defaults_.setTranscriptTimestamp(std::nullopt);
    latestTranscript.set(std::nullopt);
    transcriptTimestamp.set(std::nullopt);
}

}  // namespace velmora

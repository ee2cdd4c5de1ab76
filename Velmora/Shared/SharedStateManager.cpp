#include "SharedStateManager.hpp"

#include <memory>

namespace velmora {

SharedStateManager& SharedStateManager::shared() {
    static auto instance = std::make_unique<SharedStateManager>(SharedDefaults::shared());
    return *instance;
}

SharedStateManager::SharedStateManager(SharedDefaults& defaults) : defaults_(defaults) { refresh(); }

void SharedStateManager::refresh() {
    auto value = defaults_.defaults->object(SharedDefaults::latestTranscriptKey);
    if (value && std::holds_alternative<std::string>(*value))
        latestTranscript.set(std::get<std::string>(*value));
    else
        latestTranscript.set(std::nullopt);
    transcriptTimestamp.set(defaults_.transcriptTimestamp());
}

void SharedStateManager::clear() {
    defaults_.defaults->remove(SharedDefaults::latestTranscriptKey);
    defaults_.setTranscriptTimestamp(std::nullopt);
    latestTranscript.set(std::nullopt);
    transcriptTimestamp.set(std::nullopt);
}

}  // namespace velmora

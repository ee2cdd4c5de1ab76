/*
 * Makes simulated engines and converters and tracks which of them are still alive, so tests can
 * reach the most recent one. The registry is held by a shared_ptr. Each object made here holds a
 * weak_ptr to the registry and a function that erases the object's pointer under the registry
 * mutex, so an object deregisters on destruction only while the registry still exists. Switches on
 * the factory inject failures: failStartOfNextEngine affects the next engine,
 * failNextConverterCreation the next converter, and refusedFormatRates and refuseBuffers affect
 * formats and buffers.
 */
#include "velmora/sim/SimAudioFactory.hpp"

#include <algorithm>

namespace velmora::sim {

using platform::AudioFormat;

// Live objects deregister themselves when destroyed, so the factory never hands out a dangling one.
struct SimAudioFactory::Registry {
    mutable std::mutex mutex;
    std::vector<SimAudioEngine*> engines;
    std::vector<SimAudioConverter*> converters;
    int enginesMade = 0;
    int convertersMade = 0;

    template <typename T>
    static void erase(std::vector<T*>& list, T* item) {
        list.erase(std::remove(list.begin(), list.end(), item), list.end());
    }
};

namespace {

// An engine whose destructor removes its own pointer from the factory's registry.
class TrackedEngine : public SimAudioEngine {
public:
    TrackedEngine(AudioFormat format, std::weak_ptr<void> registry, void (*forget)(void*, SimAudioEngine*))
        : SimAudioEngine(format), registry_(std::move(registry)), forget_(forget) {}
    ~TrackedEngine() override {
        // lock fails once the registry is gone, so an engine that outlives the factory skips
        // deregistration.
        if (auto r = registry_.lock()) forget_(r.get(), this);
    }

private:
    std::weak_ptr<void> registry_;
    // Receives the registry as a void pointer; the lambda in makeEngine casts it back to Registry.
    void (*forget_)(void*, SimAudioEngine*);
};

// The converter counterpart of TrackedEngine, with the same deregistration rule.
class TrackedConverter : public SimAudioConverter {
public:
    TrackedConverter(AudioFormat from, AudioFormat to, std::weak_ptr<void> registry,
                     void (*forget)(void*, SimAudioConverter*))
        : SimAudioConverter(from, to), registry_(std::move(registry)), forget_(forget) {}
    ~TrackedConverter() override {
        if (auto r = registry_.lock()) forget_(r.get(), this);
    }

private:
    std::weak_ptr<void> registry_;
    void (*forget_)(void*, SimAudioConverter*);
};

}  // namespace

SimAudioFactory::SimAudioFactory() : registry_(std::make_shared<Registry>()) {}
SimAudioFactory::~SimAudioFactory() = default;

std::unique_ptr<platform::AudioEngine> SimAudioFactory::makeEngine() {
    auto forget = [](void* r, SimAudioEngine* e) {
        auto* registry = static_cast<Registry*>(r);
        std::lock_guard lock(registry->mutex);
        Registry::erase(registry->engines, e);
    };
    // The engine copies the factory's current input format, so a later setInputFormat does not
    // affect engines already made.
    auto engine = std::make_unique<TrackedEngine>(inputFormat_, std::static_pointer_cast<void>(registry_), forget);
    // A one-shot setting: it is cleared once the engine has been armed to fail its first start.
    if (failStartOfNextEngine) {
        engine->failNextStart(*failStartOfNextEngine);
        failStartOfNextEngine.reset();
    }
    std::lock_guard lock(registry_->mutex);
    registry_->engines.push_back(engine.get());
    ++registry_->enginesMade;
    return engine;
}

std::optional<AudioFormat> SimAudioFactory::standardFormat(double sampleRate, std::uint32_t channelCount) {
    // Refusal needs an exact match on the double sample rate.
    if (refusedFormatRates.count(sampleRate)) return std::nullopt;
    return AudioFormat::make(sampleRate, channelCount);
}

std::optional<platform::AudioPCMBuffer> SimAudioFactory::makeBuffer(AudioFormat format, std::uint32_t frameCapacity) {
    if (refuseBuffers) return std::nullopt;
    return platform::AudioFactory::makeBuffer(format, frameCapacity);
}

// Raw pointers, valid only while their owners keep the objects alive.
std::vector<SimAudioEngine*> SimAudioFactory::liveEngines() const {
    std::lock_guard lock(registry_->mutex);
    return registry_->engines;
}

std::unique_ptr<platform::AudioConverter> SimAudioFactory::makeConverter(AudioFormat from, AudioFormat to) {
    // The injected failure is spent on the next call whatever the arguments are. Invalid formats
    // also return null, and they are not counted.
    if (failNextConverter_) {
        failNextConverter_ = false;
        return nullptr;
    }
    if (!from.isValid() || !to.isValid()) return nullptr;
    auto forget = [](void* r, SimAudioConverter* c) {
        auto* registry = static_cast<Registry*>(r);
        std::lock_guard lock(registry->mutex);
        Registry::erase(registry->converters, c);
    };
    auto converter =
        std::make_unique<TrackedConverter>(from, to, std::static_pointer_cast<void>(registry_), forget);
    std::lock_guard lock(registry_->mutex);
    registry_->converters.push_back(converter.get());
    ++registry_->convertersMade;
    return converter;
}

void SimAudioFactory::setInputFormat(AudioFormat format) { inputFormat_ = format; }
void SimAudioFactory::failNextConverterCreation() { failNextConverter_ = true; }

SimAudioEngine* SimAudioFactory::lastEngine() const {
    std::lock_guard lock(registry_->mutex);
    // The most recently registered engine that is still alive; if it has been destroyed, an older
    // survivor is returned.
    return registry_->engines.empty() ? nullptr : registry_->engines.back();
}
SimAudioConverter* SimAudioFactory::lastConverter() const {
    std::lock_guard lock(registry_->mutex);
    return registry_->converters.empty() ? nullptr : registry_->converters.back();
}
int SimAudioFactory::enginesMade() const {
    std::lock_guard lock(registry_->mutex);
    return registry_->enginesMade;
}
int SimAudioFactory::convertersMade() const {
    std::lock_guard lock(registry_->mutex);
    return registry_->convertersMade;
}

}  // namespace velmora::sim

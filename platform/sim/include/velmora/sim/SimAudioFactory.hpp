#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "velmora/platform/AudioEngine.hpp"
#include "velmora/sim/SimAudioConverter.hpp"
#include "velmora/sim/SimAudioEngine.hpp"

namespace velmora::sim {

/// Makes sim engines and converters and keeps track of the live ones, so a test can reach the engine
/// and converter that the code under test made.
class SimAudioFactory : public platform::AudioFactory {
public:
    SimAudioFactory();
    ~SimAudioFactory() override;

    std::unique_ptr<platform::AudioEngine> makeEngine() override;
    std::unique_ptr<platform::AudioConverter> makeConverter(platform::AudioFormat from,
                                                            platform::AudioFormat to) override;

    std::optional<platform::AudioFormat> standardFormat(double sampleRate, std::uint32_t channelCount) override;
    std::optional<platform::AudioPCMBuffer> makeBuffer(platform::AudioFormat format,
                                                       std::uint32_t frameCapacity) override;
    /// Rates for which standardFormat gives nothing.
    std::set<double> refusedFormatRates;
    /// makeBuffer gives nothing.
    bool refuseBuffers = false;
    /// The next engine made fails its first start with this description.
    std::optional<std::string> failStartOfNextEngine;

    /// The input format of engines made from now on.
    void setInputFormat(platform::AudioFormat format);
    /// The next makeConverter returns nullptr.
    void failNextConverterCreation();

    /// Every engine made that still exists, oldest first.
    std::vector<SimAudioEngine*> liveEngines() const;
    /// The most recently made engine / converter that still exists, or nullptr.
    SimAudioEngine* lastEngine() const;
    SimAudioConverter* lastConverter() const;
    int enginesMade() const;
    int convertersMade() const;

private:
    struct Registry;
    std::shared_ptr<Registry> registry_;
    platform::AudioFormat inputFormat_{48000, 1};
    bool failNextConverter_ = false;
};

}  // namespace velmora::sim

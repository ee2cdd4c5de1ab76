#pragma once

#include <mutex>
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

    /// The input format of engines made from now on.
    void setInputFormat(platform::AudioFormat format);
    /// The next makeConverter returns nullptr.
    void failNextConverterCreation();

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

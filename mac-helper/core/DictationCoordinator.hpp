#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DictationDriver.hpp"
#include "HelperLog.hpp"
#include "velmora/platform/AudioEngine.hpp"
#include "velmora/platform/Clock.hpp"
#include "velmora/platform/Dispatch.hpp"
#include "velmora/platform/Permissions.hpp"
#include "velmora/platform/SpeechEngine.hpp"

namespace velmora::helper {

/// What the coordinator is built on. Everything referenced outlives the coordinator.
struct DictationServices {
    velmora::platform::Dispatch& dispatch;
    velmora::platform::Clock& clock;
    velmora::platform::Permissions& permissions;
    velmora::platform::AudioFactory& audio;
    velmora::platform::SpeechEngineFactory& speech;
    std::shared_ptr<HelperLog> log;
    /// Runs on the main queue once the speech engine's creation has ended (true: an engine exists).
    std::function<void(bool created)> onSpeechEngineCreated = {};
    /// The rate of the collected samples: what the speech engine takes.
    double targetSampleRate = 16000;
};

/// The helper's one dictation owner. Between start and stop it records the default capture source
/// through a tap on input bus 0, converts each buffer to 16 kHz mono float on the audio thread and
/// collects the samples (handing them to the speech engine's look-ahead as well, once the engine
/// exists); at stop it hands a copy of the recording to the on-device speech engine,
/// which is created once, on the task pool, when the coordinator is made. Handlers are called on the
/// main thread only; start, stop and the termination calls are main-thread calls.
class DictationCoordinator final : public DictationDriver {
public:
    static constexpr const char* modelVariant = "openai_whisper-large-v3-v20240930_turbo_632MB";
    static constexpr std::uint32_t tapBufferSize = 4096;
    /// Room for what the resampler holds back from earlier buffers.
    static constexpr std::uint32_t extraOutputFrames = 64;

    explicit DictationCoordinator(DictationServices services);
    ~DictationCoordinator() override;
    DictationCoordinator(const DictationCoordinator&) = delete;
    DictationCoordinator& operator=(const DictationCoordinator&) = delete;

    void start(TextHandler onPartial, TextHandler onFinal, TextHandler onError) override;
    void stop() override;
    bool isEngineRunning() const override;
    void stopEngineAndRemoveTap() override;
    void clearCollectedSamples() override;

    /// A copy of the current recording (under the samples lock).
    std::vector<float> collectedSamples() const;

    /// The engine configuration and the decoding options every transcription uses.
    static velmora::platform::SpeechEngineConfiguration engineConfiguration();
    static velmora::platform::DecodingOptions decodingOptions();
    /// The texts joined with one blank, trimmed of white space and line breaks at both ends only.
    static std::string joinedText(const std::vector<velmora::platform::TranscriptionResult>& results);
    /// Output frames for one converted buffer: floor(frames × toRate / fromRate) + extraOutputFrames;
    /// nullopt when the rates give no finite, reasonable size.
    static std::optional<std::uint32_t> outputCapacity(std::uint32_t frames, double fromRate, double toRate);

    // User-facing texts.
    static constexpr const char* listeningText = "Listening…";
    static constexpr const char* promptRefusedText =
        "Microphone permission denied. Grant it in System Settings → Privacy → Microphone.";
    static constexpr const char* micDeniedText = "Microphone denied. System Settings → Privacy → Microphone.";
    static constexpr const char* targetFormatText = "Failed to build target audio format.";
    static constexpr const char* converterText = "Failed to create audio converter.";
    static constexpr const char* startFailedPrefix = "Couldn't start audio: ";
    static constexpr const char* noInputDeviceText = "No audio input device.";
    static constexpr const char* noAudioText = "No audio captured. Check System Settings → Sound → Input.";
    static constexpr const char* releasedEarlyText =
        "Released before the microphone opened. Hold the key while you speak.";
    static constexpr const char* engineNotReadyText = "Speech engine isn't ready. Check Velmora → Debug Log.";
    static constexpr const char* transcriptionFailedPrefix = "Transcription failed: ";
    static constexpr const char* noSpeechText = "No speech recognized.";
    static constexpr const char* speechLostText =
        "Speech was lost: the sound server went away while you spoke. Nothing was typed — try again.";

private:
    struct State;
    // Declared first, so it is destroyed last: the state's queued work finishes against it.
    std::shared_ptr<velmora::platform::Queue> audioQueue_;
    std::shared_ptr<State> state_;
};

}  // namespace velmora::helper

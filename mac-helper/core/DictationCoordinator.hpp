#pragma once

#include <functional>
#include <string>

namespace velmora::helper {

/// The helper's one dictation owner: captures the microphone between start and stop and hands the
/// transcription to the handlers, on the main thread.
class DictationCoordinator {
public:
    using TextHandler = std::function<void(const std::string& text)>;

    virtual ~DictationCoordinator() = default;
    /// Starts a fresh capture, discarding what an earlier one recorded.
    virtual void start(TextHandler onPartial, TextHandler onFinal, TextHandler onError) = 0;
    /// Ends the capture and transcribes it; an empty transcript calls no handler.
    virtual void stop() = 0;

    // Termination.
    virtual bool isEngineRunning() const = 0;
    /// Stops the audio engine and removes the tap on input bus 0.
    virtual void stopEngineAndRemoveTap() = 0;
    /// Empties the collected samples under the samples lock.
    virtual void clearCollectedSamples() = 0;
};

/// Until capture and transcription arrive: starts nothing and never calls a handler.
class IdleDictationCoordinator final : public DictationCoordinator {
public:
    void start(TextHandler, TextHandler, TextHandler) override {}
    void stop() override {}
    bool isEngineRunning() const override { return false; }
    void stopEngineAndRemoveTap() override {}
    void clearCollectedSamples() override {}
};

}  // namespace velmora::helper

#pragma once

#include <functional>
#include <string>

namespace velmora::helper {

/// What the application delegate asks of the helper's dictation owner. DictationCoordinator is the
/// real one; the delegate's tests drive the delegate with a recording double instead.
class DictationDriver {
public:
    using TextHandler = std::function<void(const std::string& text)>;

    virtual ~DictationDriver() = default;
    /// Starts a fresh capture, discarding what an earlier one recorded.
    virtual void start(TextHandler onPartial, TextHandler onFinal, TextHandler onError) = 0;
    /// Ends the capture and transcribes it.
    virtual void stop() = 0;

    // Termination.
    virtual bool isEngineRunning() const = 0;
    /// Stops the audio engine and removes the tap on input bus 0.
    virtual void stopEngineAndRemoveTap() = 0;
    /// Empties the collected samples under the samples lock.
    virtual void clearCollectedSamples() = 0;
};

/// Starts nothing and never calls a handler: for a delegate built without a dictation owner.
class IdleDictationDriver final : public DictationDriver {
public:
    void start(TextHandler, TextHandler, TextHandler) override {}
    void stop() override {}
    bool isEngineRunning() const override { return false; }
    void stopEngineAndRemoveTap() override {}
    void clearCollectedSamples() override {}
};

}  // namespace velmora::helper

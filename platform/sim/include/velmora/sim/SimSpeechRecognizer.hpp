#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velmora/platform/Dispatch.hpp"
#include "velmora/platform/SpeechRecognizer.hpp"

namespace velmora::sim {

class SimRecognitionRequest : public platform::SpeechAudioBufferRecognitionRequest {
public:
    explicit SimRecognitionRequest(bool partials) : reportsPartialResults(partials) {}
    void append(const platform::AudioPCMBuffer& buffer) override;
    void endAudio() override;

    const bool reportsPartialResults;
    int appendedBuffers() const { return appended_; }
    std::uint64_t appendedFrames() const { return frames_; }
    bool audioEnded() const { return ended_; }
    /// Set by the recogniser: what happens at the end of the audio.
    std::function<void()> onEndAudio;

private:
    std::atomic<int> appended_{0};
    std::atomic<std::uint64_t> frames_{0};
    std::atomic<bool> ended_{false};
};

class SimRecognitionTask : public platform::SpeechRecognitionTask {
public:
    void cancel() override { cancelled_ = true; }
    bool isCancelled() const { return cancelled_; }

private:
    std::atomic<bool> cancelled_{false};
};

/// A scripted live recogniser: results reach the task's handler on the callback queue, in virtual
/// time, only while the task is not cancelled.
class SimSpeechRecognizer : public platform::SpeechRecognizer {
public:
    SimSpeechRecognizer(platform::Queue& callbackQueue, std::string locale);

    std::string localeIdentifier() const override { return locale_; }
    bool isAvailable() const override { return available_; }
    bool isPreparing() const override { return preparing_; }
    std::shared_ptr<platform::SpeechAudioBufferRecognitionRequest> makeBufferRequest(bool partials) override;
    std::shared_ptr<platform::SpeechRecognitionTask> recognitionTask(
        std::shared_ptr<platform::SpeechAudioBufferRecognitionRequest> request, ResultHandler handler) override;

    // --- what a test does ---
    void setAvailable(bool available) { available_ = available; }
    void setPreparing(bool preparing) { preparing_ = preparing; }
    /// The final result that follows the end of the audio after `delay`; none when nullopt.
    void setFinalOnEndOfAudio(std::optional<std::string> text, platform::Duration delay = platform::Duration{0});
    /// Results and errors for the newest task, delivered on the callback queue.
    void deliverPartial(const std::string& text);
    void deliverFinal(const std::string& text);
    void deliverError(const std::string& description);

    // --- what a test observes ---
    std::shared_ptr<SimRecognitionRequest> lastRequest() const;
    std::shared_ptr<SimRecognitionTask> lastTask() const;
    int tasksStarted() const;

private:
    void deliver(std::optional<platform::SpeechRecognitionResult> result, std::optional<platform::SpeechError> error,
                 platform::Duration delay = platform::Duration{0});

    platform::Queue& queue_;
    std::string locale_;
    std::atomic<bool> available_{true};
    std::atomic<bool> preparing_{false};
    mutable std::mutex mutex_;
    std::optional<std::string> finalText_ = std::string();
    platform::Duration finalDelay_{0};
    std::shared_ptr<SimRecognitionRequest> request_;
    std::shared_ptr<SimRecognitionTask> task_;
    ResultHandler handler_;
    int tasks_ = 0;
};

class SimSpeechRecognizerFactory : public platform::SpeechRecognizerFactory {
public:
    explicit SimSpeechRecognizerFactory(platform::Queue& callbackQueue) : queue_(callbackQueue) {}
    std::shared_ptr<platform::SpeechRecognizer> make(const std::string& localeIdentifier) override;
    /// make gives nothing (a locale the platform refuses).
    bool refuse = false;
    std::shared_ptr<SimSpeechRecognizer> last() const { return last_; }

private:
    platform::Queue& queue_;
    std::shared_ptr<SimSpeechRecognizer> last_;
};

}  // namespace velmora::sim

/*
 * A scripted recognizer for tests. Its requests count the buffers and frames appended until
 * endAudio. recognitionTask makes the given request, a fresh task and the handler current,
 * replacing any earlier ones. A test pushes partial, final or error results through deliver, which
 * posts the handler call to the callback queue after a delay. That call is skipped if the task is
 * cancelled by the time it runs. A final text set with setFinalOnEndOfAudio is delivered when the
 * current request ends its audio.
 */
#include "velmora/sim/SimSpeechRecognizer.hpp"

namespace velmora::sim {

using platform::SpeechError;
using platform::SpeechRecognitionResult;

void SimRecognitionRequest::append(const platform::AudioPCMBuffer& buffer) {
    // After endAudio, appended buffers are neither counted nor their frames added.
    if (ended_) return;
    ++appended_;
    frames_ += buffer.frameLength;
}

void SimRecognitionRequest::endAudio() {
    // The exchange lets only the first endAudio call run the hook.
    if (ended_.exchange(true)) return;
    if (onEndAudio) onEndAudio();
}

SimSpeechRecognizer::SimSpeechRecognizer(platform::Queue& callbackQueue, std::string locale)
    : queue_(callbackQueue), locale_(std::move(locale)) {}

std::shared_ptr<platform::SpeechAudioBufferRecognitionRequest> SimSpeechRecognizer::makeBufferRequest(bool partials) {
    return std::make_shared<SimRecognitionRequest>(partials);
}

std::shared_ptr<platform::SpeechRecognitionTask> SimSpeechRecognizer::recognitionTask(
    std::shared_ptr<platform::SpeechAudioBufferRecognitionRequest> request, ResultHandler handler) {
    // A request of another type casts to null; the task still starts, but with no end-of-audio
    // hook.
    auto sim = std::dynamic_pointer_cast<SimRecognitionRequest>(request);
    auto task = std::make_shared<SimRecognitionTask>();
    {
        std::lock_guard lock(mutex_);
        request_ = sim;
        task_ = task;
        handler_ = std::move(handler);
        ++tasks_;
    }
    if (sim) {
        std::weak_ptr<SimRecognitionTask> weakTask = task;
        // The hook holds the task weakly. If a newer task has replaced it, the old request's end
        // of audio delivers nothing.
        sim->onEndAudio = [this, weakTask] {
            std::optional<std::string> text;
            platform::Duration delay;
            {
                std::lock_guard lock(mutex_);
                if (task_ != weakTask.lock()) return;
                text = finalText_;
                delay = finalDelay_;
            }
            // With no final text set, ending the audio delivers nothing.
            if (text) deliver(SpeechRecognitionResult{*text, true}, std::nullopt, delay);
        };
    }
    return task;
}

void SimSpeechRecognizer::setFinalOnEndOfAudio(std::optional<std::string> text, platform::Duration delay) {
    std::lock_guard lock(mutex_);
    finalText_ = std::move(text);
    finalDelay_ = delay;
}

void SimSpeechRecognizer::deliver(std::optional<SpeechRecognitionResult> result, std::optional<SpeechError> error,
                                  platform::Duration delay) {
    std::shared_ptr<SimRecognitionTask> task;
    ResultHandler handler;
    {
        std::lock_guard lock(mutex_);
        task = task_;
        handler = handler_;
    }
    // Delivering before any task has started is dropped.
    if (!task || !handler) return;
    queue_.asyncAfter(delay, [task, handler, result, error] {
        // Cancellation is checked when the call runs, so cancelling during the delay still
        // suppresses the result.
        if (!task->isCancelled()) handler(result, error);
    });
}

void SimSpeechRecognizer::deliverPartial(const std::string& text) {
    deliver(SpeechRecognitionResult{text, false}, std::nullopt);
}
void SimSpeechRecognizer::deliverFinal(const std::string& text) {
    deliver(SpeechRecognitionResult{text, true}, std::nullopt);
}
void SimSpeechRecognizer::deliverError(const std::string& description) {
    deliver(std::nullopt, SpeechError{description});
}

std::shared_ptr<SimRecognitionRequest> SimSpeechRecognizer::lastRequest() const {
    std::lock_guard lock(mutex_);
    return request_;
}
std::shared_ptr<SimRecognitionTask> SimSpeechRecognizer::lastTask() const {
    std::lock_guard lock(mutex_);
    return task_;
}
int SimSpeechRecognizer::tasksStarted() const {
    std::lock_guard lock(mutex_);
    return tasks_;
}

std::shared_ptr<platform::SpeechRecognizer> SimSpeechRecognizerFactory::make(const std::string& localeIdentifier) {
    // A refusal returns null and leaves last_ unchanged.
    if (refuse) return nullptr;
    last_ = std::make_shared<SimSpeechRecognizer>(queue_, localeIdentifier);
    return last_;
}

}  // namespace velmora::sim

#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "velmora/platform/AudioFormat.hpp"
#include "velmora/platform/SpeechEngine.hpp"

namespace velmora::platform {

/// One result of a live recognition: the best transcription so far, or the last one.
struct SpeechRecognitionResult {
    std::string formattedString;
    bool isFinal = false;
};

/// Audio handed to a recognition, buffer by buffer, from any thread (the audio thread included):
/// appending copies the buffer and returns at once; the decoding happens elsewhere.
class SpeechAudioBufferRecognitionRequest {
public:
    virtual ~SpeechAudioBufferRecognitionRequest() = default;
    virtual void append(const AudioPCMBuffer& buffer) = 0;
    /// No more audio: the recognition ends with one final result (or an error).
    virtual void endAudio() = 0;
};

/// A running recognition. Once cancel returns, none of its handler's calls runs any more.
class SpeechRecognitionTask {
public:
    virtual ~SpeechRecognitionTask() = default;
    virtual void cancel() = 0;
};

/// A live recogniser for one locale. Its handler calls come on a thread of the recogniser's own:
/// a partial result whenever the best transcription changed (when partial results are asked for),
/// then one final result after the end of the audio; or an error.
class SpeechRecognizer {
public:
    using ResultHandler =
        std::function<void(std::optional<SpeechRecognitionResult> result, std::optional<SpeechError> error)>;

    virtual ~SpeechRecognizer() = default;
    virtual std::string localeIdentifier() const = 0;
    /// Whether recognition can run now (the model is loaded).
    virtual bool isAvailable() const = 0;
    /// Whether the recogniser is still catching up with the audio it was given (loading its model
    /// again after letting go of it, then decoding what queued up meanwhile): its final result
    /// comes that much later than usual.
    virtual bool isPreparing() const { return false; }
    virtual std::shared_ptr<SpeechAudioBufferRecognitionRequest> makeBufferRequest(bool shouldReportPartialResults) = 0;
    virtual std::shared_ptr<SpeechRecognitionTask> recognitionTask(
        std::shared_ptr<SpeechAudioBufferRecognitionRequest> request, ResultHandler handler) = 0;
};

class SpeechRecognizerFactory {
public:
    virtual ~SpeechRecognizerFactory() = default;
    /// A recogniser for the locale ("en-US"); nullptr when the platform has none for it.
    virtual std::shared_ptr<SpeechRecognizer> make(const std::string& localeIdentifier) = 0;
};

}  // namespace velmora::platform

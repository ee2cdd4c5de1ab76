#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "velmora/linux/PocketSphinxSpeechEngineFactory.hpp"
#include "velmora/platform/SpeechRecognizer.hpp"

namespace velmora::linux_backend {

/// Live English recognition with pocketsphinx, streaming.
///
/// Each recogniser owns one decoder and one thread. The thread loads the model as soon as the
/// recogniser exists (isAvailable() turns true when that has worked; a missing or unloadable model
/// leaves it false for good), then runs recognitions one at a time: a new task cancels the one
/// before it. A task takes the audio its request has queued up since the last decode in one go,
/// converts it to 16 kHz mono (soxr, made from the first buffer's format), feeds it to the
/// utterance and reports the hypothesis whenever its text changed; after the end of the audio it
/// closes the utterance and reports the final text. Handlers are called on the recogniser's thread
/// under the task's own lock, which cancel() takes too: once cancel() returns, the task calls
/// nothing more. A handler may cancel its own task or start a new one; it must not wait for another
/// thread that is cancelling it.
///
/// With an idle release, the thread lets go of the decoder and its model (some 90 MB for the
/// system's English model) as soon as the first load has shown that it works, and again once no
/// recognition has run for the idle time since the last one; it loads the same model
/// again when the next task comes; that task's audio queues up meanwhile, so a recording longer
/// than the load (about a second on a busy machine) finishes no later. The running cepstral mean is carried
/// over, and isAvailable() stays true throughout. Loads after a release take the dictionary reduced
/// to the language model's words (made at the first release): the same results, less memory.
class PocketSphinxRecognizer : public platform::SpeechRecognizer {
public:
    using Log = std::function<void(const std::string& line)>;

    /// Starts the recogniser's thread, which looks for the model (see the factory) and loads it.
    PocketSphinxRecognizer(std::filesystem::path documentsDirectory, std::filesystem::path systemModelFolder,
                           Log log = {}, std::optional<std::chrono::milliseconds> idleRelease = std::nullopt);
    ~PocketSphinxRecognizer() override;
    PocketSphinxRecognizer(const PocketSphinxRecognizer&) = delete;
    PocketSphinxRecognizer& operator=(const PocketSphinxRecognizer&) = delete;

    std::string localeIdentifier() const override { return "en-US"; }
    bool isAvailable() const override;
    /// While the first load runs, while the model is loaded again for a task, and while a task whose
    /// audio has ended still works through what queued up meanwhile.
    bool isPreparing() const override;
    std::shared_ptr<platform::SpeechAudioBufferRecognitionRequest> makeBufferRequest(
        bool shouldReportPartialResults) override;
    std::shared_ptr<platform::SpeechRecognitionTask> recognitionTask(
        std::shared_ptr<platform::SpeechAudioBufferRecognitionRequest> request, ResultHandler handler) override;

    /// Waits until the model load has ended (or `timeout` passed); true when the recogniser is
    /// available. For tools and tests; the app polls isAvailable().
    bool waitUntilLoaded(std::chrono::milliseconds timeout);
    /// Why the recogniser is not available, once the load failed.
    std::optional<platform::SpeechError> loadError() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    std::thread thread_;
};

/// Makes live recognisers for English locales ("en", "en-US", "en-GB", …); nullptr for any other.
/// The model is the first pocketsphinx model under `<Documents>/huggingface/models/<variant>/` (in
/// name order; see PocketSphinxModel::find), else the system's English model.
class PocketSphinxRecognizerFactory : public platform::SpeechRecognizerFactory {
public:
    using Log = PocketSphinxRecognizer::Log;

    explicit PocketSphinxRecognizerFactory(
        std::filesystem::path documentsDirectory, Log log = {},
        std::filesystem::path systemModelFolder = PocketSphinxSpeechEngineFactory::kSystemModelFolder);

    std::shared_ptr<platform::SpeechRecognizer> make(const std::string& localeIdentifier) override;

    static bool isEnglish(const std::string& localeIdentifier);

    /// Recognisers made from now on let go of their model after this long without a recognition
    /// (see PocketSphinxRecognizer); none by default.
    void setIdleRelease(std::optional<std::chrono::milliseconds> idle) { idleRelease_ = idle; }

private:
    std::filesystem::path documents_;
    Log log_;
    std::filesystem::path systemModel_;
    std::optional<std::chrono::milliseconds> idleRelease_;
};

}  // namespace velmora::linux_backend

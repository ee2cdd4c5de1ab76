#include "velmora/linux/PocketSphinxRecognizer.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <pocketsphinx.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "velmora/linux/PocketSphinxSpeechEngine.hpp"
#include "velmora/linux/SoxrAudioConverter.hpp"

namespace velmora::linux_backend {

namespace fs = std::filesystem;
using platform::AudioFormat;
using platform::AudioPCMBuffer;
using platform::SpeechError;
using platform::SpeechRecognitionResult;

namespace {

const AudioFormat kDecoderFormat{16000, 1};
// Digital silence kept at most, per run: a tenth of a second (as for whole-utterance decoding).
constexpr std::size_t kMaxSilentRun = 1600;

std::string describe(const AudioFormat& format) {
    char text[64];
    std::snprintf(text, sizeof text, "%g Hz, %u channel%s", format.sampleRate, format.channelCount,
                  format.channelCount == 1 ? "" : "s");
    return text;
}

cmd_ln_t* decoderSettings(const std::string& hmm, const std::string& lm, const std::string& dict) {
    // Noise removal off, as for whole recordings: on clean close-talk input it costs words.
    return cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict", dict.c_str(),
                       "-remove_noise", "no", "-logfn", "/dev/null", nullptr);
}

// pocketsphinx ends the whole process (exit) on some malformed model files. A model from the user's
// folder is therefore loaded once in a child process first; nullopt when that worked, else why not.
std::optional<std::string> loadsInChildProcess(const std::string& hmm, const std::string& lm, const std::string& dict) {
    const pid_t child = fork();
    if (child < 0) return std::string("no process could be started to check it: ") + std::strerror(errno);
    if (child == 0) {
        // Registered last, so it runs first: the parent's exit handlers and stdio buffers stay untouched.
        std::atexit([] { _exit(3); });
        const int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            dup2(devnull, STDOUT_FILENO);
            dup2(devnull, STDERR_FILENO);
        }
        cmd_ln_t* settings = decoderSettings(hmm, lm, dict);
        _exit(settings && ps_init(settings) ? 0 : 2);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return std::string("its check failed: ") + std::strerror(errno);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
    if (WIFSIGNALED(status)) return "loading it crashed (signal " + std::to_string(WTERMSIG(status)) + ")";
    return std::string("pocketsphinx refused it");
}

// The audio of one request, handed from whichever thread appends to the recogniser's thread.
class BufferRequest : public platform::SpeechAudioBufferRecognitionRequest {
public:
    explicit BufferRequest(bool partials) : reportsPartialResults(partials) {}

    void append(const AudioPCMBuffer& buffer) override {
        if (buffer.frameLength == 0) return;
        // Copy outside the lock: the audio thread holds it only to queue the copy.
        AudioPCMBuffer copy;
        copy.format = buffer.format;
        const std::size_t count =
            std::min(buffer.samples.size(), std::size_t{buffer.frameLength} * buffer.format.channelCount);
        copy.samples.assign(buffer.samples.begin(), buffer.samples.begin() + static_cast<std::ptrdiff_t>(count));
        copy.frameLength = buffer.format.channelCount ? static_cast<std::uint32_t>(count / buffer.format.channelCount)
                                                      : buffer.frameLength;
        copy.frameCapacity = copy.frameLength;
        {
            std::lock_guard lock(mutex);
            if (ended || closed) return;
            queued.push_back(std::move(copy));
        }
        wake.notify_all();
    }

    void endAudio() override {
        {
            std::lock_guard lock(mutex);
            ended = true;
        }
        wake.notify_all();
    }

    // Wakes the task waiting for this request's audio, to look at its flags.
    void poke() {
        { std::lock_guard lock(mutex); }
        wake.notify_all();
    }

    const bool reportsPartialResults;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<AudioPCMBuffer> queued;
    bool ended = false;
    bool closed = false;            // its recognition is over: later audio is dropped
    const void* owner = nullptr;    // the task that reads it now
};

class RecognitionTask : public platform::SpeechRecognitionTask {
public:
    RecognitionTask(std::shared_ptr<BufferRequest> audio, platform::SpeechRecognizer::ResultHandler handler)
        : request(std::move(audio)), handler_(std::move(handler)) {}

    void cancel() override {
        {
            std::lock_guard lock(callback_);
            over_ = true;
            handler_ = nullptr;
        }
        if (request) request->poke();
    }

    bool isOver() const { return over_; }

    // Calls the handler unless the task was cancelled; `last` ends the task.
    void deliver(std::optional<SpeechRecognitionResult> result, std::optional<SpeechError> error, bool last) {
        std::lock_guard lock(callback_);
        if (over_) return;
        // A handler may cancel its own task (the lock is recursive), which drops handler_: call a copy.
        auto handler = handler_;
        if (handler) handler(std::move(result), std::move(error));
        if (last) {
            over_ = true;
            handler_ = nullptr;
        }
    }

    const std::shared_ptr<BufferRequest> request;  // null for a request of another kind
    std::optional<SpeechError> refusal;

private:
    std::recursive_mutex callback_;
    std::atomic<bool> over_{false};
    platform::SpeechRecognizer::ResultHandler handler_;
};

}  // namespace

struct PocketSphinxRecognizer::State {
    enum class Load { loading, ready, failed };

    fs::path documents;
    fs::path systemModel;
    Log log;
    std::optional<std::chrono::milliseconds> idleRelease;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::atomic<Load> load{Load::loading};
    std::optional<SpeechError> loadFailure;
    std::shared_ptr<RecognitionTask> pending;  // the next task to run
    std::shared_ptr<RecognitionTask> running;
    std::atomic<bool> stopping{false};
    std::atomic<bool> reloading{false};  // loading the model again for the task about to run

    // Touched on the recogniser's thread only.
    cmd_ln_t* config = nullptr;
    ps_decoder_t* ps = nullptr;
    std::string hmm, lm, dict;             // the model that loaded
    int smallerDictionary = -1;            // its dictionary reduced to the language model's words
    std::vector<mfcc_t> carriedMean;       // the running cepstral mean while the model is let go of

    ~State() {
        freeDecoder();
        if (smallerDictionary >= 0) close(smallerDictionary);
    }

    // The dictionary the decoder loads: the reduced one when it could be made (the same results).
    std::string dictionaryToLoad() const {
        return smallerDictionary >= 0 ? "/proc/self/fd/" + std::to_string(smallerDictionary) : dict;
    }

    void freeDecoder() {
        if (ps) ps_free(ps);
        if (config) cmd_ln_free_r(config);
        ps = nullptr;
        config = nullptr;
    }

    void run() {
        loadModel();
        // The model loaded at the start has shown that it works and warmed the page cache; it is held
        // only once a recognition needs it, and then for the idle time after each one.
        bool recognised = false;
        for (;;) {
            std::shared_ptr<RecognitionTask> task;
            {
                std::unique_lock lock(mutex);
                const auto due = [&] { return stopping || pending; };
                if (ps && idleRelease) {
                    const auto hold = recognised ? *idleRelease : std::chrono::milliseconds::zero();
                    if (!changed.wait_for(lock, hold, due)) {
                        lock.unlock();
                        releaseModel(recognised);
                        continue;
                    }
                } else {
                    changed.wait(lock, due);
                }
                if (stopping) return;
                task = std::move(pending);
                running = task;
                if (!ps && load == Load::ready) reloading = true;
            }
            if (reloading) {
                reloadModel();
                reloading = false;
            }
            recognise(*task);
            recognised = true;
            std::lock_guard lock(mutex);
            running.reset();
        }
    }

    void finishLoad(std::optional<SpeechError> failure) {
        {
            std::lock_guard lock(mutex);
            loadFailure = std::move(failure);
            load = loadFailure ? Load::failed : Load::ready;
        }
        changed.notify_all();
    }

    void say(const std::string& line) const {
        if (log) log(line);
    }

    void loadModel() {
        const auto started = std::chrono::steady_clock::now();
        std::optional<PocketSphinxModel> model;
        const fs::path userModels = documents / "huggingface" / "models";
        std::error_code ec;
        std::vector<fs::path> variants;
        for (const auto& entry : fs::directory_iterator(userModels, ec)) {
            if (entry.is_directory(ec)) variants.push_back(entry.path());
        }
        std::sort(variants.begin(), variants.end());
        for (const auto& folder : variants) {
            if ((model = PocketSphinxModel::find(folder))) break;
        }
        const bool fromUser = model.has_value();
        if (!model) model = PocketSphinxModel::find(systemModel);
        if (!model) {
            SpeechError error{"No English speech model was found in " + userModels.string() + " or in " +
                              systemModel.string() + " (install pocketsphinx-en-us)."};
            say("🔴 Live speech recogniser unavailable: " + error.localizedDescription);
            finishLoad(error);
            return;
        }
        hmm = model->acousticModel.string();
        lm = model->languageModel.string();
        dict = model->dictionary.string();
        std::optional<std::string> refused;
        if (fromUser) refused = loadsInChildProcess(hmm, lm, dict);
        if (!refused) {
            config = decoderSettings(hmm, lm, dict);
            if (config) ps = ps_init(config);
            if (!ps) refused = "pocketsphinx refused it";
            // Loading leaves much freed memory behind in this thread's heap.
            malloc_trim(0);
        }
        if (refused) {
            SpeechError error{"The speech model at " + model->acousticModel.parent_path().string() +
                              " could not be loaded: " + *refused + " (acoustic model " + hmm + ", language model " +
                              lm + ", dictionary " + dict + ")."};
            say("🔴 Live speech recogniser unavailable: " + error.localizedDescription);
            finishLoad(error);
            return;
        }
        prewarm();
        char took[32];
        std::snprintf(took, sizeof took, "%.2f",
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        say("Live speech recogniser ready: pocketsphinx, acoustic model " + hmm + ", loaded in " + took + " s");
        finishLoad(std::nullopt);
    }

    // The decoder and its model (some 90 MB for the system's English model) go; the running cepstral
    // mean stays, so the next utterance starts from where the last one left it. The freed memory goes
    // back to the system at once. The first time, the dictionary reduced to the language model's
    // words is made for the loads to come (it reads the language model once more): they are quicker
    // and hold less.
    void releaseModel(bool afterRecognition) {
        if (feat_t* features = ps_get_feat(ps)) {
            carriedMean.resize(static_cast<std::size_t>(feat_cepsize(features)));
            cmn_live_get(features->cmn_struct, carriedMean.data());
        }
        freeDecoder();
        if (smallerDictionary < 0) smallerDictionary = dictionaryOfTheLanguageModel(lm, dict);
        malloc_trim(0);
        if (!afterRecognition) {
            say("Live speech recogniser let go of its model until the first recognition");
            return;
        }
        char idle[32];
        std::snprintf(idle, sizeof idle, "%.0f", std::chrono::duration<double>(*idleRelease).count());
        say("Live speech recogniser let go of its model after " + std::string(idle) + " s without a recognition");
    }

    // The same model again, for the task that is about to run (its audio queues up meanwhile). The
    // model loaded before (a user's model passed its check then), so it is not checked again.
    void reloadModel() {
        const auto started = std::chrono::steady_clock::now();
        config = decoderSettings(hmm, lm, dictionaryToLoad());
        if (config) ps = ps_init(config);
        malloc_trim(0);
        if (!ps) {
            freeDecoder();
            SpeechError error{"The speech model could not be loaded again (acoustic model " + hmm + ", language model " +
                              lm + ", dictionary " + dict + ")."};
            say("🔴 Live speech recogniser unavailable: " + error.localizedDescription);
            finishLoad(error);
            return;
        }
        feat_t* features = ps_get_feat(ps);
        if (features && carriedMean.size() == static_cast<std::size_t>(feat_cepsize(features)))
            cmn_live_set(features->cmn_struct, carriedMean.data());
        char took[32];
        std::snprintf(took, sizeof took, "%.2f",
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        say("Live speech recogniser loaded its model again in " + std::string(took) + " s");
    }

    // Half a second of faint noise, so the first real utterance does not pay for touching the tables.
    // Streaming normalises the cepstrum with a running mean that each utterance carries on to the
    // next; the noise's would cost the first real utterance words, so the model's own is put back.
    void prewarm() {
        feat_t* features = ps_get_feat(ps);
        std::vector<mfcc_t> cepstralMean(features ? static_cast<std::size_t>(feat_cepsize(features)) : 0);
        if (features) cmn_live_get(features->cmn_struct, cepstralMean.data());
        std::vector<std::int16_t> noise(8000);
        std::uint32_t seed = 12345;
        for (auto& x : noise) {
            seed = seed * 1664525u + 1013904223u;
            x = static_cast<std::int16_t>(static_cast<int>(seed >> 16) % 64 - 32);
        }
        if (ps_start_utt(ps) < 0) return;
        ps_process_raw(ps, noise.data(), noise.size(), FALSE, FALSE);
        ps_get_hyp(ps, nullptr);
        ps_end_utt(ps);
        if (features) cmn_live_set(features->cmn_struct, cepstralMean.data());
    }

    static std::string hypothesis(ps_decoder_t* decoder) {
        std::int32_t score = 0;
        const char* text = ps_get_hyp(decoder, &score);
        return text ? std::string(text) : std::string();
    }

    // Runs one recognition to its end, its error or its cancellation.
    void recognise(RecognitionTask& task) {
        if (task.refusal) {
            task.deliver(std::nullopt, task.refusal, true);
            return;
        }
        BufferRequest& request = *task.request;
        // The request's audio is of no use any more, unless a newer task took the request over.
        auto letGo = [&] {
            std::lock_guard lock(request.mutex);
            if (request.owner != &task) return;
            request.closed = true;
            request.queued.clear();
            request.owner = nullptr;
        };
        if (load == Load::failed) {
            letGo();
            std::optional<SpeechError> failure;
            {
                std::lock_guard lock(mutex);
                failure = loadFailure;
            }
            task.deliver(std::nullopt, failure, true);
            return;
        }

        bool inUtterance = false;
        auto fail = [&](std::string description) {
            if (inUtterance) ps_end_utt(ps);
            letGo();
            task.deliver(std::nullopt, SpeechError{std::move(description)}, true);
        };
        if (ps_start_utt(ps) < 0) return fail("The recogniser could not start an utterance.");
        inUtterance = true;

        std::optional<AudioFormat> format;
        std::unique_ptr<SoxrAudioConverter> converter;
        AudioPCMBuffer converted;
        std::vector<std::int16_t> samples;
        SampleQuantizer quantizer(kMaxSilentRun);
        std::string reported;
        auto quantise = [&](const float* data, std::size_t count) { quantizer.append(data, count, samples); };

        for (;;) {
            std::deque<AudioPCMBuffer> batch;
            bool ended = false;
            {
                std::unique_lock lock(request.mutex);
                request.wake.wait(lock, [&] {
                    return !request.queued.empty() || request.ended || task.isOver() || stopping;
                });
                if (task.isOver() || stopping) {
                    lock.unlock();
                    letGo();
                    ps_end_utt(ps);
                    return;
                }
                batch.swap(request.queued);
                ended = request.ended;
            }

            // Everything that queued up while the last piece was decoding goes in as one piece.
            samples.clear();
            for (const auto& buffer : batch) {
                if (!format) {
                    format = buffer.format;
                    if (!format->isValid()) return fail("The audio has no usable format (" + describe(*format) + ").");
                    if (*format != kDecoderFormat) {
                        std::string why;
                        converter = SoxrAudioConverter::make(*format, kDecoderFormat, &why);
                        if (!converter) return fail("The audio cannot be converted to 16 kHz mono: " + why);
                    }
                } else if (buffer.format != *format) {
                    return fail("The audio format changed during the recognition (from " + describe(*format) +
                                " to " + describe(buffer.format) + ").");
                }
                if (!converter) {
                    quantise(buffer.data(), buffer.frameLength);
                    continue;
                }
                const auto capacity = static_cast<std::uint32_t>(
                    std::floor(static_cast<double>(buffer.frameLength) * kDecoderFormat.sampleRate / format->sampleRate) + 64);
                if (converted.frameCapacity < capacity) converted = AudioPCMBuffer(kDecoderFormat, capacity);
                if (auto error = converter->convert(buffer, converted)) return fail(error->localizedDescription);
                quantise(converted.data(), converted.frameLength);
            }
            if (!samples.empty() && ps_process_raw(ps, samples.data(), samples.size(), FALSE, FALSE) < 0) {
                return fail("The recogniser could not process the audio.");
            }
            if (ended) {
                inUtterance = false;
                if (ps_end_utt(ps) < 0) return fail("The recogniser could not finish the utterance.");
                letGo();
                task.deliver(SpeechRecognitionResult{hypothesis(ps), true}, std::nullopt, true);
                return;
            }
            if (request.reportsPartialResults && !samples.empty()) {
                auto text = hypothesis(ps);
                if (text != reported) {
                    reported = text;
                    task.deliver(SpeechRecognitionResult{std::move(text), false}, std::nullopt, false);
                }
            }
        }
    }
};

PocketSphinxRecognizer::PocketSphinxRecognizer(fs::path documentsDirectory, fs::path systemModelFolder, Log log,
                                               std::optional<std::chrono::milliseconds> idleRelease)
    : state_(std::make_shared<State>()) {
    state_->documents = std::move(documentsDirectory);
    state_->systemModel = std::move(systemModelFolder);
    state_->log = std::move(log);
    state_->idleRelease = idleRelease;
    thread_ = std::thread([state = state_] { state->run(); });
    pthread_setname_np(thread_.native_handle(), "velmora-live-sr");
}

PocketSphinxRecognizer::~PocketSphinxRecognizer() {
    std::shared_ptr<RecognitionTask> running, dropped;  // let go of outside the lock: they hold handlers
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        running = state_->running;
        dropped = std::move(state_->pending);
    }
    state_->changed.notify_all();
    if (running && running->request) running->request->poke();
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();  // let go of from inside a handler: the thread ends on its own, holding the state
    } else {
        thread_.join();
    }
}

bool PocketSphinxRecognizer::isAvailable() const { return state_->load == State::Load::ready; }

bool PocketSphinxRecognizer::isPreparing() const {
    if (state_->reloading || state_->load == State::Load::loading) return true;
    // A task still under way after its audio ended is working through audio that queued up while
    // the model loaded, or while a busy machine held the thread back.
    std::shared_ptr<RecognitionTask> running;
    {
        std::lock_guard lock(state_->mutex);
        running = state_->running;
    }
    if (!running || running->isOver() || !running->request) return false;
    std::lock_guard lock(running->request->mutex);
    return running->request->ended;
}

std::optional<SpeechError> PocketSphinxRecognizer::loadError() const {
    std::lock_guard lock(state_->mutex);
    return state_->loadFailure;
}

bool PocketSphinxRecognizer::waitUntilLoaded(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, timeout, [&] { return state_->load != State::Load::loading; });
    return state_->load == State::Load::ready;
}

std::shared_ptr<platform::SpeechAudioBufferRecognitionRequest> PocketSphinxRecognizer::makeBufferRequest(
    bool shouldReportPartialResults) {
    return std::make_shared<BufferRequest>(shouldReportPartialResults);
}

std::shared_ptr<platform::SpeechRecognitionTask> PocketSphinxRecognizer::recognitionTask(
    std::shared_ptr<platform::SpeechAudioBufferRecognitionRequest> request, ResultHandler handler) {
    auto ours = std::dynamic_pointer_cast<BufferRequest>(request);
    auto task = std::make_shared<RecognitionTask>(ours, std::move(handler));
    if (!ours) task->refusal = SpeechError{"The recognition request was not made by this recogniser."};
    if (ours) {
        std::lock_guard lock(ours->mutex);
        ours->owner = task.get();
    }
    std::shared_ptr<RecognitionTask> superseded, dropped;
    {
        std::lock_guard lock(state_->mutex);
        superseded = state_->running;
        dropped = std::move(state_->pending);
        state_->pending = task;
    }
    // One recognition at a time: the newer one wins.
    if (superseded) superseded->cancel();
    if (dropped) dropped->cancel();
    state_->changed.notify_all();
    return task;
}

PocketSphinxRecognizerFactory::PocketSphinxRecognizerFactory(fs::path documentsDirectory, Log log,
                                                             fs::path systemModelFolder)
    : documents_(std::move(documentsDirectory)), log_(std::move(log)), systemModel_(std::move(systemModelFolder)) {}

bool PocketSphinxRecognizerFactory::isEnglish(const std::string& localeIdentifier) {
    if (localeIdentifier.size() < 2) return false;
    if (std::tolower(static_cast<unsigned char>(localeIdentifier[0])) != 'e' ||
        std::tolower(static_cast<unsigned char>(localeIdentifier[1])) != 'n') {
        return false;
    }
    return localeIdentifier.size() == 2 || localeIdentifier[2] == '-' || localeIdentifier[2] == '_';
}

std::shared_ptr<platform::SpeechRecognizer> PocketSphinxRecognizerFactory::make(const std::string& localeIdentifier) {
    if (!isEnglish(localeIdentifier)) return nullptr;
    return std::make_shared<PocketSphinxRecognizer>(documents_, systemModel_, log_, idleRelease_);
}

}  // namespace velmora::linux_backend

#include "velmora/linux/PocketSphinxSpeechEngine.hpp"

#include <malloc.h>
#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <sphinxbase/ngram_model.h>
#include <sys/mman.h>
#include <unistd.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/fe.h>
#include <sphinxbase/feat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <mutex>
#include <unordered_set>
#include <utility>

namespace velmora::linux_backend {

namespace fs = std::filesystem;
using platform::DecodingOptions;
using platform::SpeechError;
using platform::TranscriptionOutcome;
using platform::TranscriptionResult;

namespace {

constexpr int kSampleRate = 16000;
// Digital silence kept at most, per run: a tenth of a second.
constexpr std::size_t kMaxSilentRun = kSampleRate / 10;

std::optional<fs::path> firstFile(const std::vector<fs::path>& folders, const std::vector<std::string>& suffixes) {
    std::vector<fs::path> found;
    for (const auto& folder : folders) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            if (!entry.is_regular_file(ec)) continue;
            const auto name = entry.path().filename().string();
            if (name.find("phone") != std::string::npos) continue;
            for (const auto& suffix : suffixes) {
                if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
                    found.push_back(entry.path());
                }
            }
        }
        if (!found.empty()) break;
    }
    if (found.empty()) return std::nullopt;
    std::sort(found.begin(), found.end());
    return found.front();
}

}  // namespace

std::optional<PocketSphinxModel> PocketSphinxModel::find(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return std::nullopt;
    std::optional<fs::path> acoustic;
    if (fs::is_regular_file(folder / "hmm" / "mdef", ec)) {
        acoustic = folder / "hmm";
    } else {
        std::vector<fs::path> candidates;
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            if (entry.is_directory(ec) && fs::is_regular_file(entry.path() / "mdef", ec)) candidates.push_back(entry.path());
        }
        std::sort(candidates.begin(), candidates.end());
        if (!candidates.empty()) acoustic = candidates.front();
    }
    auto lm = firstFile({folder, folder / "lm"}, {".lm.bin", ".lm", ".lm.DMP"});
    auto dict = firstFile({folder, folder / "dict"}, {".dict"});
    if (!acoustic || !lm || !dict) return std::nullopt;
    return PocketSphinxModel{*acoustic, *lm, *dict};
}

namespace {

// The look-ahead starts with this much audio and takes the cepstral mean anew this often. While the
// recording is no longer than kRestartLimit, a mean that moved by more than kMeanDrift in any
// coefficient makes it start over (that decodes everything again, so only while it is cheap);
// later, the new mean applies from there on.
constexpr std::size_t kLookaheadStart = kSampleRate * 3 / 2;
constexpr std::size_t kRecheckEvery = kSampleRate / 2;
constexpr std::size_t kRestartLimit = kSampleRate * 2;
constexpr float kMeanDrift = 4.0f;
// How much the voice's mean from earlier recordings counts in a new recording's first estimate, in
// frames of 10 ms.
constexpr double kVoiceFrames = 150;
// Audio goes to the decoder in pieces of at most this much, the mean set anew before each: the
// running mean would otherwise drift away from it after a few seconds.
constexpr std::size_t kFeedPiece = kSampleRate;

}  // namespace

int dictionaryOfTheLanguageModel(const std::string& lmPath, const std::string& dictPath) {
    std::unordered_set<std::string> vocabulary;
    {
        cmd_ln_t* settings = cmd_ln_init(nullptr, ps_args(), TRUE, nullptr);
        logmath_t* logmath = logmath_init(1.0001, 0, 0);
        ngram_model_t* lm = settings && logmath ? ngram_model_read(settings, lmPath.c_str(), NGRAM_AUTO, logmath) : nullptr;
        if (lm) {
            const std::uint32_t words = ngram_model_get_counts(lm)[0];
            vocabulary.reserve(words);
            for (std::uint32_t i = 0; i < words; ++i) {
                if (const char* word = ngram_word(lm, static_cast<std::int32_t>(i))) vocabulary.insert(word);
            }
            ngram_model_free(lm);
        }
        if (logmath) logmath_free(logmath);
        if (settings) cmd_ln_free_r(settings);
    }
    if (vocabulary.empty()) return -1;
    std::ifstream in(dictPath);
    if (!in) return -1;
    const int fd = memfd_create("velmora-dictionary", MFD_CLOEXEC);
    if (fd < 0) return -1;
    std::string kept, line;
    while (std::getline(in, line)) {
        // "word", or "word(2)" for a second pronunciation, then the phones.
        const auto end = line.find_first_of(" \t");
        std::string word = line.substr(0, end);
        if (const auto paren = word.find('('); paren != std::string::npos && paren > 0 && word.back() == ')') {
            word.resize(paren);
        }
        if (vocabulary.count(word) == 0) continue;
        kept += line;
        kept += '\n';
    }
    for (std::size_t written = 0; written < kept.size();) {
        const auto n = write(fd, kept.data() + written, kept.size() - written);
        if (n <= 0) {
            close(fd);
            return -1;
        }
        written += static_cast<std::size_t>(n);
    }
    return fd;
}

namespace {

float drift(const std::vector<mfcc_t>& a, const std::vector<mfcc_t>& b) {
    if (a.size() != b.size()) return INFINITY;
    float largest = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        largest = std::max(largest, std::fabs(static_cast<float>(a[i]) - static_cast<float>(b[i])));
    }
    return largest;
}

}  // namespace

// One recording being looked at. The audio side (any thread) only queues samples; everything else
// happens on the engine's thread under the decoder's mutex.
struct Lookahead {
    std::mutex mutex;
    std::vector<float> received;
    bool scheduled = false;  // a pump is queued

    std::size_t consumed = 0;  // of `received`, quantised into `prepared`
    SampleQuantizer quantizer{kMaxSilentRun};
    std::vector<std::int16_t> prepared;
    std::size_t fed = 0;  // of `prepared`, in the current utterance
    bool inUtterance = false;
    bool failed = false;
    std::vector<mfcc_t> mean;
    std::size_t checkedAt = 0;
};

// The decoder and what it needs, shared with queued tasks so that they stay valid whoever lets go last.
struct PocketSphinxSpeechEngine::Decoder {
    PocketSphinxModel model;
    bool quiet = true;
    mutable std::mutex mutex;  // pocketsphinx is not re-entrant
    cmd_ln_t* config = nullptr;
    ps_decoder_t* ps = nullptr;
    fe_t* meanFrontEnd = nullptr;  // the decoder's own settings: cepstra for the mean of a recording
    cmn_type_t modelCmn = CMN_BATCH;
    std::shared_ptr<Lookahead> current;
    Counts counts;
    // The cepstral mean of the recent recordings (the voice, the microphone, the room), starting from
    // the model's own initial mean: the look-ahead's estimate leans on it until it has heard enough.
    std::vector<mfcc_t> voiceMean;

    ~Decoder() {
        if (meanFrontEnd) fe_free(meanFrontEnd);
        if (ps) ps_free(ps);
        if (config) cmd_ln_free_r(config);
    }

    // Caller holds the mutex.
    std::optional<SpeechError> loadLocked() {
        if (ps) return std::nullopt;
        const std::string hmm = model.acousticModel.string();
        const std::string lm = model.languageModel.string();
        std::string dict = model.dictionary.string();
        if (quiet) err_set_logfp(nullptr);
        const int smallerDictionary = dictionaryOfTheLanguageModel(lm, dict);
        if (smallerDictionary >= 0) dict = "/proc/self/fd/" + std::to_string(smallerDictionary);
        // Noise removal off: on clean close-talk input it costs words.
        config = quiet ? cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict",
                                     dict.c_str(), "-remove_noise", "no", "-logfn", "/dev/null", nullptr)
                       : cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict",
                                     dict.c_str(), "-remove_noise", "no", nullptr);
        if (!config) return SpeechError{"The speech model settings were refused (model at " + hmm + ")."};
        ps = ps_init(config);
        if (smallerDictionary >= 0) close(smallerDictionary);
        if (!ps) {
            cmd_ln_free_r(config);
            config = nullptr;
            return SpeechError{"The speech model at " + model.acousticModel.parent_path().string() +
                               " could not be loaded."};
        }
        // Loading leaves much freed memory behind in the loading thread's heap.
        malloc_trim(0);
        if (feat_t* features = ps_get_feat(ps)) {
            modelCmn = features->cmn;
            if (features->cmn_struct && features->cmn_struct->cmn_mean && features->cmn_struct->veclen > 0) {
                voiceMean.assign(features->cmn_struct->cmn_mean,
                                 features->cmn_struct->cmn_mean + features->cmn_struct->veclen);
            }
        }
        meanFrontEnd = fe_init_auto_r(ps_get_config(ps));
        return std::nullopt;
    }

    // The cepstral mean pocketsphinx takes for a whole recording: over the frames with energy. Empty
    // when there are none.
    std::vector<mfcc_t> cepstralMean(const std::vector<std::int16_t>& samples, std::size_t* framesCounted = nullptr) const {
        if (!meanFrontEnd || samples.empty()) return {};
        const auto width = static_cast<std::size_t>(fe_get_output_size(meanFrontEnd));
        if (fe_start_utt(meanFrontEnd) < 0) return {};
        std::size_t left = samples.size();
        std::int32_t frames = 0;
        fe_process_frames(meanFrontEnd, nullptr, &left, nullptr, &frames, nullptr);
        const auto rowsWanted = static_cast<std::size_t>(std::max(frames, 0)) + 1;
        std::vector<mfcc_t> cepstra(rowsWanted * width);
        std::vector<mfcc_t*> rows(rowsWanted);
        for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = cepstra.data() + i * width;
        const std::int16_t* in = samples.data();
        left = samples.size();
        std::int32_t made = frames;
        fe_process_frames(meanFrontEnd, &in, &left, rows.data(), &made, nullptr);
        made = std::clamp(made, 0, frames);
        std::int32_t last = 0;
        fe_end_utt(meanFrontEnd, rows[static_cast<std::size_t>(made)], &last);
        const auto total = static_cast<std::size_t>(made + std::clamp(last, 0, 1));
        std::vector<double> sum(width, 0.0);
        std::size_t counted = 0;
        for (std::size_t f = 0; f < total; ++f) {
            if (rows[f][0] < 0) continue;
            for (std::size_t i = 0; i < width; ++i) sum[i] += rows[f][i];
            ++counted;
        }
        if (framesCounted) *framesCounted = counted;
        if (counted == 0) return {};
        std::vector<mfcc_t> mean(width);
        for (std::size_t i = 0; i < width; ++i) mean[i] = static_cast<mfcc_t>(sum[i] / static_cast<double>(counted));
        return mean;
    }

    // The mean of a recording so far, weighed against the voice's mean as if that had been heard
    // for kVoiceFrames frames: a second and a half of speech alone moves far from the mean of the
    // whole recording (more with a synthetic voice than with a person's).
    std::vector<mfcc_t> estimatedMean(const std::vector<std::int16_t>& samples) const {
        std::size_t frames = 0;
        auto mean = cepstralMean(samples, &frames);
        if (mean.empty() || voiceMean.size() != mean.size()) return mean;
        const double heard = static_cast<double>(frames);
        for (std::size_t i = 0; i < mean.size(); ++i) {
            mean[i] = static_cast<mfcc_t>((voiceMean[i] * kVoiceFrames + mean[i] * heard) / (kVoiceFrames + heard));
        }
        return mean;
    }

    // Half of the voice's mean comes from the last recording the look-ahead decoded.
    void learnVoice(const std::vector<mfcc_t>& mean) {
        if (mean.empty()) return;
        if (voiceMean.size() != mean.size()) {
            voiceMean = mean;
            return;
        }
        for (std::size_t i = 0; i < mean.size(); ++i) voiceMean[i] = static_cast<mfcc_t>((voiceMean[i] + mean[i]) / 2);
    }

    // --- look-ahead: the engine's thread, mutex held (adopt and pump take it) ---
    void endUtterance(Lookahead& look) {
        if (look.inUtterance) ps_end_utt(ps);
        look.inUtterance = false;
        look.fed = 0;
    }

    void feed(Lookahead& look) {
        feat_t* features = ps_get_feat(ps);
        while (look.inUtterance && look.fed < look.prepared.size()) {
            const std::size_t piece = std::min(kFeedPiece, look.prepared.size() - look.fed);
            if (features) cmn_live_set(features->cmn_struct, look.mean.data());
            if (ps_process_raw(ps, look.prepared.data() + look.fed, piece, FALSE, FALSE) < 0) {
                endUtterance(look);
                look.failed = true;
                return;
            }
            look.fed += piece;
        }
    }

    void startOver(Lookahead& look, std::vector<mfcc_t> mean) {
        endUtterance(look);
        look.mean = std::move(mean);
        if (look.failed || ps_start_utt(ps) < 0) {
            look.failed = true;
            return;
        }
        look.inUtterance = true;
        feed(look);
    }

    void adopt(std::shared_ptr<Lookahead> look) {
        std::lock_guard lock(mutex);
        if (current) endUtterance(*current);
        current = std::move(look);
    }

    void pump(const std::shared_ptr<Lookahead>& look) {
        std::lock_guard lock(mutex);
        std::vector<float> fresh;
        {
            std::lock_guard audio(look->mutex);
            look->scheduled = false;
            fresh.assign(look->received.begin() + static_cast<std::ptrdiff_t>(look->consumed), look->received.end());
            look->consumed = look->received.size();
        }
        if (look != current || !ps || look->failed) return;
        look->quantizer.append(fresh.data(), fresh.size(), look->prepared);
        if (!look->inUtterance) {
            if (look->consumed < kLookaheadStart) return;
            look->checkedAt = look->consumed;
            if (auto mean = estimatedMean(look->prepared); !mean.empty()) startOver(*look, std::move(mean));
            return;
        }
        if (look->consumed - look->checkedAt >= kRecheckEvery) {
            look->checkedAt = look->consumed;
            if (auto mean = estimatedMean(look->prepared); !mean.empty()) {
                if (look->consumed <= kRestartLimit && drift(mean, look->mean) > kMeanDrift) {
                    ++counts.lookaheadRestarts;
                    startOver(*look, std::move(mean));
                    return;
                }
                look->mean = std::move(mean);
            }
        }
        feed(*look);
    }

    // --- transcription ---
    TranscriptionOutcome decode(const std::vector<float>& audio, const DecodingOptions& options) {
        const std::string& language = options.language;
        if (!language.empty() && language != "en" && language.rfind("en-", 0) != 0 && language.rfind("en_", 0) != 0) {
            return SpeechError{"The language \"" + language + "\" is not available: the speech model knows English only."};
        }
        std::lock_guard lock(mutex);
        if (auto failure = loadLocked()) return *failure;

        // The recording looked at, if this is it: what the look-ahead received begins `audio`.
        std::shared_ptr<Lookahead> look;
        if (current) {
            bool same = false;
            {
                std::lock_guard audioLock(current->mutex);
                same = current->received.size() <= audio.size() &&
                       std::equal(current->received.begin(), current->received.end(), audio.begin());
            }
            if (same) {
                look = std::exchange(current, nullptr);
            } else {
                // Another recording's look-ahead: it starts over with its next audio; the decoder is needed now.
                endUtterance(*current);
            }
        }
        if (!look || look->failed) return decodeWhole(prepareSamples(audio, kMaxSilentRun));

        look->quantizer.append(audio.data() + look->consumed, audio.size() - look->consumed, look->prepared);
        look->consumed = audio.size();
        if (look->inUtterance) {
            // The last moments with the mean of the whole recording.
            if (auto mean = cepstralMean(look->prepared); !mean.empty()) look->mean = std::move(mean);
            learnVoice(look->mean);
            feed(*look);
            if (look->inUtterance) {
                look->inUtterance = false;
                if (ps_end_utt(ps) < 0) return SpeechError{"The recogniser could not finish the utterance."};
                ++counts.lookaheadUsed;
                return hypothesis();
            }
        }
        return decodeWhole(look->prepared);
    }

    // The whole recording as one utterance, the mean taken over all of it.
    TranscriptionOutcome decodeWhole(const std::vector<std::int16_t>& samples) {
        ++counts.decodedWhole;
        if (samples.empty()) return std::vector<TranscriptionResult>{};
        // Streaming switches the front end to a running mean; a whole recording takes the model's own.
        if (feat_t* features = ps_get_feat(ps)) features->cmn = modelCmn;
        if (ps_start_utt(ps) < 0) return SpeechError{"The recogniser could not start an utterance."};
        if (ps_process_raw(ps, samples.data(), samples.size(), FALSE, TRUE) < 0) {
            ps_end_utt(ps);
            return SpeechError{"The recogniser could not process the audio."};
        }
        if (ps_end_utt(ps) < 0) return SpeechError{"The recogniser could not finish the utterance."};
        return hypothesis();
    }

    std::vector<TranscriptionResult> hypothesis() {
        std::int32_t score = 0;
        const char* hyp = ps_get_hyp(ps, &score);
        std::vector<TranscriptionResult> results;
        if (hyp && *hyp) results.push_back(TranscriptionResult{hyp});
        return results;
    }
};

namespace {

class PocketSphinxLookahead : public platform::SpeechLookahead {
public:
    PocketSphinxLookahead(std::shared_ptr<PocketSphinxSpeechEngine::Decoder> decoder, std::shared_ptr<Lookahead> look,
                          std::shared_ptr<SerialWorker> worker)
        : decoder_(std::move(decoder)), look_(std::move(look)), worker_(std::move(worker)) {}

    void append(const float* samples, std::size_t count) override {
        if (count == 0) return;
        bool schedule = false;
        {
            std::lock_guard lock(look_->mutex);
            look_->received.insert(look_->received.end(), samples, samples + count);
            schedule = !std::exchange(look_->scheduled, true);
        }
        if (schedule) worker_->post([decoder = decoder_, look = look_] { decoder->pump(look); });
    }

private:
    std::shared_ptr<PocketSphinxSpeechEngine::Decoder> decoder_;
    std::shared_ptr<Lookahead> look_;
    std::shared_ptr<SerialWorker> worker_;
};

}  // namespace

void SampleQuantizer::append(const float* samples, std::size_t count, std::vector<std::int16_t>& out) {
    out.reserve(out.size() + count);
    for (std::size_t i = 0; i < count; ++i) {
        const float x = samples[i];
        const float scaled = std::isfinite(x) ? std::clamp(x, -1.0f, 1.0f) * 32767.0f : 0.0f;
        const auto sample = static_cast<std::int16_t>(std::lround(scaled));
        if (sample == 0) {
            if (++run_ > maxSilentRun_) continue;
        } else {
            run_ = 0;
        }
        out.push_back(sample);
    }
}

std::vector<std::int16_t> PocketSphinxSpeechEngine::prepareSamples(const std::vector<float>& audio,
                                                                   std::size_t maxSilentRun) {
    std::vector<std::int16_t> out;
    SampleQuantizer(maxSilentRun).append(audio.data(), audio.size(), out);
    return out;
}

std::variant<std::shared_ptr<PocketSphinxSpeechEngine>, SpeechError> PocketSphinxSpeechEngine::make(
    const platform::SpeechEngineConfiguration& configuration, PocketSphinxModel model) {
    auto decoder = std::make_shared<Decoder>();
    decoder->model = model;
    decoder->quiet = !configuration.verbose && configuration.logLevel != platform::SpeechLogLevel::debug;
    if (configuration.load) {
        std::lock_guard lock(decoder->mutex);
        if (auto failure = decoder->loadLocked()) return *failure;
    }
    if (configuration.load && configuration.prewarm) {
        // Half a second of faint noise: enough to touch every table the first real decode needs.
        std::vector<float> warm(kSampleRate / 2);
        std::uint32_t seed = 12345;
        for (auto& x : warm) {
            seed = seed * 1664525u + 1013904223u;
            x = (static_cast<float>(seed >> 16) / 65535.0f - 0.5f) * 0.002f;
        }
        auto warmed = decoder->decode(warm, DecodingOptions{});
        if (auto* failure = std::get_if<SpeechError>(&warmed)) return *failure;
    }
    std::string description = "pocketsphinx " + model.acousticModel.filename().string() + " (acoustic model " +
                              model.acousticModel.string() + ", language model " + model.languageModel.string() +
                              ") standing in for model \"" + configuration.model + "\"";
    return std::shared_ptr<PocketSphinxSpeechEngine>(new PocketSphinxSpeechEngine(std::move(decoder), std::move(description)));
}

PocketSphinxSpeechEngine::PocketSphinxSpeechEngine(std::shared_ptr<Decoder> decoder, std::string description)
    : decoder_(std::move(decoder)), description_(std::move(description)) {}

PocketSphinxSpeechEngine::~PocketSphinxSpeechEngine() = default;

void PocketSphinxSpeechEngine::transcribe(std::vector<float> audio16kMono, DecodingOptions options,
                                          Completion completion) {
    worker_->post([decoder = decoder_, audio = std::move(audio16kMono), options = std::move(options),
                  completion = std::move(completion)] { completion(decoder->decode(audio, options)); });
}

TranscriptionOutcome PocketSphinxSpeechEngine::transcribeNow(const std::vector<float>& audio16kMono,
                                                             const DecodingOptions& options) {
    return decoder_->decode(audio16kMono, options);
}

std::shared_ptr<platform::SpeechLookahead> PocketSphinxSpeechEngine::beginLookahead() {
    auto look = std::make_shared<Lookahead>();
    worker_->post([decoder = decoder_, look] { decoder->adopt(look); });
    return std::make_shared<PocketSphinxLookahead>(decoder_, std::move(look), worker_);
}

PocketSphinxSpeechEngine::Counts PocketSphinxSpeechEngine::counts() const {
    std::lock_guard lock(decoder_->mutex);
    return decoder_->counts;
}

std::string PocketSphinxSpeechEngine::description() const { return description_; }

}  // namespace velmora::linux_backend

#include "velmora/linux/PocketSphinxSpeechEngine.hpp"

#include <pocketsphinx.h>

#include <algorithm>
#include <cmath>
#include <mutex>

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

// The decoder and what it needs, shared with queued tasks so that they stay valid whoever lets go last.
struct PocketSphinxSpeechEngine::Decoder {
    PocketSphinxModel model;
    bool quiet = true;
    std::mutex mutex;  // pocketsphinx is not re-entrant
    cmd_ln_t* config = nullptr;
    ps_decoder_t* ps = nullptr;

    ~Decoder() {
        if (ps) ps_free(ps);
        if (config) cmd_ln_free_r(config);
    }

    // Caller holds the mutex.
    std::optional<SpeechError> loadLocked() {
        if (ps) return std::nullopt;
        const std::string hmm = model.acousticModel.string();
        const std::string lm = model.languageModel.string();
        const std::string dict = model.dictionary.string();
        // Noise removal off: on clean close-talk input it costs words.
        config = quiet ? cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict",
                                     dict.c_str(), "-remove_noise", "no", "-logfn", "/dev/null", nullptr)
                       : cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict",
                                     dict.c_str(), "-remove_noise", "no", nullptr);
        if (!config) return SpeechError{"The speech model settings were refused (model at " + hmm + ")."};
        ps = ps_init(config);
        if (!ps) {
            cmd_ln_free_r(config);
            config = nullptr;
            return SpeechError{"The speech model at " + model.acousticModel.parent_path().string() +
                               " could not be loaded."};
        }
        return std::nullopt;
    }

    TranscriptionOutcome decode(const std::vector<float>& audio, const DecodingOptions& options) {
        const std::string& language = options.language;
        if (!language.empty() && language != "en" && language.rfind("en-", 0) != 0 && language.rfind("en_", 0) != 0) {
            return SpeechError{"The language \"" + language + "\" is not available: the speech model knows English only."};
        }
        std::lock_guard lock(mutex);
        if (auto failure = loadLocked()) return *failure;
        const auto samples = prepareSamples(audio, kMaxSilentRun);
        if (samples.empty()) return std::vector<TranscriptionResult>{};
        // The whole recording as one utterance: markedly better than streaming it in pieces.
        if (ps_start_utt(ps) < 0) return SpeechError{"The recogniser could not start an utterance."};
        if (ps_process_raw(ps, samples.data(), samples.size(), FALSE, TRUE) < 0) {
            ps_end_utt(ps);
            return SpeechError{"The recogniser could not process the audio."};
        }
        if (ps_end_utt(ps) < 0) return SpeechError{"The recogniser could not finish the utterance."};
        std::int32_t score = 0;
        const char* hyp = ps_get_hyp(ps, &score);
        std::vector<TranscriptionResult> results;
        if (hyp && *hyp) results.push_back(TranscriptionResult{hyp});
        return results;
    }
};

std::vector<std::int16_t> PocketSphinxSpeechEngine::prepareSamples(const std::vector<float>& audio,
                                                                   std::size_t maxSilentRun) {
    std::vector<std::int16_t> out;
    out.reserve(audio.size());
    std::size_t run = 0;
    for (float x : audio) {
        const float scaled = std::isfinite(x) ? std::clamp(x, -1.0f, 1.0f) * 32767.0f : 0.0f;
        const auto sample = static_cast<std::int16_t>(std::lround(scaled));
        if (sample == 0) {
            if (++run > maxSilentRun) continue;
        } else {
            run = 0;
        }
        out.push_back(sample);
    }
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
    worker_.post([decoder = decoder_, audio = std::move(audio16kMono), options = std::move(options),
                  completion = std::move(completion)] { completion(decoder->decode(audio, options)); });
}

TranscriptionOutcome PocketSphinxSpeechEngine::transcribeNow(const std::vector<float>& audio16kMono,
                                                             const DecodingOptions& options) {
    return decoder_->decode(audio16kMono, options);
}

std::string PocketSphinxSpeechEngine::description() const { return description_; }

}  // namespace velmora::linux_backend

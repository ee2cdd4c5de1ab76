#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "velmora/linux/SerialWorker.hpp"
#include "velmora/platform/SpeechEngine.hpp"

namespace velmora::linux_backend {

/// Where a pocketsphinx model's three parts live.
struct PocketSphinxModel {
    std::filesystem::path acousticModel;  // folder holding mdef, means, …
    std::filesystem::path languageModel;  // *.lm.bin, *.lm or *.lm.DMP
    std::filesystem::path dictionary;     // *.dict

    /// Finds a model in `folder`: the acoustic model is `hmm/` or any direct subfolder holding an
    /// `mdef`; the language model and dictionary lie in the folder itself or in `lm/` and `dict/`.
    /// Phonetic language models (names containing "phone") are skipped. nullopt when a part is missing.
    static std::optional<PocketSphinxModel> find(const std::filesystem::path& folder);
};

/// The dictionary's entries for the words the language model knows, in a memory file (its descriptor,
/// to load as "/proc/self/fd/N"; the caller closes it); -1 when it can't be made (the whole dictionary
/// is used then). The other words are never heard, and their entries hold about 13 MB of the en-us
/// model's memory.
int dictionaryOfTheLanguageModel(const std::string& lmPath, const std::string& dictPath);

/// float → int16 for pocketsphinx, a piece at a time: samples are clamped to [-1, 1], and runs of digital
/// silence longer than `maxSilentRun` samples are cut down to that length (the recogniser copes badly
/// with long stretches of exact zeros). A run carries on from one piece to the next.
class SampleQuantizer {
public:
    explicit SampleQuantizer(std::size_t maxSilentRun) : maxSilentRun_(maxSilentRun) {}
    void append(const float* samples, std::size_t count, std::vector<std::int16_t>& out);

private:
    std::size_t maxSilentRun_;
    std::size_t run_ = 0;
};

/// Recognition of whole recordings with pocketsphinx. Transcriptions run one after the other on the
/// engine's own thread; completions are called there.
///
/// A look-ahead decodes the recording while it is made, on the same thread, so that a transcription
/// of it has only the last moments and the decoder's closing passes left to do. The cepstral mean
/// that pocketsphinx subtracts from every frame is, for a whole recording, the mean over all of it,
/// which is known only at its end: the look-ahead starts once it holds 1.5 s of audio, with the mean
/// of what it has weighed against the mean of the recent recordings (the voice's), and takes it anew
/// every further half second; when it has moved much within
/// the first 2 s, it starts over with the new one (cheap that early), later the new mean applies from
/// there on. A recording shorter than 1.5 s, or audio that is not the recording looked at, is
/// decoded whole, as without look-ahead.
class PocketSphinxSpeechEngine : public platform::SpeechEngine {
public:
    /// Loads (when `load` is set; otherwise at the first transcription) and pre-warms (when `prewarm`
    /// is set) on the calling thread.
    static std::variant<std::shared_ptr<PocketSphinxSpeechEngine>, platform::SpeechError> make(
        const platform::SpeechEngineConfiguration& configuration, PocketSphinxModel model);

    ~PocketSphinxSpeechEngine() override;

    void transcribe(std::vector<float> audio16kMono, platform::DecodingOptions options, Completion completion) override;
    std::shared_ptr<platform::SpeechLookahead> beginLookahead() override;
    std::string description() const override;

    /// How the transcriptions so far were made.
    struct Counts {
        int lookaheadUsed = 0;   // finished from the look-ahead's decode
        int decodedWhole = 0;    // decoded whole (no matching look-ahead, or its mean had moved)
        int lookaheadRestarts = 0;
    };
    Counts counts() const;

    /// The same decode, on the calling thread (for measurements).
    platform::TranscriptionOutcome transcribeNow(const std::vector<float>& audio16kMono,
                                                 const platform::DecodingOptions& options);

    /// float → int16 with runs of digital silence longer than `maxSilentRun` samples cut down to that
    /// length (the recogniser copes badly with long stretches of exact zeros).
    static std::vector<std::int16_t> prepareSamples(const std::vector<float>& audio, std::size_t maxSilentRun);

    struct Decoder;

private:
    PocketSphinxSpeechEngine(std::shared_ptr<Decoder> decoder, std::string description);

    std::shared_ptr<Decoder> decoder_;
    std::string description_;
    std::shared_ptr<SerialWorker> worker_ = std::make_shared<SerialWorker>("velmora-speech");
};

}  // namespace velmora::linux_backend

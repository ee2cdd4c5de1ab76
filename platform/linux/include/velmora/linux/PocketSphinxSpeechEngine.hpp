#pragma once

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

/// Whole-utterance recognition with pocketsphinx. Transcriptions run one after the other on the
/// engine's own thread; completions are called there.
class PocketSphinxSpeechEngine : public platform::SpeechEngine {
public:
    /// Loads (when `load` is set; otherwise at the first transcription) and pre-warms (when `prewarm`
    /// is set) on the calling thread.
    static std::variant<std::shared_ptr<PocketSphinxSpeechEngine>, platform::SpeechError> make(
        const platform::SpeechEngineConfiguration& configuration, PocketSphinxModel model);

    ~PocketSphinxSpeechEngine() override;

    void transcribe(std::vector<float> audio16kMono, platform::DecodingOptions options, Completion completion) override;
    std::string description() const override;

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
    SerialWorker worker_{"velmora-speech"};
};

}  // namespace velmora::linux_backend

#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "velmora/linux/ModelFetch.hpp"
#include "velmora/linux/SerialWorker.hpp"
#include "velmora/linux/WhisperSpeechEngine.hpp"
#include "velmora/platform/SpeechEngine.hpp"

namespace velmora::linux_backend {

struct WhisperFactoryOptions {
    /// Where missing models are fetched from: `hub` + "/" + `fileName`.
    std::string hub = "https://huggingface.co/ggerganov/whisper.cpp/resolve/main";
    /// The ggml form of the variant the helper asks for (large-v3-turbo, 8-bit: half the memory of
    /// the 16-bit form and as fast).
    std::string fileName = "ggml-large-v3-turbo-q8_0.bin";
    /// The fetch program (see `fetchInChildProcess`); empty: the one beside the running program.
    std::filesystem::path fetchProgram;
    WhisperSettings settings;

    /// The defaults, changed by the environment: VELMORA_MODEL_HUB (another hub or mirror, http or
    /// https), VELMORA_WHISPER_THREADS (decoder threads), VELMORA_WHISPER_FULL_CONTEXT=1 (encode
    /// Whisper's whole 30 s window rather than only as much as the recording fills).
    static WhisperFactoryOptions fromEnvironment();
};

/// Keeps a model that takes the program down as it loads from doing so at every start: while a
/// model loads, a note in its folder names the file with its size and change time, and it goes once
/// the load has ended either way. A start that finds the note of a file that has not changed since
/// knows that the last start died loading it.
class ModelLoadGuard {
public:
    explicit ModelLoadGuard(std::filesystem::path folder);
    /// The last start died while loading `model`, and the file is as it was then.
    bool diedLoading(const std::filesystem::path& model) const;
    /// Writes the note for `model` (0600); false when it can't be written.
    bool begin(const std::filesystem::path& model);
    /// The load ended (ready or refused): the note goes.
    void end();
    std::filesystem::path note() const { return note_; }

private:
    std::filesystem::path note_;
};

/// A fetched file that did not match the hub's SHA-256 is not fetched again for a day, unless the
/// hub publishes another SHA-256: a note beside it holds the published SHA-256 and when it was
/// refused.
struct FetchMismatch {
    std::string publishedSha256;
    std::int64_t refusedAt = 0;  // seconds since the epoch
    static constexpr std::int64_t pause = 24 * 60 * 60;
    std::int64_t retryAt() const { return refusedAt + pause; }

    static std::filesystem::path note(const std::filesystem::path& target);
    /// The note of the last refusal of `target`; none when there is none or it can't be read.
    static std::optional<FetchMismatch> read(const std::filesystem::path& target);
    static void write(const std::filesystem::path& target, const FetchMismatch& mismatch);
    static void clear(const std::filesystem::path& target);
};

/// Makes Whisper engines: a ggml model in the variant's folder under Documents wins; else the
/// variant is fetched there (and checked against the hub's SHA-256 of it); when there is none and none can be fetched, the fallback factory
/// (pocketsphinx) makes the engine, so dictation keeps working; so it does for a model that the last
/// start died loading (`ModelLoadGuard`), until that file changes. Every step is logged.
class WhisperSpeechEngineFactory : public platform::SpeechEngineFactory {
public:
    using Log = std::function<void(const std::string& line)>;

    WhisperSpeechEngineFactory(std::filesystem::path documentsDirectory, Log log,
                               std::unique_ptr<platform::SpeechEngineFactory> fallback,
                               WhisperFactoryOptions options = {});

    /// Stops a model fetch that is under way (what arrived stays for the next start); a creation
    /// still running then ends without an answer.
    ~WhisperSpeechEngineFactory() override;

    void create(platform::SpeechEngineConfiguration configuration, Completion completion) override;

    /// The variant's folder: Documents/huggingface/models/<variant> (a variant never names a path).
    std::filesystem::path modelFolder(const std::string& variant) const;
    /// The model a folder holds: the first ggml file in name order that checks out (`model`); when
    /// there are ggml files but none checks out, what is wrong with the first (`problem`).
    struct Found {
        std::filesystem::path model;
        std::string problem;
    };
    static Found findModel(const std::filesystem::path& folder, const Log& log);

private:
    /// A finished fetch in `part`: checked against the hub's SHA-256 (where it published one: a
    /// mismatch is moved aside) and for its structure, then moved to `target`. Empty when it is in
    /// place, else why there is no model.
    static std::string adoptFetched(const FetchResult& fetched, const std::filesystem::path& part,
                                    const std::filesystem::path& target, const Log& log);
    /// Fetches the variant's file into `folder`: empty when it is in place, else why there is none.
    std::string fetchModel(const std::filesystem::path& folder, const Log& log);

    std::filesystem::path documents_;
    Log log_;
    std::shared_ptr<platform::SpeechEngineFactory> fallback_;
    WhisperFactoryOptions options_;
    FetchCancellation cancellation_;
    SerialWorker worker_{"velmora-whisper-load"};
};

}  // namespace velmora::linux_backend

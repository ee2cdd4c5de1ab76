#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velmora::platform {

enum class SpeechLogLevel { none, errors, warnings, info, debug };

/// How a speech engine is made. Whatever is left unset is the engine's own choice.
struct SpeechEngineConfiguration {
    /// The model the caller asks for, e.g. "openai_whisper-large-v3-v20240930_turbo_632MB". An engine
    /// that runs a different model keeps this name and reports it.
    std::string model;
    bool verbose = false;
    SpeechLogLevel logLevel = SpeechLogLevel::errors;
    /// Run a short decode after loading, so the first real one is not the slow one.
    bool prewarm = true;
    /// Load the model while creating the engine (otherwise at the first transcription).
    bool load = true;
    /// Fetch the model when no local copy exists.
    bool download = true;
    bool useBackgroundDownloadSession = false;
};

enum class DecodingTask { transcribe, translate };

/// The options of one transcription. Engines honour what they can and ignore the rest.
struct DecodingOptions {
    bool verbose = false;
    DecodingTask task = DecodingTask::transcribe;
    /// Language code; empty means unspecified.
    std::string language = "en";
    bool detectLanguage = false;
    float temperature = 0.0f;
    float temperatureIncrementOnFallback = 0.2f;
    int temperatureFallbackCount = 5;
    int sampleLength = 224;
    int topK = 5;
    bool usePrefillPrompt = true;
    bool usePrefillCache = true;
    bool skipSpecialTokens = false;
    bool withoutTimestamps = false;
    bool wordTimestamps = false;
    std::optional<float> maxInitialTimestamp;
    std::optional<int> maxWindowSeek;
    std::vector<float> clipTimestamps;
    float windowClipTime = 1.0f;
    std::optional<std::vector<int>> promptTokens;
    std::optional<std::vector<int>> prefixTokens;
    bool suppressBlank = true;
    std::vector<int> suppressTokens;
    std::optional<float> compressionRatioThreshold = 2.4f;
    std::optional<float> logProbThreshold = -1.0f;
    std::optional<float> firstTokenLogProbThreshold = -1.5f;
    std::optional<float> noSpeechThreshold = 0.6f;
    /// Not given: the engine's default.
    std::optional<int> concurrentWorkerCount;
    /// Not given: the engine's default.
    std::optional<std::string> chunkingStrategy;
};

struct TranscriptionResult {
    std::string text;
};

struct SpeechError {
    std::string localizedDescription;
};

using TranscriptionOutcome = std::variant<std::vector<TranscriptionResult>, SpeechError>;

/// The samples of a recording still in progress (16 kHz mono float), handed to the engine while the
/// user speaks, so that most of the work is done by the time the whole recording is transcribed.
class SpeechLookahead {
public:
    virtual ~SpeechLookahead() = default;
    /// The recording's next samples, in order. Called from one thread at a time (any thread); copies
    /// and returns at once, never waiting for a decode.
    virtual void append(const float* samples, std::size_t count) = 0;
};

/// A loaded on-device recogniser for whole recordings.
class SpeechEngine {
public:
    using Completion = std::function<void(TranscriptionOutcome outcome)>;

    virtual ~SpeechEngine() = default;

    /// Transcribes a whole recording of 16 kHz mono float samples and returns at once. The completion
    /// runs exactly once, on some engine thread (never the caller's stack); results come in order.
    /// Several transcriptions may be in flight; the engine takes them one after the other.
    virtual void transcribe(std::vector<float> audio16kMono, DecodingOptions options, Completion completion) = 0;

    /// Opens a look-ahead on a recording about to begin; nullptr when the engine has none (the default).
    /// A later transcribe() whose audio begins with exactly the samples appended may use the work
    /// done on them; any other audio is transcribed from scratch. The results are those of a whole
    /// recording either way. Opening a new look-ahead abandons the one before.
    virtual std::shared_ptr<SpeechLookahead> beginLookahead() { return nullptr; }

    /// What is loaded, for logs: the model asked for and what actually runs.
    virtual std::string description() const = 0;
};

using SpeechEngineOutcome = std::variant<std::shared_ptr<SpeechEngine>, SpeechError>;

/// Makes speech engines, asynchronously: fetching, loading and pre-warming happen off the caller's thread.
class SpeechEngineFactory {
public:
    using Completion = std::function<void(SpeechEngineOutcome outcome)>;

    virtual ~SpeechEngineFactory() = default;
    /// Returns at once; the completion runs exactly once, on some factory thread.
    virtual void create(SpeechEngineConfiguration configuration, Completion completion) = 0;
};

}  // namespace velmora::platform

#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velmora/linux/SerialWorker.hpp"
#include "velmora/platform/SpeechEngine.hpp"

namespace velmora::linux_backend {

/// How a decode pass turned out, judged as Whisper's own transcriber judges a window.
struct WhisperPassScore {
    std::string text;              // the pass's text, segments joined
    double averageLogProb = 0.0;   // over the sampled text tokens and the end token
    double noSpeechProb = 0.0;     // of the first segment
};

enum class WhisperPassVerdict {
    accept,   // good enough
    silence,  // no speech: the pass gives no text
    retry,    // too unsure or too repetitive: decode again at the next temperature
};

/// The compression ratio of a text: its length over its zlib-compressed length. Repetitive text
/// (a decoder stuck in a loop) compresses well and scores high.
double compressionRatio(const std::string& text);

/// The thresholds of the decoding options applied to one pass: a likely silence (no-speech
/// probability above its threshold while the log-probability is below its own) gives no text; a
/// compression ratio above its threshold or an average log-probability below its own asks for
/// another pass. An option left unset is not checked.
WhisperPassVerdict judgePass(const WhisperPassScore& score, const platform::DecodingOptions& options);

/// The compute threads (OpenMP, LLVM's runtime) wait for one another at every step of a decode.
/// Spinning a while before they sleep is fastest whenever some core is idle: on an idle machine a
/// decode whose threads sleep at every step took 4–8 times as long, and beside 2–6 busy programs 1.5–3
/// times. Only on a machine whose other programs keep every core busy were threads that sleep at
/// once faster (a spinning thread there only takes its core's time from the team's other threads).
/// GCC's runtime fixes its wait as the program loads; LLVM's takes the calling thread's at every
/// parallel region, so each decode chooses (`velmora_whisper_bench --load`): the milliseconds a
/// thread spins before it sleeps, `computeSpinMilliseconds` (LLVM's own default), or none when other
/// programs fill every core, at the release or on average while the user spoke (`beginLookahead`).
inline constexpr int computeSpinMilliseconds = 200;
int computeWaitMilliseconds(int cores, int busyElsewhere);

/// The compute threads of a decode left to the engine, on `cores` cores with `busyElsewhere` threads
/// of other programs runnable: the cores they leave idle, two at the least.
int automaticThreadCount(int cores, int busyElsewhere);

/// Threads of other programs that want a core just now: the system's runnable count
/// (/proc/loadavg) less this process's own runnable threads; -1 when it cannot be read.
int runnableElsewhere();

/// This process's threads that are running or runnable just now (/proc/self/task).
int runnableOwnThreads();

/// CPU time so far: all the machine's cores' busy time (/proc/stat: user, nice, system, irq,
/// softirq, steal), this process's own, and how long some thread has waited for a core (the
/// kernel's CPU pressure, /proc/pressure/cpu "some"), in seconds, with when it was read.
struct CpuTimes {
    std::chrono::steady_clock::time_point at{};
    double machineBusy = -1;  // -1 when it cannot be read
    double own = 0;
    double waited = -1;  // -1 when the kernel keeps no pressure figures
    static CpuTimes now();
};

/// The cores other programs kept busy on average between two readings; -1 when it cannot be told
/// (unreadable, or readings too close together to mean anything).
double busyCoresElsewhere(const CpuTimes& from, const CpuTimes& to);

/// The share of the time between two readings in which some thread waited for a core; -1 when it
/// cannot be told. Busy time cannot tell a machine just full from one whose programs outnumber its
/// cores at times; this can.
double crowdedShare(const CpuTimes& from, const CpuTimes& to);

/// From this share of the recording on, other programs are taken to fill every core: spinning
/// threads would only add to the crowd (`velmora_whisper_bench --load` with loops in bursts).
inline constexpr double crowdedFromShare = 0.1;

/// A recording's reading older than this is dropped: a look-ahead whose recording was never
/// decoded (no audio captured, a capture lost) would have the next decode average over all the
/// time since.
inline constexpr std::chrono::seconds recordingReadingLimit{60};

/// What a decode made of the machine: other programs' runnable threads as it began, the cores they
/// kept busy and the share of time some thread waited for a core while the user spoke (-1 where
/// not known), and the busy count it went by.
struct MachineLook {
    int atStart = -1;
    double during = -1;
    double crowded = -1;
    int busy = 0;
};

/// The busy count a decode goes by: the look as it begins, or the recording's average if more, or
/// every core when the recording was crowded (`crowdedFromShare`). A recording reading that is
/// missing, too short or older than `recordingReadingLimit` leaves the look alone.
MachineLook judgeMachine(int cores, int atStart, const std::optional<CpuTimes>& recording, const CpuTimes& now);

/// The temperatures of the passes: the first, then one more per fallback, each raised by the
/// increment (no fallback when the increment is not positive).
std::vector<float> passTemperatures(const platform::DecodingOptions& options);

struct WhisperSettings {
    /// Compute threads; 0 = the engine's choice at each decode (`automaticThreadCount`).
    int threads = 0;
    /// Encode only as much audio context as the recording fills, instead of Whisper's full 30 s.
    /// Several times faster on short dictations; the encoder sees less silence after the speech,
    /// which can change the last word on some recordings.
    bool cutAudioContext = true;
};

/// Whole-recording transcription with whisper.cpp on the CPU. Transcriptions run one after the
/// other on the engine's own thread; completions are called there.
class WhisperSpeechEngine : public platform::SpeechEngine {
public:
    /// Checks the file, loads it and, when asked, pre-warms with one short decode; on the calling
    /// thread. A damaged or truncated file is an error with a description.
    static std::variant<std::shared_ptr<WhisperSpeechEngine>, platform::SpeechError> make(
        const platform::SpeechEngineConfiguration& configuration, const std::filesystem::path& modelFile,
        WhisperSettings settings = {});

    ~WhisperSpeechEngine() override;

    void transcribe(std::vector<float> audio16kMono, platform::DecodingOptions options, Completion completion) override;
    std::string description() const override;

    /// A recording about to begin: the engine reads the machine's CPU time, so that the next decode
    /// sizes its team and chooses its wait by how busy other programs kept the cores while the user
    /// spoke, not only by one look at the release (a load that comes and goes, as a build's
    /// compilers, can look idle at that moment). The look-ahead takes no samples' work.
    std::shared_ptr<platform::SpeechLookahead> beginLookahead() override;

    /// The same decode, waited for (for measurements and tests). It runs on the engine's thread
    /// like every decode, so that one team of compute threads serves them all.
    platform::TranscriptionOutcome transcribeNow(const std::vector<float>& audio16kMono,
                                                 const platform::DecodingOptions& options);

    /// For measurements with random-weight models, which never stop on their own: at most this many
    /// tokens per segment (0 = no limit, Whisper's own 220).
    void setTokenLimit(int tokens) { tokenLimit_ = tokens; }

    /// For measurements: the compute threads of the decodes that follow (0 = the engine's own choice).
    void setThreads(int threads) { settings_.threads = threads; }

    /// For tests: the compute threads' wait (ms) of the decodes that follow, in place of the engine's
    /// choice by the machine's load (unset = the engine's choice). A wait the user set still wins.
    void setComputeWait(std::optional<int> milliseconds) { computeWaitOverride_ = milliseconds; }

    /// For measurements: a decode that takes longer than this is cut off, an error (0 = no limit).
    void setTimeLimit(double seconds) { timeLimit_ = seconds; }

    /// How many decode passes the last transcription took (1 without fallback).
    int lastPassCount() const { return lastPassCount_; }

    /// How many compute threads the last transcription ran on.
    int lastThreadCount() const { return lastThreadCount_; }
    /// How long the last decode's compute threads spun before they slept (ms), as the runtime had it.
    int lastComputeWait() const { return lastComputeWait_; }
    /// What the last decode that chose for itself made of the machine.
    MachineLook lastMachineLook() const { return lastMachineLook_; }

    struct Context;

private:
    WhisperSpeechEngine(std::shared_ptr<Context> context, std::string description, WhisperSettings settings);
    /// One decode with its passes, on the engine's thread.
    platform::TranscriptionOutcome decode(const std::vector<float>& audio16kMono, const platform::DecodingOptions& options);

    std::shared_ptr<Context> context_;
    std::string description_;
    WhisperSettings settings_;
    int lastPassCount_ = 0;
    int lastThreadCount_ = 0;
    int lastComputeWait_ = 0;
    MachineLook lastMachineLook_;
    std::optional<int> computeWaitOverride_;
    int tokenLimit_ = 0;
    double timeLimit_ = 0.0;
    std::mutex recordingMutex_;
    std::optional<CpuTimes> recordingStart_;  // from beginLookahead, taken by the next decode
    SerialWorker worker_{"velmora-whisper"};
};

}  // namespace velmora::linux_backend

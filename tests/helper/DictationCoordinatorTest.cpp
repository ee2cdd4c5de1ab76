// The helper's dictation owner on the sim platform: permission, engine and tap, conversion, stop,
// the speech engine's creation and the transcription, all in virtual time.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "DictationCoordinator.hpp"
#include "velmora/sim/SimPlatform.hpp"

namespace velmora::helper::test {
namespace {

namespace vp = velmora::platform;
using velmora::sim::SimAudioConverter;
using velmora::sim::SimAudioEngine;
using velmora::sim::SimSpeechEngine;
using DC = DictationCoordinator;

// These are the exact log lines the coordinator writes, compared after messages() has stripped
// each line's prefix.
constexpr const char* kStopIgnored = "🎙 Stop ignored — session never started (see prior error)";
constexpr const char* kWaiting = "⏳ Waiting for speech engine initialization…";
constexpr const char* kNoAudioLine = "⚠️ No audio captured — mic muted or routed elsewhere?";

/// The sim converters, seen through a wrapper that notes the room the coordinator gives each output.
class CapacityRecorder : public vp::AudioConverter {
public:
    // Shares the capacity list with the factory, so every converter that the factory makes appends
    // to the same list.
    CapacityRecorder(std::unique_ptr<vp::AudioConverter> inner, std::shared_ptr<std::vector<std::uint32_t>> capacities)
        : inner_(std::move(inner)), capacities_(std::move(capacities)) {}
    vp::AudioFormat inputFormat() const override { return inner_->inputFormat(); }
    vp::AudioFormat outputFormat() const override { return inner_->outputFormat(); }
    std::optional<vp::AudioError> convert(const vp::AudioPCMBuffer& input, vp::AudioPCMBuffer& output) override {
        // The capacity is noted before delegating, so a conversion that fails still leaves its
        // entry.
        capacities_->push_back(output.frameCapacity);
        return inner_->convert(input, output);
    }

private:
    std::unique_ptr<vp::AudioConverter> inner_;
    std::shared_ptr<std::vector<std::uint32_t>> capacities_;
};

class RecordingAudioFactory : public vp::AudioFactory {
public:
    explicit RecordingAudioFactory(vp::AudioFactory& sim) : sim_(sim) {}
    // Engines pass through unchanged; only converters are wrapped.
    std::unique_ptr<vp::AudioEngine> makeEngine() override { return sim_.makeEngine(); }
    std::unique_ptr<vp::AudioConverter> makeConverter(vp::AudioFormat from, vp::AudioFormat to) override {
        auto inner = sim_.makeConverter(from, to);
        // A failed creation is passed on as nullptr, so the coordinator meets the same failure it
        // would meet on the sim factory alone.
        if (!inner) return nullptr;
        return std::make_unique<CapacityRecorder>(std::move(inner), capacities);
    }
    // The list is public and shared, so a test can clear it and read it across coordinators and
    // presses.
    std::shared_ptr<std::vector<std::uint32_t>> capacities = std::make_shared<std::vector<std::uint32_t>>();

private:
    vp::AudioFactory& sim_;
};

class TempDir {
public:
    TempDir() {
        // mkdtemp fills in the XXXXXX in place; without a folder, no test can run, so the process
        // aborts.
        std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-dictation-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

/// A tone of `seconds` in `format`, interleaved.
std::vector<float> tone(double seconds, vp::AudioFormat format) {
    // The frame count is rounded to the nearest frame: 4096.0 / 48000 seconds at 48 kHz gives
    // exactly 4096 frames, one tap buffer.
    const auto frames = static_cast<std::size_t>(std::llround(seconds * format.sampleRate));
    std::vector<float> out(frames * format.channelCount);
    for (std::size_t f = 0; f < frames; ++f) {
        // A 440 Hz sine at amplitude 0.5; each frame's value is copied to every channel.
        const auto v = static_cast<float>(0.5 * std::sin(2 * M_PI * 440.0 * static_cast<double>(f) / format.sampleRate));
        for (std::uint32_t c = 0; c < format.channelCount; ++c) out[f * format.channelCount + c] = v;
    }
    return out;
}

class DictationCoordinatorTest : public ::testing::Test {
public:
    // The members are built in declaration order: scratch supplies the folder and world supplies
    // the scheduler that sim needs, and files, log and audio are built on sim.
    DictationCoordinatorTest()
        : sim(world, scratch.path(), "helper", "com.vostrand.VelmoraMacHelper"),
          files(std::make_shared<HelperFiles>(*sim.containers)),
          log(std::make_shared<HelperLog>(files, *sim.systemLog, *sim.clock)),
          audio(*sim.audio) {
        // Recording permission is granted by default; a test that needs another answer sets it
        // before the first press.
        sim.permissions->record = vp::RecordPermission::granted;
    }

    /// Made on demand, so a test can script the platform first.
    DC& coordinator() {
        if (!coordinator_) {
            // targetRate is read only here, so changing it affects only the next coordinator; the
            // creation handler appends each report, so a repeated creation would show up as a
            // second entry.
            DictationServices services{*sim.dispatch, *sim.clock, *sim.permissions, audio, *sim.speech, log,
                                       [this](bool created) { engineCreated.push_back(created); }, targetRate};
            coordinator_ = std::make_unique<DC>(services);
        }
        return *coordinator_;
    }
    // The coordinator is made first, so lastEngine returns the engine it made.
    SimAudioEngine& engine() {
        coordinator();
        return *sim.audio->lastEngine();
    }
    SimSpeechEngine& speech() {
        coordinator();
        // Running the queue lets an immediate engine creation finish; with a delayed creation,
        // lastEngine stays null until time advances.
        run();
        return *sim.speech->lastEngine();
    }

    // Only tasks that are due run; work scripted with a delay, such as a 1.5 s transcription,
    // waits for advanceSeconds.
    void run() { world.scheduler.runUntilIdle(); }
    void dropCoordinator() { coordinator_.reset(); }

    /// A hotkey press: start with handlers that record what they receive (and that they run on main).
    void press() {
        // Each handler appends to its own list and counts any call made off the main queue, which
        // tests expect to stay 0.
        auto note = [this](std::vector<std::string>& into) {
            return [this, &into](const std::string& text) {
                if (!sim.dispatch->main().isCurrent()) offMainCalls++;
                into.push_back(text);
            };
        };
        coordinator().start(note(partials), note(finals), note(errors));
        // Start posts its work to the queue, so running the queue completes the press.
        run();
    }
    void release() {
        coordinator().stop();
        run();
    }
    /// Speaks into the engine in buffers of the tap's size; the number of buffers.
    std::size_t speak(double seconds) { return engine().deliverSamples(tone(seconds, engine().inputFormat(0))); }

    // Reads helper.log and splits it into lines; a line with the "] [Helper] " tag keeps only what
    // follows its 11 characters, and a missing file gives no lines.
    std::vector<std::string> messages() {
        std::ifstream in(files->folder() / "helper.log", std::ios::binary);
        std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::vector<std::string> out;
        std::size_t start = 0;
        while (start < text.size()) {
            auto lf = text.find('\n', start);
            auto line = text.substr(start, lf - start);
            auto tag = line.find("] [Helper] ");
            out.push_back(tag == std::string::npos ? line : line.substr(tag + 11));
            // A final newline leaves start at the end of the text, so no empty entry is added
            // after it.
            if (lf == std::string::npos) break;
            start = lf + 1;
        }
        return out;
    }
    // Counts exact matches only; loggedStartingWith is for lines that carry variable details.
    int count(const std::string& message) {
        auto all = messages();
        return static_cast<int>(std::count(all.begin(), all.end(), message));
    }
    bool logged(const std::string& message) { return count(message) > 0; }
    bool loggedStartingWith(const std::string& prefix) {
        for (auto& m : messages()) {
            // An rfind anchored at position 0 is a starts-with test.
            if (m.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }

    TempDir scratch;
    velmora::sim::SimWorld world;
    velmora::sim::SimPlatform sim;
    std::shared_ptr<HelperFiles> files;
    std::shared_ptr<HelperLog> log;
    RecordingAudioFactory audio;
    double targetRate = 16000;
    std::vector<std::string> partials, finals, errors;
    std::vector<bool> engineCreated;
    int offMainCalls = 0;

private:
    // Private so that a test reaches it only through coordinator(), which makes it on first use.
    std::unique_ptr<DC> coordinator_;
};

TEST_F(DictationCoordinatorTest, PressRecordsReleaseTranscribesWithTheFixedOptions) {
    // Two pieces returned after 1.5 s of virtual time; the final text joins them with a blank.
    speech().scriptResults({"Hello", "world."}, vp::seconds(1.5));
    press();
    EXPECT_EQ(partials, std::vector<std::string>{"Listening…"});
    EXPECT_TRUE(engine().isRunning());
    EXPECT_EQ(engine().tapBufferSize(), 4096u);
    EXPECT_EQ(engine().tapFormat(), (vp::AudioFormat{48000, 1}));
    EXPECT_TRUE(logged("🎙 Input: 48000.0Hz, 1ch"));
    EXPECT_TRUE(logged("🎙 Audio engine started"));

    // One second at 48 kHz is 48000 frames, which is 11 full tap buffers of 4096 plus a partial
    // one.
    ASSERT_GT(speak(1.0), 0u);
    const auto recorded = coordinator().collectedSamples();
    release();
    EXPECT_FALSE(engine().isRunning());
    EXPECT_FALSE(engine().hasTap());
    // The log line carries the exact count of samples handed to the engine.
    EXPECT_TRUE(logged("🧠 Transcribing " + std::to_string(recorded.size()) + " samples…"));
    EXPECT_TRUE(finals.empty()) << "the engine takes 1.5 s";

    // Advancing virtual time past the scripted 1.5 s delivers the result on the main queue.
    world.scheduler.advanceSeconds(1.5);
    EXPECT_EQ(finals, std::vector<std::string>{"Hello world."});
    EXPECT_TRUE(logged("🧠 Whisper result (1.50s): \"Hello world.\""));
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(offMainCalls, 0);

    // What the engine was asked for: the whole recording, with every decoding value of our own.
    const auto requests = speech().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].audio, recorded);
    const auto& o = requests[0].options;
    EXPECT_FALSE(o.verbose);
    EXPECT_EQ(o.task, vp::DecodingTask::transcribe);
    EXPECT_EQ(o.language, "en");
    EXPECT_FALSE(o.detectLanguage);
    EXPECT_EQ(o.temperature, 0.0f);
    EXPECT_EQ(o.temperatureIncrementOnFallback, 0.2f);
    EXPECT_EQ(o.temperatureFallbackCount, 2);
    EXPECT_EQ(o.sampleLength, 224);
    EXPECT_EQ(o.topK, 5);
    EXPECT_TRUE(o.usePrefillPrompt && o.usePrefillCache && o.skipSpecialTokens && o.withoutTimestamps);
    EXPECT_FALSE(o.wordTimestamps);
    EXPECT_FALSE(o.maxInitialTimestamp || o.maxWindowSeek || o.promptTokens || o.prefixTokens);
    EXPECT_TRUE(o.clipTimestamps.empty() && o.suppressTokens.empty());
    EXPECT_EQ(o.windowClipTime, 1.0f);
    EXPECT_TRUE(o.suppressBlank);
    EXPECT_EQ(o.compressionRatioThreshold, 2.4f);
    EXPECT_EQ(o.logProbThreshold, -1.0f);
    EXPECT_EQ(o.firstTokenLogProbThreshold, -1.5f);
    EXPECT_EQ(o.noSpeechThreshold, 0.6f);
    EXPECT_FALSE(o.concurrentWorkerCount || o.chunkingStrategy);

    // Exactly one configuration: the engine is created once per coordinator, not per dictation.
    const auto configs = sim.speech->configurations();
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_EQ(configs[0].model, "openai_whisper-large-v3-v20240930_turbo_632MB");
    EXPECT_TRUE(configs[0].prewarm && configs[0].load && configs[0].download);
    EXPECT_FALSE(configs[0].verbose || configs[0].useBackgroundDownloadSession);
    EXPECT_EQ(configs[0].logLevel, vp::SpeechLogLevel::errors);
    EXPECT_EQ(engineCreated, std::vector<bool>{true});
}

TEST_F(DictationCoordinatorTest, TwoSecondsGiveAbout32000SamplesWhateverTheInputFormat) {
    struct Case {
        vp::AudioFormat input;
        const char* inputLine;
    };
    // One coordinator serves all four formats; each press reads the input format that was set just
    // before it.
    for (const Case c : {Case{{48000, 1}, "🎙 Input: 48000.0Hz, 1ch"}, Case{{44100, 2}, "🎙 Input: 44100.0Hz, 2ch"},
                         Case{{16000, 1}, "🎙 Input: 16000.0Hz, 1ch"}, Case{{22050.5, 1}, "🎙 Input: 22050.5Hz, 1ch"}}) {
        SCOPED_TRACE(c.inputLine);
        engine().setInputFormat(c.input);
        press();
        EXPECT_TRUE(logged(c.inputLine));
        speak(2.0);
        const auto n = coordinator().collectedSamples().size();
        // Two seconds at 16 kHz is 32000 samples; the tolerance of 2 allows for rounding at buffer
        // edges.
        EXPECT_NEAR(static_cast<double>(n), 32000.0, 2.0);
        release();
        // The seconds shown are samples divided by 16000 with two decimals: 32000 gives 2.00.
        EXPECT_TRUE(logged("🎙 Stop (captured " + std::to_string(n) + " samples ~2.00s)"));
    }
}

TEST_F(DictationCoordinatorTest, EachBufferGetsFloorOfItsConvertedLengthPlus64Frames) {
    // Capacity is floor(frames × 16000 / rate) + 64: 4096 at 48 kHz gives 1365 + 64 = 1429, at
    // 44.1 kHz 1486 + 64 = 1550, at 16 kHz 4096 + 64 = 4160, and 100 frames at 48 kHz 33 + 64 =
    // 97.
    for (const auto& [rate, frames, capacity] : {std::tuple{48000.0, 4096u, 1429u}, std::tuple{44100.0, 4096u, 1550u},
                                                 std::tuple{16000.0, 4096u, 4160u}, std::tuple{48000.0, 100u, 97u}}) {
        SCOPED_TRACE(rate);
        audio.capacities->clear();
        engine().setInputFormat({rate, 1});
        press();
        vp::AudioPCMBuffer buffer({rate, 1}, frames);
        buffer.frameLength = frames;
        ASSERT_TRUE(engine().deliver(buffer));
        ASSERT_EQ(audio.capacities->size(), 1u);
        EXPECT_EQ(audio.capacities->front(), capacity);
        release();
    }
    // No rate, or one that gives no finite size: no capacity at all (the buffer is dropped).
    EXPECT_FALSE(DC::outputCapacity(4096, 0.0, 16000.0));
    EXPECT_FALSE(DC::outputCapacity(4096, 1e-300, 16000.0));
    EXPECT_FALSE(DC::outputCapacity(4096, std::nan(""), 16000.0));
}

// Every way a press can fail before recording: the error text, the log line, nothing recording, the
// release only logged; and the next press, once the cause is gone, records normally.
TEST_F(DictationCoordinatorTest, StartFailuresReportTheirTextAndTheNextStartRecovers) {
    struct Case {
        const char* name;
        std::function<void(DictationCoordinatorTest&)> arrange;
        std::string error;
        std::string logLine;  // empty: none beyond the input line
        std::function<void(DictationCoordinatorTest&)> recover;
    };
    const std::vector<Case> cases = {
        {"permission refused at the prompt",
         [](auto& t) {
             t.sim.permissions->record = vp::RecordPermission::undetermined;
             t.sim.permissions->recordAnswer = false;
         },
         DC::promptRefusedText, "🎙 Requesting mic permission",
         [](auto& t) { t.sim.permissions->record = vp::RecordPermission::granted; }},
        {"permission already denied", [](auto& t) { t.sim.permissions->record = vp::RecordPermission::denied; },
         DC::micDeniedText, "🔴 Mic permission denied",
         [](auto& t) { t.sim.permissions->record = vp::RecordPermission::granted; }},
        // The rate is fixed when a coordinator is made: the next launch stands for the recovery.
        {"target format cannot be built", [](auto& t) { t.targetRate = 0; }, DC::targetFormatText, "",
         [](auto& t) {
             t.targetRate = 16000;
             t.dropCoordinator();
         }},
        {"converter cannot be created", [](auto& t) { t.sim.audio->failNextConverterCreation(); }, DC::converterText,
         "", {}},
        {"engine fails to start", [](auto& t) { t.engine().failNextStart("The device is busy."); },
         "Couldn't start audio: The device is busy.", "🔴 Engine start failed: The device is busy.", {}},
        {"no input device", [](auto& t) { t.engine().setInputFormat({0, 0}); },
         "Couldn't start audio: No audio input device.", "🔴 Engine start failed: No audio input device.",
         [](auto& t) { t.engine().setInputFormat({48000, 1}); }},
        // The platform says why there is no input: that, not "no device", is what the user reads.
        {"no sound server",
         [](auto& t) {
             t.engine().setInputFormat({0, 0});
             t.engine().setInputUnavailableReason("The sound server is unreachable.");
         },
         "Couldn't start audio: The sound server is unreachable.",
         "🔴 Engine start failed: The sound server is unreachable.",
         [](auto& t) { t.engine().setInputFormat({48000, 1}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DictationCoordinatorTest& t = *this;
        // Each case starts from a fresh coordinator, an empty log, cleared texts and granted
        // permission, so one case's state cannot leak into the next.
        dropCoordinator();
        std::filesystem::remove(files->folder() / "helper.log");
        partials.clear();
        errors.clear();
        sim.permissions->record = vp::RecordPermission::granted;
        sim.permissions->recordAnswer = true;
        // Arranging runs before the press; cases that call engine() make the coordinator here, the
        // others on the press.
        c.arrange(t);
        press();
        EXPECT_EQ(errors, std::vector<std::string>{c.error});
        EXPECT_TRUE(partials.empty());
        EXPECT_FALSE(engine().isRunning());
        if (!c.logLine.empty()) {
            EXPECT_TRUE(logged(c.logLine));
        }
        EXPECT_FALSE(logged("🎙 Audio engine started"));
        // The failed start left no tap, so no buffer is delivered.
        EXPECT_EQ(speak(0.5), 0u) << "nothing records";

        release();
        // The release after a failed start only logs; errors still holds only the start's error.
        EXPECT_TRUE(logged(kStopIgnored));
        EXPECT_EQ(errors.size(), 1u);

        // Cases without a recovery rely on one-shot failures in the sim, which clear after use.
        if (c.recover) c.recover(t);
        press();
        EXPECT_EQ(partials, std::vector<std::string>{"Listening…"});
        EXPECT_TRUE(engine().hasTap());
        // The earlier failed start left no tap behind, so installing one now creates no duplicate.
        EXPECT_EQ(engine().duplicateTapCount(), 0);
        EXPECT_GT(speak(0.5), 0u);
        release();
    }
}

TEST_F(DictationCoordinatorTest, ABufferThatFailsToConvertIsLostAndTheRecordingGoesOn) {
    for (const auto& [description, line] : {std::pair{std::string("Bad data"), "🔴 Resample error: Bad data"},
                                            std::pair{std::string(), "🔴 Resample error: unknown"}}) {
        SCOPED_TRACE(line);
        speech().scriptResults({"words"});
        press();
        // Exactly one tap buffer: 4096 frames at 48 kHz.
        speak(4096.0 / 48000);
        const auto afterOne = coordinator().collectedSamples().size();
        // The failure hits only the next conversion; an empty description is logged as "unknown".
        sim.audio->lastConverter()->failNextConversion(description);
        speak(4096.0 / 48000);
        // The failed buffer adds nothing, and the recording stays open.
        EXPECT_EQ(coordinator().collectedSamples().size(), afterOne);
        EXPECT_TRUE(logged(line));
        speak(4096.0 / 48000);
        EXPECT_GT(coordinator().collectedSamples().size(), afterOne);
        EXPECT_TRUE(errors.empty());
        release();
    }
    // Both recordings are transcribed, one request per pass of the loop.
    EXPECT_EQ(speech().requests().size(), 2u);
}

TEST_F(DictationCoordinatorTest, AReleaseWithNoAudioReportsItAndTranscribesNothing) {
    press();
    release();
    // No speak() call, so nothing was collected and the coordinator reports no audio instead of
    // transcribing.
    EXPECT_TRUE(logged("🎙 Stop (captured 0 samples ~0.00s)"));
    EXPECT_TRUE(logged(kNoAudioLine));
    EXPECT_EQ(errors, std::vector<std::string>{DC::noAudioText});
    EXPECT_TRUE(speech().requests().empty());
    EXPECT_FALSE(engine().isRunning());
}

TEST_F(DictationCoordinatorTest, ASecondStartDiscardsTheSamplesAndLeavesOneTap) {
    press();
    speak(1.0);
    // One second at 16 kHz is about 16000 samples, so more than 15000 shows that the capture ran.
    ASSERT_GT(coordinator().collectedSamples().size(), 15000u);
    press();
    EXPECT_TRUE(coordinator().collectedSamples().empty());
    EXPECT_TRUE(engine().isRunning());
    EXPECT_TRUE(engine().hasTap());
    // Two installs but no duplicate: the second start removed the first tap before installing its
    // own.
    EXPECT_EQ(engine().tapInstallCount(), 2);
    EXPECT_EQ(engine().duplicateTapCount(), 0);
    EXPECT_EQ(partials, (std::vector<std::string>{"Listening…", "Listening…"}));

    speak(0.5);
    const auto second = coordinator().collectedSamples();
    release();
    ASSERT_EQ(speech().requests().size(), 1u);
    EXPECT_EQ(speech().requests()[0].audio, second);

    // Termination: the engine stops, the tap goes, the samples are emptied.
    press();
    speak(0.5);
    // The termination path is called directly, without stop(), so nothing is transcribed.
    coordinator().stopEngineAndRemoveTap();
    coordinator().clearCollectedSamples();
    EXPECT_FALSE(coordinator().isEngineRunning());
    EXPECT_FALSE(engine().hasTap());
    EXPECT_TRUE(coordinator().collectedSamples().empty());
}

TEST_F(DictationCoordinatorTest, AStopFollowedAtOnceByAStartKeepsTheFirstRecordingWhole) {
    // The first result arrives after 2 s, the second at once, so the order of finals shows which
    // recording each one came from.
    speech().scriptResults({"first"}, vp::seconds(2));
    speech().scriptResults({"second"});
    press();
    speak(1.0);
    const auto first = coordinator().collectedSamples();
    coordinator().stop();
    // stop() is not followed by run(), so the transcription task is still queued when the next
    // start is posted.
    press();  // before the transcription task has run
    speak(0.5);
    EXPECT_TRUE(finals.empty());
    world.scheduler.advanceSeconds(2);
    ASSERT_GE(speech().requests().size(), 1u);
    EXPECT_EQ(speech().requests()[0].audio, first);
    EXPECT_EQ(finals, std::vector<std::string>{"first"});
    release();
    // The second result has no delay, so the release delivers it within the same run.
    EXPECT_EQ(finals, (std::vector<std::string>{"first", "second"}));

    // One release ends one recording: a repeated stop does not transcribe it again.
    release();
    EXPECT_TRUE(logged(kStopIgnored));
    // The repeated release adds no request: the count stays at the two recordings.
    EXPECT_EQ(speech().requests().size(), 2u);
}

TEST_F(DictationCoordinatorTest, TheEngineLooksAheadAtEachRecordingWhileItIsMade) {
    // Each recording opens its own look-ahead, which gets exactly the samples collected, in order;
    // the transcription still gets the whole recording.
    speech();
    press();
    speak(1.0);
    const auto discarded = coordinator().collectedSamples();
    press();
    speak(0.7);
    const auto kept = coordinator().collectedSamples();
    release();
    // After the release the tap is gone, so these samples reach neither the look-ahead nor a
    // recording.
    speak(0.5);  // the microphone is closed: nothing more reaches the look-ahead
    auto fed = speech().lookaheads();
    ASSERT_EQ(fed.size(), 2u);
    EXPECT_EQ(fed[0], discarded);
    EXPECT_EQ(fed[1], kept);
    ASSERT_EQ(speech().requests().size(), 1u);
    EXPECT_EQ(speech().requests()[0].audio, kept);

    // An engine without look-ahead records and transcribes as before.
    speech().setOffersLookahead(false);
    press();
    speak(0.5);
    release();
    EXPECT_EQ(speech().lookaheads().size(), 2u);
    ASSERT_EQ(speech().requests().size(), 2u);
    // 0.5 s at 16 kHz is 8000 samples.
    EXPECT_EQ(speech().requests()[1].audio.size(), 8000u);
}

TEST_F(DictationCoordinatorTest, NoLookAheadBeforeTheEngineExists) {
    // The engine appears 5 s after the coordinator is made, so the first dictation is recorded and
    // released before it exists.
    sim.speech->succeedAfter(vp::seconds(5));
    coordinator();
    run();
    press();
    speak(0.5);
    release();
    world.scheduler.advanceSeconds(5);
    ASSERT_NE(sim.speech->lastEngine(), nullptr);
    EXPECT_TRUE(sim.speech->lastEngine()->lookaheads().empty());
    // The waiting dictation is still transcribed once the engine exists, but it had no look-ahead.
    EXPECT_EQ(sim.speech->lastEngine()->requests().size(), 1u);
    // The next recording, with the engine there, is looked at while it is made.
    press();
    speak(0.5);
    const auto recorded = coordinator().collectedSamples();
    release();
    const auto fed = sim.speech->lastEngine()->lookaheads();
    ASSERT_EQ(fed.size(), 1u);
    EXPECT_EQ(fed[0], recorded);
}

TEST_F(DictationCoordinatorTest, DictationsWhileTheEngineIsBeingCreatedWaitAndAreThenTranscribed) {
    // While the engine is being created, each release logs the waiting line and keeps its
    // recording until the engine is ready.
    sim.speech->succeedAfter(vp::seconds(30));
    coordinator();
    run();
    EXPECT_TRUE(logged("🧠 Initializing speech engine (large-v3-turbo)…"));
    for (int i = 0; i < 2; ++i) {
        press();
        speak(0.5);
        release();
    }
    EXPECT_EQ(count(kWaiting), 2);
    EXPECT_FALSE(loggedStartingWith("🧠 Transcribing"));
    EXPECT_TRUE(finals.empty() && errors.empty());

    // At 29.9 s the engine does not exist yet; the next 0.1 s reaches the 30 s mark.
    world.scheduler.advanceSeconds(29.9);
    ASSERT_EQ(sim.speech->lastEngine(), nullptr);
    world.scheduler.advanceSeconds(0.1);
    ASSERT_NE(sim.speech->lastEngine(), nullptr);
    EXPECT_TRUE(logged("✅ Speech engine ready"));
    EXPECT_EQ(engineCreated, std::vector<bool>{true});
    const auto requests = sim.speech->lastEngine()->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].audio.size(), 8000u);
    // Both waiting recordings of 0.5 s (8000 samples each) are transcribed once the engine is
    // ready.
    EXPECT_EQ(count("🧠 Transcribing 8000 samples…"), 2);

    // Later dictations use the engine without waiting.
    press();
    speak(0.5);
    release();
    // No new waiting line: with the engine there, the third dictation is transcribed at once.
    EXPECT_EQ(count(kWaiting), 2);
    EXPECT_EQ(sim.speech->lastEngine()->requests().size(), 3u);
}

TEST_F(DictationCoordinatorTest, TranscriptionFailuresReachTheErrorHandler) {
    // Engine creation failed: every dictation with audio waits (already over) and is refused.
    sim.speech->failAfter(vp::seconds(1), "No speech model was found.");
    coordinator();
    world.scheduler.advanceSeconds(1);
    EXPECT_TRUE(logged("🔴 Speech engine initialization failed: No speech model was found."));
    EXPECT_EQ(engineCreated, std::vector<bool>{false});
    for (int i = 0; i < 2; ++i) {
        press();
        speak(0.5);
        release();
    }
    EXPECT_EQ(count(kWaiting), 2);
    // Each dictation with audio still logs the waiting line, then gets the not-ready error.
    EXPECT_EQ(errors, (std::vector<std::string>{DC::engineNotReadyText, DC::engineNotReadyText}));
    // Without audio, the capture's own error still comes first.
    press();
    release();
    // With no samples, the no-audio error comes before any engine check, so no waiting line is
    // added.
    EXPECT_EQ(errors.back(), DC::noAudioText);
    EXPECT_EQ(count(kWaiting), 2);
    EXPECT_TRUE(finals.empty());
}

TEST_F(DictationCoordinatorTest, AnEngineErrorEndsWithTranscriptionFailed) {
    speech().scriptError("The decoder gave up.");
    press();
    speak(0.5);
    release();
    EXPECT_TRUE(logged("🔴 Transcription failed: The decoder gave up."));
    // The engine's description is added to the user's text after "Transcription failed: ".
    EXPECT_EQ(errors, std::vector<std::string>{"Transcription failed: The decoder gave up."});
    EXPECT_TRUE(finals.empty());
}

TEST_F(DictationCoordinatorTest, ResultsAreJoinedWithOneBlankAndTrimmedAtTheEndsOnly) {
    struct Case {
        std::vector<std::string> texts;
        std::string joined;
    };
    const std::vector<Case> cases = {
        {{"Hello", " world"}, "Hello  world"},
        {{" \n Buy milk", "and bread. \n"}, "Buy milk and bread."},
        {{"one\ntwo", "three"}, "one\ntwo three"},
        {{"\u00a0\u3000text\u2028", "\t"}, "text"},
        {{"", "", "x"}, "x"},
        {{"à la carte", " ✓"}, "à la carte  ✓"},
    };
    for (const auto& c : cases) {
        std::vector<vp::TranscriptionResult> results;
        for (const auto& t : c.texts) results.push_back({t});
        EXPECT_EQ(DC::joinedText(results), c.joined);
    }

    // Through a dictation: the final handler gets the joined text.
    speech().scriptResults({"Hello", " world"});
    press();
    speak(0.5);
    release();
    EXPECT_EQ(finals, std::vector<std::string>{"Hello  world"});
}

TEST_F(DictationCoordinatorTest, AnEmptyTranscriptEndsTheDictationWithANotice) {
    // No pieces at all and whitespace-only pieces both end with the no-speech notice instead of a
    // final text.
    for (const auto& texts : {std::vector<std::string>{}, std::vector<std::string>{" ", "\n"}}) {
        speech().scriptResults(texts);
        press();
        speak(0.5);
        release();
    }
    EXPECT_EQ(count("⚠️ Empty transcript — nothing to insert"), 2);
    // With no scripted delay, the logged time is 0.00 s.
    EXPECT_EQ(count("🧠 Whisper result (0.00s): \"\""), 2);
    EXPECT_TRUE(finals.empty());
    EXPECT_EQ(errors, (std::vector<std::string>{DC::noSpeechText, DC::noSpeechText}));
}

TEST_F(DictationCoordinatorTest, AReleaseBeforeTheEngineStartedCancelsTheStart) {
    coordinator().start([this](const std::string& t) { partials.push_back(t); },
                        [this](const std::string& t) { finals.push_back(t); },
                        [this](const std::string& t) { errors.push_back(t); });
    // stop() comes before the queue runs, so the start is cancelled before its task ever touches
    // the engine.
    coordinator().stop();  // the start's task has not run yet
    run();
    EXPECT_TRUE(logged("🎙 Stop before the audio engine started — start cancelled"));
    EXPECT_EQ(errors, std::vector<std::string>{DC::releasedEarlyText});
    // The engine was never started and no tap was installed.
    EXPECT_EQ(engine().startCount(), 0);
    EXPECT_FALSE(engine().hasTap());
    EXPECT_TRUE(partials.empty());

    // The next press records as usual.
    press();
    EXPECT_EQ(partials, std::vector<std::string>{"Listening…"});
}

TEST_F(DictationCoordinatorTest, WorkArrivingAfterTheCoordinatorIsGoneDoesNothing) {
    // The engine appears only after 5 s, so the first release leaves a dictation waiting when the
    // coordinator is dropped.
    sim.speech->succeedAfter(vp::seconds(5));
    press();
    speak(0.5);
    release();
    press();
    speak(0.5);
    // Dropped while it records, with the engine's creation and a transcription still waiting:
    // nothing runs against it afterwards.
    dropCoordinator();
    run();
    // Advancing past the engine's creation would have transcribed the waiting dictation; with the
    // coordinator gone, no handler is called.
    world.scheduler.advanceSeconds(10);
    EXPECT_TRUE(finals.empty());
}

// The sound server goes away while the key is held (the engine's capture ends by itself): the
// capture starts again once the server is back, and the words said after the return are
// transcribed; released before that, nothing is typed and the overlay says speech was lost.
TEST_F(DictationCoordinatorTest, ACaptureLostWhileTheKeyIsHeldResumesOrTheDictationSaysSpeechWasLost) {
    for (bool comesBack : {true, false}) {
        SCOPED_TRACE(comesBack ? "back before the release" : "released while away");
        dropCoordinator();
        std::filesystem::remove(files->folder() / "helper.log");
        partials.clear();
        finals.clear();
        errors.clear();
        // One result scripted with a 1 s delay; the release is followed by 2 s, enough to deliver
        // it.
        speech().scriptResults({"please send me the quarterly report"}, vp::seconds(1));
        press();
        ASSERT_EQ(partials, std::vector<std::string>{"Listening…"});
        speak(1.0);
        const auto before = coordinator().collectedSamples().size();

        // The capture ends by itself, and every restart attempt fails with the given reason until
        // refusal is lifted.
        engine().simulateCaptureLost();
        engine().refuseStarts("Could not connect to the sound server: Connection refused.");
        world.scheduler.advanceSeconds(1);
        EXPECT_TRUE(loggedStartingWith("🔇 Capture lost while the key is held"));
        // Retries repeat during the second of virtual time, but each distinct reason is logged
        // only once.
        EXPECT_EQ(count("  capture not resumed yet: Could not connect to the sound server: Connection refused."), 1)
            << "each reason once";
        EXPECT_EQ(speak(0.5), 0u) << "nothing records while the server is away";

        if (comesBack) {
            engine().refuseStarts(std::nullopt);
            // Within 0.3 s of the refusal being lifted, a retry has restarted the capture with a
            // single tap.
            world.scheduler.advanceSeconds(0.3);
            EXPECT_TRUE(loggedStartingWith("🎙 Capture resumed after a gap of "));
            EXPECT_TRUE(engine().isRunning());
            EXPECT_EQ(engine().duplicateTapCount(), 0);
            speak(1.0);
            // One more second at 16 kHz adds 16000 samples to the same recording.
            EXPECT_NEAR(static_cast<double>(coordinator().collectedSamples().size()), before + 16000.0, 2.0)
                << "the words after the return are in the same recording";
        }
        release();
        world.scheduler.advanceSeconds(2);
        EXPECT_FALSE(engine().isRunning());
        if (comesBack) {
            EXPECT_EQ(finals, std::vector<std::string>{"please send me the quarterly report"});
            EXPECT_TRUE(errors.empty());
            EXPECT_TRUE(loggedStartingWith("  the recording resumed after 1 loss(es) of the capture ("));
        } else {
            EXPECT_TRUE(finals.empty()) << "a sentence cut short is never typed";
            // The recording was cut short, so it is never sent to the engine, and the error
            // handler gets the speech-lost text.
            EXPECT_EQ(errors, std::vector<std::string>{DC::speechLostText});
            EXPECT_FALSE(loggedStartingWith("🧠 Transcribing"));
            EXPECT_TRUE(loggedStartingWith("⚠️ Capture lost "));
            // Refusal is lifted so that the next press can start the engine.
            engine().refuseStarts(std::nullopt);
        }
        // The next press records as usual.
        press();
        EXPECT_EQ(partials.back(), "Listening…");
        EXPECT_GT(speak(0.5), 0u);
        release();
    }
}

}  // namespace
}  // namespace velmora::helper::test

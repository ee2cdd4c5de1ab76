// The live recogniser on the real pocketsphinx model, fed festival's natural voice in 1024-frame
// buffers as a capture tap delivers them (no sound server involved).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <limits>
#include <mutex>
#include <random>
#include <thread>

#include "SpeechFixtures.hpp"
#include "velmora/linux/PocketSphinxRecognizer.hpp"

namespace {

namespace fs = std::filesystem;
namespace vt = velmora::testing;
using namespace std::chrono_literals;
using velmora::linux_backend::PocketSphinxRecognizer;
using velmora::linux_backend::PocketSphinxRecognizerFactory;
using velmora::linux_backend::PocketSphinxSpeechEngineFactory;
using velmora::platform::AudioFormat;
using velmora::platform::AudioPCMBuffer;
using velmora::platform::SpeechAudioBufferRecognitionRequest;
using velmora::platform::SpeechError;
using velmora::platform::SpeechRecognitionResult;
using velmora::platform::SpeechRecognitionTask;
using velmora::platform::SpeechRecognizer;

// The reference text: the speech is synthesised from it, and every word error rate is measured
// against it.
const std::string kSentence = "Please send me the report by Friday. The meeting starts at ten in the morning.";
const fs::path kSystemModel = PocketSphinxSpeechEngineFactory::kSystemModelFolder;
// Frames per buffer, as a capture tap hands them over; only the last buffer of a recording may be
// shorter.
constexpr std::uint32_t kTapFrames = 1024;
// Generous: a whole recognition of a few seconds of speech takes well under this.
constexpr auto kLimit = 60s;

// One handler invocation, with the thread it ran on, so that tests can check that handlers never
// run on the test's thread and all run on one thread.
struct Call {
    std::optional<SpeechRecognitionResult> result;
    std::optional<SpeechError> error;
    std::thread::id thread;
};

/// Everything one task's handler was given, in order.
class Calls {
public:
    // The lambda captures this, so the Calls object must outlive every invocation of the handler
    // it hands out.
    SpeechRecognizer::ResultHandler handler() {
        return [this](std::optional<SpeechRecognitionResult> result, std::optional<SpeechError> error) {
            {
                std::lock_guard lock(mutex_);
                calls_.push_back(Call{std::move(result), std::move(error), std::this_thread::get_id()});
            }
            // Notified after the lock is released, so a woken waiter can take the mutex at once.
            changed_.notify_all();
        };
    }

    /// Waits for the final result or an error.
    bool waitForEnd() {
        std::unique_lock lock(mutex_);
        // Returns false once kLimit passes with no error and no final result; the whole list is
        // scanned, so an end that arrived before the wait began still counts.
        return changed_.wait_for(lock, kLimit, [&] {
            return std::any_of(calls_.begin(), calls_.end(),
                               [](const Call& c) { return c.error || (c.result && c.result->isFinal); });
        });
    }

    // True once at least `count` calls have arrived, for any mix of partials, finals and errors;
    // false after kLimit.
    bool waitForCalls(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kLimit, [&] { return calls_.size() >= count; });
    }

    std::vector<Call> list() const {
        std::lock_guard lock(mutex_);
        // A copy, so callers inspect it without holding the lock while the recogniser's thread may
        // still append.
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Call> calls_;
};

/// Spoken text at 16 kHz mono, made once per test program.
const std::vector<float>& speech() {
    // A function-local static, built once on first use; when synthesis fails the result stays
    // empty and SetUp fails each test on that, and the temporary folder is removed either way,
    // without throwing.
    static const std::vector<float> samples = [] {
        const auto folder = vt::makeTempFolder("velmora-live-sr");
        const auto wav = folder / "speech.wav";
        std::vector<float> out;
        if (vt::synthesizeNatural(kSentence, wav)) out = vt::readWav(wav);
        std::error_code ec;
        fs::remove_all(folder, ec);
        return out;
    }();
    return samples;
}

/// The speech as a capture tap in `format` hands it over: resampled by sox, with the second channel
/// (if any) quieter than the first so that mixing to mono is exercised.
std::vector<AudioPCMBuffer> tapBuffers(AudioFormat format) {
    // A copy, since resampling replaces it while the cached speech must stay at 16 kHz.
    std::vector<float> mono = speech();
    // Speech at 16 kHz is used as it is; any other rate goes through a 16-bit mono WAV file that
    // sox resamples.
    if (format.sampleRate != 16000) {
        const auto folder = vt::makeTempFolder("velmora-live-sr-rate");
        const auto in = folder / "in.wav";
        const auto out = folder / "out.wav";
        {
            std::ofstream file(in, std::ios::binary);
            auto put32 = [&](std::uint32_t v) { file.write(reinterpret_cast<const char*>(&v), 4); };
            auto put16 = [&](std::uint16_t v) { file.write(reinterpret_cast<const char*>(&v), 2); };
            // Two bytes per 16-bit sample: 32000 samples make a 64000-byte data chunk.
            const auto bytes = static_cast<std::uint32_t>(mono.size() * 2);
            file.write("RIFF", 4);
            // The RIFF size counts everything after its own 8-byte header: the 36 bytes of "WAVE",
            // the fmt chunk and the data chunk header, plus the data.
            put32(36 + bytes);
            file.write("WAVEfmt ", 8);
            // A 16-byte fmt chunk: PCM (1), one channel, 16000 Hz, 32000 bytes a second (16000 ×
            // 2), 2 bytes a frame, 16 bits a sample.
            put32(16);
            put16(1);
            put16(1);
            put32(16000);
            put32(32000);
            put16(2);
            put16(16);
            file.write("data", 4);
            put32(bytes);
            // Scaled to 16-bit: 0.5 becomes lround(16383.5) = 16384; the cast through int16 keeps
            // the two's-complement bits that put16 writes.
            for (float x : mono) put16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(x * 32767.0f))));
        }
        // EXPECT rather than ASSERT, since this function returns a value; a failed sox run is
        // still reported as a test failure.
        EXPECT_EQ(vt::run("sox " + vt::shellQuote(in.string()) + " -r " +
                          std::to_string(static_cast<int>(format.sampleRate)) + " " + vt::shellQuote(out.string())),
                  0);
        mono = vt::readWav(out);
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    std::vector<AudioPCMBuffer> buffers;
    // Cut into kTapFrames pieces: 40000 frames make 39 full buffers and a last one of 64 frames.
    for (std::size_t at = 0; at < mono.size(); at += kTapFrames) {
        AudioPCMBuffer buffer(format, kTapFrames);
        // Each buffer is allocated for a full kTapFrames, but frameLength says how many frames
        // hold speech.
        buffer.frameLength = static_cast<std::uint32_t>(std::min<std::size_t>(kTapFrames, mono.size() - at));
        for (std::uint32_t f = 0; f < buffer.frameLength; ++f) {
            for (std::uint32_t c = 0; c < format.channelCount; ++c) {
                // Interleaved: frame f of channel c sits at f × channelCount + c, so in stereo
                // frame 3 fills indices 6 and 7; channels after the first get 0.6 of the level.
                buffer.samples[f * format.channelCount + c] = mono[at + f] * (c == 0 ? 1.0f : 0.6f);
            }
        }
        buffers.push_back(std::move(buffer));
    }
    return buffers;
}

/// Appends the buffers; `speed` times real time (0: all at once).
void feed(SpeechAudioBufferRecognitionRequest& request, const std::vector<AudioPCMBuffer>& buffers, double speed) {
    // Each append is timed from the start rather than from the previous one, so sleep overshoots
    // do not add up over many buffers.
    const auto start = std::chrono::steady_clock::now();
    double seconds = 0;
    for (const auto& buffer : buffers) {
        if (speed > 0) {
            // A buffer that begins 2 s into the audio is appended 0.5 s after the start at speed
            // 4.
            std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                      std::chrono::duration<double>(seconds / speed)));
        }
        request.append(buffer);
        // The audio time the buffer covers: 1024 frames at 16000 Hz add 0.064 s.
        seconds += buffer.frameLength / buffer.format.sampleRate;
    }
}

// The second factory argument is left empty (no log); the cast yields nullptr when make gives
// nothing or something other than a PocketSphinxRecognizer.
std::shared_ptr<PocketSphinxRecognizer> recognizer(const fs::path& documents, const fs::path& systemModel = kSystemModel) {
    PocketSphinxRecognizerFactory factory(documents, {}, systemModel);
    return std::dynamic_pointer_cast<PocketSphinxRecognizer>(factory.make("en-US"));
}

class LiveRecognizer : public ::testing::Test {
protected:
    // A fatal failure here skips the test body, so a machine without the tools or the model fails
    // each test with the reason.
    void SetUp() override {
        ASSERT_FALSE(speech().empty()) << "festival/espeak-ng and sox are needed to make speech";
        ASSERT_TRUE(fs::exists(kSystemModel / "en-us" / "mdef")) << "pocketsphinx-en-us is not installed";
        documents_ = vt::makeTempFolder("velmora-live-sr-docs");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(documents_, ec);
    }

    // EXPECT, so the recogniser is returned even when loading failed or timed out; callers assert
    // on what they need.
    std::shared_ptr<PocketSphinxRecognizer> loaded() {
        auto made = recognizer(documents_);
        EXPECT_TRUE(made && made->waitUntilLoaded(kLimit));
        return made;
    }

    fs::path documents_;
};

// Errors over reference words: 3 errors against 12 reference words give 0.25, the most the tests
// accept.
double wordErrorRate(const std::string& heard) {
    const auto errors = vt::countWordErrors(kSentence, heard);
    return static_cast<double>(errors.errors) / static_cast<double>(errors.referenceWords);
}

TEST_F(LiveRecognizer, MakesRecognisersForEnglishLocalesOnly) {
    // No model anywhere, so that nothing heavy loads: the locale decides alone.
    const struct {
        const char* locale;
        bool english;
    } cases[] = {{"en-US", true}, {"en", true},    {"en-GB", true}, {"en_AU", true}, {"EN-us", true},
                 {"fr-FR", false}, {"de", false}, {"", false},     {"e", false},    {"eng", false}};
    for (const auto& c : cases) {
        // A fresh factory for each case, pointed at a model folder that does not exist, so one
        // case's recogniser cannot affect the next.
        PocketSphinxRecognizerFactory factory(documents_, {}, documents_ / "no-system-model");
        auto made = factory.make(c.locale);
        EXPECT_EQ(made != nullptr, c.english) << c.locale;
        if (made) {
            // Every accepted English spelling, whatever its case or separator, is reported as
            // "en-US".
            EXPECT_EQ(made->localeIdentifier(), "en-US") << c.locale;
        }
    }
}

TEST_F(LiveRecognizer, StreamsChangingPartialsThenOneFinal) {
    auto sr = loaded();
    ASSERT_TRUE(sr && sr->isAvailable());
    Calls calls;
    auto request = sr->makeBufferRequest(true);
    auto task = sr->recognitionTask(request, calls.handler());
    // Fed at real time, so the recogniser decodes while audio is still arriving and has occasion
    // to send partials.
    feed(*request, tapBuffers(AudioFormat{16000, 1}), 1.0);
    request->endAudio();
    ASSERT_TRUE(calls.waitForEnd());

    // An empty recognition after it: once its final is in, the first task is surely done talking.
    Calls empty;
    auto nothing = sr->makeBufferRequest(true);
    auto second = sr->recognitionTask(nothing, empty.handler());
    nothing->endAudio();
    ASSERT_TRUE(empty.waitForEnd());
    const auto emptyCalls = empty.list();
    // An end of audio with no audio yields exactly one call: a final result with empty text.
    ASSERT_EQ(emptyCalls.size(), 1u);
    ASSERT_TRUE(emptyCalls[0].result);
    EXPECT_TRUE(emptyCalls[0].result->isFinal);
    EXPECT_EQ(emptyCalls[0].result->formattedString, "");

    const auto list = calls.list();
    // Three calls at the least: two partials that differ from each other, then the final.
    ASSERT_GE(list.size(), 3u) << "at least two partials and the final";
    std::string previous;
    // Each call but the last must be a partial whose text differs from the one before it; the
    // first is compared with the empty string, so an empty first partial also fails.
    for (std::size_t i = 0; i + 1 < list.size(); ++i) {
        // When the result is missing, the message reads the error instead, to show why the call
        // was not a partial.
        ASSERT_TRUE(list[i].result) << "call " << i << ": " << list[i].error->localizedDescription;
        EXPECT_FALSE(list[i].result->isFinal) << "call " << i;
        EXPECT_NE(list[i].result->formattedString, previous) << "a partial that did not change, call " << i;
        previous = list[i].result->formattedString;
        std::printf("partial: \"%s\"\n", previous.c_str());
    }
    const auto& last = list.back();
    ASSERT_TRUE(last.result);
    EXPECT_TRUE(last.result->isFinal);
    // Every call, the final included, must come from one thread that is not the test's.
    for (const auto& call : list) {
        EXPECT_NE(call.thread, std::this_thread::get_id()) << "handlers run on the recogniser's thread";
        EXPECT_EQ(call.thread, list.front().thread);
    }
    const double wer = wordErrorRate(last.result->formattedString);
    std::printf("said:  \"%s\"\nheard: \"%s\"\nword error rate %.2f, %zu partials\n", kSentence.c_str(),
                last.result->formattedString.c_str(), wer, list.size() - 1);
    EXPECT_LE(wer, 0.25);
}

TEST_F(LiveRecognizer, ConvertsTheCaptureFormatToSixteenKilohertzMono) {
    const struct {
        AudioFormat format;
        bool partials;
    } cases[] = {{{48000, 2}, true}, {{44100, 1}, false}, {{16000, 1}, false}};
    auto sr = loaded();
    ASSERT_TRUE(sr);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.format.sampleRate) + " Hz × " + std::to_string(c.format.channelCount));
        Calls calls;
        auto request = sr->makeBufferRequest(c.partials);
        auto task = sr->recognitionTask(request, calls.handler());
        // Speed 0 appends every buffer at once, with no pacing.
        feed(*request, tapBuffers(c.format), 0);
        request->endAudio();
        ASSERT_TRUE(calls.waitForEnd());
        const auto list = calls.list();
        ASSERT_TRUE(list.back().result) << list.back().error->localizedDescription;
        if (!c.partials) {
            // Without partials, the final result must be the only call.
            EXPECT_EQ(list.size(), 1u) << "partials only when asked for";
        }
        const double wer = wordErrorRate(list.back().result->formattedString);
        std::printf("%g Hz × %u: \"%s\" (word error rate %.2f)\n", c.format.sampleRate, c.format.channelCount,
                    list.back().result->formattedString.c_str(), wer);
        EXPECT_LE(wer, 0.25);
    }
}

TEST_F(LiveRecognizer, NoCallbackRunsAfterCancelReturns) {
    auto sr = loaded();
    ASSERT_TRUE(sr);
    const auto buffers = tapBuffers(AudioFormat{48000, 2});
    const unsigned seed = std::random_device{}();
    std::printf("seed %u\n", seed);
    std::mt19937 random(seed);

    // When each round cancels: at a random moment (before any audio was decoded, between partials,
    // during a handler, after the final), once a first call has come (with or without a random
    // pause after it), or from inside its own handler.
    enum class Moment { atRandom, afterFirstCall, soonAfterFirstCall, insideHandler };
    // Held through a shared_ptr that the handler captures, so a handler that runs after its loop
    // iteration has ended still reaches a live Round.
    struct Round {
        std::atomic<bool> cancelReturned{false};
        std::atomic<int> calls{0};
        std::mutex taskMutex;
        std::condition_variable called;
        std::shared_ptr<SpeechRecognitionTask> task;
        int cancelInsideAtCall = 0;  // 0: cancelled from the test's thread
    };
    // Counts each handler entry or exit seen after that round's cancel had returned; it must stay
    // at zero.
    std::atomic<int> late{0};
    int roundsWithCalls = 0;
    constexpr int kRounds = 32;
    for (int i = 0; i < kRounds; ++i) {
        // i % 4 cycles the four moments, so each is tried 8 times in the 32 rounds.
        const auto moment = static_cast<Moment>(i % 4);
        auto round = std::make_shared<Round>();
        // Cancels from inside the handler at its first, second or third call; a round whose
        // handler is called fewer times than that is never cancelled.
        if (moment == Moment::insideHandler) round->cancelInsideAtCall = 1 + static_cast<int>(random() % 3);
        auto request = sr->makeBufferRequest(true);
        // The handler spins for 0 to 2999 microseconds on each call.
        const int holdMicros = static_cast<int>(random() % 3000);
        {
            // taskMutex is held while the task is stored, so a handler that counts or cancels
            // under the same lock cannot run before round->task is set.
            std::lock_guard lock(round->taskMutex);
            round->task = sr->recognitionTask(request, [round, &late, holdMicros](auto, auto) {
                // Checked on entry and again before leaving, so a call that began before cancel
                // returned but was still running after it also counts.
                if (round->cancelReturned) ++late;
                int call = 0;
                {
                    std::lock_guard counting(round->taskMutex);
                    call = ++round->calls;
                }
                round->called.notify_all();
                // Stay a little in the handler, so that cancels land while one runs.
                const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(holdMicros);
                while (std::chrono::steady_clock::now() < until) {
                }
                if (round->cancelReturned) ++late;  // still running once cancel had returned
                if (call == round->cancelInsideAtCall) {
                    std::lock_guard own(round->taskMutex);
                    // cancelReturned is set only after cancel returns, so any call seen from then
                    // on is a late one.
                    round->task->cancel();
                    round->cancelReturned = true;
                }
            });
        }
        // Between 4 and 15 times real time.
        const double speed = 4.0 + static_cast<double>(random() % 12);
        // Half the rounds end the audio, so some rounds can reach a final result and others
        // cannot.
        const bool end = random() % 2 == 0;
        // The request is captured by value; the buffers and seed-driven state are taken by
        // reference and outlive the join below.
        std::thread feeder([&, request, speed, end] {
            feed(*request, buffers, speed);
            if (end) request->endAudio();
        });
        if (moment != Moment::insideHandler) {
            std::shared_ptr<SpeechRecognitionTask> task;
            {
                // The task is copied under the lock; afterFirstCall and soonAfterFirstCall then
                // wait, releasing it, until the handler has counted a first call.
                std::unique_lock lock(round->taskMutex);
                task = round->task;
                if (moment != Moment::atRandom) {
                    EXPECT_TRUE(round->called.wait_for(lock, kLimit, [&] { return round->calls > 0; }));
                }
            }
            // atRandom cancels after 0 to 799 ms; afterFirstCall pauses 0 to 99 ms after the first
            // call; soonAfterFirstCall cancels at once.
            if (moment == Moment::atRandom) std::this_thread::sleep_for(std::chrono::milliseconds(random() % 800));
            if (moment == Moment::afterFirstCall) std::this_thread::sleep_for(std::chrono::milliseconds(random() % 100));
            task->cancel();
            round->cancelReturned = true;
        }
        // Joined before the next round, so two rounds' feeds never overlap on the recogniser.
        feeder.join();
        if (round->calls > 0) ++roundsWithCalls;
    }
    // Once the recogniser is gone its thread has ended: every callback that was ever going to run has.
    sr.reset();
    EXPECT_EQ(late, 0) << "callbacks after cancel returned";
    std::printf("%d of %d rounds had callbacks before their cancel\n", roundsWithCalls, kRounds);
}

TEST_F(LiveRecognizer, ANewTaskSupersedesTheOlder) {
    auto sr = loaded();
    ASSERT_TRUE(sr);
    const auto buffers = tapBuffers(AudioFormat{16000, 1});
    // The first half of the buffers, rounded down: 75 buffers give 37.
    const std::vector<AudioPCMBuffer> firstHalf(buffers.begin(), buffers.begin() + static_cast<std::ptrdiff_t>(buffers.size() / 2));

    Calls older;
    auto olderRequest = sr->makeBufferRequest(true);
    auto olderTask = sr->recognitionTask(olderRequest, older.handler());
    feed(*olderRequest, firstHalf, 0);
    // Waiting for a first partial shows the older task is decoding before the newer one starts.
    ASSERT_TRUE(older.waitForCalls(1)) << "the first task reports a partial";

    Calls newer;
    auto newerRequest = sr->makeBufferRequest(true);
    auto newerTask = sr->recognitionTask(newerRequest, newer.handler());
    // Taken after the newer task started; any later call to the older handler raises the count
    // above this.
    const auto olderCount = older.list().size();
    // More audio and an end of audio on the superseded request must bring no further calls from
    // it.
    feed(*olderRequest, buffers, 0);
    olderRequest->endAudio();
    feed(*newerRequest, buffers, 0);
    newerRequest->endAudio();
    ASSERT_TRUE(newer.waitForEnd());
    // Dropping the recogniser before counting makes sure nothing still pending can reach the older
    // handler afterwards.
    sr.reset();

    const auto olderCalls = older.list();
    EXPECT_EQ(olderCalls.size(), olderCount) << "the superseded task called after the newer one started";
    // The superseded task only ever got partials, never a final or an error.
    for (const auto& call : olderCalls) EXPECT_TRUE(call.result && !call.result->isFinal);
    const auto newerCalls = newer.list();
    ASSERT_TRUE(newerCalls.back().result && newerCalls.back().result->isFinal);
    EXPECT_LE(wordErrorRate(newerCalls.back().result->formattedString), 0.25)
        << newerCalls.back().result->formattedString;
}

TEST_F(LiveRecognizer, ModelErrorsAreFinalAndReported) {
    // Files whose content is only text, laid out as a model under the documents folder, so that
    // finding them succeeds and loading them fails.
    const auto broken = documents_ / "huggingface" / "models" / "broken";
    fs::create_directories(broken / "hmm");
    for (const auto& name : {"hmm/mdef", "hmm/means", "english.lm", "english.dict"}) {
        std::ofstream(broken / name) << "not a model\n";
    }
    const struct {
        const char* name;
        fs::path documents;
        std::string says;
    } cases[] = {
        {"no model anywhere", documents_ / "empty", "No English speech model was found"},
        {"a broken model in the user's folder", documents_, "could not be loaded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases point the system model at a missing folder, so only the documents folder can
        // supply a model.
        auto sr = recognizer(c.documents, documents_ / "no-system-model");
        ASSERT_TRUE(sr);
        // The wait reports failure rather than running out the time, and availability follows it.
        EXPECT_FALSE(sr->waitUntilLoaded(kLimit));
        EXPECT_FALSE(sr->isAvailable());
        ASSERT_TRUE(sr->loadError());
        EXPECT_NE(sr->loadError()->localizedDescription.find(c.says), std::string::npos)
            << sr->loadError()->localizedDescription;

        const auto reason = sr->loadError()->localizedDescription;

        // A recognition on it ends with that error, and nothing else.
        Calls calls;
        auto request = sr->makeBufferRequest(true);
        auto task = sr->recognitionTask(request, calls.handler());
        // One buffer and no end of audio: the load error alone must end the task.
        request->append(tapBuffers(AudioFormat{16000, 1}).front());
        ASSERT_TRUE(calls.waitForEnd());
        // Audio ends and the recogniser is dropped after the error, so any further call would show
        // in the count below.
        request->endAudio();
        sr.reset();
        const auto list = calls.list();
        ASSERT_EQ(list.size(), 1u);
        ASSERT_TRUE(list[0].error);
        EXPECT_FALSE(list[0].result);
        EXPECT_EQ(list[0].error->localizedDescription, reason);
    }
}

// A request type the recogniser did not make, whose methods do nothing.
class ForeignRequest : public SpeechAudioBufferRecognitionRequest {
public:
    void append(const AudioPCMBuffer&) override {}
    void endAudio() override {}
};

TEST_F(LiveRecognizer, RequestErrorsEndTheTask) {
    const auto speechBuffer = tapBuffers(AudioFormat{16000, 1}).front();
    // A buffer in another format, fed third so that the format changes mid-request.
    AudioPCMBuffer stereo(AudioFormat{48000, 2}, kTapFrames);
    stereo.frameLength = kTapFrames;
    AudioPCMBuffer noFormat = speechBuffer;
    // A sample rate of 0 stands for a buffer without a usable format.
    noFormat.format.sampleRate = 0;
    const struct {
        const char* name;
        std::vector<AudioPCMBuffer> buffers;
        bool foreign;
        std::string says;
    } cases[] = {
        {"the format changes", {speechBuffer, speechBuffer, stereo, speechBuffer}, false, "format changed"},
        {"a buffer without a format", {noFormat}, false, "no usable format"},
        {"a request of another recogniser", {}, true, "not made by this recogniser"},
    };
    auto sr = loaded();
    ASSERT_TRUE(sr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Calls calls;
        std::shared_ptr<SpeechAudioBufferRecognitionRequest> request =
            c.foreign ? std::make_shared<ForeignRequest>() : sr->makeBufferRequest(true);
        auto task = sr->recognitionTask(request, calls.handler());
        for (const auto& buffer : c.buffers) request->append(buffer);
        ASSERT_TRUE(calls.waitForEnd());
        // More audio and an end of audio after the error must not produce a second call.
        request->append(speechBuffer);
        request->endAudio();
        // The next recognition's final marks the moment by which a stray call would have come.
        Calls next;
        // A request without partials whose only call is its final, so waiting for it is a single
        // call.
        auto nextRequest = sr->makeBufferRequest(false);
        auto nextTask = sr->recognitionTask(nextRequest, next.handler());
        nextRequest->endAudio();
        ASSERT_TRUE(next.waitForEnd());
        const auto list = calls.list();
        // The failed task got exactly one call, and that call is the error.
        ASSERT_EQ(list.size(), 1u);
        ASSERT_TRUE(list[0].error);
        EXPECT_NE(list[0].error->localizedDescription.find(c.says), std::string::npos)
            << list[0].error->localizedDescription;
    }
}

/// The recogniser's log lines, as they come from its thread.
class LogLines {
public:
    // Captures this, so the LogLines object must outlive the recogniser that logs through it.
    PocketSphinxRecognizer::Log log() {
        return [this](const std::string& line) {
            {
                std::lock_guard lock(mutex_);
                lines_.push_back(line);
            }
            changed_.notify_all();
        };
    }

    /// Waits until `count` lines hold `text`.
    bool waitFor(const std::string& text, std::size_t count = 1) {
        // True once `count` lines contain `text` anywhere within them; false after kLimit.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kLimit, [&] { return holding(text) >= count; });
    }

    std::size_t count(const std::string& text) {
        std::lock_guard lock(mutex_);
        return holding(text);
    }

private:
    // Callers must already hold mutex_.
    std::size_t holding(const std::string& text) const {
        return static_cast<std::size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) {
            return l.find(text) != std::string::npos;
        }));
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

/// This process's anonymous resident memory, in MiB.
double residentAnonymousMiB() {
    // Reads the RssAnon line of /proc/self/status, given in kB; 51200 kB gives 50 MiB, and a
    // missing line gives 0.
    std::ifstream status("/proc/self/status");
    std::string key;
    double kb = 0;
    while (status >> key) {
        if (key == "RssAnon:") {
            status >> kb;
            break;
        }
        // Skips the rest of a line whose first word is another key.
        status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return kb / 1024;
}

TEST_F(LiveRecognizer, LetsGoOfAnIdleModelAndLoadsItAgainForTheNextTask) {
    LogLines lines;
    PocketSphinxRecognizerFactory factory(documents_, lines.log());
    // The model is let go of after 2 s with no task.
    factory.setIdleRelease(2s);
    const double before = residentAnonymousMiB();
    auto sr = std::dynamic_pointer_cast<PocketSphinxRecognizer>(factory.make("en-US"));
    ASSERT_TRUE(sr && sr->waitUntilLoaded(kLimit));
    // Loaded once to show that it works, and let go of at once: nothing has asked for it yet.
    ASSERT_TRUE(lines.waitFor("let go of its model until the first recognition"));
    const double released = residentAnonymousMiB();
    std::printf("anonymous resident memory: %.0f MiB before the recogniser, %.0f MiB once it let go of its model\n",
                before, released);
    // Within 20 MiB of the figure before the recogniser existed means the loaded model's memory
    // was returned.
    EXPECT_LT(released - before, 20) << "the model's memory goes back to the system";
    EXPECT_TRUE(sr->isAvailable()) << "a model that was let go of still counts as there";
    EXPECT_FALSE(sr->isPreparing()) << "nothing to get ready for";

    // Two recognitions after a release each: the task's audio waits for the load and is heard whole,
    // and the model is held for the idle time after each.
    for (int round = 1; round <= 2; ++round) {
        Calls calls;
        auto request = sr->makeBufferRequest(true);
        auto task = sr->recognitionTask(request, calls.handler());
        feed(*request, tapBuffers(AudioFormat{16000, 1}), 0);
        request->endAudio();
        ASSERT_TRUE(calls.waitForEnd());
        const auto list = calls.list();
        ASSERT_TRUE(list.back().result && list.back().result->isFinal)
            << "round " << round << ": " << list.back().error->localizedDescription;
        EXPECT_LE(wordErrorRate(list.back().result->formattedString), 0.25) << list.back().result->formattedString;
        // Each round's task must bring one more reload line, so after round 2 there are two.
        EXPECT_TRUE(lines.waitFor("loaded its model again", static_cast<std::size_t>(round)));
        if (round == 1) {
            const double held = residentAnonymousMiB();
            // On a machine too busy to measure within the idle time, the figure says nothing.
            if (lines.count("let go of its model after") == 0) {
                std::printf("anonymous resident memory: %.0f MiB while the model is held after a recognition\n", held);
                // A held model must add more than 40 MiB over the figure after the release.
                EXPECT_GT(held - released, 40) << "the model is held after a recognition";
            }
        }
        // A release line for each round shows the 2 s idle time restarted after each recognition.
        ASSERT_TRUE(lines.waitFor("let go of its model after 2 s", static_cast<std::size_t>(round)))
            << "the idle time counts again after each recognition";
    }
}

TEST_F(LiveRecognizer, UnavailableUntilTheModelHasLoaded) {
    // The system's model, except that one acoustic model file is a pipe: the load stalls on it
    // until the test writes the real file's bytes in.
    const auto model = documents_ / "stalling-system-model";
    const auto hmm = model / "hmm";
    fs::create_directories(hmm);
    // Every acoustic model file but "means" is a symlink to the system's copy.
    for (const auto& entry : fs::directory_iterator(kSystemModel / "en-us")) {
        if (entry.path().filename() != "means") fs::create_symlink(entry.path(), hmm / entry.path().filename());
    }
    fs::create_symlink(kSystemModel / "en-us.lm.bin", model / "en-us.lm.bin");
    fs::create_symlink(kSystemModel / "cmudict-en-us.dict", model / "cmudict-en-us.dict");
    // Opening a FIFO for reading blocks until a writer opens it, which stalls the load.
    ASSERT_EQ(mkfifo((hmm / "means").c_str(), 0600), 0);

    // Fulfilled once the test has checked the stalled state; the writer then starts.
    std::promise<void> release;
    const std::string means = [] {
        std::ifstream in(kSystemModel / "en-us" / "means", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    std::signal(SIGPIPE, SIG_IGN);  // a reader that lets go early is expected, see below
    std::thread writer([&, released = release.get_future()] {
        // Should make() load on the caller's thread, the write must still come, or the test would hang.
        released.wait_for(kLimit);
        // pocketsphinx opens the file once just to see that it exists: write until one reader took it all.
        for (int attempt = 0; attempt < 10; ++attempt) {
            // Opening for writing blocks until a reader opens the FIFO; on failure the writer
            // gives up.
            const int fd = open((hmm / "means").c_str(), O_WRONLY);
            if (fd < 0) return;
            std::size_t written = 0;
            while (written < means.size()) {
                const ssize_t n = write(fd, means.data() + written, means.size() - written);
                // A reader that closes early makes write fail (SIGPIPE is ignored), and the loop
                // reopens for the next reader, up to 10 times.
                if (n <= 0) break;
                written += static_cast<std::size_t>(n);
            }
            close(fd);
            if (written == means.size()) return;
        }
    });

    // make must return while the load is still stalled on the FIFO.
    auto sr = recognizer(documents_, model);
    ASSERT_TRUE(sr);
    EXPECT_FALSE(sr->isAvailable());
    // A stalled load is neither available nor failed.
    EXPECT_FALSE(sr->loadError());
    Calls calls;
    auto request = sr->makeBufferRequest(true);
    auto task = sr->recognitionTask(request, calls.handler());
    feed(*request, tapBuffers(AudioFormat{16000, 1}), 0);
    request->endAudio();
    // The whole recording and its end were already given, yet no call may come while the model is
    // missing.
    EXPECT_TRUE(calls.list().empty()) << "nothing is recognised before the model has loaded";
    EXPECT_FALSE(sr->isAvailable());

    release.set_value();
    writer.join();
    EXPECT_TRUE(sr->waitUntilLoaded(kLimit));
    EXPECT_TRUE(sr->isAvailable());
    // The task started before loading finished must still run to a final result over all its
    // audio.
    ASSERT_TRUE(calls.waitForEnd());
    const auto list = calls.list();
    ASSERT_TRUE(list.back().result && list.back().result->isFinal) << "the waiting task runs once the model is there";
    EXPECT_LE(wordErrorRate(list.back().result->formattedString), 0.25) << list.back().result->formattedString;
}

}  // namespace

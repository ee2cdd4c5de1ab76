/*
 * Integration tests for live capture through PulseAudio, conversion to 16 kHz mono, and
 * recognition with the PocketSphinx engine, plus unit checks of model lookup, look-ahead decoding
 * and sample quantization. Recorder wraps a PulseAudioEngine with a tap on bus 0; the tap's
 * callback converts each buffer with a SoxrAudioConverter on the audio thread and appends the
 * result under a mutex, while the test thread polls the copies. recordPlayback plays a synthesized
 * WAV into a sink with paplay while a Recorder runs. createEngine and transcribe turn the
 * factory's and engine's callbacks into blocking calls through a promise. The capture tests skip
 * unless VELMORA_VMIC_SINK names the virtual microphone's sink.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "SpeechFixtures.hpp"
#include "velmora/linux/PocketSphinxSpeechEngine.hpp"
#include "velmora/linux/PocketSphinxSpeechEngineFactory.hpp"
#include "velmora/linux/PulseAudioEngine.hpp"
#include "velmora/linux/SoxrAudioConverter.hpp"

namespace {

namespace fs = std::filesystem;
namespace vt = velmora::testing;
using namespace std::chrono_literals;
using velmora::linux_backend::PocketSphinxSpeechEngineFactory;
using velmora::linux_backend::PulseAudioEngine;
using velmora::linux_backend::SoxrAudioConverter;
using velmora::platform::AudioFormat;
using velmora::platform::AudioPCMBuffer;
using velmora::platform::DecodingOptions;
using velmora::platform::SpeechEngine;
using velmora::platform::SpeechEngineConfiguration;
using velmora::platform::SpeechEngineOutcome;
using velmora::platform::SpeechError;
using velmora::platform::TranscriptionOutcome;
using velmora::platform::TranscriptionResult;

constexpr const char* kVariant = "openai_whisper-large-v3-v20240930_turbo_632MB";
const AudioFormat kTarget{16000, 1};

// Null when the variable is unset; PulseCapture then skips its tests.
const char* vmicSink() { return std::getenv("VELMORA_VMIC_SINK"); }

// Runs a shell command through popen and returns its standard output with trailing newlines and
// spaces removed, such as the module index that pactl load-module prints; the result is empty when
// popen fails.
std::string capture(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[256];
        while (std::fgets(chunk, sizeof chunk, pipe)) out += chunk;
        pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

/// Records the default source the way the helper does: a 4096-frame tap in the input's own format,
/// each buffer converted to 16 kHz mono on the audio thread and appended under a lock.
class Recorder {
public:
    // Order matters: the format comes from input bus 0, the converter is built for that format,
    // and the 4096-frame tap is installed before prepare and start. Then the call polls every 10
    // ms, for up to 30 s, until a first buffer arrives. failure must be non-null, because every
    // error path writes through it.
    bool begin(std::string* failure) {
        format_ = engine_.inputFormat(0);
        converter_ = SoxrAudioConverter::make(format_, kTarget, failure);
        if (!converter_) return false;
        // The callback runs on the engine's audio thread, not on the caller's.
        auto tapError = engine_.installTap(0, 4096, format_, [this](const AudioPCMBuffer& buffer) { onBuffer(buffer); });
        if (tapError) {
            *failure = tapError->localizedDescription;
            return false;
        }
        engine_.prepare();
        if (auto error = engine_.start()) {
            *failure = error->localizedDescription;
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (buffers() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
        if (buffers() == 0) *failure = "no buffer arrived within 5 s";
        return buffers() > 0;
    }

    // Stops the engine first and then removes the bus-0 tap; the first capture test relies on no
    // buffer being counted after this returns.
    void end() {
        engine_.stop();
        engine_.removeTap(0);
    }

    // These accessors copy under the lock, because onBuffer appends to the same vectors from the
    // audio thread.
    std::vector<float> samples() const {
        std::lock_guard lock(mutex_);
        return samples_;
    }
    std::size_t buffers() const {
        std::lock_guard lock(mutex_);
        return lengths_.size();
    }
    std::vector<std::uint32_t> lengths() const {
        std::lock_guard lock(mutex_);
        return lengths_;
    }
    // The counter is atomic, so it is read without taking the mutex.
    std::size_t conversionErrors() const { return conversionErrors_; }
    AudioFormat format() const { return format_; }
    PulseAudioEngine& engine() { return engine_; }

private:
    // Capacity uses the same floor-plus-64 formula as the converter test. The buffer counts as
    // failed when convert reports an error or when the buffer's format differs from the one begin
    // saw. Convert always runs first because of the && order.
    void onBuffer(const AudioPCMBuffer& buffer) {
        const auto capacity =
            static_cast<std::uint32_t>(std::floor(buffer.frameLength * (16000.0 / buffer.format.sampleRate))) + 64;
        AudioPCMBuffer out(kTarget, capacity);
        const bool ok = !converter_->convert(buffer, out).has_value() && buffer.format == format_;
        if (!ok) ++conversionErrors_;
        std::lock_guard lock(mutex_);
        // Every arriving buffer's length is recorded, even a failed one, so buffers() counts
        // arrivals; only successful conversions add samples.
        lengths_.push_back(buffer.frameLength);
        if (ok) samples_.insert(samples_.end(), out.samples.begin(), out.samples.begin() + out.frameLength);
    }

    PulseAudioEngine engine_;
    AudioFormat format_;
    std::unique_ptr<SoxrAudioConverter> converter_;
    mutable std::mutex mutex_;
    std::vector<float> samples_;
    std::vector<std::uint32_t> lengths_;
    // Counts failed buffers; recordPlayback expects it to be zero.
    std::atomic<std::size_t> conversionErrors_{0};
};

/// Plays a WAV into the virtual microphone while recording; returns the 16 kHz capture.
std::vector<float> recordPlayback(const fs::path& wav, const std::string& sink) {
    Recorder recorder;
    std::string failure;
    if (!recorder.begin(&failure)) {
        ADD_FAILURE() << "capture did not start: " << failure;
        return {};
    }
    EXPECT_EQ(vt::run("paplay --device=" + vt::shellQuote(sink) + " " + vt::shellQuote(wav.string())), 0);
    std::this_thread::sleep_for(800ms);  // the sink's latency plus one tap buffer
    recorder.end();
    EXPECT_EQ(recorder.conversionErrors(), 0u);
    return recorder.samples();
}

/// The stretch carrying sound lasts as long in the capture as in the file: the capture is 16 kHz.
void expectSameSoundDuration(const std::vector<float>& source, const std::vector<float>& captured) {
    const auto a = vt::soundSpan(source);
    const auto b = vt::soundSpan(captured);
    ASSERT_TRUE(a && b) << "no sound in the source or the capture";
    // A wrong rate conversion is off by far more; a lost or repeated tap buffer (4096 frames, 85 ms
    // at 48 kHz or more) by more than the 50 ms allowed. Within that is a sound server on a busy
    // machine skipping a cycle or two of its graph (about 21 ms each on PipeWire), which is not ours.
    const double said = static_cast<double>(a->length()), heard = static_cast<double>(b->length());
    // The allowed difference is 2% of the source's sound span or 800 samples (50 ms), whichever is
    // larger; for a 3 s span of 48000 samples, that is 960 samples.
    EXPECT_LE(std::abs(heard - said), std::max(0.02 * said, 0.05 * 16000))
        << "source " << said / 16000.0 << " s, captured " << heard / 16000.0 << " s";
}

class PulseCapture : public ::testing::Test {
protected:
    // Each test gets its own temporary folder, which TearDown removes while ignoring any errors.
    void SetUp() override {
        if (!vmicSink()) GTEST_SKIP() << "needs the virtual microphone of scripts/desktop-session";
        folder_ = vt::makeTempFolder("velmora-audio");
    }
    void TearDown() override {
        std::error_code ec;
        if (!folder_.empty()) fs::remove_all(folder_, ec);
    }
    fs::path folder_;
};

// This probe engine checks that the default source is not a monitor, that bus 0 reports the
// source's format, and that bus 1 reports the empty default format.
TEST_F(PulseCapture, DefaultSourceGivesItsFormatAndTapSizedBuffersUntilStopped) {
    EXPECT_TRUE(velmora::linux_backend::hasUsableCaptureSource());
    PulseAudioEngine probe;
    const auto source = probe.defaultSource();
    ASSERT_TRUE(source.has_value());
    EXPECT_FALSE(source->isMonitor);
    EXPECT_EQ(probe.inputFormat(0), source->format);
    EXPECT_EQ(probe.inputFormat(1), AudioFormat{});

    Recorder recorder;
    std::string failure;
    ASSERT_TRUE(recorder.begin(&failure)) << failure;
    EXPECT_EQ(recorder.format(), source->format);
    EXPECT_TRUE(recorder.engine().isRunning());
    // One tap per bus: a second install is refused while the first stays.
    EXPECT_TRUE(recorder.engine().installTap(0, 4096, recorder.format(), [](const AudioPCMBuffer&) {}).has_value());

    // Waits for at least three tap buffers, for up to 30 s.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (recorder.buffers() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    recorder.end();
    EXPECT_FALSE(recorder.engine().isRunning());
    const auto lengths = recorder.lengths();
    ASSERT_GE(lengths.size(), 3u);
    // Every delivered buffer has exactly the tap's 4096 frames, whatever the source's rate.
    for (auto length : lengths) EXPECT_EQ(length, 4096u);

    // After stop, 400 ms pass with no buffer allowed to arrive.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(recorder.buffers(), lengths.size()) << "a buffer arrived after stop";

    // The engine starts again after a stop, with a fresh tap.
    ASSERT_FALSE(recorder.engine().installTap(0, 1024, recorder.format(), [](const AudioPCMBuffer&) {}).has_value());
    EXPECT_FALSE(recorder.engine().start().has_value());
    recorder.engine().stop();
}

// Builds a 48 kHz stereo null sink and a remapped source over its monitor, then makes that source
// the default. The Recorder's engine then sees a non-monitor 48k stereo source. Afterwards the
// test restores the previous default and unloads the two modules in reverse order.
TEST_F(PulseCapture, A48kStereoSourceIsConvertedTo16kMono) {
    const auto previous = capture("pactl get-default-source");
    const auto sinkModule = capture(
        "pactl load-module module-null-sink sink_name=velmora_hifi rate=48000 channels=2 channel_map=front-left,front-right");
    const auto sourceModule = capture("pactl load-module module-remap-source master=velmora_hifi.monitor source_name=velmora_hifi_mic");
    // pactl prints the module index on success; an empty string means the module did not load.
    ASSERT_FALSE(sinkModule.empty());
    ASSERT_FALSE(sourceModule.empty());
    vt::run("pactl set-default-source velmora_hifi_mic");

    const auto wav = folder_ / "hifi.wav";
    ASSERT_TRUE(vt::synthesize("The quick brown fox jumps over the lazy dog.", wav));
    Recorder probe;
    // This Recorder is only queried for the format and is never begun.
    EXPECT_EQ(probe.engine().inputFormat(0), (AudioFormat{48000, 2}));
    const auto captured = recordPlayback(wav, "velmora_hifi");
    expectSameSoundDuration(vt::readWav(wav), captured);

    vt::run("pactl set-default-source " + vt::shellQuote(previous));
    vt::run("pactl unload-module " + sourceModule);
    vt::run("pactl unload-module " + sinkModule);
}

// Blocks until the factory's callback delivers an outcome. error receives the reason on failure,
// and the function then returns null.
std::shared_ptr<SpeechEngine> createEngine(PocketSphinxSpeechEngineFactory& factory, SpeechEngineConfiguration config,
                                           std::string* error) {
    std::promise<SpeechEngineOutcome> promise;
    factory.create(std::move(config), [&](SpeechEngineOutcome outcome) { promise.set_value(std::move(outcome)); });
    auto outcome = promise.get_future().get();
    if (auto* failure = std::get_if<SpeechError>(&outcome)) {
        *error = failure->localizedDescription;
        return nullptr;
    }
    return std::get<std::shared_ptr<SpeechEngine>>(outcome);
}

// The same blocking pattern is used for one transcription; options default to empty
// DecodingOptions.
TranscriptionOutcome transcribe(SpeechEngine& engine, std::vector<float> audio, DecodingOptions options = {}) {
    std::promise<TranscriptionOutcome> promise;
    engine.transcribe(std::move(audio), std::move(options), [&](TranscriptionOutcome o) { promise.set_value(std::move(o)); });
    return promise.get_future().get();
}

// Joins the result texts with single spaces. std::get throws bad_variant_access if the outcome
// holds an error, so callers pass only successful outcomes.
std::string joined(const TranscriptionOutcome& outcome) {
    std::string text;
    for (const auto& result : std::get<std::vector<TranscriptionResult>>(outcome)) text += (text.empty() ? "" : " ") + result.text;
    return text;
}

TEST_F(PulseCapture, SpokenSentencesAreCapturedAt16kAndRecognised) {
    std::vector<std::string> logs;
    // The log callback collects the factory's lines; a successful creation is expected to log
    // exactly one line, naming the variant.
    PocketSphinxSpeechEngineFactory factory(folder_ / "Documents", [&](const std::string& line) { logs.push_back(line); });
    std::string error;
    SpeechEngineConfiguration config{kVariant};
    auto engine = createEngine(factory, config, &error);
    ASSERT_NE(engine, nullptr) << error;
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_NE(logs[0].find(kVariant), std::string::npos) << logs[0];
    EXPECT_NE(engine->description().find(kVariant), std::string::npos);

    DecodingOptions options;
    options.language = "en";
    vt::WordErrors total;
    const auto& sentences = vt::everydaySentences();
    // Each everyday sentence is synthesized, played into the virtual microphone, captured, checked
    // for duration, and transcribed in English.
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        const auto wav = folder_ / ("sentence" + std::to_string(i) + ".wav");
        ASSERT_TRUE(vt::synthesize(sentences[i], wav));
        const auto source = vt::readWav(wav);
        const auto captured = recordPlayback(wav, vmicSink());
        expectSameSoundDuration(source, captured);

        const auto outcome = transcribe(*engine, captured, options);
        ASSERT_TRUE(std::holds_alternative<std::vector<TranscriptionResult>>(outcome))
            << std::get<SpeechError>(outcome).localizedDescription;
        const auto text = joined(outcome);
        const auto errors = vt::countWordErrors(sentences[i], text);
        total.errors += errors.errors;
        total.referenceWords += errors.referenceWords;
        std::printf("[speech] %2zu said: \"%s\"\n           heard: \"%s\" (%zu/%zu word errors)\n", i + 1,
                    sentences[i].c_str(), text.c_str(), errors.errors, errors.referenceWords);
    }
    // Word error rate over all sentences; for example, 30 errors against 100 reference words gives
    // 0.3. The bound of 0.9 only catches a recogniser that hears almost nothing.
    const double wer = static_cast<double>(total.errors) / static_cast<double>(total.referenceWords);
    std::printf("[speech] word error rate over %zu sentences: %.1f%% (%zu/%zu)\n", sentences.size(), wer * 100,
                total.errors, total.referenceWords);
    // Stores the rate as a test property, so it appears in gtest's report output.
    RecordProperty("word_error_rate", std::to_string(wer));
    EXPECT_LT(wer, 0.9) << "the recogniser hears almost nothing right";
}

// Where the model comes from, and the errors when there is none.
TEST(SpeechEngineCreation, UserModelFolderFirstThenTheSystemCopyElseAClearError) {
    // Runs only when the system's en-us acoustic model is present, since every case that creates
    // an engine links to it or falls back to it.
    const fs::path system = PocketSphinxSpeechEngineFactory::kSystemModelFolder;
    if (!fs::exists(system / "en-us" / "mdef")) GTEST_SKIP() << "pocketsphinx-en-us is not installed";
    const auto home = vt::makeTempFolder("velmora-models");
    const auto documents = home / "Documents";

    PocketSphinxSpeechEngineFactory probe(documents);
    const auto userCopy = probe.modelFolder(kVariant);
    // The user copy of a variant is expected under Documents/huggingface/models/<variant>.
    EXPECT_EQ(userCopy, documents / "huggingface" / "models" / kVariant);

    struct Case {
        const char* name;
        bool userModel;
        bool download;
        fs::path systemFolder;
        bool created;
        std::string mentions;  // in the log line, or in the error
    };
    // Fields per case: whether a user copy exists, whether fetching is allowed, the system folder
    // given to the factory, whether creation should succeed, and the text expected in the first
    // log line on success or in the error on failure.
    const std::vector<Case> cases = {
        {"user copy preferred", true, true, system, true, userCopy.string()},
        {"system copy when fetching", false, true, system, true, system.string()},
        {"no copy, no fetching", false, false, system, false, "fetching a missing model is off"},
        {"no copy anywhere", false, true, home / "nothing", false, "install pocketsphinx-en-us"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // Documents is cleared for each case, so that a user copy made for an earlier case cannot
        // affect a later one.
        fs::remove_all(documents, ec);
        // The user copy is made of symlinks into the system model, laid out as hmm, lm and dict
        // folders.
        if (c.userModel) {
            fs::create_directories(userCopy / "lm");
            fs::create_directories(userCopy / "dict");
            fs::create_directory_symlink(system / "en-us", userCopy / "hmm");
            fs::create_symlink(system / "en-us.lm.bin", userCopy / "lm" / "en-us.lm.bin");
            fs::create_symlink(system / "cmudict-en-us.dict", userCopy / "dict" / "cmudict-en-us.dict");
        }
        std::vector<std::string> logs;
        PocketSphinxSpeechEngineFactory factory(documents, [&](const std::string& line) { logs.push_back(line); },
                                                c.systemFolder);
        SpeechEngineConfiguration config{kVariant};
        config.download = c.download;
        std::string error;
        auto engine = createEngine(factory, config, &error);
        EXPECT_EQ(engine != nullptr, c.created) << error;
        const std::string said = c.created ? (logs.empty() ? "" : logs[0]) : error;
        EXPECT_NE(said.find(c.mentions), std::string::npos) << said;
        // Each failure message must also name the variant it was asked for.
        if (!c.created) {
            EXPECT_NE(error.find(kVariant), std::string::npos) << error;
        }
    }
    fs::remove_all(home);
}

TEST(SpeechEngineTranscription, EdgeInputsAndUnsupportedLanguage) {
    if (!fs::exists(fs::path(PocketSphinxSpeechEngineFactory::kSystemModelFolder) / "en-us" / "mdef")) {
        GTEST_SKIP() << "pocketsphinx-en-us is not installed";
    }
    // A documents folder that does not exist means no user copy, so the engine comes from the
    // system model.
    PocketSphinxSpeechEngineFactory factory("/nonexistent");
    std::string error;
    auto engine = createEngine(factory, SpeechEngineConfiguration{kVariant}, &error);
    ASSERT_NE(engine, nullptr) << error;

    // Empty audio gives an empty result list, not an error.
    EXPECT_TRUE(std::get<std::vector<TranscriptionResult>>(transcribe(*engine, {})).empty());
    // Digital silence, however long, is no words.
    EXPECT_EQ(joined(transcribe(*engine, std::vector<float>(16000 * 20, 0.0f))), "");

    DecodingOptions german;
    german.language = "de";
    // An unsupported language is refused, and the error quotes the language code.
    const auto refused = transcribe(*engine, std::vector<float>(16000, 0.0f), german);
    ASSERT_TRUE(std::holds_alternative<SpeechError>(refused));
    EXPECT_NE(std::get<SpeechError>(refused).localizedDescription.find("\"de\""), std::string::npos);
}

// A recording looked at while it is made gives the words a whole decode of it gives (festival's
// voice, 3 s utterances as the helper records them), and each case where the look-ahead can't be
// used falls back to the whole decode.
TEST(SpeechEngineLookahead, GivesTheWordsOfAWholeDecodeAndFallsBackWhereItMust) {
    using velmora::linux_backend::PocketSphinxSpeechEngine;
    if (!fs::exists(fs::path(PocketSphinxSpeechEngineFactory::kSystemModelFolder) / "en-us" / "mdef")) {
        GTEST_SKIP() << "pocketsphinx-en-us is not installed";
    }
    PocketSphinxSpeechEngineFactory factory("/nonexistent");
    std::string error;
    auto made = createEngine(factory, SpeechEngineConfiguration{kVariant}, &error);
    ASSERT_NE(made, nullptr) << error;
    // The cast reaches beginLookahead and counts, which the SpeechEngine interface used elsewhere
    // does not offer.
    auto engine = std::dynamic_pointer_cast<PocketSphinxSpeechEngine>(made);
    ASSERT_NE(engine, nullptr);

    const auto folder = vt::makeTempFolder("velmora-lookahead");
    const auto& sentences = vt::everydaySentences();
    // Festival's natural voice, then espeak-ng's: a synthetic voice whose cepstral mean moves far
    // more within a sentence, and a change of voice for the engine.
    std::vector<std::vector<float>> recordings, synthetic;
    // Six sentences in two voices each; every recording is padded with zeros to at least 3 s
    // (48000 samples).
    for (std::size_t i = 0; i < 6; ++i) {
        for (bool natural : {true, false}) {
            const auto wav = folder / ("s" + std::to_string(i) + (natural ? "n" : "e") + ".wav");
            ASSERT_TRUE(natural ? vt::synthesizeNatural(sentences[i], wav) : vt::synthesize(sentences[i], wav));
            auto audio = vt::readWav(wav);
            audio.resize(std::max<std::size_t>(audio.size(), 16000 * 3), 0.0f);
            (natural ? recordings : synthetic).push_back(std::move(audio));
        }
    }
    fs::remove_all(folder);
    // What the helper's tap hands over: 4096-frame buffers at 16 kHz.
    auto lookAt = [&](const std::vector<float>& audio) {
        auto ahead = engine->beginLookahead();
        for (std::size_t at = 0; at < audio.size(); at += 4096) {
            ahead->append(audio.data() + at, std::min<std::size_t>(4096, audio.size() - at));
        }
    };

    for (const auto* voice : {&recordings, &synthetic}) {
        vt::WordErrors whole, ahead;
        for (std::size_t i = 0; i < voice->size(); ++i) {
            const auto& audio = (*voice)[i];
            const auto wholeText = joined(transcribe(*engine, audio));
            // The counter is read before each look-ahead, so exactly one use per sentence can be
            // checked.
            const auto before = engine->counts();
            lookAt(audio);
            const auto aheadText = joined(transcribe(*engine, audio));
            EXPECT_EQ(engine->counts().lookaheadUsed, before.lookaheadUsed + 1) << sentences[i];
            std::printf("whole: \"%s\"\nahead: \"%s\"\n", wholeText.c_str(), aheadText.c_str());
            // Adds the whole decode's errors to whole and the looked-ahead decode's errors to
            // ahead, sentence by sentence.
            for (auto [text, sum] : {std::pair{wholeText, &whole}, std::pair{aheadText, &ahead}}) {
                const auto e = vt::countWordErrors(sentences[i], text);
                sum->errors += e.errors;
                sum->referenceWords += e.referenceWords;
            }
        }
        std::printf("%s word errors: whole %zu, looked ahead %zu of %zu\n", voice == &recordings ? "natural" : "synthetic",
                    whole.errors, ahead.errors, whole.referenceWords);
        // The synthetic voice's words come out differently from run to run by a few words, whole or
        // looked ahead (the look-ahead's running cepstral mean follows the pieces its thread got to
        // decode, which a busy machine makes larger: 12 against 8 of 43 words on two busy cores):
        // only a look-ahead that is plainly worse shows here. The speech bench measures both rates
        // on three dozen sentences.
        if (voice == &recordings) {
            // For the natural voice, the look-ahead may be no worse at all; for the synthetic
            // voice, it gets a slack of six words.
            EXPECT_LE(ahead.errors, whole.errors) << "natural voice";
        } else {
            EXPECT_LE(ahead.errors, whole.errors + 6) << "synthetic voice";
        }
    }

    struct Case {
        const char* name;
        std::function<std::string()> run;  // the text; the recording transcribed is recordings[0]
    };
    // The reference text, from a whole decode of recordings[0] with no look-ahead pending.
    const auto expected = joined(transcribe(*engine, recordings[0]));
    // One second (16000 samples) of the first recording, shorter than the 1.5 s the look-ahead
    // needs before it begins.
    auto shorter = std::vector<float>(recordings[0].begin(), recordings[0].begin() + 16000);
    const std::vector<Case> cases = {
        {"another recording than the one looked at",
         [&] {
             lookAt(recordings[1]);
             return joined(transcribe(*engine, recordings[0]));
         }},
        {"a newer look-ahead abandons the older",
         [&] {
             lookAt(recordings[0]);
             lookAt(recordings[1]);
             return joined(transcribe(*engine, recordings[0]));
         }},
        {"audio that only begins like the recording",
         [&] {
             lookAt(recordings[0]);
             // A copy that differs only at sample 100, by 0.01. Transcribing it should end the
             // pending look-ahead, so the next transcribe of the original decodes whole.
             auto changed = recordings[0];
             changed[100] += 0.01f;
             transcribe(*engine, changed);
             return joined(transcribe(*engine, recordings[0]));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = engine->counts();
        // Every case must give the whole decode's text without counting a look-ahead use.
        EXPECT_EQ(c.run(), expected);
        EXPECT_EQ(engine->counts().lookaheadUsed, before.lookaheadUsed);
    }
    // Under 1.5 s the look-ahead has not begun: the short recording is decoded whole.
    lookAt(shorter);
    const auto before = engine->counts();
    // Both decodes of the short recording must agree, and neither may count as a look-ahead use.
    EXPECT_EQ(joined(transcribe(*engine, shorter)), joined(transcribe(*engine, shorter)));
    EXPECT_EQ(engine->counts().lookaheadUsed, before.lookaheadUsed);
}

TEST(SpeechSamplePreparation, LongRunsOfDigitalSilenceAreCutAndSamplesClamped) {
    using velmora::linux_backend::PocketSphinxSpeechEngine;
    // Worked example with a limit of 4: 0.5 becomes 16384 (0.5 × 32768), and -2.0 and 2.0 clamp to
    // -32767 and 32767. The run of ten zeros is cut to four, 0.25 becomes 8192, and the trailing
    // run of three zeros stays as it is.
    std::vector<float> audio = {0.5f, -2.0f, 2.0f};
    audio.insert(audio.end(), 10, 0.0f);
    audio.push_back(0.25f);
    audio.insert(audio.end(), 3, 0.0f);
    const auto prepared = PocketSphinxSpeechEngine::prepareSamples(audio, 4);
    const std::vector<std::int16_t> expected = {16384, -32767, 32767, 0, 0, 0, 0, 8192, 0, 0, 0};
    EXPECT_EQ(prepared, expected);
    // Piece by piece, a run of silence carries on across the pieces.
    for (std::size_t cut : {1u, 5u, 8u, 13u}) {
        velmora::linux_backend::SampleQuantizer quantizer(4);
        std::vector<std::int16_t> pieces;
        quantizer.append(audio.data(), cut, pieces);
        quantizer.append(audio.data() + cut, audio.size() - cut, pieces);
        EXPECT_EQ(pieces, expected) << "cut at " << cut;
    }
}

}  // namespace

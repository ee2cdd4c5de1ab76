// The helper's dictation owner on the real backends: PulseAudio capture from the session's virtual
// microphone, soxr conversion and pocketsphinx, on speech synthesized by espeak-ng. Run inside
// scripts/desktop-session. Prints what was heard of each sentence and the word error rate.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DictationCoordinator.hpp"
#include "SpeechFixtures.hpp"
#include "velmora/linux/LinuxPlatform.hpp"

namespace {

namespace fs = std::filesystem;
namespace vt = velmora::testing;
using namespace std::chrono_literals;
using velmora::helper::DictationCoordinator;
using velmora::helper::DictationServices;

/// Runs the Qt event loop (the main queue) until `done` holds or `limit` has passed.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    // The deadline is fixed once and is checked only after `done()` has failed, so a condition
    // that already holds returns true even with a zero limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Events are processed for at most 10 ms per pass, so tasks queued on the main queue, such
        // as the coordinator's handlers, get to run; the short sleep keeps the loop from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The condition never holds, so this pumps the event loop for the whole span, and runUntil's false
// result carries no meaning here.
void runFor(std::chrono::milliseconds span) {
    runUntil([] { return false; }, span);
}

// Each test gets the real Linux platform, built in SetUp, and a coordinator that is made on the
// first call to coordinator().
class DictationCapture : public ::testing::Test {
protected:
    void SetUp() override {
        // Without this variable there is no sink to play into, so the test is reported as skipped
        // rather than failed.
        sink_ = std::getenv("VELMORA_VMIC_SINK");
        if (!sink_) GTEST_SKIP() << "needs the virtual microphone of scripts/desktop-session";
        folder_ = vt::makeTempFolder("velmora-dictation");
        velmora::linux_backend::LinuxPlatformOptions options;
        options.identifier = "com.vostrand.VelmoraMacHelper";
        options.darwinNotifications = false;
        system_ = velmora::linux_backend::makeLinuxPlatform(options);
        // The files and the log are shared pointers, so the coordinator's services can keep using
        // the same log that writes through these files.
        files_ = std::make_shared<velmora::helper::HelperFiles>(*system_->containers);
        log_ = std::make_shared<velmora::helper::HelperLog>(files_, *system_->systemLog, *system_->clock);
    }
    void TearDown() override {
        // The coordinator is reset before the platform, so it is gone before the platform members
        // its services were built from.
        coordinator_.reset();
        system_.reset();
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing; the folder is empty when
        // SetUp skipped before making it.
        if (!folder_.empty()) fs::remove_all(folder_, ec);
    }

    DictationCoordinator& coordinator() {
        if (!coordinator_) {
            // The creation handler turns the engine's report into 1 or 0; until it fires,
            // engineCreated_ keeps its initial -1.
            DictationServices services{*system_->dispatch, *system_->clock, *system_->permissions, *system_->audio,
                                       *system_->speech,   log_,
                                       [this](bool created) { engineCreated_ = created ? 1 : 0; }};
            coordinator_ = std::make_unique<DictationCoordinator>(services);
        }
        return *coordinator_;
    }

    const char* sink_ = nullptr;
    fs::path folder_;
    std::unique_ptr<velmora::platform::Platform> system_;
    std::shared_ptr<velmora::helper::HelperFiles> files_;
    std::shared_ptr<velmora::helper::HelperLog> log_;
    std::unique_ptr<DictationCoordinator> coordinator_;
    // -1 means not reported yet, 1 means the engine was created, 0 means its creation failed.
    int engineCreated_ = -1;
};

TEST_F(DictationCapture, SpokenSentencesAreRecordedAt16kAndTranscribed) {
    coordinator();
    // Making the coordinator starts the engine's creation, and loading the model may take up to
    // three minutes.
    ASSERT_TRUE(runUntil([&] { return engineCreated_ >= 0; }, 180s)) << "the speech engine was not created";
    ASSERT_EQ(engineCreated_, 1) << "no speech model (pocketsphinx-en-us)";

    const auto& sentences = vt::everydaySentences();
    ASSERT_GE(sentences.size(), 10u);
    vt::WordErrors total;
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        SCOPED_TRACE(sentences[i]);
        const auto wav = folder_ / ("sentence" + std::to_string(i) + ".wav");
        ASSERT_TRUE(vt::synthesize(sentences[i], wav));
        const auto source = vt::readWav(wav);

        std::vector<std::string> partials, finals, errors;
        coordinator().start([&](const std::string& t) { partials.push_back(t); },
                            [&](const std::string& t) { finals.push_back(t); },
                            [&](const std::string& t) { errors.push_back(t); });
        // A start ends either with the "Listening…" partial or with an error, and either one stops
        // the wait.
        ASSERT_TRUE(runUntil([&] { return !partials.empty() || !errors.empty(); }, 60s)) << "the start never ended";
        ASSERT_TRUE(errors.empty()) << errors.front();
        ASSERT_EQ(partials, std::vector<std::string>{"Listening…"});

        // paplay exits with 0 once it has played the file into the sink that the session's virtual
        // microphone records.
        ASSERT_EQ(vt::run("paplay --device=" + vt::shellQuote(sink_) + " " + vt::shellQuote(wav.string())), 0);
        runFor(800ms);  // the sink's latency plus one tap buffer: the last partly filled one is dropped
        // The samples are read before stop(), while the recording is still open.
        const auto captured = coordinator().collectedSamples();
        coordinator().stop();
        ASSERT_TRUE(runUntil([&] { return !finals.empty() || !errors.empty(); }, 180s)) << "no transcription";

        // The stretch carrying sound lasts as long in the recording as in the file: it is 16 kHz.
        const auto a = vt::soundSpan(source);
        const auto b = vt::soundSpan(captured);
        ASSERT_TRUE(a && b) << "no sound in the source or the recording";
        // For example, 2.0 s of sound in the source (32000 samples) against 32640 recorded gives
        // 1.02, the edge of the tolerance; an unconverted 48 kHz recording would give about 3.
        const double ratio = static_cast<double>(b->length()) / static_cast<double>(a->length());
        EXPECT_NEAR(ratio, 1.0, 0.02) << "source " << a->length() / 16000.0 << " s, recorded " << b->length() / 16000.0
                                      << " s";

        // An empty transcript ends with a notice instead of a text: every word counts as missed.
        const std::string heard = finals.empty() ? std::string() : finals.front();
        if (finals.empty()) {
            EXPECT_EQ(errors, std::vector<std::string>{DictationCoordinator::noSpeechText});
        }
        // Errors and reference words are summed over all sentences, so the rate weights long
        // sentences more: 12 errors over 80 words is 15.0%.
        const auto e = vt::countWordErrors(sentences[i], heard);
        total.errors += e.errors;
        total.referenceWords += e.referenceWords;
        std::printf("[dictation] %2zu said:  \"%s\"\n               heard: \"%s\" (%zu/%zu word errors, %.2f s)\n",
                    i + 1, sentences[i].c_str(), heard.c_str(), e.errors, e.referenceWords,
                    static_cast<double>(captured.size()) / 16000.0);
    }
    const double wer = static_cast<double>(total.errors) / static_cast<double>(total.referenceWords);
    std::printf("[dictation] word error rate over %zu sentences: %.1f%% (%zu/%zu)\n", sentences.size(), wer * 100,
                total.errors, total.referenceWords);
    RecordProperty("word_error_rate", std::to_string(wer));
    // The bound is loose on purpose of the check itself: it fails only when nearly every word is
    // wrong.
    EXPECT_LT(wer, 0.9) << "the recogniser hears almost nothing right";
}

}  // namespace

int main(int argc, char** argv) {
    // The application object must exist before any test pumps events through runUntil.
    QCoreApplication app(argc, argv);  // the main queue
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// A dictation through the helper's coordinator with the real Whisper engine, on a model the test
// makes (the real format, random weights): the engine is found in the user's folder, the recording
// is transcribed whole and the result reaches the handlers on the main queue.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "DictationCoordinator.hpp"
#include "TempDir.hpp"
#include "velmora/linux/WhisperSpeechEngineFactory.hpp"
#include "velmora/sim/SimPlatform.hpp"

namespace velmora::helper::test {
namespace {

namespace fs = std::filesystem;
namespace vp = velmora::platform;

TEST(WhisperDictation, ARecordingIsTranscribedByTheWhisperEngine) {
    velmora::test::TempDir scratch;
    velmora::sim::SimWorld world;
    velmora::sim::SimPlatform sim(world, scratch.path(), "helper", "com.vostrand.VelmoraMacHelper");
    sim.permissions->record = vp::RecordPermission::granted;

    // The model in the variant's folder under Documents.
    const auto documents = sim.containers->documentsDirectory();
    linux_backend::WhisperFactoryOptions options;
    options.hub = "http://127.0.0.1:9";
    options.settings.threads = 2;
    auto factory = std::make_unique<linux_backend::WhisperSpeechEngineFactory>(documents, nullptr, nullptr, options);
    const auto folder = factory->modelFolder(DictationCoordinator::modelVariant);
    fs::create_directories(folder);
    const std::string make =
        std::string(VELMORA_MAKE_WHISPER_MODEL) + " " + (folder / "ggml-micro.bin").string() + " --shape micro";
    ASSERT_EQ(std::system(make.c_str()), 0);

    auto files = std::make_shared<HelperFiles>(*sim.containers);
    auto log = std::make_shared<HelperLog>(files, *sim.systemLog, *sim.clock);
    std::vector<bool> created;
    DictationServices services{*sim.dispatch, *sim.clock, *sim.permissions, *sim.audio, *factory, log,
                               [&](bool ok) { created.push_back(ok); }};
    DictationCoordinator coordinator(services);

    std::vector<std::string> partials, finals, errors;
    coordinator.start([&](const std::string& t) { partials.push_back(t); },
                      [&](const std::string& t) { finals.push_back(t); },
                      [&](const std::string& t) { errors.push_back(t); });
    world.scheduler.runUntilIdle();
    auto& engine = *sim.audio->lastEngine();
    const auto format = engine.inputFormat(0);
    std::vector<float> tone(std::size_t(format.sampleRate) * format.channelCount);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * std::sin(float(i) * 0.06f);
    ASSERT_GT(engine.deliverSamples(tone), 0u);
    coordinator.stop();

    // The engine works on its own threads; its answer comes back through the main queue.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(600);
    std::string logText;
    while (std::chrono::steady_clock::now() < deadline) {
        world.scheduler.runUntilIdle();
        std::ifstream in(files->folder() / "helper.log");
        logText.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (logText.find("🧠 Whisper result (") != std::string::npos || !errors.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    world.scheduler.runUntilIdle();
    EXPECT_EQ(created, std::vector<bool>{true});
    EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors[0]);
    EXPECT_NE(logText.find("🧠 Transcribing "), std::string::npos);
    EXPECT_NE(logText.find("🧠 Whisper result ("), std::string::npos) << logText;
}

}  // namespace
}  // namespace velmora::helper::test

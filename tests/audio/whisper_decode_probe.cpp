// Loads a Whisper model in the real engine as the helper does (checked, loaded, pre-warmed) and
// decodes two seconds of a tone, in a process of its own: a model or a CPU that takes the engine
// down takes only this program with it. Prints the compute module's CPU features, then
// "decoded <passes> passes", then "wait <ms> gomp <yes|no>": how long the last decode's compute
// threads spun before they slept, and whether GCC's OpenMP runtime is in the process too.
//   velmora_whisper_decode_probe MODEL [THREADS [DECODES]]
// With DECODES, the clip is decoded that many times (30 tokens each) and the seconds of each decode
// are printed too: builds side by side.
// Or, as the helper starts its engine: the model factory on DOCUMENTS (no fetch, no fallback),
// printing its log lines and then "whisper" or "error <description>"; --die-loading ends the program
// with SIGSEGV as the factory says it loads the model, as a model that crashes the engine would.
//   velmora_whisper_decode_probe --factory DOCUMENTS [--die-loading]
#include <algorithm>
#include <chrono>
#include <fstream>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <csignal>
#include <future>

#include "ggml-backend.h"
#include "velmora/linux/WhisperSpeechEngine.hpp"
#include "velmora/linux/WhisperSpeechEngineFactory.hpp"

namespace {

int runFactory(const char* documents, bool dieLoading) {
    using namespace velmora;
    linux_backend::WhisperFactoryOptions options;
    options.hub = "http://127.0.0.1:9";
    options.settings.threads = 2;
    linux_backend::WhisperSpeechEngineFactory factory(
        documents,
        [dieLoading](const std::string& line) {
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
            if (dieLoading && line.rfind("🧠 Loading the Whisper model", 0) == 0) std::raise(SIGSEGV);
        },
        nullptr, options);
    platform::SpeechEngineConfiguration configuration;
    configuration.model = "openai_whisper-large-v3-v20240930_turbo_632MB";
    configuration.download = false;
    std::promise<platform::SpeechEngineOutcome> done;
    factory.create(configuration, [&](platform::SpeechEngineOutcome outcome) { done.set_value(std::move(outcome)); });
    const auto outcome = done.get_future().get();
    if (auto* error = std::get_if<platform::SpeechError>(&outcome)) {
        std::printf("error %s\n", error->localizedDescription.c_str());
        return 1;
    }
    std::printf("whisper\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace velmora;
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s MODEL [THREADS] | --factory DOCUMENTS [--die-loading]\n", argv[0]);
        return 2;
    }
    if (std::string(argv[1]) == "--factory" && argc >= 3)
        return runFactory(argv[2], argc > 3 && std::string(argv[3]) == "--die-loading");
    platform::SpeechEngineConfiguration configuration;
    configuration.model = "openai_whisper-large-v3-v20240930_turbo_632MB";
    const int threads = argc > 2 ? std::atoi(argv[2]) : 2;
    auto made = linux_backend::WhisperSpeechEngine::make(configuration, argv[1], {threads, true});
    if (auto* error = std::get_if<platform::SpeechError>(&made)) {
        std::printf("error %s\n", error->localizedDescription.c_str());
        return 1;
    }
    // What the loaded compute module was built for.
    std::string features;
    if (auto* device = ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU)) {
        auto* registry = ggml_backend_dev_backend_reg(device);
        using GetFeatures = ggml_backend_feature* (*)(ggml_backend_reg_t);
        if (auto get = reinterpret_cast<GetFeatures>(ggml_backend_reg_get_proc_address(registry, "ggml_backend_get_features")))
            for (auto* feature = get(registry); feature && feature->name; ++feature)
                if (std::string(feature->value) == "1") features += std::string(" ") + feature->name;
    }
    std::printf("features%s\n", features.c_str());
    std::fflush(stdout);

    auto& engine = *std::get<std::shared_ptr<linux_backend::WhisperSpeechEngine>>(made);
    engine.setTokenLimit(8);  // random weights never end a segment
    std::vector<float> audio(32000);
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.3f * std::sin(float(i) * 0.05f);
    platform::DecodingOptions options;
    options.temperatureFallbackCount = 0;
    const int decodes = argc > 3 ? std::max(1, std::atoi(argv[3])) : 0;
    if (decodes > 0) {
        engine.setTokenLimit(30);
        audio.resize(64000);  // 4 s
        for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.3f * std::sin(float(i) * 0.05f);
    }
    std::string seconds;
    for (int i = 0; i < std::max(1, decodes); ++i) {
        const auto started = std::chrono::steady_clock::now();
        const auto outcome = engine.transcribeNow(audio, options);
        if (auto* error = std::get_if<platform::SpeechError>(&outcome)) {
            std::printf("error %s\n", error->localizedDescription.c_str());
            return 1;
        }
        char text[32];
        std::snprintf(text, sizeof text, " %.3f",
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        seconds += text;
    }
    if (decodes > 0) std::printf("seconds%s\n", seconds.c_str());
    std::printf("decoded %d passes\n", engine.lastPassCount());
    std::ifstream maps("/proc/self/maps");
    const std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    std::printf("wait %d gomp %s\n", engine.lastComputeWait(),
                mapped.find("/libgomp.so") != std::string::npos ? "yes" : "no");
    return 0;
}

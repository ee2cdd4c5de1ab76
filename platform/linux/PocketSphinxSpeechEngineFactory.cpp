/*
 * Builds speech engines away from the caller. create turns the variant name into a folder under
 * the documents cache and posts a task to the factory's worker. That task looks for a pocketsphinx
 * model there, falls back to the system folder only when downloading is allowed, builds the
 * engine, logs how long it took and hands the engine or an error to the completion.
 * englishModelInstalled checks the same places synchronously.
 */
#include "velmora/linux/PocketSphinxSpeechEngineFactory.hpp"

#include <chrono>
#include <cstdio>

#include "velmora/linux/PocketSphinxSpeechEngine.hpp"

namespace velmora::linux_backend {

namespace fs = std::filesystem;
using platform::SpeechError;

PocketSphinxSpeechEngineFactory::PocketSphinxSpeechEngineFactory(fs::path documentsDirectory, Log log,
                                                                 fs::path systemModelFolder)
    : documents_(std::move(documentsDirectory)), log_(std::move(log)), systemModel_(std::move(systemModelFolder)) {}

bool PocketSphinxSpeechEngineFactory::englishModelInstalled(const fs::path& documentsDirectory,
                                                           const fs::path& systemModelFolder) {
    // The system folder is checked first; after that any model directory in the cache counts,
    // whatever its variant. With the error code, a missing cache folder gives an empty iteration
    // rather than an exception.
    if (PocketSphinxModel::find(systemModelFolder)) return true;
    std::error_code ec;
    for (auto& entry : fs::directory_iterator(documentsDirectory / "huggingface" / "models", ec))
        if (entry.is_directory(ec) && PocketSphinxModel::find(entry.path())) return true;
    return false;
}

fs::path PocketSphinxSpeechEngineFactory::modelFolder(const std::string& variant) const {
    // A variant name never climbs out of the cache folder.
    std::string safe = variant.empty() ? std::string("default") : variant;
    // Separators become underscores, so "a/../b" turns into the single folder name "a_.._b"; an
    // empty name becomes "default".
    for (auto& c : safe) {
        if (c == '/' || c == '\\') c = '_';
    }
    // "." and ".." would name the cache folder itself or its parent, so they fall back to
    // "default".
    if (safe == "." || safe == "..") safe = "default";
    return documents_ / "huggingface" / "models" / safe;
}

void PocketSphinxSpeechEngineFactory::create(platform::SpeechEngineConfiguration configuration, Completion completion) {
    // The worker is ours; tasks capture copies only, so a factory destroyed with work queued still
    // finishes it before its destructor returns.
    auto userFolder = modelFolder(configuration.model);
    worker_.post([configuration = std::move(configuration), completion = std::move(completion), log = log_,
                  userFolder = std::move(userFolder), systemFolder = systemModel_] {
        const auto started = std::chrono::steady_clock::now();
        auto model = PocketSphinxModel::find(userFolder);
        std::string origin = userFolder.string();
        // The user's folder wins whenever it holds a model; the system folder is only a fallback,
        // and only with download set.
        if (!model && configuration.download) {
            model = PocketSphinxModel::find(systemFolder);
            origin = systemFolder.string();
        }
        if (!model) {
            std::string text = "No speech model for \"" + configuration.model + "\" was found in " + userFolder.string();
            text += configuration.download ? " or in " + systemFolder.string() + " (install pocketsphinx-en-us)."
                                           : ", and fetching a missing model is off.";
            completion(SpeechError{text});
            return;
        }
        // With load set, make also loads the model and may pre-warm it, so its failures arrive
        // here before any engine exists.
        auto made = PocketSphinxSpeechEngine::make(configuration, *model);
        if (auto* failure = std::get_if<SpeechError>(&made)) {
            completion(*failure);
            return;
        }
        auto engine = std::get<std::shared_ptr<PocketSphinxSpeechEngine>>(std::move(made));
        if (log) {
            // Timed from the task's start, so the model search is included in the reported
            // seconds.
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            char took[32];
            std::snprintf(took, sizeof took, "%.2f", seconds);
            log("Speech model variant \"" + configuration.model + "\" served by pocketsphinx from " + origin +
                (configuration.load ? std::string(", loaded") + (configuration.prewarm ? " and pre-warmed" : "") +
                                          " in " + took + " s"
                                    : ", to load at first use"));
        }
        completion(std::shared_ptr<platform::SpeechEngine>(std::move(engine)));
    });
}

}  // namespace velmora::linux_backend

#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "velmora/linux/SerialWorker.hpp"
#include "velmora/platform/SpeechEngine.hpp"

namespace velmora::linux_backend {

/// Makes pocketsphinx engines on its own thread. The model is looked for first in the user's model
/// cache, `<Documents>/huggingface/models/<model variant>/` (a pocketsphinx layout: see
/// PocketSphinxModel::find), then — when the configuration allows fetching a missing model — in the
/// system's copy (Debian's pocketsphinx-en-us). Nothing is downloaded: the system copy is what
/// "fetching" finds. The variant asked for is kept in the engine's description and logged.
class PocketSphinxSpeechEngineFactory : public platform::SpeechEngineFactory {
public:
    using Log = std::function<void(const std::string& line)>;

    static constexpr const char* kSystemModelFolder = "/usr/share/pocketsphinx/model/en-us";

    PocketSphinxSpeechEngineFactory(std::filesystem::path documentsDirectory, Log log = {},
                                    std::filesystem::path systemModelFolder = kSystemModelFolder);

    void create(platform::SpeechEngineConfiguration configuration, Completion completion) override;

    /// True when an English model is installed: the system's, or one in the user's model folder
    /// (`<Documents>/huggingface/models/<any variant>/`).
    static bool englishModelInstalled(const std::filesystem::path& documentsDirectory,
                                      const std::filesystem::path& systemModelFolder = kSystemModelFolder);

    /// The folder of the user's copy of a model variant.
    std::filesystem::path modelFolder(const std::string& variant) const;

private:
    std::filesystem::path documents_;
    Log log_;
    std::filesystem::path systemModel_;
    SerialWorker worker_{"velmora-sr-load"};
};

}  // namespace velmora::linux_backend

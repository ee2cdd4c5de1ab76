#include "SharedPrefs.hpp"

#include "velmora/platform/AtomicFile.hpp"
#include "velmora/platform/PlacedFiles.hpp"

namespace velmora {

std::optional<SharedPrefs> SharedPrefs::fromJson(const json::json& j) {
    if (!j.is_object()) return std::nullopt;
    auto it = j.find("useAICleanup");
    if (it == j.end() || !it->is_boolean()) return std::nullopt;
    return SharedPrefs{it->get<bool>()};
}

SharedPrefs SharedPrefs::read(const std::filesystem::path& folder) {
    // Only a regular file within the records' limit is read: a FIFO or a huge file in its place
    // reads as missing.
    auto file = platform::readPlacedFile(folder / fileName, json::recordLimits.maxBytes);
    if (!file.ok()) return {};
    auto j = json::parse(file.bytes);
    if (!j) return {};
    return fromJson(*j).value_or(SharedPrefs{});
}

bool SharedPrefs::write(const std::filesystem::path& folder, std::string* why) const {
    return platform::writeFileAtomically(folder / fileName, json::dumpPretty(toJson()), why);
}

}  // namespace velmora

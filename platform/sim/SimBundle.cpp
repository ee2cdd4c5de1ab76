/*
 * Keeps bundle resources in memory as property-list dictionaries, keyed by paths under the
 * bundle's Contents/Resources. A path mapped to nullopt exists but is unreadable: urlForResource
 * finds it, while readDictionary yields nothing.
 */
#include "velmora/sim/SimBundle.hpp"

namespace velmora::sim {

std::filesystem::path SimBundle::pathOf(const std::string& name, const std::string& type) const {
    // An empty type means no extension: ("Info", "plist") gives Resources/Info.plist and ("Info",
    // "") gives Resources/Info.
    return bundleURL_ / "Contents" / "Resources" / (type.empty() ? name : name + "." + type);
}

std::optional<std::filesystem::path> SimBundle::urlForResource(const std::string& name,
                                                               const std::string& type) const {
    auto path = pathOf(name, type);
    std::lock_guard lock(mutex_);
    if (!resources_.count(path)) return std::nullopt;
    return path;
}

// Takes a path rather than a name and type, so it expects the exact path that urlForResource
// returned.
std::optional<platform::PropertyListDictionary> SimBundle::readDictionary(const std::filesystem::path& url) const {
    std::lock_guard lock(mutex_);
    auto it = resources_.find(url);
    if (it == resources_.end()) return std::nullopt;
    return it->second;
}

void SimBundle::setDictionary(const std::string& name, const std::string& type, platform::PropertyListDictionary dict) {
    auto path = pathOf(name, type);
    std::lock_guard lock(mutex_);
    resources_[path] = std::move(dict);
}

void SimBundle::setUnreadable(const std::string& name, const std::string& type) {
    auto path = pathOf(name, type);
    std::lock_guard lock(mutex_);
    resources_[path] = std::nullopt;
}

void SimBundle::removeResource(const std::string& name, const std::string& type) {
    auto path = pathOf(name, type);
    std::lock_guard lock(mutex_);
    resources_.erase(path);
}

}  // namespace velmora::sim

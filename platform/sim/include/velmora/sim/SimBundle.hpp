#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "velmora/platform/Bundle.hpp"

namespace velmora::sim {

/// A bundle whose resources are held in memory. A resource is present (readable or not) or absent.
class SimBundle : public platform::Bundle {
public:
    SimBundle(std::filesystem::path bundleURL, std::string identifier)
        : bundleURL_(std::move(bundleURL)), identifier_(std::move(identifier)) {}

    std::filesystem::path bundleURL() const override { return bundleURL_; }
    std::string bundleIdentifier() const override { return identifier_; }
    std::optional<std::filesystem::path> urlForResource(const std::string& name,
                                                        const std::string& type) const override;
    std::optional<platform::PropertyListDictionary> readDictionary(const std::filesystem::path& url) const override;

    /// A property-list resource with this dictionary as its root.
    void setDictionary(const std::string& name, const std::string& type, platform::PropertyListDictionary dict);
    /// A resource that exists but does not read as a dictionary.
    void setUnreadable(const std::string& name, const std::string& type);
    void removeResource(const std::string& name, const std::string& type);

private:
    std::filesystem::path pathOf(const std::string& name, const std::string& type) const;
    std::filesystem::path bundleURL_;
    std::string identifier_;
    mutable std::mutex mutex_;
    std::map<std::filesystem::path, std::optional<platform::PropertyListDictionary>> resources_;
};

}  // namespace velmora::sim

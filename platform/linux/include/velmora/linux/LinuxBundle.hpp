#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "velmora/platform/Bundle.hpp"

namespace velmora::linux_backend {

/// A bundle is a folder. The shipped layout is "<name>.app/Contents/MacOS/<program>" with resources
/// in "Contents/Resources"; a program that runs outside such a folder (a build tree) is its own flat
/// bundle: the folder of the executable, resources beside it.
class LinuxBundle final : public platform::Bundle {
public:
    /// The bundle of the running executable; `identifier` stands when the bundle's Info.plist names none.
    explicit LinuxBundle(std::string identifier);
    /// A bundle at a given folder.
    LinuxBundle(std::string identifier, std::filesystem::path bundleURL);

    std::filesystem::path bundleURL() const override { return bundleURL_; }
    std::string bundleIdentifier() const override { return identifier_; }
    std::optional<std::filesystem::path> urlForResource(const std::string& name,
                                                        const std::string& type) const override;
    std::optional<platform::PropertyListDictionary> readDictionary(const std::filesystem::path& url) const override;

    /// The bundle folder that holds an executable at `executable`.
    static std::filesystem::path bundleFolderFor(const std::filesystem::path& executable);

private:
    std::filesystem::path resourcesFolder() const;
    std::string identifier_;
    std::filesystem::path bundleURL_;
};

}  // namespace velmora::linux_backend

#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "velmora/platform/Bundle.hpp"

namespace velmora::linux_backend {

/// A bundle is a folder. The shipped layout is "<name>.app/Contents/MacOS/<program>" with resources
/// in "Contents/Resources"; a program that runs outside such a folder (a build tree) is its own flat
/// bundle: the folder of the executable, resources beside it.
///
/// Property lists are read in their XML form only, and only when they look sane before parsing: at
/// most `maxPropertyListBytes`, no NUL byte, containers nested at most `maxPropertyListDepth` deep.
/// Anything else reads as unreadable; the parser never sees it.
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
    std::optional<platform::PropertyListValue> readValue(const std::filesystem::path& url,
                                                         const std::string& key) const override;

    static constexpr std::size_t maxPropertyListBytes = 256 * 1024;
    static constexpr int maxPropertyListDepth = 16;

    /// The bundle folder that holds an executable at `executable`.
    static std::filesystem::path bundleFolderFor(const std::filesystem::path& executable);

private:
    std::filesystem::path resourcesFolder() const;
    std::string identifier_;
    std::filesystem::path bundleURL_;
};

}  // namespace velmora::linux_backend

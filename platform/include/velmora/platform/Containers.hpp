#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velmora::platform {

/// Where a program keeps its files.
class Containers {
public:
    virtual ~Containers() = default;
    /// The shared container of an application group, created when missing; nullopt when the
    /// system gives none.
    virtual std::optional<std::filesystem::path> containerURL(const std::string& groupIdentifier) = 0;
    /// The user's home folder.
    virtual std::filesystem::path homeDirectory() = 0;
    /// The user's Documents folder.
    virtual std::filesystem::path documentsDirectory() = 0;
    /// Folder for a program's own settings databases.
    virtual std::filesystem::path preferencesDirectory() = 0;
};

}  // namespace velmora::platform

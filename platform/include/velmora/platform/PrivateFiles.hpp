#pragma once

#include <filesystem>

namespace velmora::platform {

// Files that hold the user's words (transcripts, the debug log, settings) are the user's alone,
// whatever the process umask: files 0600, their folders 0700.

/// Creates the folder and any missing parents with mode 0700; an existing folder loses its group
/// and other permission bits. False when the folder cannot be had.
bool createPrivateDirectories(const std::filesystem::path& folder);

/// Creates the file, empty, with mode 0600 when it is missing; an existing one loses its group and
/// other permission bits. False when it cannot be had.
bool createPrivateFile(const std::filesystem::path& file);

/// Takes the group and other permission bits off an existing file or folder; nothing when missing.
void restrictToOwner(const std::filesystem::path& path);

}  // namespace velmora::platform

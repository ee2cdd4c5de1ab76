#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::platform {

/// Replaces `file` with `bytes` in one step: a reader finds the old content or the new, never part
/// of either, and a failure (a full disk) leaves the old file as it was. The bytes go to a fresh
/// temporary file beside it (made with O_EXCL, so nothing placed there beforehand, a symbolic link
/// included, is ever followed or written), mode 0600, flushed to the disk, then renamed over the
/// file (a symbolic link at `file` is replaced, not followed). The one writer of every small file
/// of ours. False, with the step and the system's reason in `why`, when the file was not replaced.
bool writeFileAtomically(const std::filesystem::path& file, std::string_view bytes, std::string* why = nullptr);

}  // namespace velmora::platform

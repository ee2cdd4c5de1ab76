#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

namespace velmora::platform {

// Files in the user's folders that another program of the user can put there: a FIFO, a device or
// a huge file in their place must never hold a program up. They are opened without blocking, and
// only a regular file is read, after its size has been checked against a limit.

/// A descriptor (close-on-exec, blocking again once open) of the regular file at `file`, opened
/// to read without waiting for a writer; -1 (errno set: ENOENT, EINVAL for anything but a regular
/// file, …) otherwise. `info` receives the file's status.
int openRegularFile(const std::filesystem::path& file, struct stat& info);

struct PlacedFileRead {
    /// `changed`: the file was written while it was read (twice running), so what was read may be
    /// part of one version and part of another; nothing is handed out.
    enum class Outcome { ok, missing, notRegular, tooLarge, changed, failed };
    Outcome outcome = Outcome::missing;
    std::string bytes;
    /// Why nothing was read, for a log line.
    std::string problem() const;
    bool ok() const { return outcome == Outcome::ok; }
};

/// The whole regular file at `file` when it holds at most `maxBytes`; nothing is read otherwise. A
/// file that changes while it is read is read once more; a refusal (anything but ok and missing) is
/// reported to the refusal log.
PlacedFileRead readPlacedFile(const std::filesystem::path& file, std::size_t maxBytes);

/// Where a program hears about the placed files it refused: once per path and outcome for the
/// process's life ("Refused <file>: <problem>"). None until a program sets one.
void setPlacedFileRefusalLog(std::function<void(const std::string&)> log);

}  // namespace velmora::platform

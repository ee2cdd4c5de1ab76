#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "velmora/platform/Clock.hpp"
#include "velmora/platform/Containers.hpp"
#include "velmora/platform/SystemLog.hpp"

namespace velmora::helper {

/// The helper's files in the shared folder: "helper.log" and "helper-status.json". Both writers
/// take one lock, so an append never lands between a trim's read and its rewrite and two status
/// writes never mix. Safe from any thread.
class HelperFiles {
public:
    /// Failures to write either file go to `log` (once per run of failures).
    explicit HelperFiles(velmora::platform::Containers& containers, velmora::platform::SystemLog* log = nullptr)
        : containers_(containers), log_(log) {}

    static constexpr const char* logFileName = "helper.log";
    static constexpr const char* statusFileName = "helper-status.json";

    /// The shared folder, created when missing.
    std::filesystem::path folder() const;
    std::mutex& lock() { return mutex_; }

    /// Writes a temporary file beside `file` (mode 0600) and renames it over `file`, so a reader in
    /// another process sees the old content or the new, never a part. False (and no temporary left,
    /// `why` says what failed) on error.
    static bool writeAtomically(const std::filesystem::path& file, std::string_view bytes, std::string* why = nullptr);

    /// Reports the outcome of a write of the file `name` (under lock()): the system log hears when
    /// writing starts to fail, with why, and when it works again.
    void noteWrite(const char* name, bool ok, const std::string& why);

private:
    velmora::platform::Containers& containers_;
    velmora::platform::SystemLog* log_;
    std::mutex mutex_;
    std::map<std::string, bool> failing_;
};

/// The helper's one logging operation: each message goes to the system log and to "helper.log".
class HelperLog {
public:
    static constexpr std::uintmax_t maxLogBytes = 100000;
    static constexpr std::size_t keptPieces = 400;

    HelperLog(std::shared_ptr<HelperFiles> files, velmora::platform::SystemLog& systemLog,
              velmora::platform::Clock& clock);

    /// System log "🟢 [Helper] <message>", then a "[Helper] <message>" line in "helper.log".
    void log(std::string_view message);
    /// Appends "[<local time>] <tagged message>\n" to "helper.log" (made 0600), trimming it to its
    /// last keptPieces lines once it passes maxLogBytes. A failure to write goes to the system log.
    void helperLog(std::string_view taggedMessage);

    /// The log with only its last `keptPieces` line-feed-separated pieces.
    static std::string trimmed(std::string_view text);

private:
    std::shared_ptr<HelperFiles> files_;
    velmora::platform::SystemLog& systemLog_;
    velmora::platform::Clock& clock_;
};

}  // namespace velmora::helper

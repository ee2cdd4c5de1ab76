#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace velmora {

/// The grants the helper reports in its status record "helper-status.json" in the shared folder.
/// A member that is absent or not a boolean is nullopt; each screen chooses its own fallback.
struct HelperGrants {
    static constexpr const char* fileName = "helper-status.json";
    /// A record is a few hundred bytes; a larger file is not read at all (unreadable).
    static constexpr std::size_t maxRecordBytes = 64 * 1024;

    enum class Read {
        ok,          // the file parsed as a JSON object
        missing,     // no file (or no access to it)
        unreadable,  // not JSON, not an object, cut off in the middle of a write, not a regular file,
                     // or over maxRecordBytes
    };

    Read outcome = Read::missing;
    std::optional<bool> micGranted;
    std::optional<bool> speechGranted;
    std::optional<bool> axGranted;

    /// Parses a record's text; `outcome` is ok or unreadable.
    static HelperGrants parse(const std::string& text);
    /// Reads the record in `sharedFolder`.
    static HelperGrants read(const std::filesystem::path& sharedFolder);
};

}  // namespace velmora

#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

namespace velmora::linux_backend {

using FetchProgress = std::function<void(double fraction, std::uintmax_t bytes)>;

/// What a fetch got.
struct FetchResult {
    /// Empty when the whole file is in the part file, else what went wrong.
    std::string failure;
    /// The SHA-256 the server published for the file (lower-case hex), empty when it sent none.
    /// A large-file hub sends it with the download: "X-Linked-Etag" (on the redirect to its
    /// storage, or on the answer itself), or an "ETag" that is a SHA-256.
    std::string publishedSha256;
    /// The SHA-256 of the whole part file (lower-case hex), once the fetch succeeded.
    std::string sha256;
    /// Asked to fetch only a file the server no longer publishes under a given SHA-256, it still
    /// does (or names none): nothing was fetched, and `failure` says so.
    bool unchanged = false;
};

/// Fetches one file over HTTP(S) into `partFile`, carrying on from what an earlier, interrupted
/// fetch left there. Reports progress as fractions (0…1) now and then, only while an answer that
/// carries the file (2xx) arrives. Gives up when the connection stalls for `stallSeconds`.
/// With `unlessPublished` (a SHA-256), the fetch stops before the first byte of the file when the
/// server still publishes that SHA-256 for it, or none. The part file is the user's alone (0600),
/// also when an earlier fetch or someone else left it.
/// In-process, on libcurl: the fetch program runs it (library `velmora_model_fetch`).
FetchResult fetchResumable(const std::string& url, const std::filesystem::path& partFile,
                           const FetchProgress& progress, long stallSeconds = 30,
                           const std::string& unlessPublished = {});

/// The SHA-256 of a file in lower-case hex; empty when it can't be read.
std::string fileSha256(const std::filesystem::path& file);

/// Lets another thread stop fetches that run in their own process: `cancel` ends the running fetch
/// program and any started later. What arrived stays in the part file.
class FetchCancellation {
public:
    void cancel();
    bool cancelled() const;
    /// For `fetchInChildProcess`: the running program; false when already cancelled.
    bool attach(pid_t pid);
    void detach();

private:
    mutable std::mutex mutex_;
    pid_t pid_ = 0;
    bool cancelled_ = false;
};

/// The same fetch, run by the fetch program `program` in a process of its own, so that the
/// caller never loads a network or TLS library: those stay resident for the life of a process, and
/// the helper runs all session long. The program's progress arrives through `progress`; the
/// program ends with its caller. The program reports the published and the actual SHA-256 too.
FetchResult fetchInChildProcess(const std::filesystem::path& program, const std::string& url,
                                const std::filesystem::path& partFile, const FetchProgress& progress,
                                long stallSeconds = 30, FetchCancellation* cancellation = nullptr,
                                const std::string& unlessPublished = {});

/// The fetch program's name; the helper looks for it beside its own program.
inline constexpr const char* kFetchProgramName = "velmora-fetch-model";

}  // namespace velmora::linux_backend

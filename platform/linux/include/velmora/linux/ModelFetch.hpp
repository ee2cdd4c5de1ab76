#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

namespace velmora::linux_backend {

using FetchProgress = std::function<void(double fraction, std::uintmax_t bytes)>;

/// Fetches one file over HTTP(S) into `partFile`, carrying on from what an earlier, interrupted
/// fetch left there. Reports progress as fractions (0…1) now and then. Returns an empty text on
/// success, else what went wrong. Gives up when the connection stalls for `stallSeconds`.
/// In-process, on libcurl: the fetch program runs it (library `velmora_model_fetch`).
std::string fetchResumable(const std::string& url, const std::filesystem::path& partFile,
                           const FetchProgress& progress, long stallSeconds = 30);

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
/// program ends with its caller. Returns an empty text on success, else what went wrong.
std::string fetchInChildProcess(const std::filesystem::path& program, const std::string& url,
                                const std::filesystem::path& partFile, const FetchProgress& progress,
                                long stallSeconds = 30, FetchCancellation* cancellation = nullptr);

/// The fetch program's name; the helper looks for it beside its own program.
inline constexpr const char* kFetchProgramName = "velmora-fetch-model";

}  // namespace velmora::linux_backend

/*
 * Builds the full platform: the offline platform plus a curl HTTP client that runs on the dispatch
 * pool.
 */
#include "velmora/linux/CurlHttpClient.hpp"
#include "velmora/linux/LinuxPlatform.hpp"

namespace velmora::linux_backend {

std::unique_ptr<platform::Platform> makeLinuxPlatform(const LinuxPlatformOptions& options) {
    auto p = makeOfflineLinuxPlatform(options);
    p->http = std::make_unique<CurlHttpClient>(p->dispatch->pool());
    return p;
}

}  // namespace velmora::linux_backend

#include "HelperStatus.hpp"

#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "Shared/Json.hpp"

namespace velmora::helper {

HelperStatusWriter::HelperStatusWriter(std::shared_ptr<HelperFiles> files, platform::AccessibilityTrust& accessibility,
                                       velmora::platform::Permissions& permissions, velmora::platform::Clock& clock)
    : files_(std::move(files)), accessibility_(accessibility), permissions_(permissions), clock_(clock) {}

void HelperStatusWriter::writeHelperStatus() {
    using velmora::platform::RecordPermission;
    using velmora::platform::SpeechAuthorization;
    json::json status = json::json::object();
    status["axGranted"] = accessibility_.isProcessTrusted(false);
    status["micGranted"] = permissions_.recordPermission() == RecordPermission::granted;
    status["speechGranted"] = permissions_.speechAuthorizationStatus() == SpeechAuthorization::authorized;
    status["heartbeat"] = clock_.now().timeIntervalSince1970();
    status["pid"] = static_cast<std::int32_t>(::getpid());
    std::string bytes = json::dump(status);
    if (bytes.empty()) return;

    std::lock_guard lock(files_->lock());
    auto file = files_->folder() / HelperFiles::statusFileName;
    // A plain write: readers in other processes treat a partial file as holding no members.
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

}  // namespace velmora::helper

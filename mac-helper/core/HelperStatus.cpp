/*
 * Builds a JSON record of the helper's accessibility, microphone and speech permissions, a
 * heartbeat time and its process id, then writes it into the helper folder while holding the
 * shared files' lock. The outcome of the write, and any reason for a failure, goes to noteWrite.
 */
#include "HelperStatus.hpp"

#include <unistd.h>

#include <cstdint>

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
    // Seconds since 1970 as a number, so each write carries a fresh time that a reader can compare
    // with its own clock.
    status["heartbeat"] = clock_.now().timeIntervalSince1970();
    status["pid"] = static_cast<std::int32_t>(::getpid());
    std::string bytes = json::dump(status);
    // If serialising yields nothing, no file is touched and noteWrite is not called.
    if (bytes.empty()) return;

    // Only the write and its report run under the lock; the permission queries above run without
    // it.
    std::lock_guard lock(files_->lock());
    // The app reads the record every second: it must never find half of one.
    std::string why;
    const bool ok = HelperFiles::writeAtomically(files_->folder() / HelperFiles::statusFileName, bytes, &why);
    files_->noteWrite(HelperFiles::statusFileName, ok, why);
}

}  // namespace velmora::helper

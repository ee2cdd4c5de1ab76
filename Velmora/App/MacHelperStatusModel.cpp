/*
 * Builds the helper status for the Home screen from the helper's status record in the shared
 * folder, the running applications and the app's own permissions. It also reads a UTF-8-clean tail
 * of the helper's log. refresh keeps the grants of the last record that parsed in lastGood_, so a
 * record caught mid-write doesn't turn the grants off, while a missing record clears them. logTail
 * reads the log backwards in blocks and passes the kept bytes to validUtf8. clearHelperLog swaps
 * in an empty file by rename, then re-reads it.
 */
#include "MacHelperStatusModel.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "App/VelmoraApp.hpp"
#include "Shared/DarwinNotificationCenter.hpp"
#include "Shared/HelperGrants.hpp"
#include "Shared/SharedDefaults.hpp"
#include "velmora/platform/PlacedFiles.hpp"

namespace velmora {

namespace fs = std::filesystem;

MacHelperStatusModel::MacHelperStatusModel(platform::Platform& platform) : platform_(platform) {}

fs::path MacHelperStatusModel::sharedFile(const char* name) const {
    return SharedDefaults::sharedFolderURL(*platform_.containers) / name;
}

bool MacHelperStatusModel::isHelperRunning(platform::Platform& platform) {
    return platform.runningApplications && platform.runningApplications->isRunning(VelmoraApp::helperBundleIdentifier);
}

void MacHelperStatusModel::refresh() {
    const auto record = HelperGrants::read(SharedDefaults::sharedFolderURL(*platform_.containers));
    std::array<bool, 3> grants{false, false, false};
    switch (record.outcome) {
    // A grant the parsed record gives no value for takes the app's own microphone or speech
    // permission; a missing accessibility grant is false.
    case HelperGrants::Read::ok: {
        const bool appMic = platform_.permissions->recordPermission() == platform::RecordPermission::granted;
        const bool appSpeech =
            platform_.permissions->speechAuthorizationStatus() == platform::SpeechAuthorization::authorized;
        grants = {record.micGranted.value_or(appMic), record.speechGranted.value_or(appSpeech),
                  record.axGranted.value_or(false)};
        lastGood_ = grants;
        break;
    }
    case HelperGrants::Read::unreadable:
        // With no good record seen yet, all three stay false.
        if (lastGood_) grants = *lastGood_;
        break;
    case HelperGrants::Read::missing:
        // Forgetting the last good grants means a later unreadable record also shows nothing
        // granted.
        lastGood_.reset();
        break;
    }
    // Whether the helper runs is set whatever the record's outcome.
    helperRunning.set(isHelperRunning(platform_));
    micGranted.set(grants[0]);
    speechGranted.set(grants[1]);
    accessibilityGranted.set(grants[2]);
}

void MacHelperStatusModel::loadLog() { debugLog.set(logTail(sharedFile(logFileName))); }

void MacHelperStatusModel::clearHelperLog() {
    const auto file = sharedFile(logFileName);
    auto temp = file;
    // The process id in the temporary's name keeps two processes clearing at once from sharing one
    // temporary file.
    temp += ".clear-" + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        std::error_code ec;
        // rename replaces the log in one step, so readers see the old file or the empty one, not a
        // half-truncated one; on failure the temporary is removed.
        fs::rename(temp, file, ec);
        if (ec) fs::remove(temp, ec);
    }
    loadLog();
}

void MacHelperStatusModel::sendTestPaste() {
    if (platform_.darwin) platform_.darwin->post(DarwinNotificationCenter::testPasteNotification);
}

void MacHelperStatusModel::launchHelper() { VelmoraApp::launchHelper(platform_); }

std::string MacHelperStatusModel::privacyPaneURL(PrivacyPane pane) {
    switch (pane) {
    case PrivacyPane::microphone:
        return "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
    case PrivacyPane::speechRecognition:
        return "x-apple.systempreferences:com.apple.preference.security?Privacy_SpeechRecognition";
    case PrivacyPane::accessibility:
        return "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
    }
    return {};
}

void MacHelperStatusModel::openPrivacyPane(PrivacyPane pane) { platform_.urls->open(privacyPaneURL(pane)); }

std::string MacHelperStatusModel::logTail(const fs::path& file, std::size_t pieces, std::size_t limit) {
    // Zero pieces asks for nothing, so the file isn't even opened.
    if (pieces == 0) return {};
    // A FIFO or a device in the log's place is not read (nor waited for).
    struct stat info {};
    const int fd = platform::openRegularFile(file, info);
    if (fd < 0) return {};
    if (info.st_size <= 0) {
        ::close(fd);
        return {};
    }
    // Read backwards, a block at a time, until the line feed that starts the first kept piece is seen.
    const auto size = static_cast<std::size_t>(info.st_size);
    std::string tail;
    std::size_t start = size;  // file offset of tail[0]
    std::size_t feeds = 0;
    std::optional<std::size_t> cut;  // offset in `tail` where the kept pieces begin
    constexpr std::size_t block = 16 * 1024;
    // Stops at the file's start, after limit bytes, or once the line feed before the first kept
    // piece is found.
    while (start > 0 && size - start < limit && !cut) {
        // Example: a 40 KiB file with the default limit reads 16 KiB at offset 24 KiB, then 16 KiB
        // at 8 KiB, then the last 8 KiB at 0.
        const std::size_t length = std::min({block, start, limit - (size - start)});
        std::vector<char> buffer(length);
        std::size_t got = 0;
        while (got < length) {
            // pread takes an explicit offset, and the loop goes on after short reads; zero or an
            // error ends it.
            const auto n = ::pread(fd, buffer.data() + got, length - got, static_cast<off_t>(start - length + got));
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got != length) {  // shortened under us: show nothing this time
            ::close(fd);
            return {};
        }
        start -= length;
        tail.insert(0, buffer.data(), length);
        // Only the newly prepended bytes are scanned, right to left, so feeds counts line feeds
        // from the file's end. Example: for a, LF, b, LF, c, LF with pieces 2, the feeds at 5 and
        // 3 are counted, cut is 4, and c with its LF is kept.
        for (std::size_t i = length; i-- > 0;) {
            if (tail[i] == '\n' && ++feeds == pieces) {
                cut = i + 1;
                break;
            }
        }
    }
    ::close(fd);
    // When the whole file was read (start 0) without enough line feeds, everything from offset 0
    // is kept.
    if (!cut && start > 0) {
        // The limit came first: leave out the first, cut-off line (or, with no line feed at all,
        // the partial character the window starts in).
        const auto feed = tail.find('\n');
        if (feed != std::string::npos) {
            cut = feed + 1;
        } else {
            std::size_t i = 0;
            while (i < tail.size() && i < 3 && (static_cast<unsigned char>(tail[i]) & 0xC0) == 0x80) ++i;
            cut = i;
        }
    }
    return validUtf8(std::string_view(tail).substr(cut.value_or(0)));
}

// Copies ASCII as is and checks each multi-byte sequence against its lead byte's length and the
// allowed range of its second byte. This rules out overlong forms, surrogates and values above
// U+10FFFF.
std::string MacHelperStatusModel::validUtf8(std::string_view bytes) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // The length of the sequence and the range its second byte must fall in.
        std::size_t need = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
        } else if (c == 0xE0) {
            need = 2, low = 0xA0;
        } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
            need = 2;
        } else if (c == 0xED) {
            need = 2, high = 0x9F;
        } else if (c == 0xF0) {
            need = 3, low = 0x90;
        } else if (c >= 0xF1 && c <= 0xF3) {
            need = 3;
        } else if (c == 0xF4) {
            need = 3, high = 0x8F;
        } else {
            // Bytes 0x80 to 0xC1 and 0xF5 to 0xFF can't start a sequence, so each is replaced on
            // its own.
            out += replacement;
            ++i;
            continue;
        }
        std::size_t j = i + 1, k = 0;
        for (; k < need && j < n; ++k, ++j) {
            const auto b = static_cast<unsigned char>(bytes[j]);
            // The first following byte must fall in the lead's narrowed range; later ones must be
            // plain continuation bytes, 0x80 to 0xBF.
            if (b < (k == 0 ? low : 0x80) || b > (k == 0 ? high : 0xBF)) break;
        }
        if (k == need)
            out.append(bytes.substr(i, need + 1));
        else
            out += replacement;  // one for the longest valid start; the offending byte is looked at anew
        // After a break j is at the offending byte, not past it, so that byte is tried again as a
        // lead. Example: E2 82 41 becomes one U+FFFD followed by A.
        i = j;
    }
    return out;
}

}  // namespace velmora

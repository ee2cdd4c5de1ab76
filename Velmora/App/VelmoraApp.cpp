/*
 * Handles app startup, incoming URLs and scene-phase changes, and launches the bundled helper by
 * opening its file URL. start clears recording and session flags left set in the shared suite, and
 * notes in the debug log when settings can't be kept. It then launches the helper. An accepted
 * URL, or a return to active, raises the dictation overlay; when the overlay already shows, it
 * gets a fresh refresh token instead.
 */
#include "VelmoraApp.hpp"

#include <cctype>
#include <filesystem>

namespace velmora {

namespace {

// Percent-encodes each byte except letters, digits and / - _ . ~ in upper-case hex, so a space
// becomes %20 and each byte of a multi-byte character is encoded separately.
std::string fileURL(const std::filesystem::path& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : path.string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

}  // namespace

std::optional<UrlSchemeAndHost> parseSchemeAndHost(const std::string& text) {
    // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), then ":".
    const auto colon = text.find(':');
    // Rejects text with no colon, an empty scheme, or a scheme that doesn't start with a letter.
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
        return std::nullopt;
    for (std::size_t i = 0; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    UrlSchemeAndHost out{text.substr(0, colon), std::nullopt};
    // Without // after the colon, as in mailto:x, the result has a scheme and no host.
    if (text.compare(colon + 1, 2, "//") != 0) return out;
    const auto start = colon + 3;
    const auto end = text.find_first_of("/?#", start);
    std::string authority = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // User info up to the last @ is dropped.
    if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        // A bracketed IPv6 host keeps its brackets and loses any port after them; with no closing
        // bracket the whole authority stays.
        authority = close == std::string::npos ? authority : authority.substr(0, close + 1);
    } else if (const auto port = authority.find(':'); port != std::string::npos) {
        authority.erase(port);
    }
    if (!authority.empty()) out.host = authority;
    return out;
}

VelmoraApp::VelmoraApp(platform::Platform& platform, SharedDefaults& defaults, DictationService service)
    : platform_(platform), defaults_(defaults), service_(std::move(service)) {}

void VelmoraApp::start() {
    auto& suite = *defaults_.defaults;
    // A recording flag still set at launch is cleared together with the audio level, so the suite
    // no longer reports a recording from an earlier run.
    if (suite.boolForKey(SharedDefaults::isRecordingKey)) {
        suite.setBool(SharedDefaults::isRecordingKey, false);
        suite.setFloat(SharedDefaults::audioLevelKey, 0.0f);
    }
    if (suite.boolForKey(SharedDefaults::sessionActiveKey)) suite.setBool(SharedDefaults::sessionActiveKey, false);
    // Without its own defaults file the app runs on defaults in memory; the user reads why here.
    (void)platform_.defaults->standard();
    if (auto why = platform_.defaults->standardNotKept())
        defaults_.appendDebugLog("APP: ⚠️ Settings and history will not be kept: " + *why);
    launchHelperAtStartup(platform_);
}

void VelmoraApp::handleOpenURL(const std::string& url) {
    auto parsed = parseSchemeAndHost(url);
    if (!parsed || parsed->scheme != "velmora" || !parsed->host) return;
    if (*parsed->host != "activate" && *parsed->host != "dictate") return;
    // When the overlay already shows, setting the flag again would change nothing, so a new random
    // token signals a refresh instead.
    if (showDictationActivation.get())
        overlayRefreshToken.set(Uuid::random());
    else
        showDictationActivation.set(true);
}

void VelmoraApp::handleScenePhaseChange(ScenePhase phase) {
    // The service is obtained on every phase change, before the phase itself is handled.
    if (service_.obtain) service_.obtain();
    switch (phase) {
    case ScenePhase::background:
        if (service_.handleBackground) service_.handleBackground();
        break;
    case ScenePhase::inactive:
        break;
    case ScenePhase::active:
        if (service_.handleForeground) service_.handleForeground();
        // Warm-up runs once per app instance, on the dispatch pool instead of the calling thread.
        if (!didWarmUp_) {
            didWarmUp_ = true;
            if (service_.warmUp) platform_.dispatch->pool().async(service_.warmUp);
        }
        if (showDictationActivation.get()) overlayRefreshToken.set(Uuid::random());
        break;
    }
}

void VelmoraApp::closeOverlay() { showDictationActivation.set(false); }

void VelmoraApp::launchHelperAtStartup(platform::Platform& platform) {
    const auto url = platform.bundle->bundleURL() / helperAppPath;
    std::error_code ec;
    if (!std::filesystem::exists(url, ec)) {
        platform.systemLog->log("⚠️ [Catalyst] Helper not found at " + url.string() + " — was it embedded in the build?");
        return;
    }
    // The platform is captured by raw pointer, so it has to outlive the queued block.
    auto* p = &platform;
    // The open is deferred to the main queue, while the existence check above runs at call time.
    platform.dispatch->main().async([p, url] {
        const bool opened = p->urls->open(fileURL(url));
        p->systemLog->log(opened ? "🟢 [Catalyst] Launched bundled helper" : "🔴 [Catalyst] Failed to launch bundled helper");
    });
}

void VelmoraApp::launchHelper(platform::Platform& platform) {
    const auto url = platform.bundle->bundleURL() / helperAppPath;
    std::error_code ec;
    if (!std::filesystem::exists(url, ec)) {
        platform.systemLog->log("⚠️ Couldn't find bundled helper at expected path");
        return;
    }
    // Unlike the startup variant, this opens at once on the calling thread and logs only a
    // failure.
    if (!platform.urls->open(fileURL(url))) platform.systemLog->log("🔴 [Catalyst] Failed to launch bundled helper");
}

}  // namespace velmora

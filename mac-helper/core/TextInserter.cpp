/*
 * Inserts dictated text into the application that was frontmost when captureFocusTarget last ran.
 * An insertion puts the text on the clipboard, records the user's earlier clipboard text as a
 * Claim tagged with a generation number, and reactivates the captured application. The
 * application's identifiers then pick a route: Unicode keystrokes, a paste chord, or accessibility
 * writes that fall back to the chord. While keystrokes are being typed, typing_ is set, and
 * captures, insertions and delayed steps wait in waiting_ until finishTyping runs them in order.
 * Clipboard restoration happens after a delay and only if the claim still carries the generation
 * that scheduled it.
 */
#include "TextInserter.hpp"

#include <cctype>

#include "AppDelegate.hpp"  // characterCount

namespace velmora::helper {

using velmora::platform::seconds;

// Decodes UTF-8 into Unicode scalars. A bad lead byte, a truncated or overlong sequence, a
// surrogate, or a value above U+10FFFF yields U+FFFD and advances one byte. Example: the bytes C3
// A9 give 0x03, then (0x03 << 6) | 0x29 = U+00E9.
std::u32string unicodeScalars(const std::string& utf8) {
    std::u32string out;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t n = utf8.size();
    std::size_t i = 0;
    while (i < n) {
        unsigned char b = p[i];
        // The count of continuation bytes comes from the lead byte: 110xxxxx gives 1, 1110xxxx
        // gives 2, 11110xxx gives 3. A lone continuation byte or any other pattern gives -1.
        int extra = b < 0x80 ? 0 : (b >> 5) == 0x6 ? 1 : (b >> 4) == 0xE ? 2 : (b >> 3) == 0x1E ? 3 : -1;
        if (extra < 0) {
            out += U'\uFFFD';
            ++i;
            continue;
        }
        // The payload mask narrows with length: 0x1F, 0x0F or 0x07 for 1, 2 or 3 extra bytes.
        char32_t c = extra == 0 ? b : b & (0x3F >> extra);
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            // A sequence cut off by the end of the string counts as invalid.
            if (i + k >= n || (p[i + k] & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (p[i + k] & 0x3F);
        }
        static constexpr char32_t smallest[] = {0, 0x80, 0x800, 0x10000};
        // Example: C0 80 decodes to 0, below 0x80, so it is rejected. Only one byte is consumed,
        // and the lone 80 that follows becomes a second U+FFFD.
        if (!ok || c < smallest[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out += U'\uFFFD';
            ++i;
            continue;
        }
        out += c;
        i += extra + 1;
    }
    return out;
}

namespace {
// Scalars above the BMP become a surrogate pair. Example: U+1F600 − 0x10000 = 0xF600, which gives
// D800 + 0x3D = D83D and DC00 + 0x200 = DE00.
std::u16string utf16(char32_t scalar) {
    if (scalar < 0x10000) return std::u16string(1, char16_t(scalar));
    scalar -= 0x10000;
    return {char16_t(0xD800 + (scalar >> 10)), char16_t(0xDC00 + (scalar & 0x3FF))};
}
// Used only to build log lines.
std::string chars(const std::string& text) { return std::to_string(characterCount(text)); }
}  // namespace

// Each list holds the Mac identifiers and the Linux programs of the same kind, by the identifiers
// they publish on X11: application id (GTK), desktop-file id (KDE), and window class (instance and
// class name). Linux members are written in lower case and matched without regard to case, since
// programs differ in how they capitalise their class ("XTerm", "URxvt").

const std::set<std::string>& TextInserter::terminalBundleIDs() {
    // Each list is a function-local static, built once on first use.
    static const std::set<std::string> ids = {
        "com.apple.Terminal", "com.googlecode.iterm2", "com.mitchellh.ghostty", "dev.warp.Warp-Stable",
        "io.alacritty",       "net.kovidgoyal.kitty",  "co.zeit.hyper",         "com.github.wez.wezterm",
        // Linux
        "xterm", "uxterm", "org.gnome.terminal", "gnome-terminal", "gnome-terminal-server", "org.gnome.console",
        "kgx", "org.gnome.ptyxis", "ptyxis", "org.kde.konsole", "konsole", "xfce4-terminal", "org.xfce.terminal",
        "mate-terminal", "lxterminal", "com.gexperts.tilix", "tilix", "terminator", "alacritty", "kitty",
        "org.wezfurlong.wezterm", "wezterm", "wezterm-gui", "urxvt", "rxvt", "rxvt-unicode", "st", "st-256color",
        "foot", "footclient", "qterminal", "sakura", "guake", "tilda", "terminology", "eterm", "xiterm",
        "io.elementary.terminal", "deepin-terminal", "com.raggesilver.blackbox", "cool-retro-term", "ghostty",
        "warp", "dev.warp.warp", "hyper", "contour", "rio", "wayst"};
    return ids;
}

const std::set<std::string>& TextInserter::reactContentEditableBundleIDs() {
    static const std::set<std::string> ids = {
        "com.anthropic.claudefordesktop", "com.openai.chat",        "com.apple.mail",
        "com.google.Chrome",              "com.brave.Browser",      "company.thebrowser.Browser",
        "com.apple.Safari",               "com.microsoft.edgemac", "org.mozilla.firefox",
        // Linux browsers (their text areas take typed keys reliably, accessibility writes less so)
        "firefox", "firefox-esr", "navigator", "librewolf", "waterfox", "floorp",
        "chromium", "chromium-browser", "org.chromium.chromium", "google-chrome", "google-chrome-stable",
        "google-chrome-beta", "com.google.chrome", "brave-browser", "com.brave.browser", "org.gnome.epiphany",
        "epiphany", "vivaldi", "vivaldi-stable", "microsoft-edge", "microsoft-edge-stable", "opera",
        "org.kde.falkon", "falkon", "thorium-browser", "claude", "chatgpt"};
    return ids;
}

const std::set<std::string>& TextInserter::axHostileBundleIDs() {
    static const std::set<std::string> ids = {
        "com.apple.MobileSMS", "com.apple.iWork.Pages",  "com.apple.iWork.Keynote",   "com.apple.iWork.Numbers",
        "com.apple.news",      "com.apple.podcasts",     "com.tinyspeck.slackmacgap", "com.hnc.Discord",
        "notion.id",           "com.microsoft.VSCode",   "com.microsoft.teams2",      "com.linear",
        "com.spotify.client",  "com.github.GitHubClient",
        // Linux chat and other apps built on a web engine
        "slack", "com.slack.slack", "discord", "com.discordapp.discord", "teams", "teams-for-linux",
        "microsoft teams - preview", "com.microsoft.teams", "notion", "notion-app", "notion-app-enhanced",
        "code", "code-oss", "vscodium", "com.visualstudio.code", "linear", "spotify",
        "github desktop", "io.github.shiftey.desktop", "signal", "org.signal.signal", "element",
        "im.riot.riot", "whatsapp-for-linux", "mattermost", "rocket.chat", "zulip", "obsidian", "md.obsidian.obsidian"};
    return ids;
}

// Each identifier matches either as written or lower-cased. Example: the class "XTerm" matches the
// entry "xterm", while Mac identifiers with capitals match only in their exact case.
bool TextInserter::listed(const std::set<std::string>& list, const std::string& bundleID,
                          const std::vector<std::string>& identifiers) {
    auto lower = [](std::string id) {
        for (auto& c : id) c = char(std::tolower(static_cast<unsigned char>(c)));
        return id;
    };
    if (list.count(bundleID) || list.count(lower(bundleID))) return true;
    for (const auto& id : identifiers)
        if (list.count(id) || list.count(lower(id))) return true;
    return false;
}

std::shared_ptr<TextInserter> TextInserter::create(TextInserterServices services) {
    return std::shared_ptr<TextInserter>(new TextInserter(std::move(services)));
}

// Steps run at once unless keystrokes are being typed. Otherwise they wait in order until
// finishTyping.
void TextInserter::whenKeysAreFree(std::function<void()> step) {
    if (typing_) {
        waiting_.push_back(std::move(step));
        return;
    }
    step();
}

// The step is gated by typing only when the delay ends, and the captured pointer keeps the
// inserter alive until then.
void TextInserter::later(double delay, std::function<void()> step) {
    auto self = shared_from_this();
    s_.main.asyncAfter(seconds(delay), [self, step = std::move(step)]() mutable { self->whenKeysAreFree(std::move(step)); });
}

void TextInserter::captureFocusTarget() {
    auto self = shared_from_this();
    whenKeysAreFree([self] { self->captureNow(); });
}

void TextInserter::captureNow() {
    auto app = s_.workspace.frontmostApplication();
    // With no frontmost application, the previous capture stays in place.
    if (!app) {
        log("⚠️ No frontmost app to capture");
        return;
    }
    capturedPID_ = app->processIdentifier;
    capturedAppName_ = app->localizedName.value_or("?");
    capturedBundleID_ = app->bundleIdentifier.value_or("");
    capturedIdentifiers_ = app->identifiers;
    auto focused = s_.elements.focusedElement(capturedPID_);
    if (focused.error == platform::ax_error::success && focused.element) {
        capturedElement_ = focused.element;
        log("📍 Focus: " + capturedAppName_ + " [" + capturedBundleID_ + "] pid " + std::to_string(capturedPID_));
    } else {
        // The application details are kept, so an insertion still reactivates the application and
        // chooses its route; only the accessibility writes are skipped.
        capturedElement_.reset();
        log("⚠️ Captured " + capturedAppName_ + " but no AX element (err " + std::to_string(focused.error) + ")");
    }
}

void TextInserter::insert(const std::string& text) {
    auto self = shared_from_this();
    whenKeysAreFree([self, text] { self->insertNow(text); });
}

void TextInserter::insertNow(const std::string& text) {
    // Empty text changes nothing, neither the clipboard nor the claim.
    if (text.empty()) {
        log("⚠️ insert called with empty text — skipping");
        return;
    }
    // While an earlier insertion still owes the clipboard its text back, the clipboard holds that
    // insertion's transcript, not the user's text: this insertion takes the debt over instead.
    std::optional<std::string> earlier = claim_ ? claim_->earlierText : s_.pasteboard.string();
    s_.pasteboard.clearContents();
    s_.pasteboard.setString(text);
    log("📋 Clipboard set (" + chars(text) + " chars)");
    // Each non-empty insertion gets a new number. Earlier delayed restores compare against it and
    // then do nothing.
    const auto generation = ++generation_;

    if (!s_.trust.isProcessTrusted(false)) {
        log("🔴 No AX permission — clipboard only, user must ⌘V manually");
        // Without a claim, no restore runs, so the earlier clipboard text is not given back.
        claim_.reset();  // the transcript stays on the clipboard
        return;
    }
    claim_ = Claim{generation, std::move(earlier)};

    // The captured application is reactivated only if that process is still running.
    if (capturedPID_ > 0 && s_.workspace.runningApplication(capturedPID_)) {
        s_.workspace.activate(capturedPID_);
        log("  re-activated " + capturedAppName_);
    }

    const auto& name = capturedAppName_;
    auto self = shared_from_this();
    auto typeLater = [self, text, generation] {
        self->later(typingDelay, [self, text, generation] {
            // With typing, the restore is scheduled only once the last keystroke has been posted.
            self->typeUnicode(text, [self, generation] { self->restoreClipboard(generation); });
        });
    };
    // The checks run in this order and the first match wins. Accessibility writes are tried only
    // for applications in none of the three lists.
    if (listed(terminalBundleIDs(), capturedBundleID_, capturedIdentifiers_)) {
        log("→ " + name + " is a terminal; typing characters");
        typeLater();
        return;
    }
    if (listed(reactContentEditableBundleIDs(), capturedBundleID_, capturedIdentifiers_)) {
        log("→ " + name + " uses React contenteditable; typing characters");
        typeLater();
        return;
    }
    if (listed(axHostileBundleIDs(), capturedBundleID_, capturedIdentifiers_)) {
        log("→ " + name + " is AX-hostile; using ⌘V");
        commandVRoute(generation);
        return;
    }
    if (capturedElement_) {
        // The local shared pointer keeps the element alive even if a capture replaces
        // capturedElement_ during the writes.
        auto element = capturedElement_;  // a capture during the writes must not drop it
        if (insertViaSelectedText(*element, text)) {
            log("✓ Inserted via AX selected-text");
            // The text is already in place, but the restore still waits restoreDelay.
            restoreClipboard(generation);
            return;
        }
        if (insertViaValueAppend(*element, text)) {
            log("✓ Inserted via AX value-append");
            restoreClipboard(generation);
            return;
        }
        log("⚠️ AX writes rejected by " + name + "; falling back to ⌘V");
    } else {
        log("⚠️ No captured AX element; going straight to ⌘V");
    }
    commandVRoute(generation);
}

void TextInserter::commandVRoute(std::uint64_t generation) {
    auto self = shared_from_this();
    // The chord is posted, and its restore delay then counts from that moment.
    later(pasteDelay, [self, generation] {
        self->postCommandV();
        self->restoreClipboard(generation);
    });
}

bool TextInserter::insertViaSelectedText(platform::AXElement& element, const std::string& text) {
    int error = s_.elements.setSelectedText(element, text);
    if (error == platform::ax_error::success) return true;
    log("  selected-text write: AXErr " + std::to_string(error));
    return false;
}

bool TextInserter::insertViaValueAppend(platform::AXElement& element, const std::string& text) {
    auto value = s_.elements.value(element);
    if (value.error != platform::ax_error::success || !value.string) {
        log("  value-read: AXErr " + std::to_string(value.error));
        return false;
    }
    std::string updated = *value.string;
    // Replaces the whole value, whatever the caret position. Examples: "hello" becomes "hello
    // world", "hi " becomes "hi world", and "" becomes "world".
    if (!updated.empty() && updated.back() != ' ') updated += ' ';
    updated += text;
    int error = s_.elements.setValue(element, updated);
    if (error == platform::ax_error::success) return true;
    log("  value-write: AXErr " + std::to_string(error));
    return false;
}

void TextInserter::typeUnicode(const std::string& text, std::function<void()> done) {
    // From this point on, whenKeysAreFree queues every step until finishTyping.
    typing_ = Typing{unicodeScalars(text), 0, text, std::move(done)};
    s_.keys.willTypeUnicode(typing_->scalars);
    typeNext();
}

void TextInserter::typeNext() {
    if (!typing_) return;
    // One scalar is posted per scalarInterval. With three scalars there are three posts, and the
    // fourth call finishes.
    if (typing_->next >= typing_->scalars.size()) {
        finishTyping();
        return;
    }
    // A scalar whose events can't be made is skipped; the pace stays the same.
    s_.keys.postUnicodeKeyPair(utf16(typing_->scalars[typing_->next++]));
    auto self = shared_from_this();
    s_.main.asyncAfter(seconds(scalarInterval), [self] { self->typeNext(); });
}

void TextInserter::finishTyping() {
    // typing_ is cleared before done and the queued steps run, so they execute instead of queueing
    // again.
    auto finished = std::move(*typing_);
    typing_.reset();
    s_.keys.didTypeUnicode();
    log("  typed " + chars(finished.text) + " chars as Unicode keystrokes");
    if (finished.done) finished.done();
    // If a queued step starts new typing, the loop stops, and the rest wait for that typing to
    // finish.
    while (!typing_ && !waiting_.empty()) {
        auto step = std::move(waiting_.front());
        waiting_.pop_front();
        step();
    }
}

void TextInserter::postCommandV() {
    // Terminals keep Control+V for the terminal program (it arrives as byte 0x16); their paste chord
    // adds Shift. The window that gets the chord is the one in front now, whatever was captured.
    auto flags = platform::KeyEvents::commandFlag;
    // The frontmost application is checked when the chord is posted, not the captured one.
    if (auto front = s_.workspace.frontmostApplication();
        front && listed(terminalBundleIDs(), front->bundleIdentifier.value_or(""), front->identifiers))
        flags |= platform::KeyEvents::shiftFlag;
    s_.keys.postKeyPair(platform::KeyEvents::virtualKeyV, flags);
    log("  ⌘V posted (cghidEventTap)");
}

void TextInserter::restoreClipboard(std::uint64_t generation) {
    if (!claim_ || claim_->generation != generation) return;  // a later insertion owes it now
    auto self = shared_from_this();
    // The generation is checked again when the delay ends, since a newer insertion may have taken
    // the claim over in the meantime.
    later(restoreDelay, [self, generation] {
        if (self->claim_ && self->claim_->generation == generation) self->giveBack();
    });
}

// Gives back at once, whatever generation holds the claim.
void TextInserter::giveClipboardBackNow() {
    if (claim_) giveBack();
}

void TextInserter::giveBack() {
    // The claim is cleared before the clipboard is written, so a pending delayed restore finds
    // nothing to do.
    auto earlier = std::move(claim_->earlierText);
    claim_.reset();
    if (!earlier) return;  // nothing to give back; the transcript stays
    s_.pasteboard.clearContents();
    s_.pasteboard.setString(*earlier);
}

}  // namespace velmora::helper

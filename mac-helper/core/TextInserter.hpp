#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "HelperLog.hpp"
#include "TextInsertion.hpp"
#include "velmora/helper/platform/Accessibility.hpp"
#include "velmora/helper/platform/Application.hpp"
#include "velmora/helper/platform/KeyEvents.hpp"
#include "velmora/helper/platform/Pasteboard.hpp"
#include "velmora/helper/platform/Workspace.hpp"
#include "velmora/platform/Dispatch.hpp"

namespace velmora::helper {

/// What `TextInserter` works with; everything here outlives it.
struct TextInserterServices {
    velmora::platform::Queue& main;
    std::shared_ptr<HelperLog> log;
    platform::Workspace& workspace;
    platform::Pasteboard& pasteboard;
    platform::KeyEvents& keys;
    platform::Accessibility& elements;
    platform::AccessibilityTrust& trust;
};

/// Puts a finished transcript where the user was typing. `captureFocusTarget` (at every hotkey
/// press) records the frontmost application and its focused element; `insert` puts the text on the
/// clipboard, brings that application back and types the text, writes it through accessibility or
/// pastes it with ⌘V, chosen by the application's identifier, and then gives the clipboard its
/// earlier text back. One per process; main thread only.
///
/// Typing is paced on the main queue (one scalar every 3 ms) instead of sleeping between scalars.
/// While it runs, every other step of the inserter (captures, insertions, pastes, clipboard
/// restores) waits for it and then runs in the order it came, just as it would behind a main thread
/// that sleeps: keystrokes of two insertions never mix and the target is not switched mid-text.
class TextInserter : public TextInsertion, public std::enable_shared_from_this<TextInserter> {
public:
    static constexpr double typingDelay = 0.18;
    static constexpr double pasteDelay = 0.12;
    static constexpr double scalarInterval = 0.003;
    static constexpr double restoreDelay = 0.6;

    static const std::set<std::string>& terminalBundleIDs();
    static const std::set<std::string>& reactContentEditableBundleIDs();
    static const std::set<std::string>& axHostileBundleIDs();

    /// Whether an application belongs to a list: its identifier or any other it publishes is a
    /// member, exactly or in lower case.
    static bool listed(const std::set<std::string>& list, const std::string& bundleID,
                       const std::vector<std::string>& identifiers);

    static std::shared_ptr<TextInserter> create(TextInserterServices services);

    void captureFocusTarget() override;
    void insert(const std::string& text) override;
    void giveClipboardBackNow() override;

    bool insertViaSelectedText(platform::AXElement& element, const std::string& text);
    bool insertViaValueAppend(platform::AXElement& element, const std::string& text);
    /// Types the text one scalar at a time, 3 ms apart; `done` runs after the last one.
    void typeUnicode(const std::string& text, std::function<void()> done);
    void postCommandV();

    // The captured target.
    std::int32_t capturedPID() const { return capturedPID_; }
    const std::string& capturedAppName() const { return capturedAppName_; }
    const std::string& capturedBundleID() const { return capturedBundleID_; }
    const std::shared_ptr<platform::AXElement>& capturedElement() const { return capturedElement_; }

private:
    explicit TextInserter(TextInserterServices services) : s_(std::move(services)) {}

    void insertNow(const std::string& text);
    void captureNow();
    /// Runs `step` now, or after the typing under way (in arrival order).
    void whenKeysAreFree(std::function<void()> step);
    /// `step` after `seconds` on the main queue, then as `whenKeysAreFree`.
    void later(double seconds, std::function<void()> step);
    void typeNext();
    void finishTyping();
    /// The clipboard gets back what insertion `generation` found there, 0.6 s from now, unless a later
    /// insertion has put its own transcript there meanwhile.
    void restoreClipboard(std::uint64_t generation);
    /// Settles the claim: its earlier text goes back on the clipboard, if it had one.
    void giveBack();
    void commandVRoute(std::uint64_t generation);
    void log(const std::string& message) { s_.log->log(message); }

    TextInserterServices s_;

    std::int32_t capturedPID_ = 0;
    std::string capturedAppName_;
    std::string capturedBundleID_;
    std::vector<std::string> capturedIdentifiers_;
    std::shared_ptr<platform::AXElement> capturedElement_;

    /// The clipboard holds a transcript of insertion `generation`, and owes back `earlierText` (the
    /// text that was there before the first insertion of a run of overlapping ones).
    struct Claim {
        std::uint64_t generation;
        std::optional<std::string> earlierText;
    };
    std::optional<Claim> claim_;
    std::uint64_t generation_ = 0;

    struct Typing {
        std::u32string scalars;
        std::size_t next = 0;
        std::string text;
        std::function<void()> done;
    };
    std::optional<Typing> typing_;
    std::deque<std::function<void()>> waiting_;
};

/// The Unicode scalars of UTF-8 text; a malformed sequence becomes U+FFFD.
std::u32string unicodeScalars(const std::string& utf8);

}  // namespace velmora::helper

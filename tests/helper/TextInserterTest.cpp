// Text insertion on the sim platform: routes, fallbacks, delays on virtual time, the clipboard.
#include <gtest/gtest.h>

#include "HelperSimHarness.hpp"
#include "TextInserter.hpp"

namespace velmora::helper::test {
namespace {

using Lines = std::vector<std::string>;
namespace ax = platform::ax_error;

// Fixture for the text inserter on the sim desktop. The focused field, the clipboard, key events
// and time are all simulated, so each delay the inserter schedules can be checked exactly by
// advancing the virtual scheduler.
class TextInserterTest : public HelperHarness {
protected:
    // The fake clipboard and key-event source stamp each change with the scheduler's virtual
    // seconds. That way their `at` values compare directly with now(). Trust is on and the
    // clipboard starts as "earlier", so every test can see whether that text comes back.
    TextInserterTest() {
        // Elapsed virtual time as double seconds, the same unit the delays in these tests use
        // (0.12, 0.18, 0.6).
        auto now = [this] { return std::chrono::duration<double>(world.scheduler.elapsed()).count(); };
        desktop.pasteboard->clock = now;
        desktop.keyEvents->clock = now;
        desktop.accessibility->trusted = true;
        desktop.pasteboard->text = "earlier";
        // The inserter is built only after the fakes are set up. It runs its delayed steps on the
        // sim's main dispatch queue, so they happen only when the tests advance the scheduler.
        inserter = TextInserter::create({sim.dispatch->main(), log, *desktop.workspace, *desktop.pasteboard,
                                         *desktop.keyEvents, *desktop.elements, *desktop.accessibility});
    }
    // Matches the fakes' clocks. An event's `at` minus a `start` taken here gives the delay the
    // inserter used.
    double now() { return std::chrono::duration<double>(world.scheduler.elapsed()).count(); }
    // Runs every piece of work scheduled to fall within the next `s` virtual seconds.
    void advance(double s) { world.scheduler.advanceSeconds(s); }

    /// Runs an application with a focused field and captures it; returns the field.
    std::shared_ptr<sim::SimTextField> target(std::int32_t pid, std::optional<std::string> name,
                                               std::optional<std::string> identifier, bool withField = true) {
        // Launching makes `pid` the frontmost app; the capture below relies on this, as the first
        // test shows by reading back its pid.
        desktop.workspace->launch(pid, std::move(name), std::move(identifier));
        std::shared_ptr<sim::SimTextField> field;
        // With no field registered, the app has no focused element. The capture then records the
        // app with a null element, which the inserter treats as "go straight to ⌘V".
        if (withField) {
            field = std::make_shared<sim::SimTextField>();
            desktop.elements->focused[pid] = field;
        }
        // The capture must come after the field is registered, or the element would not be
        // recorded.
        inserter->captureFocusTarget();
        return field;
    }
    /// Times at which the clipboard got each text.
    std::vector<std::pair<double, std::optional<std::string>>> clipboardWrites() {
        std::vector<std::pair<double, std::optional<std::string>>> out;
        // Changes that carry no text are left out, so the result lists only text writes: the
        // transcript, then the restore.
        for (auto& c : desktop.pasteboard->changes)
            if (c.text) out.emplace_back(c.at, c.text);
        return out;
    }
    Lines messagesSince(std::size_t first) {
        auto all = loggedMessages();
        // `first` is clamped to the log's size, so an index past the end gives an empty list
        // instead of an out-of-range iterator.
        return Lines(all.begin() + std::min(first, all.size()), all.end());
    }

    std::shared_ptr<TextInserter> inserter;
};

// A capture with nothing frontmost changes nothing. A capture of an app whose element lookup fails
// still replaces the target, recording "?" for the missing name and an empty bundle ID.
TEST_F(TextInserterTest, CaptureRecordsTheFrontmostApplicationAndItsFocusedElement) {
    inserter->captureFocusTarget();  // nothing frontmost: the target stays empty
    EXPECT_EQ(inserter->capturedPID(), 0);

    auto field = target(41, "TextEdit", "com.apple.TextEdit");
    EXPECT_EQ(inserter->capturedPID(), 41);
    EXPECT_EQ(inserter->capturedElement(), field);

    desktop.workspace->frontmostPID = 0;
    inserter->captureFocusTarget();  // no frontmost app: the earlier target stays
    EXPECT_EQ(inserter->capturedPID(), 41);

    // This app is launched with no name or identifier, and its focused-element query is made to
    // fail.
    desktop.workspace->launch(42, std::nullopt, std::nullopt);
    desktop.elements->focusErrors[42] = ax::cannotComplete;
    inserter->captureFocusTarget();
    EXPECT_EQ(inserter->capturedAppName(), "?");
    EXPECT_EQ(inserter->capturedBundleID(), "");
    EXPECT_EQ(inserter->capturedElement(), nullptr);
    // Each failed capture logs its own warning. The AX error code appears in the message
    // (ax::cannotComplete logs as -25204, as in the value-write case below).
    EXPECT_EQ(loggedMessages(), (Lines{"⚠️ No frontmost app to capture", "📍 Focus: TextEdit [com.apple.TextEdit] pid 41",
                                       "⚠️ No frontmost app to capture", "⚠️ Captured ? but no AX element (err -25204)"}));
}

// A table of routes, one per case, each checked for its log lines, its key-event timing, the
// field's final value, and the clipboard restore 0.6 s after the route finished.
TEST_F(TextInserterTest, EachRouteWithItsDelayAndTheClipboardBackSixTenthsLater) {
    // How the text reached the target: as typed keystrokes, as a ⌘V paste, or through one of two
    // accessibility writes.
    enum class Means { typed, pasted, selectedText, valueAppend };
    struct Case {
        const char* name;
        std::optional<std::string> identifier;
        bool withField;
        // Error codes the fake field returns for each accessibility step; 0 means the step
        // succeeds.
        int selectedTextError, valueReadError, valueWriteError;
        // When false, the value read returns no text. The log then shows "value-read: AXErr 0" and
        // the inserter falls back to ⌘V.
        bool valueIsText;
        std::string oldValue;
        Means means;
        double keysAt;  // first key event (typing or ⌘V); -1 for none
        Lines log;      // after "📋 Clipboard set (5 chars)" and "  re-activated App"
        std::string fieldAfter;
    };
    const std::string text = "héllo";
    const Case cases[] = {
        {"terminal", "com.apple.Terminal", true, 0, 0, 0, true, "", Means::typed, 0.18,
         {"→ App is a terminal; typing characters", "  typed 5 chars as Unicode keystrokes"}, ""},
        {"browser, even though its field takes writes", "com.apple.Safari", true, 0, 0, 0, true, "", Means::typed, 0.18,
         {"→ App uses React contenteditable; typing characters", "  typed 5 chars as Unicode keystrokes"}, ""},
        {"hostile to accessibility", "com.tinyspeck.slackmacgap", true, 0, 0, 0, true, "", Means::pasted, 0.12,
         {"→ App is AX-hostile; using ⌘V", "  ⌘V posted (cghidEventTap)"}, ""},
        {"selected text", "org.example.Editor", true, 0, 0, 0, true, "ab", Means::selectedText, -1,
         {"✓ Inserted via AX selected-text"}, "héllo"},
        {"value append adds a blank", "org.example.Editor", true, ax::attributeUnsupported, 0, 0, true, "old",
         Means::valueAppend, -1, {"  selected-text write: AXErr -25205", "✓ Inserted via AX value-append"}, "old héllo"},
        {"value append after a blank", "org.example.Editor", true, ax::attributeUnsupported, 0, 0, true, "old ",
         Means::valueAppend, -1, {"  selected-text write: AXErr -25205", "✓ Inserted via AX value-append"}, "old héllo"},
        {"value append to an empty field", std::nullopt, true, ax::failure, 0, 0, true, "", Means::valueAppend, -1,
         {"  selected-text write: AXErr -25200", "✓ Inserted via AX value-append"}, "héllo"},
        {"value append after a line feed", "org.example.Editor", true, ax::failure, 0, 0, true, "line\n",
         Means::valueAppend, -1, {"  selected-text write: AXErr -25200", "✓ Inserted via AX value-append"},
         "line\n héllo"},
        {"value unreadable", "org.example.Editor", true, ax::failure, ax::noValue, 0, true, "x", Means::pasted, 0.12,
         {"  selected-text write: AXErr -25200", "  value-read: AXErr -25212",
          "⚠️ AX writes rejected by App; falling back to ⌘V", "  ⌘V posted (cghidEventTap)"},
         "x"},
        {"value not text", "org.example.Editor", true, ax::failure, 0, 0, false, "x", Means::pasted, 0.12,
         {"  selected-text write: AXErr -25200", "  value-read: AXErr 0",
          "⚠️ AX writes rejected by App; falling back to ⌘V", "  ⌘V posted (cghidEventTap)"},
         "x"},
        {"value write refused", "org.example.Editor", true, ax::failure, 0, ax::cannotComplete, true, "x", Means::pasted,
         0.12,
         {"  selected-text write: AXErr -25200", "  value-write: AXErr -25204",
          "⚠️ AX writes rejected by App; falling back to ⌘V", "  ⌘V posted (cghidEventTap)"},
         "x"},
        {"no element", "org.example.Editor", false, 0, 0, 0, true, "", Means::pasted, 0.12,
         {"⚠️ No captured AX element; going straight to ⌘V", "  ⌘V posted (cghidEventTap)"}, ""},
    };
    // Each case uses a fresh pid, so each one captures a new app with its own identifier and
    // field.
    std::int32_t pid = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++pid;
        // Events, clipboard changes and clipboard text are reset so that each case's counts and
        // times belong only to that case.
        desktop.keyEvents->events.clear();
        desktop.pasteboard->changes.clear();
        desktop.pasteboard->text = "earlier";
        auto field = target(pid, "App", c.identifier, c.withField);
        if (field) {
            field->value = c.oldValue;
            field->selectionStart = 0;
            // The whole old value is selected, so a successful selected-text write replaces it:
            // "ab" becomes "héllo".
            field->selectionEnd = c.oldValue.size();  // a selection over all of it
            field->selectedTextWriteError = c.selectedTextError;
            field->valueReadError = c.valueReadError;
            field->valueWriteError = c.valueWriteError;
            field->valueIsText = c.valueIsText;
        }
        // The frontmost app is moved to pid 7. The check on frontmostPID below then proves that
        // insert() brought the captured app back.
        desktop.workspace->frontmostPID = 7;  // the user looked elsewhere meanwhile
        auto first = loggedMessages().size();
        const double start = now();
        inserter->insert(text);

        // This holds before any time is advanced: the clipboard is written synchronously, ahead of
        // every delayed step.
        EXPECT_EQ(desktop.pasteboard->text, text) << "the transcript is on the clipboard at once";
        EXPECT_EQ(desktop.workspace->frontmostPID, pid) << "the captured app is brought back";
        // 3 s is enough to cover the longest route plus its restore. Typing ends near 0.195 s, so
        // its restore falls near 0.795 s.
        advance(3);
        Lines expected{"📋 Clipboard set (5 chars)", "  re-activated App"};
        expected.insert(expected.end(), c.log.begin(), c.log.end());
        EXPECT_EQ(messagesSince(first), expected);

        auto& events = desktop.keyEvents->events;
        // For the accessibility routes this stays at `start`, because those writes happen at once
        // and the restore is due at start + 0.6.
        double ended = start;  // when the typing, writing or pasting ended
        switch (c.means) {
        // Typing starts 0.18 s after insert, with one event per scalar every 0.003 s. For the five
        // scalars of "héllo", the last event is at 0.192 and the typing ends at 0.195.
        case Means::typed:
            ASSERT_EQ(desktop.keyEvents->typedText(), text);
            EXPECT_NEAR(events.front().at - start, 0.18, 1e-9);
            for (std::size_t i = 1; i < events.size(); ++i) EXPECT_NEAR(events[i].at - events[i - 1].at, 0.003, 1e-9);
            ended = events.back().at + 0.003;
            break;
        // The paste is a single ⌘V posted 0.12 s after insert, so its restore is due at 0.72.
        case Means::pasted:
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(desktop.keyEvents->commandVCount(), 1);
            EXPECT_NEAR(events[0].at - start, 0.12, 1e-9);
            ended = events[0].at;
            break;
        case Means::selectedText:
        case Means::valueAppend:
            EXPECT_TRUE(events.empty());
            break;
        }
        if (field) {
            EXPECT_EQ(field->value, c.fieldAfter);
            // The terminal, the browser and the AX-hostile identifier skip accessibility entirely,
            // even though their fields would accept writes.
            if (c.means == Means::typed || c.identifier == "com.tinyspeck.slackmacgap") {
                EXPECT_EQ(field->selectedTextWrites + field->valueWrites, 0) << "no accessibility write is tried";
            }
        }
        auto writes = clipboardWrites();
        // Exactly two text writes happen: the transcript when insert() is called, then "earlier"
        // put back.
        ASSERT_EQ(writes.size(), 2u);
        EXPECT_EQ(writes[1].second, "earlier");
        EXPECT_NEAR(writes[1].first - ended, 0.6, 1e-9);
    }
}

// On Linux an app publishes several identifiers (application ID, window class, instance, desktop
// file). The route is chosen if any of them matches a known name. A lowercased Mac bundle ID does
// not match the terminal entry, so it gets the accessibility route.
TEST_F(TextInserterTest, LinuxProgramsAreMatchedOnEveryIdentifierTheyPublish) {
    enum class Route { typed, pasted, accessibility };
    struct Case {
        const char* name;
        std::optional<std::string> identifier;
        std::vector<std::string> identifiers;
        Route route;
    };
    const Case cases[] = {
        {"xterm by its window class", "xterm", {"xterm", "XTerm"}, Route::typed},
        {"urxvt by its class name only", "urxvt", {"urxvt", "URxvt"}, Route::typed},
        {"GNOME Terminal by its application id", "org.gnome.Terminal",
         {"org.gnome.Terminal", "gnome-terminal-server", "Gnome-terminal"}, Route::typed},
        {"Konsole by its desktop file", "org.kde.konsole", {"org.kde.konsole", "konsole", "konsole"}, Route::typed},
        {"Firefox, whose instance is Navigator", "Navigator", {"Navigator", "firefox"}, Route::typed},
        {"Chromium", "chromium", {"chromium", "Chromium"}, Route::typed},
        {"Epiphany", "org.gnome.Epiphany", {"org.gnome.Epiphany"}, Route::typed},
        {"Slack", "slack", {"slack", "Slack"}, Route::pasted},
        {"Discord", "discord", {"discord", "discord"}, Route::pasted},
        {"Teams", "teams-for-linux", {"teams-for-linux"}, Route::pasted},
        {"a GTK editor", "org.gnome.TextEditor", {"org.gnome.TextEditor", "gnome-text-editor"}, Route::accessibility},
        {"a Mac identifier keeps its exact case", "com.apple.terminal", {"com.apple.terminal"}, Route::accessibility},
    };
    std::int32_t pid = 300;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++pid;
        desktop.keyEvents->events.clear();
        // The fourth argument is the full list of identifiers the app publishes. The second
        // argument is the primary identifier the capture records.
        desktop.workspace->launch(pid, "App", c.identifier, c.identifiers);
        auto field = std::make_shared<sim::SimTextField>();
        desktop.elements->focused[pid] = field;
        inserter->captureFocusTarget();
        inserter->insert("hi");
        advance(2);
        // Only one of the three outcomes may appear: typed keys, one ⌘V, or the field's value
        // written.
        EXPECT_EQ(desktop.keyEvents->typedText(), c.route == Route::typed ? "hi" : "");
        EXPECT_EQ(desktop.keyEvents->commandVCount(), c.route == Route::pasted ? 1 : 0);
        EXPECT_EQ(field->value, c.route == Route::accessibility ? "hi" : "");
    }
}

TEST_F(TextInserterTest, APasteIntoATerminalUsesItsPasteChord) {
    // The paste goes to whatever is in front when it is posted: Control+Shift+V where that is a terminal.
    for (bool terminalInFront : {false, true}) {
        SCOPED_TRACE(terminalInFront ? "terminal in front" : "chat app in front");
        desktop.keyEvents->events.clear();
        // This captures a chat app with no field, which sends the insertion down the paste route.
        target(400, "Slack", "slack", false);
        // The captured app is removed from the running set, so there is nothing to reactivate. The
        // app launched next stays in front and receives the paste.
        desktop.workspace->running.erase(400);  // quit before the paste: nothing to bring back
        desktop.workspace->launch(401, "XTerm", terminalInFront ? "xterm" : "discord");
        inserter->insert("hi");
        advance(2);
        ASSERT_EQ(desktop.keyEvents->commandVCount(), 1);
        // The Shift flag, which makes the chord Control+Shift+V, is set only when the app in front
        // at posting time is a terminal.
        EXPECT_EQ((desktop.keyEvents->events.back().flags & platform::KeyEvents::shiftFlag) != 0, terminalInFront);
    }
}

// An empty string is rejected before any step: the clipboard keeps "earlier" and no key event is
// posted.
TEST_F(TextInserterTest, EmptyTextTouchesNothing) {
    target(5, "App", "com.apple.Terminal");
    desktop.pasteboard->changes.clear();
    inserter->insert("");
    advance(2);
    EXPECT_EQ(loggedMessages().back(), "⚠️ insert called with empty text — skipping");
    EXPECT_TRUE(desktop.pasteboard->changes.empty());
    EXPECT_EQ(desktop.pasteboard->text, "earlier");
    EXPECT_TRUE(desktop.keyEvents->events.empty());
}

// Without accessibility trust the inserter stops after setting the clipboard. It does not
// reactivate the app, post keys or restore the clipboard, so the user can paste by hand.
TEST_F(TextInserterTest, WithoutTrustTheTranscriptStaysOnTheClipboard) {
    target(5, "App", "com.apple.Terminal");
    desktop.accessibility->trusted = false;
    desktop.workspace->frontmostPID = 7;
    auto first = loggedMessages().size();
    inserter->insert("words");
    advance(5);
    EXPECT_EQ(messagesSince(first),
              (Lines{"📋 Clipboard set (5 chars)", "🔴 No AX permission — clipboard only, user must ⌘V manually"}));
    EXPECT_EQ(desktop.pasteboard->text, "words");
    EXPECT_TRUE(desktop.keyEvents->events.empty());
    EXPECT_TRUE(desktop.workspace->activated.empty());
}

// With no capture at all, the inserter queries no elements and activates nothing, and pastes into
// whichever app is in front. The restore (0.12 + 0.6 = 0.72 s) has already run by 1 s.
TEST_F(TextInserterTest, NothingCapturedPastesIntoTheFrontmostApplication) {
    desktop.workspace->launch(9, "Other", "org.example.Other");
    auto first = loggedMessages().size();
    inserter->insert("words");
    advance(1);
    EXPECT_EQ(messagesSince(first), (Lines{"📋 Clipboard set (5 chars)", "⚠️ No captured AX element; going straight to ⌘V",
                                           "  ⌘V posted (cghidEventTap)"}));
    EXPECT_TRUE(desktop.workspace->activated.empty());
    EXPECT_EQ(desktop.elements->calls, 0);
    EXPECT_EQ(desktop.pasteboard->text, "earlier");
}

// The captured terminal has quit, so nothing is activated. Its recorded identifier still picks the
// typing route, and the keys go to the app now in front.
TEST_F(TextInserterTest, AQuitApplicationIsNotActivatedAndTheRouteStillFollowsItsIdentifier) {
    target(5, "Term", "com.apple.Terminal");
    desktop.workspace->running.erase(5);
    desktop.workspace->launch(9, "Other", "org.example.Other");
    inserter->insert("ok");
    advance(1);
    EXPECT_TRUE(desktop.workspace->activated.empty());
    EXPECT_EQ(desktop.keyEvents->typedText(), "ok");
    EXPECT_EQ(desktop.keyEvents->commandVCount(), 0);
}

// Each Unicode scalar becomes one key event carrying its UTF-16 units, so an emoji scalar is sent
// as a surrogate pair. The logged count is user-visible characters: skin-tone and joiner sequences
// count as one, and a malformed byte becomes U+FFFD and counts as one.
TEST_F(TextInserterTest, TypesOnePairPerScalar) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::u16string> pairs;
        int characters;
    };
    const Case cases[] = {
        {"emoji with a skin tone", "👋🏽", {u"\U0001F44B", u"\U0001F3FD"}, 1},
        {"family of four scalars and joiners", "👨‍👩‍👧", {u"\U0001F468", u"\u200D", u"\U0001F469", u"\u200D", u"\U0001F467"}, 1},
        {"letter with a combining mark", "e\u0301!", {u"e", u"\u0301", u"!"}, 2},
        {"malformed UTF-8 becomes a replacement", std::string("a\xff", 2), {u"a", u"\uFFFD"}, 2},
    };
    // One terminal capture serves every case, because insert() does not clear the target.
    target(5, "Term", "com.apple.Terminal");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desktop.keyEvents->events.clear();
        inserter->insert(c.text);
        advance(1);
        std::vector<std::u16string> pairs;
        for (auto& e : desktop.keyEvents->events) pairs.push_back(e.units);
        EXPECT_EQ(pairs, c.pairs);
        EXPECT_EQ(loggedMessages().back(), "  typed " + std::to_string(c.characters) + " chars as Unicode keystrokes");
    }
}

// Scalar 'b' yields no events and is skipped, but it keeps its 0.003 s slot. That puts 'a' and 'c'
// 0.006 s apart.
TEST_F(TextInserterTest, AScalarWithoutEventsIsSkippedAndThePaceKept) {
    target(5, "Term", "com.apple.Terminal");
    desktop.keyEvents->unmakeable = {U'b'};
    inserter->insert("abc");
    advance(1);
    EXPECT_EQ(desktop.keyEvents->typedText(), "ac");
    auto times = desktop.keyEvents->pairTimes();
    ASSERT_EQ(times.size(), 2u);
    EXPECT_NEAR(times[1] - times[0], 0.006, 1e-9);
}

TEST_F(TextInserterTest, BackToBackPastesNeverPasteTheEarlierClipboard) {
    target(5, "Slack", "com.tinyspeck.slackmacgap");
    std::vector<std::optional<std::string>> pastedClipboard;
    // Records the clipboard text at the moment each paste is posted, to prove that each ⌘V pasted
    // its own transcript.
    desktop.keyEvents->onPost = [&](const sim::SimKeyEvents::Event&) { pastedClipboard.push_back(desktop.pasteboard->text); };
    inserter->insert("first");
    advance(0.5);
    // The second insert runs at 0.5 s, so its paste lands at 0.62 and its restore is due at 1.22.
    inserter->insert("second");  // the first restore is due at 0.72, the second paste at 0.62
    advance(0.15);
    advance(0.1);  // past 0.72: the first insertion's restore must not bring "earlier" back yet
    EXPECT_EQ(desktop.pasteboard->text, "second");
    advance(3);
    EXPECT_EQ(pastedClipboard, (std::vector<std::optional<std::string>>{"first", "second"}));
    EXPECT_EQ(desktop.pasteboard->text, "earlier") << "the user's own text comes back, not the first transcript";
    auto writes = clipboardWrites();
    ASSERT_EQ(writes.size(), 3u);
    // Three text writes in all: "first", "second", then "earlier" at 1.22. The first insertion's
    // restore never wrote.
    EXPECT_NEAR(writes[2].first, 0.62 + 0.6, 1e-9);
}

// A second insert that arrives while typing is still in progress is held back until the typing
// ends. Its paste therefore cannot land in the middle of the typed text.
TEST_F(TextInserterTest, ASecondInsertionWaitsForTheTypingUnderWay) {
    target(5, "Term", "com.apple.Terminal");
    // 100 keystrokes at 0.003 s each, so the typing runs from 0.18 to 0.48 s.
    const std::string longText(100, 'a');  // 0.3 s of typing from 0.18 s
    inserter->insert(longText);
    advance(0.2);
    desktop.workspace->launch(6, "Slack", "com.tinyspeck.slackmacgap");
    inserter->captureFocusTarget();
    inserter->insert("zz");
    advance(3);
    auto& events = desktop.keyEvents->events;
    // 100 typed events followed by the second insertion's single ⌘V.
    ASSERT_EQ(events.size(), 101u);
    EXPECT_EQ(desktop.keyEvents->typedText(), longText) << "no paste lands inside the typed text";
    EXPECT_EQ(events.back().virtualKey, platform::KeyEvents::virtualKeyV);
    // The second insertion ran when the typing ended (0.18 + 0.3 s), its paste 0.12 s after that.
    EXPECT_NEAR(events.back().at, 0.18 + 0.3 + 0.12, 1e-9);
    // Each insertion reactivates its own captured app, in the order the insertions ran.
    EXPECT_EQ(desktop.workspace->activated, (std::vector<std::int32_t>{5, 6}));
    EXPECT_EQ(desktop.pasteboard->text, "earlier");
}

// A clipboard holding only an image has no text to put back. After the second insertion the
// transcript stays, and the image flag is gone because writing text replaced the image.
TEST_F(TextInserterTest, AClipboardWithoutTextKeepsTheTranscript) {
    desktop.pasteboard->text.reset();
    desktop.pasteboard->holdsImage = true;
    target(5, "Slack", "com.tinyspeck.slackmacgap");
    inserter->insert("one");
    advance(0.3);
    inserter->insert("two");
    advance(3);
    EXPECT_EQ(desktop.pasteboard->text, "two");
    EXPECT_FALSE(desktop.pasteboard->holdsImage);
}

// giveClipboardBackNow() restores a pending restore immediately and cancels the delayed one. It
// leaves the transcript when the clipboard held no text before or when trust was off, since no
// restore is owed in either case.
TEST_F(TextInserterTest, AtTheQuitTheClipboardGetsItsTextBackAtOnce) {
    struct Case {
        const char* name;
        const char* identifier;
        std::optional<std::string> earlier;  // the clipboard's text before the insertion
        bool trusted;
        double quitAt;  // seconds after the insertion began
        bool transcriptStays;
    };
    const Case cases[] = {
        {"pasted, between the paste and the restore", "com.tinyspeck.slackmacgap", "Café 😀", true, 0.3, false},
        {"pasted, before the paste", "com.tinyspeck.slackmacgap", "earlier", true, 0.05, false},
        {"typed, while typing", "com.apple.Terminal", "earlier", true, 0.2, false},
        {"the clipboard held no text", "com.tinyspeck.slackmacgap", std::nullopt, true, 0.3, true},
        {"no trust: left for the user to paste", "com.tinyspeck.slackmacgap", "earlier", false, 0.3, true},
    };
    // 40 keystrokes at 0.003 s take 0.12 s, so typing runs from 0.18 to 0.30. A quit at 0.2
    // therefore falls mid-typing.
    const std::string transcript(40, 'x');  // typing it takes 0.12 s from 0.18 s
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        target(6, "Target", c.identifier);
        desktop.accessibility->trusted = c.trusted;
        // The earlier text is set after the capture, so the restore must bring back this case's
        // value.
        desktop.pasteboard->text = c.earlier;
        inserter->insert(transcript);
        advance(c.quitAt);
        // Clearing here means `writesAtQuit` counts only the writes made by the quit itself.
        desktop.pasteboard->changes.clear();
        inserter->giveClipboardBackNow();
        EXPECT_EQ(desktop.pasteboard->text, c.transcriptStays ? transcript : c.earlier);
        auto writesAtQuit = desktop.pasteboard->changes.size();
        // The delayed restore, had the loop run on, finds nothing left to do.
        advance(3);
        EXPECT_EQ(desktop.pasteboard->changes.size(), writesAtQuit) << "no second write";
    }
    // Nothing owed: the quit leaves the clipboard alone.
    desktop.accessibility->trusted = true;
    desktop.pasteboard->text = "earlier";
    inserter->insert("done");
    advance(2);
    desktop.pasteboard->changes.clear();
    inserter->giveClipboardBackNow();
    EXPECT_TRUE(desktop.pasteboard->changes.empty());
    EXPECT_EQ(desktop.pasteboard->text, "earlier");
}

}  // namespace
}  // namespace velmora::helper::test

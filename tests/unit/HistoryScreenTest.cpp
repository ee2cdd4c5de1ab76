/*
 * Checks HistoryScreen over a TranscriptHistoryStore backed by a simulated defaults domain. appear
 * loads the stored history into store.items; remove and clearAll write the list back. copy hands
 * the text to the paste callback and shows a toast, which a main-queue task hides 2 virtual
 * seconds later. The helpers write and read the stored encoded list directly, so persistence is
 * checked apart from the screen. styleBadge, cardDateText and listEdits are checked on their own.
 */
#include <gtest/gtest.h>

#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Shared/HistoryScreen.hpp"
#include "TestSupport.hpp"
#include "velmora/sim/SimPlatform.hpp"

using namespace velmora;
using platform::Date;
using Kind = ListEdit::Kind;
using Texts = std::vector<std::string>;

namespace {

class HistoryScreenTest : public ::testing::Test {
protected:
    // Members are built in declaration order, not in the order of this list. tmp and world come
    // before app, and standard before store before screen. The paste callback records each text
    // into pasted.
    HistoryScreenTest()
        : app(world, tmp.path()),
          standard(world.domain("com.vostrand.VelmoraiOS")),
          store(standard, *app.clock, app.containers, app.systemLog),
          screen(store, app.dispatch->main(), [this](const std::string& text) { pasted.push_back(text); }) {}

    // Writes history straight into the domain under storageKey, every item dated at reference time
    // 0, so that only appear can bring it into store.items.
    void storeHistory(const Texts& texts) {
        std::vector<TranscriptItem> list;
        for (const auto& t : texts) list.push_back(TranscriptItem::make(t, Date::fromReferenceDate(0)));
        standard->setData(TranscriptHistoryStore::storageKey, json::toBytes(encodeTranscriptItems(list)));
    }
    // A missing key and bytes that fail to decode both give an empty list.
    std::vector<TranscriptItem> stored() const {
        auto bytes = standard->dataForKey(TranscriptHistoryStore::storageKey);
        return bytes ? decodeTranscriptItems(*bytes).value_or(std::vector<TranscriptItem>{})
                     : std::vector<TranscriptItem>{};
    }
    static Texts textsOf(const std::vector<TranscriptItem>& list) {
        Texts texts;
        for (const auto& item : list) texts.push_back(item.text);
        return texts;
    }
    void advance(double seconds) { world.scheduler.advanceSeconds(seconds); }

    test::TempDir tmp;
    sim::SimWorld world;
    sim::SimPlatform app;
    std::shared_ptr<sim::SimDefaults> standard;
    TranscriptHistoryStore store;
    Texts pasted;
    HistoryScreen screen;
};

}  // namespace

// Storing directly does not touch store.items until appear. A second appear after add still keeps
// "latest" on top.
TEST_F(HistoryScreenTest, AppearingReadsTheStoredHistoryOnce) {
    storeHistory({"newest", "older"});
    EXPECT_TRUE(store.items->empty());
    screen.appear();
    EXPECT_EQ(textsOf(*store.items), (Texts{"newest", "older"}));
    // A transcript saved since is not lost to a second appearance.
    store.add("latest");
    screen.appear();
    EXPECT_EQ(textsOf(*store.items), (Texts{"latest", "newest", "older"}));
}

// Index 3 is the second "same". Removal goes by id, so the first "same" at index 1 stays, with its
// id unchanged. An unknown id returns false without another write.
TEST_F(HistoryScreenTest, DeletingRemovesExactlyThatTranscript) {
    // The same text twice: only the one with the id goes.
    storeHistory({"a", "same", "b", "same", "c"});
    screen.appear();
    const auto target = (*store.items)[3];
    EXPECT_TRUE(screen.remove(target.id.string()));
    EXPECT_EQ(textsOf(stored()), (Texts{"a", "same", "b", "c"}));
    for (const auto& item : stored()) EXPECT_NE(item.id, target.id);
    EXPECT_EQ(stored()[1].id, (*store.items)[1].id);

    // An id that is gone (deleted twice, or never there) changes nothing.
    const auto writes = standard->writes();
    EXPECT_FALSE(screen.remove(target.id.string()));
    EXPECT_FALSE(screen.remove("not-an-id"));
    EXPECT_EQ(standard->writes(), writes);
    EXPECT_EQ(textsOf(*store.items), (Texts{"a", "same", "b", "c"}));
}

// Clearing writes an empty JSON array rather than removing the key, and a later appear reads it
// back as empty.
TEST_F(HistoryScreenTest, ClearAllEmptiesTheListAndTheStoredHistory) {
    storeHistory({"a", "b"});
    screen.appear();
    screen.clearAll();
    EXPECT_TRUE(store.items->empty());
    auto bytes = standard->dataForKey(TranscriptHistoryStore::storageKey);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "[]");
    screen.appear();
    EXPECT_TRUE(store.items->empty());
}

// copy passes the full 2000-character text. advance(5) lets the earlier hides run, so the toast is
// already off when the out-of-range copy(2) returns false.
TEST_F(HistoryScreenTest, CopyPutsTheWholeTextOnThePasteboard) {
    const std::string longText(2000, 'x');
    storeHistory({"first", longText});
    screen.appear();
    EXPECT_TRUE(screen.copy(1));
    EXPECT_TRUE(screen.copy(0));
    EXPECT_EQ(pasted, (Texts{longText, "first"}));

    // Past the end: nothing copied, no toast.
    pasted.clear();
    advance(5);
    EXPECT_FALSE(screen.copy(2));
    EXPECT_TRUE(pasted.empty());
    EXPECT_FALSE(screen.showCopiedToast.get());
}

// Each case gets its own world, so moments count from zero. With two copies 1.5 s apart, the copy
// at 0 schedules a hide at 2 s and the copy at 1.5 s schedules one at 3.5 s. The first hide turns
// the toast off at 2 s, and the second sets false again. published therefore reads true, true,
// false, false, because every set is published, even an unchanged value.
TEST_F(HistoryScreenTest, ToastTimings) {
    struct Case {
        const char* name;
        std::vector<double> copiesAt;
        // Whether the toast shows at these moments (seconds after the first copy).
        std::vector<std::pair<double, bool>> shown;
        // Every value the toast was set to, in order.
        std::vector<bool> published;
    };
    const std::vector<Case> cases{
        {"one copy shows it for 2 s", {0.0}, {{0.0, true}, {1.99, true}, {2.0, false}, {5.0, false}}, {true, false}},
        // The first copy's hide is not put off by the second; the second hides it again later.
        {"a second copy 1.5 s later",
         {0.0, 1.5},
         {{1.5, true}, {1.99, true}, {2.0, false}, {3.0, false}, {3.5, false}},
         {true, true, false, false}},
        {"two copies at once", {0.0, 0.0}, {{1.99, true}, {2.0, false}}, {true, true, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir folder;
        sim::SimWorld w;
        sim::SimPlatform p(w, folder.path());
        TranscriptHistoryStore s(w.domain("com.vostrand.VelmoraiOS"), *p.clock);
        s.add("text");
        // A null paste callback: copy must still succeed and drive the toast.
        HistoryScreen sc(s, p.dispatch->main(), nullptr);
        std::vector<bool> published;
        auto sub = sc.showCopiedToast.observe([&](bool v) { published.push_back(v); });

        // Copies and checks in time order, each at its own moment.
        std::vector<std::pair<double, int>> events;  // (moment, 0 = copy, 1 = check)
        for (double at : c.copiesAt) events.push_back({at, 0});
        for (auto [at, _] : c.shown) events.push_back({at, 1});
        // Pairs sort by moment and then by kind, so at equal moments a copy (0) comes before a
        // check (1).
        std::stable_sort(events.begin(), events.end());
        double now = 0;
        std::size_t check = 0;
        std::vector<std::pair<double, bool>> checks = c.shown;
        std::stable_sort(checks.begin(), checks.end());
        for (auto [at, kind] : events) {
            // Moves virtual time forward only by the gap since the previous event.
            w.scheduler.advanceSeconds(at - now);
            now = at;
            if (kind == 0) {
                ASSERT_TRUE(sc.copy(0));
            } else {
                EXPECT_EQ(sc.showCopiedToast.get(), checks[check].second) << "at " << at << " s";
                ++check;
            }
        }
        // Lets every pending hide run before comparing the published values.
        w.scheduler.advanceSeconds(10);
        EXPECT_EQ(published, c.published);
    }
}

// The screen is destroyed while its hide is still queued. After 3 s the hide must have finished
// without touching the screen, leaving nothing pending.
TEST_F(HistoryScreenTest, AHideDueAfterTheScreenIsGoneDoesNothing) {
    store.add("text");
    {
        HistoryScreen shortLived(store, app.dispatch->main(), nullptr);
        shortLived.copy(0);
    }
    advance(3);  // the queued hide finds the screen gone (the sanitizers would see a use after free)
    EXPECT_EQ(world.scheduler.pending(), 0u);
}

// Each rewrite style maps to a label and a symbol name; no style gives no badge.
TEST(StyleBadge, EveryStyleHasItsTextAndSymbol) {
    EXPECT_EQ(styleBadge(RewriteMode::shorten), (StyleBadge{"Shorten", "scissors"}));
    EXPECT_EQ(styleBadge(RewriteMode::professional), (StyleBadge{"Professional", "briefcase"}));
    EXPECT_EQ(styleBadge(RewriteMode::friendly), (StyleBadge{"Friendly", "face.smiling"}));
    EXPECT_EQ(styleBadge(std::nullopt), std::nullopt);
}

// The ICU default locale and zone are set before formatting, so the text uses en_US medium date
// and short 12-hour time in that zone.
TEST(CardDateText, MediumDateAndShortTimeInTheUserLocale) {
    // Each test runs in a process of its own: these defaults are in place before the first format.
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    ASSERT_TRUE(U_SUCCESS(status));
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("Europe/Berlin"));
    // 2026-12-14 20:41:07 UTC is 21:41 in Berlin.
    const auto text = cardDateText(Date::fromUnix(1797280867.0));
    // ICU puts a narrow no-break space before the day period.
    EXPECT_EQ(text, "Dec 14, 2026, 9:41\u202FPM");
}

namespace {

/// `before` with the edits applied, as a view would apply them.
std::vector<TranscriptItem> applied(std::vector<TranscriptItem> list, const std::vector<ListEdit>& edits,
                                    const std::vector<TranscriptItem>& after) {
    // Edits apply in order to the running list. remove erases count rows at first. insert copies
    // rows first to first+count from after, so its index is in after's terms. change copies
    // after[first], and reset replaces everything. The result must equal after.
    for (const auto& e : edits) {
        auto at = list.begin() + static_cast<std::ptrdiff_t>(e.first);
        switch (e.kind) {
        case Kind::remove:
            EXPECT_LE(e.first + e.count, list.size());
            list.erase(at, at + static_cast<std::ptrdiff_t>(e.count));
            break;
        case Kind::insert:
            EXPECT_LE(e.first, list.size());
            list.insert(at, after.begin() + static_cast<std::ptrdiff_t>(e.first),
                        after.begin() + static_cast<std::ptrdiff_t>(e.first + e.count));
            break;
        case Kind::change: *at = after[e.first]; break;
        case Kind::reset: list = after; break;
        }
    }
    return list;
}

}  // namespace

// Each letter gets one item with a fixed id, so the same letter means the same id in every list,
// and bPrime keeps b's id with new text. In "deleted and added", removing row 1 of abc gives ac,
// inserting n at 0 gives nac, and inserting m at 3 gives nacm. In "offsets 0 and 2" the higher
// removal comes first, so the lower index stays valid. A reorder or a duplicated id gives one
// reset.
TEST(ListEdits, OnlyTheRowsThatChangedMove) {
    std::map<char, TranscriptItem> pool;
    for (char c : std::string("abcdefmn")) pool.emplace(c, TranscriptItem::make(std::string(1, c), Date::fromUnix(0)));
    auto list = [&](const std::string& letters) {
        std::vector<TranscriptItem> out;
        for (char c : letters) out.push_back(pool.at(c));
        return out;
    };
    auto bPrime = pool.at('b');
    bPrime.text = "b, rewritten";

    struct Case {
        const char* name;
        std::vector<TranscriptItem> before, after;
        std::vector<ListEdit> edits;
    };
    const std::vector<Case> cases{
        {"a transcript saved on top", list("ab"), list("nab"), {{Kind::insert, 0, 1}}},
        {"the first load", {}, list("ab"), {{Kind::insert, 0, 2}}},
        {"one deleted", list("abc"), list("ac"), {{Kind::remove, 1, 1}}},
        {"offsets 0 and 2 of five", list("abcde"), list("bde"), {{Kind::remove, 2, 1}, {Kind::remove, 0, 1}}},
        {"cleared", list("abc"), {}, {{Kind::remove, 0, 3}}},
        {"nothing changed", list("ab"), list("ab"), {}},
        {"deleted and added at once",
         list("abc"),
         list("nacm"),
         {{Kind::remove, 1, 1}, {Kind::insert, 0, 1}, {Kind::insert, 3, 1}}},
        {"same id, new text", list("ab"), {pool.at('a'), bPrime}, {{Kind::change, 1, 1}}},
        {"reordered", list("abc"), list("cab"), {{Kind::reset, 0, 3}}},
        {"an id twice", list("ab"), {pool.at('a'), pool.at('a')}, {{Kind::reset, 0, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto edits = listEdits(c.before, c.after);
        EXPECT_EQ(edits, c.edits);
        EXPECT_EQ(applied(c.before, edits, c.after), c.after);
    }
}

/*
 * Tests the transcript history store, the shared-state snapshot and the permissions reader against
 * a simulated platform rooted in a temporary folder. Each history test seeds the defaults domain
 * directly, builds a fresh store over it as a new launch would, acts on it, and then compares the
 * store's observable items with the bytes decoded back out of the domain. The simulated scheduler
 * moves the clock, so creation times can be checked to the second. Failing writes are switched on
 * and off in the domain to drive the unsaved-changes, retry and recovery-file paths across several
 * stores in turn.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Shared/PermissionsManager.hpp"
#include "Shared/SharedDefaults.hpp"
#include "Shared/SharedStateManager.hpp"
#include "TestSupport.hpp"
#include "Shared/TranscriptHistoryStore.hpp"
#include "velmora/sim/SimPlatform.hpp"

using namespace velmora;
using platform::Bytes;
using platform::Date;
using test::TempDir;

namespace {

class HistoryStoreTest : public ::testing::Test {
protected:
    // The initializers use world and tmp, which works only because those members are declared
    // before app and standard and so are built first; reordering the fields below would hand app
    // an unconstructed world.
    HistoryStoreTest() : app(world, tmp.path()), standard(world.domain("com.vostrand.VelmoraiOS")) {}

    std::unique_ptr<TranscriptHistoryStore> makeStore() {
        // Each call builds a new store over the same domain, clock, containers and log, so two
        // calls in one test behave like two launches sharing one disk.
        return std::make_unique<TranscriptHistoryStore>(standard, *app.clock, app.containers, app.systemLog);
    }

    /// The stored history, decoded.
    std::vector<TranscriptItem> stored() const {
        auto bytes = standard->dataForKey(TranscriptHistoryStore::storageKey);
        // An absent key and bytes that fail to decode both come back as an empty list, so this
        // helper cannot tell those two states apart.
        if (!bytes) return {};
        return decodeTranscriptItems(*bytes).value_or(std::vector<TranscriptItem>{});
    }

    void storeHistory(const std::vector<std::string>& texts) {
        std::vector<TranscriptItem> list;
        // Every seeded item gets the same reference-date time, and the given order is kept as is,
        // so callers pass texts newest first, as the store keeps them.
        for (const auto& t : texts) list.push_back(TranscriptItem::make(t, Date::fromReferenceDate(0)));
        standard->setData(TranscriptHistoryStore::storageKey, json::toBytes(encodeTranscriptItems(list)));
    }

    static std::vector<std::string> textsOf(const std::vector<TranscriptItem>& list) {
        std::vector<std::string> texts;
        for (const auto& item : list) texts.push_back(item.text);
        return texts;
    }

    TempDir tmp;
    sim::SimWorld world;
    sim::SimPlatform app;
    std::shared_ptr<sim::SimDefaults> standard;
};

using Texts = std::vector<std::string>;

}  // namespace

TEST_F(HistoryStoreTest, NothingIsReadUntilTheStoreIsFirstNeeded) {
    storeHistory({"old"});
    auto store = makeStore();
    // Making the store reads nothing: items stays empty until ensureLoaded pulls the seeded
    // history in.
    EXPECT_FALSE(store->hasLoaded());
    EXPECT_TRUE(store->items->empty());
    store->ensureLoaded();
    EXPECT_TRUE(store->hasLoaded());
    EXPECT_EQ(textsOf(*store->items), Texts{"old"});
}

TEST_F(HistoryStoreTest, AddingTheSameTextTwiceKeepsBothNewestFirst) {
    auto store = makeStore();
    // No load is forced here; add itself must handle a store that has not loaded yet.
    store->add("same");
    world.scheduler.advanceSeconds(5);
    store->add("same");
    const auto& items = *store->items;
    ASSERT_EQ(items.size(), 2u);
    EXPECT_NE(items[0].id, items[1].id);
    // The first add happens at time T and the second at T+5; the newer item sits at index 0, so
    // its time minus the older one's is 5.0.
    EXPECT_EQ(items[0].createdAt.timeIntervalSince(items[1].createdAt), 5.0);
    EXPECT_EQ(items[0].createdAt, app.clock->now());
    EXPECT_FALSE(items[0].rewriteMode.has_value());
    // The stored bytes must decode to exactly the items in memory, ids and times included, after
    // every add.
    EXPECT_EQ(stored(), items);
}

TEST_F(HistoryStoreTest, AddingToAStoreNeverShownPutsTheNewItemOnTopOfTheStoredOnes) {
    storeHistory({"b", "a"});
    auto store = makeStore();
    // add must read the stored b and a before writing, or they would be overwritten by a one-item
    // list.
    store->add("c");
    EXPECT_EQ(textsOf(*store->items), (Texts{"c", "b", "a"}));
    EXPECT_EQ(textsOf(stored()), (Texts{"c", "b", "a"}));
}

TEST_F(HistoryStoreTest, ClearingBeforeLoadingStoresAnEmptyListForGood) {
    storeHistory({"b", "a"});
    auto store = makeStore();
    // Clearing an unloaded store still marks it loaded and writes an empty list, so the next add
    // does not bring the old entries back.
    store->clear();
    EXPECT_TRUE(store->hasLoaded());
    auto bytes = standard->dataForKey(TranscriptHistoryStore::storageKey);
    ASSERT_TRUE(bytes);
    // The stored value is the literal two-byte JSON array.
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "[]");
    store->add("new");
    EXPECT_EQ(textsOf(*store->items), Texts{"new"});
    EXPECT_EQ(textsOf(stored()), Texts{"new"});
}

TEST_F(HistoryStoreTest, DeletingOffsetsRemovesThoseItemsAndStoresTheRest) {
    struct Case {
        std::set<std::size_t> offsets;
        Texts left;
    };
    const std::vector<Case> cases{
        {{0, 2}, {"i1", "i3", "i4"}},
        {{4}, {"i0", "i1", "i2", "i3"}},
        {{0, 1, 2, 3, 4}, {}},
        {{}, {"i0", "i1", "i2", "i3", "i4"}},
    };
    for (const auto& c : cases) {
        storeHistory({"i0", "i1", "i2", "i3", "i4"});
        auto store = makeStore();  // never shown: the delete reads the stored history first
        store->remove(c.offsets);
        EXPECT_EQ(textsOf(*store->items), c.left);
        EXPECT_EQ(textsOf(stored()), c.left);
    }
}

TEST_F(HistoryStoreTest, LoadingAgainReplacesTheItems) {
    storeHistory({"b", "a"});
    auto store = makeStore();
    store->load();
    // A second load replaces the list instead of appending to it, so two items remain, not four.
    store->load();
    EXPECT_EQ(textsOf(*store->items), (Texts{"b", "a"}));
    EXPECT_FALSE(store->hasLoaded());  // loading by hand does not count as the first load
}

TEST_F(HistoryStoreTest, ObserversOfItemsHearEveryChange) {
    auto store = makeStore();
    std::vector<std::size_t> sizes;
    // No entry is recorded at subscribe time: the first recorded size is 1, from the first add.
    auto subscription = store->items.observe([&](const std::vector<TranscriptItem>& list) { sizes.push_back(list.size()); });
    store->add("one");
    store->add("two");
    store->remove({0});
    store->clear();
    // Two adds give 1 and 2, removing offset 0 gives 1, and clearing gives 0: one call for each
    // change.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 2, 1, 0}));
    subscription.cancel();
    // After cancel, further changes reach no observer, so the count stays at four.
    store->add("three");
    EXPECT_EQ(sizes.size(), 4u);
}

TEST_F(HistoryStoreTest, UndecodableHistoryLeavesItemsEmptyAndKeepsItsBytesInAFile) {
    const std::string unreadable = R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","text":"lost?"}])";
    standard->setData(TranscriptHistoryStore::storageKey, json::toBytes(unreadable));
    auto store = makeStore();
    store->ensureLoaded();
    // Bytes the test treats as undecodable leave the list empty, yet the store still counts as
    // loaded, so it will not try again.
    EXPECT_TRUE(store->items->empty());
    EXPECT_TRUE(store->hasLoaded());

    auto folder = app.containers->preferencesDirectory();
    auto kept = test::entriesOf(folder);
    // Exactly one copy is written into the preferences folder, holding the stored bytes unchanged.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(test::readFile(folder / *kept.begin()), unreadable);
    ASSERT_EQ(app.systemLog->lines().size(), 1u);
    // The single system log line names that copy's file, so the user's data can be found.
    EXPECT_NE(app.systemLog->lines()[0].find(*kept.begin()), std::string::npos);

    // The next change replaces the stored bytes; the copy stays.
    store->add("fresh");
    EXPECT_EQ(textsOf(stored()), Texts{"fresh"});
    EXPECT_EQ(test::readFile(folder / *kept.begin()), unreadable);
}

TEST_F(HistoryStoreTest, EachUndecodableHistoryIsKeptInItsOwnFile) {
    // A history that is sound but for one byte that is not UTF-8 is kept as it is, not altered.
    std::string badByte = encodeTranscriptItems({TranscriptItem::make("caf?", app.clock->now())});
    // The first '?' in the encoded JSON is swapped for byte 0xff, so the structure is intact while
    // the text is not valid UTF-8.
    badByte[badByte.find('?')] = '\xff';
    const std::vector<std::string> unreadable{"not json", "[1]", badByte};
    for (const auto& bytes : unreadable) {
        standard->setData(TranscriptHistoryStore::storageKey, json::toBytes(bytes));
        // Each blob goes through a new store; the copies are compared by content as a set, so file
        // names only need to differ from one another.
        makeStore()->ensureLoaded();  // two launches within the same second
    }
    std::set<std::string> contents;
    for (const auto& name : test::entriesOf(app.containers->preferencesDirectory()))
        contents.insert(test::readFile(app.containers->preferencesDirectory() / name));
    EXPECT_EQ(contents, (std::set<std::string>{"not json", "[1]", badByte}));
}

// A transcript the disk would not take stays in memory until a save lands; at exit it goes to a
// recovery file that the next start merges in; nothing the user said is lost on the way.
TEST_F(HistoryStoreTest, AHistoryThatCannotBeStoredIsRetriedAndSavedForTheNextStart) {
    storeHistory({"stored before"});
    auto spare = tmp.path() / "runtime";
    auto first = makeStore();
    // The spare folder is set on this store only; the recovery below still lands in the
    // preferences folder, because that one is writable.
    first->setSpareRecoveryFolder(spare);
    // From here every write to the domain fails with this message, and add returns that message
    // instead of nullopt.
    standard->failWrites("database or disk is full");
    EXPECT_EQ(first->add("one"), "database or disk is full");
    EXPECT_EQ(first->add("two"), "database or disk is full");
    EXPECT_TRUE(first->hasUnsavedChanges());
    // While writes still fail, retrying reports the same error and the changes stay pending in
    // memory.
    EXPECT_EQ(first->retrySave(), "database or disk is full");

    // A retry once the disk takes writes again stores both; nothing is left to recover.
    standard->failWrites(std::nullopt);
    // Once writes succeed, nullopt means both pending adds landed in one save, newest first, on
    // top of the earlier history.
    EXPECT_EQ(first->retrySave(), std::nullopt);
    EXPECT_FALSE(first->hasUnsavedChanges());
    EXPECT_EQ(textsOf(stored()), (Texts{"two", "one", "stored before"}));
    EXPECT_EQ(first->saveBeforeExit(), std::nullopt) << "nothing unsaved: no recovery file";

    // Full again: one more transcript, and one removed while nothing could be stored.
    standard->failWrites("database or disk is full");
    world.scheduler.advanceSeconds(10);
    first->add("three");
    first->add("removed again");
    // Offset 0 is the newest item, so the transcript added just before is removed again while
    // nothing can be stored.
    first->remove({0});
    auto recovery = first->saveBeforeExit();
    ASSERT_TRUE(recovery);
    // The preferences folder is writable here, so the recovery file sits beside the history.
    EXPECT_EQ(recovery->parent_path(), app.containers->preferencesDirectory());
    struct stat st {};
    ASSERT_EQ(::stat(recovery->c_str(), &st), 0);
    // The recovery file holds transcripts, so only the owner may read or write it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto kept = decodeTranscriptItems(json::toBytes(test::readFile(*recovery)));
    ASSERT_TRUE(kept);
    // Items that were already stored, and the one removed, stay out of the recovery file.
    EXPECT_EQ(textsOf(*kept), Texts{"three"}) << "only what was never stored, and not what the user removed";
    EXPECT_EQ(textsOf(stored()), (Texts{"two", "one", "stored before"}));

    // The next start: while the disk is still full the transcript is there in memory and the file
    // stays; once a save lands the file goes.
    auto second = makeStore();
    // One is returned here, from one recovery file holding one transcript, and that transcript is
    // put on top of the stored history.
    EXPECT_EQ(second->recoverUnsaved(), 1u);
    EXPECT_EQ(textsOf(second->items.get()), (Texts{"three", "two", "one", "stored before"}));
    EXPECT_TRUE(second->hasUnsavedChanges());
    // The merge could not be saved, so the file must survive for a later start.
    EXPECT_TRUE(std::filesystem::exists(*recovery));
    standard->failWrites(std::nullopt);
    auto third = makeStore();
    // The file is still there, so this store merges it again; this time the save lands and the
    // file is deleted.
    EXPECT_EQ(third->recoverUnsaved(), 1u);
    EXPECT_FALSE(third->hasUnsavedChanges());
    EXPECT_EQ(textsOf(stored()), (Texts{"three", "two", "one", "stored before"}));
    EXPECT_FALSE(std::filesystem::exists(*recovery));
    // With the file gone, a further start finds nothing to merge.
    EXPECT_EQ(makeStore()->recoverUnsaved(), 0u) << "merged once";
}

TEST_F(HistoryStoreTest, ARecoveryFileGoesToTheSpareFolderWhenItCannotBeWrittenBesideTheHistory) {
    auto spare = tmp.path() / "runtime";
    // The preferences folder cannot be had: a file stands in its place.
    std::filesystem::create_directories(app.containers->preferencesDirectory().parent_path());
    // A plain file at the preferences path stops that folder from being created, which forces the
    // spare folder below.
    test::writeFile(app.containers->preferencesDirectory(), "in the way");
    standard->failWrites("database or disk is full");
    auto first = makeStore();
    first->setSpareRecoveryFolder(spare);
    first->add("said on a full disk");
    auto recovery = first->saveBeforeExit();
    ASSERT_TRUE(recovery);
    EXPECT_EQ(recovery->parent_path(), spare);

    standard->failWrites(std::nullopt);
    auto next = makeStore();
    // The next store only looks in the spare folder once it is told about it, so the same folder
    // must be set again.
    next->setSpareRecoveryFolder(spare);
    EXPECT_EQ(next->recoverUnsaved(), 1u);
    EXPECT_EQ(textsOf(stored()), Texts{"said on a full disk"});
    EXPECT_FALSE(std::filesystem::exists(*recovery));
}

// ---- SharedStateManager ----

namespace {

class SharedStateManagerTest : public ::testing::Test {
protected:
    // suite is the raw app-group domain, used to plant and inspect keys, while shared is the
    // wrapper the manager reads through.
    SharedStateManagerTest()
        : app(world, tmp.path()), suite(world.domain(SharedDefaults::appGroupIdentifier)),
          shared(SharedDefaults::open(app.platform())) {}

    TempDir tmp;
    sim::SimWorld world;
    sim::SimPlatform app;
    std::shared_ptr<sim::SimDefaults> suite;
    std::unique_ptr<SharedDefaults> shared;
};

}  // namespace

TEST_F(SharedStateManagerTest, TakesASnapshotOfTheSuiteWhenMade) {
    struct Case {
        const char* what;
        std::optional<platform::DefaultsValue> transcript;
        std::optional<platform::DefaultsValue> timestamp;
        std::optional<std::string> expectedTranscript;
        std::optional<Date> expectedTimestamp;
    };
    const Date t = Date::fromReferenceDate(7200);
    const std::vector<Case> cases{
        {"nothing stored", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"both stored", platform::DefaultsValue(std::string("hi there")), platform::DefaultsValue(t), "hi there", t},
        {"timestamp not a date", platform::DefaultsValue(std::string("hi")), platform::DefaultsValue(7200.0), "hi",
         std::nullopt},
        {"transcript stored as a number reads as its text", platform::DefaultsValue(std::int64_t{42}), std::nullopt,
         "42", std::nullopt},
        {"transcript stored as a date", platform::DefaultsValue(t), std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case shares one suite, so both keys are removed first to keep values from an
        // earlier case out.
        suite->remove("latestTranscript");
        suite->remove("transcriptTimestamp");
        if (c.transcript) suite->set("latestTranscript", *c.transcript);
        if (c.timestamp) suite->set("transcriptTimestamp", *c.timestamp);
        SharedStateManager manager(*shared);
        EXPECT_EQ(*manager.latestTranscript, c.expectedTranscript);
        EXPECT_EQ(*manager.transcriptTimestamp, c.expectedTimestamp);

        // Later writes to the suite do not reach the snapshot.
        suite->setString("latestTranscript", "later");
        EXPECT_EQ(*manager.latestTranscript, c.expectedTranscript);
    }
}

TEST_F(SharedStateManagerTest, ClearRemovesBothKeysAndTellsObservers) {
    suite->setString("latestTranscript", "hello");
    shared->setTranscriptTimestamp(Date::fromReferenceDate(1));
    SharedStateManager manager(*shared);
    int told = 0;
    // Each observer adds 1 for an empty value and 100 for a present one, so a total of 2 means
    // each fired exactly once, with an empty value, and neither fired at subscribe time.
    auto s1 = manager.latestTranscript.observe([&](const auto& v) { told += v ? 100 : 1; });
    auto s2 = manager.transcriptTimestamp.observe([&](const auto& v) { told += v ? 100 : 1; });

    manager.clear();
    EXPECT_FALSE(suite->contains("latestTranscript"));
    EXPECT_FALSE(suite->contains("transcriptTimestamp"));
    EXPECT_EQ(*manager.latestTranscript, std::nullopt);
    EXPECT_EQ(*manager.transcriptTimestamp, std::nullopt);
    EXPECT_EQ(told, 2);
}

TEST_F(SharedStateManagerTest, ClearRemovesKeysTheSnapshotNeverSaw) {
    SharedStateManager manager(*shared);  // made while nothing was stored
    suite->setString("latestTranscript", "saved later");
    shared->setTranscriptTimestamp(Date::fromReferenceDate(1));
    // clear removes the keys from the suite itself, not only those in its snapshot.
    manager.clear();
    EXPECT_FALSE(suite->contains("latestTranscript"));
    EXPECT_FALSE(suite->contains("transcriptTimestamp"));
    // A second clear, with both keys already gone, must not fail.
    manager.clear();  // and again with nothing there
    EXPECT_FALSE(suite->contains("latestTranscript"));
}

// ---- PermissionsManager ----

TEST(PermissionsManagerState, ReflectsThePermissionsWithoutAskingForAny) {
    using platform::RecordPermission;
    using platform::SpeechAuthorization;
    struct Case {
        RecordPermission record;
        SpeechAuthorization speech;
        bool microphoneGranted;
    };
    const std::vector<Case> cases{
        {RecordPermission::undetermined, SpeechAuthorization::notDetermined, false},
        {RecordPermission::denied, SpeechAuthorization::denied, false},
        {RecordPermission::granted, SpeechAuthorization::restricted, true},
        {RecordPermission::granted, SpeechAuthorization::authorized, true},
    };
    for (const auto& c : cases) {
        sim::SimPermissions permissions;
        permissions.record = c.record;
        permissions.speech = c.speech;
        PermissionsManager manager(permissions);
        // The microphone counts as granted only when recording is granted; the speech state is
        // passed through as it is.
        EXPECT_EQ(*manager.microphoneGranted, c.microphoneGranted);
        EXPECT_EQ(*manager.speechStatus, c.speech);
        EXPECT_EQ(permissions.record, c.record);  // nothing was requested
        EXPECT_EQ(permissions.speech, c.speech);
    }
}

TEST(PermissionsManagerState, RefreshPicksUpChanges) {
    sim::SimPermissions permissions;
    PermissionsManager manager(permissions);
    std::vector<bool> granted;
    // The observer is not called on subscribe; the single recorded true comes from refresh.
    auto subscription = manager.microphoneGranted.observe([&](bool g) { granted.push_back(g); });
    permissions.record = platform::RecordPermission::granted;
    permissions.speech = platform::SpeechAuthorization::authorized;
    // Only refresh reads the changed permissions again; the manager does not watch them itself.
    manager.refresh();
    EXPECT_TRUE(*manager.microphoneGranted);
    EXPECT_EQ(*manager.speechStatus, platform::SpeechAuthorization::authorized);
    EXPECT_EQ(granted, std::vector<bool>{true});
}

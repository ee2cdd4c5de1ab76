/*
 * Tests the history tab's model over a TranscriptHistoryStore kept in a simulated defaults domain.
 * The fixture can write and read the store's encoded list under its storage key directly, without
 * the store. The tests cover rows with their card texts, the row signals a view gets when the
 * store changes, removal by id, clearing, and copying a row with a two-second toast in virtual
 * time.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <memory>
#include <string>
#include <vector>

#include "TempDir.hpp"
#include "TranscriptHistoryModel.hpp"
#include "velmora/sim/SimPlatform.hpp"

using namespace velmora;
using velmora::screens::TranscriptHistoryModel;
using velmora::screens::TranscriptListModel;

namespace {

class TranscriptHistoryModelTest : public ::testing::Test {
protected:
    // tmp and world are declared before app, so the app's directory and world exist when it is
    // built; the store shares the app's clock, containers and system log.
    TranscriptHistoryModelTest()
        : app(world, tmp.path()),
          standard(world.domain("com.vostrand.VelmoraiOS")),
          store(standard, *app.clock, app.containers, app.systemLog) {}

    // Writes the encoded list straight into the defaults under the store's key, bypassing the
    // store.
    void storeHistory(const std::vector<TranscriptItem>& list) {
        standard->setData(TranscriptHistoryStore::storageKey, json::toBytes(encodeTranscriptItems(list)));
    }
    // Gives an empty list when the key is absent or its bytes do not decode.
    std::vector<TranscriptItem> stored() const {
        auto bytes = standard->dataForKey(TranscriptHistoryStore::storageKey);
        return bytes ? decodeTranscriptItems(*bytes).value_or(std::vector<TranscriptItem>{})
                     : std::vector<TranscriptItem>{};
    }
    /// The model's rows as (role value) texts.
    static QStringList column(TranscriptListModel& list, int role) {
        QStringList values;
        for (int row = 0; row < list.rowCount(); ++row) values << list.data(list.index(row), role).toString();
        return values;
    }
    // The model is bound to the main dispatch queue, which the virtual scheduler drives.
    std::unique_ptr<TranscriptHistoryModel> makeModel() {
        return std::make_unique<TranscriptHistoryModel>(store, app.dispatch->main());
    }

    test::TempDir tmp;
    sim::SimWorld world;
    sim::SimPlatform app;
    std::shared_ptr<sim::SimDefaults> standard;
    TranscriptHistoryStore store;
};

/// What a view of the list is told: inserts, removals and resets, as "kind first..last".
struct ListWatch {
    // Each connection uses the list as context, so it ends with the list.
    explicit ListWatch(TranscriptListModel& list) {
        QObject::connect(&list, &QAbstractItemModel::rowsInserted, &list,
                         [this](const QModelIndex&, int a, int b) { told << QStringLiteral("insert %1..%2").arg(a).arg(b); });
        QObject::connect(&list, &QAbstractItemModel::rowsRemoved, &list,
                         [this](const QModelIndex&, int a, int b) { told << QStringLiteral("remove %1..%2").arg(a).arg(b); });
        QObject::connect(&list, &QAbstractItemModel::modelReset, &list, [this] { told << QStringLiteral("reset"); });
        QObject::connect(&list, &TranscriptListModel::countChanged, &list, [this, &list] {
            told << QStringLiteral("count %1").arg(list.count());
        });
    }
    QStringList told;
};

}  // namespace

// Stored in this order with falling dates; the rewrite mode picks the badge: none gives empty
// texts, shorten gives "Shorten" with scissors, friendly gives "Friendly" with a smiling face.
TEST_F(TranscriptHistoryModelTest, RowsAreTheStoredTranscriptsNewestFirstWithTheirCardTexts) {
    auto plain = TranscriptItem::make("newest, plain", platform::Date::fromUnix(1797280867.0));
    auto shortened = TranscriptItem::make("shortened", platform::Date::fromUnix(1797200000.0));
    shortened.rewriteMode = RewriteMode::shorten;
    auto friendly = TranscriptItem::make("friendly", platform::Date::fromUnix(1797100000.0));
    friendly.rewriteMode = RewriteMode::friendly;
    storeHistory({plain, shortened, friendly});

    auto model = makeModel();
    auto& list = *model->items();
    // The stored list is only read when appear() is called.
    EXPECT_EQ(list.count(), 0);  // nothing is read before the tab shows
    model->appear();
    EXPECT_EQ(column(list, TranscriptListModel::TextRole), (QStringList{"newest, plain", "shortened", "friendly"}));
    EXPECT_EQ(column(list, TranscriptListModel::ItemIdRole),
              (QStringList{QString::fromStdString(plain.id.string()), QString::fromStdString(shortened.id.string()),
                           QString::fromStdString(friendly.id.string())}));
    EXPECT_EQ(column(list, TranscriptListModel::BadgeTextRole), (QStringList{"", "Shorten", "Friendly"}));
    EXPECT_EQ(column(list, TranscriptListModel::BadgeSymbolRole), (QStringList{"", "scissors", "face.smiling"}));
    EXPECT_EQ(list.data(list.index(0), TranscriptListModel::DateTextRole).toString(),
              QString::fromStdString(cardDateText(plain.createdAt)));
    const auto roles = list.roleNames();
    for (const char* name : {"itemId", "text", "dateText", "badgeText", "badgeSymbol"})
        EXPECT_TRUE(roles.values().contains(QByteArray(name))) << name;
}

// Here the row is there without appear(): it was added through the store, not written to its
// storage.
TEST_F(TranscriptHistoryModelTest, FollowsTheStoreLive) {
    store.add("older");
    auto model = makeModel();
    auto& list = *model->items();
    ASSERT_EQ(list.count(), 1);
    ListWatch watch(list);

    // The dictation service saves into the same store: the new transcript comes in on top, and the
    // row that was there is left alone.
    store.add("just said");
    EXPECT_EQ(column(list, TranscriptListModel::TextRole), (QStringList{"just said", "older"}));
    // The settings screen's "Clear All History" empties it.
    store.clear();
    EXPECT_EQ(list.count(), 0);
    // An add is one insert at row 0 and a clear one removal of every row, each followed by the new
    // count; neither is a reset, so a view keeps its other rows.
    EXPECT_EQ(watch.told, (QStringList{"insert 0..0", "count 2", "remove 0..1", "count 0"}));
}

TEST_F(TranscriptHistoryModelTest, RemoveDeletesExactlyThatRowAndStoredItem) {
    // Each add goes on top, so the rows run a, b, c, d, e and row 2 holds "c".
    for (const char* text : {"e", "d", "c", "b", "a"}) store.add(text);
    auto model = makeModel();
    auto& list = *model->items();
    ListWatch watch(list);
    const auto gone = (*store.items)[2];

    EXPECT_TRUE(model->remove(QString::fromStdString(gone.id.string())));
    EXPECT_EQ(watch.told, (QStringList{"remove 2..2", "count 4"}));
    EXPECT_EQ(column(list, TranscriptListModel::TextRole), (QStringList{"a", "b", "d", "e"}));
    auto left = stored();
    ASSERT_EQ(left.size(), 4u);
    for (const auto& item : left) EXPECT_NE(item.id, gone.id);
    // The id is gone, so a second removal returns false and the stored list keeps its 4 items.
    EXPECT_FALSE(model->remove(QString::fromStdString(gone.id.string())));
    EXPECT_EQ(stored().size(), 4u);
}

TEST_F(TranscriptHistoryModelTest, ClearAllEmptiesListAndStore) {
    store.add("a");
    store.add("b");
    auto model = makeModel();
    model->clearAll();
    EXPECT_EQ(model->items()->count(), 0);
    EXPECT_TRUE(stored().empty());
    // Clearing stores an empty list under the key instead of removing the key.
    EXPECT_TRUE(standard->dataForKey(TranscriptHistoryStore::storageKey).has_value());
}

TEST_F(TranscriptHistoryModelTest, CopyPutsTheTextOnTheClipboardAndShowsTheToastFor2Seconds) {
    const std::string text = "Line one\nline two — with ünïcödé\nthree\nfour\nfive, past the card's fourth line";
    store.add(text);
    store.add("another");
    auto model = makeModel();
    int toastSignals = 0;
    QObject::connect(model.get(), &TranscriptHistoryModel::showCopiedToastChanged, [&] { ++toastSignals; });

    // "another" was added last and sits on top, so row 1 is the long multi-line text, copied whole
    // with its non-ASCII characters.
    EXPECT_TRUE(model->copy(1));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString(text));
    EXPECT_TRUE(model->showCopiedToast());
    world.scheduler.advanceSeconds(1.9);
    EXPECT_TRUE(model->showCopiedToast());
    // The toast lasts exactly 2 s: still shown at 1.9 s, gone at 2.0 s, with one signal for each
    // change.
    world.scheduler.advanceSeconds(0.1);
    EXPECT_FALSE(model->showCopiedToast());
    EXPECT_EQ(toastSignals, 2);

    // With 2 rows, -1 and 2 are out of range: copy returns false, shows no toast and leaves the
    // clipboard as it was.
    EXPECT_FALSE(model->copy(-1));
    EXPECT_FALSE(model->copy(2));
    EXPECT_FALSE(model->showCopiedToast());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString(text));
}

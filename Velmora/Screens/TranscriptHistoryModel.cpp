/*
 * Presents the transcript history store to QML. A list model mirrors the store's items, and a
 * HistoryScreen does the copying and removal and drives the copied toast. The constructor seeds
 * the list from the store's current items and then observes each later change. Each change is
 * applied as row removals, insertions, single-row changes or a reset, so attached views update in
 * place instead of rebuilding.
 */
#include "TranscriptHistoryModel.hpp"

#include <QClipboard>
#include <QGuiApplication>

namespace velmora::screens {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

QVariant TranscriptListModel::data(const QModelIndex& index, int role) const {
    // Invalid indexes and rows outside 0 to count() minus 1 give an empty QVariant.
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
    const auto& item = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case ItemIdRole: return qs(item.id.string());
    // DisplayRole shares TextRole, so plain views show the transcript text.
    case Qt::DisplayRole:
    case TextRole: return qs(item.text);
    case DateTextRole: return qs(cardDateText(item.createdAt));
    case BadgeTextRole: {
        // When styleBadge gives no badge for the item's rewrite mode, both badge roles yield an
        // empty string.
        auto badge = styleBadge(item.rewriteMode);
        return badge ? qs(badge->text) : QString();
    }
    case BadgeSymbolRole: {
        auto badge = styleBadge(item.rewriteMode);
        return badge ? qs(badge->symbol) : QString();
    }
    default: return {};
    }
}

QHash<int, QByteArray> TranscriptListModel::roleNames() const {
    return {{ItemIdRole, "itemId"},
            {TextRole, "text"},
            {DateTextRole, "dateText"},
            {BadgeTextRole, "badgeText"},
            {BadgeSymbolRole, "badgeSymbol"}};
}

void TranscriptListModel::follow(const std::vector<TranscriptItem>& items) {
    const int countBefore = count();
    // Edits are applied in the order listEdits returns them, each at an index into rows_ as it
    // stands after the earlier edits; e.g. a remove with first 2 and count 3 reports and erases
    // rows 2 to 4.
    for (const auto& edit : listEdits(rows_, items)) {
        const int first = static_cast<int>(edit.first);
        const int last = static_cast<int>(edit.first + edit.count) - 1;
        const auto at = rows_.begin() + static_cast<std::ptrdiff_t>(edit.first);
        switch (edit.kind) {
        case ListEdit::Kind::remove:
            beginRemoveRows({}, first, last);
            rows_.erase(at, at + static_cast<std::ptrdiff_t>(edit.count));
            endRemoveRows();
            break;
        case ListEdit::Kind::insert: {
            beginInsertRows({}, first, last);
            // Inserted rows come from the same positions in the new items, so an insert with first
            // 0 and count 2 copies items[0] and items[1].
            const auto from = items.begin() + static_cast<std::ptrdiff_t>(edit.first);
            rows_.insert(at, from, from + static_cast<std::ptrdiff_t>(edit.count));
            endInsertRows();
            break;
        }
        case ListEdit::Kind::change:
            *at = items[edit.first];
            emit dataChanged(index(first), index(first));
            break;
        case ListEdit::Kind::reset:
            beginResetModel();
            rows_ = items;
            endResetModel();
            break;
        }
    }
    // countChanged fires at most once per call and only when the net count moved, so removing one
    // row and inserting one emits nothing.
    if (count() != countBefore) emit countChanged();
}

TranscriptHistoryModel::TranscriptHistoryModel(TranscriptHistoryStore& store, platform::Queue& main, QObject* parent)
    : TranscriptHistoryModel(
          store, main, [](const std::string& text) { QGuiApplication::clipboard()->setText(qs(text)); }, parent) {}

TranscriptHistoryModel::TranscriptHistoryModel(TranscriptHistoryStore& store, platform::Queue& main,
                                               HistoryScreen::Pasteboard pasteboard, QObject* parent)
    : TranscriptHistoryModelBase(parent), screen_(store, main, std::move(pasteboard)), list_(this) {
    // Seeding before subscribing makes the list match the store at once, not only after its next
    // change.
    list_.follow(*store.items);
    itemsSubscription_ = store.items.observe([this](const std::vector<TranscriptItem>& items) { list_.follow(items); });
    toastSubscription_ = screen_.showCopiedToast.observe([this](bool) { emit showCopiedToastChanged(); });
}

// Negative indexes are refused before the size_t cast, which would otherwise turn -1 into a huge
// index.
bool TranscriptHistoryModel::copy(int index) { return index >= 0 && screen_.copy(static_cast<std::size_t>(index)); }

bool TranscriptHistoryModel::remove(const QString& itemId) { return screen_.remove(itemId.toStdString()); }

}  // namespace velmora::screens

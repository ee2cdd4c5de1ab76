#pragma once

#include <QAbstractListModel>
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <vector>

#include "Shared/HistoryScreen.hpp"

namespace velmora::screens {

/// The transcripts of the history, newest first, as the History tab's list shows them. Follows the
/// store: a transcript added, deleted or cleared anywhere in the process moves only the rows it
/// touches.
class TranscriptListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the history model makes it")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role {
        ItemIdRole = Qt::UserRole + 1,
        TextRole,
        DateTextRole,
        BadgeTextRole,
        BadgeSymbolRole,
    };

    explicit TranscriptListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    int count() const { return static_cast<int>(rows_.size()); }
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : count(); }
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    /// Shows `items` in place of what the list showed.
    void follow(const std::vector<TranscriptItem>& items);

signals:
    void countChanged();

private:
    std::vector<TranscriptItem> rows_;
};

/// The History tab's model (`models.history`): the list (`items`), the "copied" toast, and the
/// actions on the process's one transcript history.
class TranscriptHistoryModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the app makes it")
    Q_PROPERTY(QAbstractItemModel* items READ items CONSTANT)
    Q_PROPERTY(bool showCopiedToast READ showCopiedToast NOTIFY showCopiedToastChanged)
public:
    /// Copies go to the desktop's clipboard.
    TranscriptHistoryModel(TranscriptHistoryStore& store, platform::Queue& main, QObject* parent = nullptr);
    /// Copies go to `pasteboard` (tests).
    TranscriptHistoryModel(TranscriptHistoryStore& store, platform::Queue& main, HistoryScreen::Pasteboard pasteboard,
                           QObject* parent = nullptr);

    TranscriptListModel* items() { return &list_; }
    bool showCopiedToast() const { return screen_.showCopiedToast.get(); }

    /// The tab came into view.
    Q_INVOKABLE void appear() { screen_.appear(); }
    /// Copies the transcript in row `index` to the clipboard and shows the toast.
    Q_INVOKABLE bool copy(int index);
    /// Deletes the transcript with this id (the `itemId` role), and only it.
    Q_INVOKABLE bool remove(const QString& itemId);
    Q_INVOKABLE void clearAll() { screen_.clearAll(); }

signals:
    void showCopiedToastChanged();

private:
    HistoryScreen screen_;
    TranscriptListModel list_;
    Subscription itemsSubscription_;
    Subscription toastSubscription_;
};

}  // namespace velmora::screens

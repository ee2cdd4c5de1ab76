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

/// What the History tab reads and does, as QML sees it (`TranscriptHistoryModel`). This one is empty: no
/// list, no toast, every action does nothing; the QML tests and the gallery make their stand-ins from
/// it.
class TranscriptHistoryModelBase : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(TranscriptHistoryModel)
    /// The transcripts, newest first, with the roles of TranscriptListModel.
    Q_PROPERTY(QAbstractItemModel* items READ items CONSTANT)
    Q_PROPERTY(bool showCopiedToast READ showCopiedToast NOTIFY showCopiedToastChanged)
public:
    explicit TranscriptHistoryModelBase(QObject* parent = nullptr) : QObject(parent) {}

    virtual QAbstractItemModel* items() { return nullptr; }
    virtual bool showCopiedToast() const { return false; }

    /// The tab came into view.
    Q_INVOKABLE virtual void appear() {}
    /// Copies the transcript in row `index` to the clipboard and shows the toast.
    Q_INVOKABLE virtual bool copy(int) { return false; }
    /// Deletes the transcript with this id (the `itemId` role), and only it.
    Q_INVOKABLE virtual bool remove(const QString&) { return false; }
    Q_INVOKABLE virtual void clearAll() {}

signals:
    void showCopiedToastChanged();
};

/// The History tab's model (`models.history`): the list (`items`), the "copied" toast, and the
/// actions on the process's one transcript history.
class TranscriptHistoryModel : public TranscriptHistoryModelBase {
    Q_OBJECT
public:
    /// Copies go to the desktop's clipboard.
    TranscriptHistoryModel(TranscriptHistoryStore& store, platform::Queue& main, QObject* parent = nullptr);
    /// Copies go to `pasteboard` (tests).
    TranscriptHistoryModel(TranscriptHistoryStore& store, platform::Queue& main, HistoryScreen::Pasteboard pasteboard,
                           QObject* parent = nullptr);

    TranscriptListModel* items() override { return &list_; }
    bool showCopiedToast() const override { return screen_.showCopiedToast.get(); }

    void appear() override { screen_.appear(); }
    bool copy(int index) override;
    bool remove(const QString& itemId) override;
    void clearAll() override { screen_.clearAll(); }

private:
    HistoryScreen screen_;
    TranscriptListModel list_;
    Subscription itemsSubscription_;
    Subscription toastSubscription_;
};

}  // namespace velmora::screens

#include "ItemActionsAccessible.hpp"

#include <QtQuick/private/qaccessiblequickitem_p.h>
#include <QtQuick/private/qquickitem_p.h>

namespace velmora::screens {
namespace {

constexpr const char* actionsProperty = "accessibleActions";
constexpr const char* triggeredSignal = "accessibleActionTriggered(QString)";

// Qt Quick's own accessible item (not public API: built against the Qt the distribution ships), with
// the item's declared actions after its own.
class ItemActionsAccessible : public QAccessibleQuickItem {
public:
    using QAccessibleQuickItem::QAccessibleQuickItem;

    QStringList actionNames() const override {
        auto names = QAccessibleQuickItem::actionNames();
        for (const auto& name : ownActions()) {
            if (!names.contains(name)) names << name;
        }
        return names;
    }

    void doAction(const QString& actionName) override {
        if (!object() || !ownActions().contains(actionName)) {
            QAccessibleQuickItem::doAction(actionName);
            return;
        }
        QMetaObject::invokeMethod(object(), "accessibleActionTriggered", Q_ARG(QString, actionName));
    }

private:
    QStringList ownActions() const {
        return object() ? object()->property(actionsProperty).toStringList() : QStringList();
    }
};

bool declaresActions(const QObject* object) {
    const auto* meta = object->metaObject();
    return meta->indexOfProperty(actionsProperty) >= 0 && meta->indexOfSignal(triggeredSignal) >= 0;
}

QAccessibleInterface* itemActionsFactory(const QString&, QObject* object) {
    auto* item = qobject_cast<QQuickItem*>(object);
    // Of the items Qt Quick itself presents, the ones that declare actions.
    if (!item || !QQuickItemPrivate::get(item)->isAccessible || !declaresActions(item)) return nullptr;
    return new ItemActionsAccessible(item);
}

}  // namespace

void installItemActionsAccessibility() {
    QAccessible::installFactory(itemActionsFactory);
}

}  // namespace velmora::screens

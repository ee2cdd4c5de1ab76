/*
 * Gives Qt Quick items that carry an accessibleExpanded property an accessibility interface of
 * their own, so screen readers see an expandable button with press and toggle actions.
 * installExpanderAccessibility registers a factory that answers only for such items. Each
 * interface makes sure its item has one ExpanderWatcher child, which turns the property's change
 * signal into an expanded state-change event.
 */
#include "ExpanderAccessible.hpp"

#include <QAccessible>
#include <QQuickWindow>

namespace velmora::screens {
namespace {

constexpr const char* expandedProperty = "accessibleExpanded";

// The property marks an expander, and the cast rules out non-item objects that carry the same
// property, since the factory casts to QQuickItem.
bool isExpander(const QObject* object) {
    return object && object->metaObject()->indexOfProperty(expandedProperty) >= 0 &&
           qobject_cast<const QQuickItem*>(object);
}

QAccessibleInterface* expanderFactory(const QString&, QObject* object) {
    // Returning null leaves the object to Qt's other factories or its default interface.
    if (!isExpander(object)) return nullptr;
    return new ExpanderAccessible(static_cast<QQuickItem*>(object));
}

}  // namespace

ExpanderAccessible::ExpanderAccessible(QQuickItem* item) : QAccessibleObject(item) {
    // One watcher per button, a child of it: it goes with the button.
    if (!item->findChild<ExpanderWatcher*>(QString(), Qt::FindDirectChildrenOnly)) new ExpanderWatcher(item);
}

// The nearest ancestor that Qt Quick presents (it lists this button among that one's children), else
// the window.
QAccessibleInterface* ExpanderAccessible::parent() const {
    auto* quickItem = item();
    if (!quickItem) return nullptr;
    // Ancestors that have no interface are skipped, so the chain still reaches a presented
    // ancestor.
    for (auto* ancestor = quickItem->parentItem(); ancestor; ancestor = ancestor->parentItem()) {
        if (auto* iface = QAccessible::queryAccessibleInterface(ancestor)) return iface;
    }
    return quickItem->window() ? QAccessible::queryAccessibleInterface(quickItem->window()) : nullptr;
}

QWindow* ExpanderAccessible::window() const {
    auto* quickItem = item();
    return quickItem ? quickItem->window() : nullptr;
}

QString ExpanderAccessible::text(QAccessible::Text t) const {
    if (t != QAccessible::Name || !object()) return {};
    // Only the name is given, taken from the item's text property. Every other text kind is empty.
    return object()->property("text").toString();
}

QRect ExpanderAccessible::rect() const {
    auto* quickItem = item();
    if (!quickItem || !quickItem->window()) return {};
    const QRectF scene = quickItem->mapRectToScene(QRectF(0, 0, quickItem->width(), quickItem->height()));
    // Scene coordinates are window-relative, and adding the window's global origin gives screen
    // coordinates. For example, scene (10,20) in a window at (100,200) becomes (110,220).
    return scene.toAlignedRect().translated(quickItem->window()->mapToGlobal(QPoint(0, 0)));
}

QAccessible::State ExpanderAccessible::state() const {
    QAccessible::State state;
    auto* quickItem = item();
    if (!quickItem) {
        state.invalid = true;
        return state;
    }
    state.focusable = true;
    state.focused = quickItem->hasActiveFocus();
    state.expandable = true;
    state.expanded = quickItem->property(expandedProperty).toBool();
    state.invisible = !quickItem->isVisible() || !quickItem->window() || !quickItem->window()->isVisible();
    state.disabled = !quickItem->isEnabled();
    return state;
}

void* ExpanderAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
    return nullptr;
}

QStringList ExpanderAccessible::actionNames() const {
    return {pressAction(), toggleAction()};
}

void ExpanderAccessible::doAction(const QString& actionName) {
    if (!object() || (actionName != pressAction() && actionName != toggleAction())) return;
    // Both actions invoke clicked on the item by name. Any other action name is ignored.
    QMetaObject::invokeMethod(object(), "clicked");
}

ExpanderWatcher::ExpanderWatcher(QQuickItem* item) : QObject(item) {
    const auto* meta = item->metaObject();
    const auto property = meta->property(meta->indexOfProperty(expandedProperty));
    // The slot is looked up as a QMetaMethod because connect with a notify QMetaMethod needs one
    // on the receiving side too.
    const auto slot = metaObject()->method(metaObject()->indexOfSlot("expandedChanged()"));
    if (property.hasNotifySignal()) connect(item, property.notifySignal(), this, slot);
}

void ExpanderWatcher::expandedChanged() {
    QAccessible::State changed;
    // Only the expanded bit is set, saying which state changed and not its new value; readers get
    // that value from state(). The event's object is the watched item, the watcher's parent.
    changed.expanded = true;
    QAccessibleStateChangeEvent event(parent(), changed);
    QAccessible::updateAccessibility(&event);
}

void installExpanderAccessibility() {
    QAccessible::installFactory(expanderFactory);
}

}  // namespace velmora::screens

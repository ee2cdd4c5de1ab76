#pragma once

#include <QAccessibleActionInterface>
#include <QAccessibleObject>
#include <QObject>
#include <QPointer>
#include <QQuickItem>

namespace velmora::screens {

/// What a screen reader hears of a button that opens and closes a section below it (an FAQ
/// question): a push button that is expandable and says whether it is expanded, with a press
/// action. Qt Quick 6.4 has no such state for QML; a button declares itself one with a
/// `bool accessibleExpanded` property, and `installExpanderAccessibility` puts this interface in
/// place of Qt Quick's for it. The button is a leaf: it names itself by its `text`, and its
/// `clicked()` signal is what the press does.
class ExpanderAccessible : public QAccessibleObject, public QAccessibleActionInterface {
public:
    explicit ExpanderAccessible(QQuickItem* item);

    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QWindow* window() const override;
    QString text(QAccessible::Text t) const override;
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QQuickItem* item() const { return qobject_cast<QQuickItem*>(object()); }
};

/// Tells assistive technology when an expander opens or closes.
class ExpanderWatcher : public QObject {
    Q_OBJECT
public:
    explicit ExpanderWatcher(QQuickItem* item);
public slots:
    void expandedChanged();
};

/// Puts `ExpanderAccessible` in place for every item with an `accessibleExpanded` property. Called
/// once Qt Quick has put its own factory in place (once the engine has loaded a window), so that
/// this one is asked first.
void installExpanderAccessibility();

}  // namespace velmora::screens

#pragma once

#include <QObject>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace velmora::screens {

/// The order of sibling items, for QML: Qt Quick walks the Tab chain and builds the accessibility
/// tree in the order of an item's children, and a view that makes its delegates as it needs them
/// appends each one last. In QML the singleton `ItemOrder` of "Velmora.Core".
class ItemOrder : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    /// Moves `item` just before `sibling` among their parent's children; nothing when either is null,
    /// they are the same, or they are not siblings.
    Q_INVOKABLE void placeBefore(QQuickItem* item, QQuickItem* sibling) const;
    /// Moves `item` just after `sibling`, on the same terms.
    Q_INVOKABLE void placeAfter(QQuickItem* item, QQuickItem* sibling) const;
};

}  // namespace velmora::screens

#pragma once

#include <QObject>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace velmora::screens {

/// Names for items that QML cannot reach with `Accessible.name`: those a control makes itself, such
/// as the frame of a Popup (a dialog to a screen reader, unnamed otherwise). In QML the singleton
/// `AccessibleNames` of "Velmora.Core".
class AccessibleNames : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    /// Gives `item` the accessible name `name`, as `Accessible.name` would; `scope` is the QML object
    /// asking, whose imports know the `Accessible` type. False when either is missing.
    Q_INVOKABLE bool setName(QQuickItem* item, const QString& name, QObject* scope) const;
};

}  // namespace velmora::screens

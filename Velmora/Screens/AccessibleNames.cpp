/*
 * Sets a QML item's attached Accessible.name from C++, resolving the attached type through the
 * asking object's QML context.
 */
#include "AccessibleNames.hpp"

#include <QQmlContext>
#include <QQmlProperty>

namespace velmora::screens {

bool AccessibleNames::setName(QQuickItem* item, const QString& name, QObject* scope) const {
    if (!item || !scope || !qmlContext(scope)) return false;
    QQmlProperty property(item, QStringLiteral("Accessible.name"), qmlContext(scope));
    return property.isValid() && property.write(name);
}

}  // namespace velmora::screens

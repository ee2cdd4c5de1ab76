// Runs the screens' QML test cases with the app's theme and components registered.
#include <QQmlEngine>
#include <memory>
#include <QQuickStyle>
#include <QtQuickTest>

#include "Screens.hpp"
#include "Theme.hpp"

class Setup : public QObject {
    Q_OBJECT
public slots:
    void applicationAvailable() { QQuickStyle::setStyle(QStringLiteral("Basic")); }
    void qmlEngineAvailable(QQmlEngine* engine) {
        theme_ = std::make_unique<velmora::screens::Theme>();
        velmora::screens::registerScreens(*engine, *theme_);
    }

private:
    std::unique_ptr<velmora::screens::Theme> theme_;
};

QUICK_TEST_MAIN_WITH_SETUP(velmora_screens, Setup)

#include "QmlTests.moc"

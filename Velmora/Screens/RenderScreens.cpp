// velmora-render-screens OUTDIR [--dark] [NAME…]
//
// Renders every screen of the app in its main states to OUTDIR/<state>.png without a desktop
// (offscreen, software rendering, so the pictures are the same on every machine). Each file of the
// gallery is one screen in one state, shown with made-up models. NAME… limits it to those states.
#include <QDir>
#include <QDirIterator>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <cstdio>

#include "Screens.hpp"
#include "Theme.hpp"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QStringList arguments = app.arguments().mid(1);
    const bool dark = arguments.removeAll(QStringLiteral("--dark")) > 0;
    if (arguments.isEmpty() || arguments.first().startsWith(QLatin1Char('-'))) {
        std::fprintf(stderr, "usage: velmora-render-screens OUTDIR [--dark] [NAME…]\n");
        return 2;
    }
    const QString outDir = arguments.takeFirst();
    if (!QDir().mkpath(outDir)) {
        std::fprintf(stderr, "velmora-render-screens: can't create %s\n", qPrintable(outDir));
        return 1;
    }

    velmora::screens::Theme theme;
    theme.setDark(dark);
    QQmlEngine engine;
    velmora::screens::registerScreens(engine, theme);

    QStringList files;
    for (QDirIterator it(QStringLiteral(":/velmora/gallery"), {QStringLiteral("*.qml")}); it.hasNext();)
        files << it.next();
    files.sort();
    int failures = 0, written = 0;
    for (const QString& file : files) {
        const QString name = QFileInfo(file).completeBaseName();
        if (!arguments.isEmpty() && !arguments.contains(name)) continue;
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc") + file));
        std::unique_ptr<QObject> object(component.create());
        auto* item = qobject_cast<QQuickItem*>(object.get());
        if (!item) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(name), qPrintable(component.errorString()));
            ++failures;
            continue;
        }
        QQuickWindow window;
        window.setColor(theme.screenBackground());
        item->setParentItem(window.contentItem());
        const int width = item->width() > 0 ? int(item->width()) : 440;
        const int height = item->height() > 0 ? int(item->height()) : 860;
        window.resize(width, height);
        window.show();
        // Let bindings, images and layouts settle before the picture is taken.
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents();
        }
        const QImage image = window.grabWindow();
        const QString path = QDir(outDir).filePath(name + (dark ? QStringLiteral("-dark") : QString()) + ".png");
        if (image.isNull() || !image.save(path)) {
            std::fprintf(stderr, "%s: can't write %s\n", qPrintable(name), qPrintable(path));
            ++failures;
            continue;
        }
        std::printf("%s\n", qPrintable(path));
        ++written;
    }
    if (written == 0 && failures == 0) {
        std::fprintf(stderr, "velmora-render-screens: no screen matched\n");
        return 1;
    }
    return failures == 0 ? 0 : 1;
}

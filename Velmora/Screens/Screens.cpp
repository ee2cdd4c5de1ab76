/*
 * Prepares a QML engine for the screens by adding the import path, the "symbol" image provider and
 * the theme. It also builds the application icon from the bundle's resources.
 */
#include "Screens.hpp"

#include <QDir>
#include <QFile>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QUrlQuery>

#include "Symbols.hpp"
#include "Theme.hpp"
#include "velmora/platform/Bundle.hpp"

// The QML module's type registration, generated into this library: referring to it keeps it linked.
void qml_register_types_Velmora_Core();

namespace velmora::screens {

namespace {

/// "image://symbol/<name>?color=<colour>": the symbol at the requested size in that colour.
class SymbolImageProvider : public QQuickImageProvider {
public:
    SymbolImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override {
        // The id splits at the first '?', so "gear?color=%23ff0000" gives the name "gear" and the
        // decoded colour "#ff0000". A missing or invalid colour leaves black.
        const qsizetype query = id.indexOf(QLatin1Char('?'));
        const QString name = query < 0 ? id : id.left(query);
        QColor color(Qt::black);
        if (query >= 0) {
            const QUrlQuery items(id.mid(query + 1));
            const QColor asked(items.queryItemValue(QStringLiteral("color"), QUrl::FullyDecoded));
            if (asked.isValid()) color = asked;
        }
        // Uses the larger requested side, so a 24×16 request draws 24 pixels; with no size
        // requested it draws 32.
        const int pixels = std::max(requestedSize.width(), requestedSize.height()) > 0
                               ? std::max(requestedSize.width(), requestedSize.height())
                               : 32;
        QImage image = ui::drawSymbol(name, pixels, color);
        // A name that draws nothing still yields a transparent square of the expected size.
        if (image.isNull()) {
            image = QImage(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
        }
        // Reports the size actually drawn, as Qt Quick expects.
        if (size) *size = image.size();
        return image;
    }
};

}  // namespace

QIcon appIcon(const platform::Bundle& bundle) {
    QIcon icon;
    const auto logo = bundle.urlForResource("VLLogo", "png");
    // With no logo the icon stays empty.
    if (!logo) return icon;
    // Each size directory under icons/hicolor beside the logo that holds apps/velmora.png adds one
    // file; if none do, the logo itself is used.
    const QDir sizes(QString::fromStdString((logo->parent_path() / "icons" / "hicolor").string()));
    for (const QString& size : sizes.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString file = sizes.filePath(size + QStringLiteral("/apps/velmora.png"));
        if (QFile::exists(file)) icon.addFile(file);
    }
    if (icon.isNull()) icon.addFile(QString::fromStdString(logo->string()));
    return icon;
}

void registerScreens(QQmlEngine& engine, Theme& theme) {
    engine.addImportPath(QString::fromLatin1(screensImportPath));
    engine.addImageProvider(QStringLiteral("symbol"), new SymbolImageProvider);
    Theme::provide(engine, theme);
    // The volatile store keeps the address from being optimised away.
    [[maybe_unused]] volatile auto registration = &qml_register_types_Velmora_Core;
}

}  // namespace velmora::screens

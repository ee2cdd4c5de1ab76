// The dictation overlay's card on Qt Quick.
#include "velmora/helper/linux/QtOverlayPanel.hpp"
#include "velmora/helper/linux/QuickPanelWindow.hpp"

#include <QColor>
#include <QImage>
#include <QObject>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QQuickItem>
#include <QQuickView>

#include "OverlayCardState.hpp"
#include "Symbols.hpp"

// The QML module "Velmora.Helper"'s type registration, generated into this library: referring to it
// keeps it linked.
void qml_register_types_Velmora_Helper();

namespace velmora::helper::linux_backend {

namespace {

// The integer QColor constructor expects each channel in 0–255 and gives full opacity, so the
// style's channels must already be on that scale.
QColor qColor(const platform::Color& c) { return QColor(c.red, c.green, c.blue); }

/// "logo" (the logo, scaled and rounded) and "symbol" (the waveform symbol in white).
class CardImages : public QQuickImageProvider {
public:
    explicit CardImages(QImage logo) : QQuickImageProvider(QQuickImageProvider::Image), logo_(std::move(logo)) {}
    // Only the id "logo" yields the rounded logo, and any other id yields the white symbol. Both
    // are drawn at twice their logical size: the logo at 80 px with a corner radius of 20, the
    // symbol at 64 px.
    QImage requestImage(const QString& id, QSize* size, const QSize& requested) override {
        const int scale = 2;  // crisp on dense screens; QML scales it to its item
        QImage image = id == QLatin1String("logo") ? velmora::ui::roundedImage(logo_, 40 * scale, 10 * scale)
                                                   : velmora::ui::drawSymbol(QStringLiteral("waveform.circle.fill"), 32 * scale, Qt::white);
        // Qt is told the drawn size, which is the size before any scaling to the requested size.
        if (size) *size = image.size();
        // When QML asks for no particular size, the 2x image is returned as drawn. A null image,
        // such as a logo that failed to load, is never scaled.
        if (requested.isValid() && !image.isNull())
            image = image.scaled(requested, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        return image;
    }

private:
    QImage logo_;
};

}  // namespace

namespace {

class QtOverlayPanel : public QuickPanelWindow<platform::OverlayPanel> {
public:
    // The image provider, the import path and the initial properties are all set before load(),
    // because the QML is compiled and its root created with these values during that call. The
    // engine takes ownership of the provider.
    QtOverlayPanel(const platform::Rect& rect, const platform::OverlayCardStyle& style) {
        QImage logo;
        // If there is no logo path, or the PNG fails to load, logo stays null, and logoSource
        // below becomes an empty string so QML never asks the provider for it.
        if (style.logo) logo.load(QString::fromStdString(style.logo->string()), "PNG");
        view_.engine()->addImageProvider(QStringLiteral("overlay"), new CardImages(logo));
        view_.engine()->addImportPath(QStringLiteral("qrc:/velmora/helper/imports"));
        // The volatile store keeps the compiler from dropping the otherwise unused address.
        [[maybe_unused]] volatile auto registration = &qml_register_types_Velmora_Helper;
        // "card" hands QML a pointer to state_, which stays valid because state_ is destroyed
        // after view_.
        view_.setInitialProperties({
            {"card", QVariant::fromValue(&state_)},
            {"primaryGray", qColor(style.primaryGray)},
            {"tertiaryPurple", qColor(style.tertiaryPurple)},
            {"accentOrange", qColor(style.accentOrange)},
            {"onSurface", qColor(style.onSurface)},
            {"logoSource", logo.isNull() ? QString() : QStringLiteral("image://overlay/logo")},
            {"symbolSource", QStringLiteral("image://overlay/symbol")},
        });
        load(QStringLiteral("qrc:/velmora/helper/OverlayCard.qml"), QStringLiteral("Velmora Overlay"), rect);
        // This keeps the state's shown flag in step with the window's real visibility, whoever
        // shows or hides it.
        QObject::connect(&view_, &QWindow::visibleChanged, &state_, [this](bool visible) { state_.setShown(visible); });
    }
    void setText(const std::string& transcript, const std::optional<std::string>& error) override {
        std::optional<QString> e;
        if (error) e = QString::fromStdString(*error);
        state_.setText(QString::fromStdString(transcript), e);
    }
    // A duration of 0 applies the alpha at once.
    void setAlphaValue(double alpha) override { state_.setAlpha(alpha, 0); }
    double alphaValue() const override { return state_.alpha(); }
    // Seconds become whole milliseconds by truncation: 0.25 s gives 250 ms, and 0.0004 s gives 0,
    // which is an immediate change.
    void animateAlphaValue(double alpha, double seconds) override { state_.setAlpha(alpha, int(seconds * 1000)); }
    // The action is stored on the shared state, where the QML side reaches it through "card".
    void setCloseAction(std::function<void()> action) override { state_.closeAction = std::move(action); }

protected:
    QQuickView& view() override { return view_; }
    const QQuickView& view() const override { return view_; }

private:
    OverlayCardState state_;
    QQuickView view_;  // after the state it binds to, so it goes first
};

}  // namespace

std::shared_ptr<platform::OverlayPanel> makeQtOverlayPanel(const platform::Rect& contentRect,
                                                           const platform::OverlayCardStyle& style) {
    return std::make_shared<QtOverlayPanel>(contentRect, style);
}

}  // namespace velmora::helper::linux_backend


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

#include "Symbols.hpp"

namespace velmora::helper::linux_backend {

namespace {

QColor qColor(const platform::Color& c) { return QColor(c.red, c.green, c.blue); }

/// "logo" (the logo, scaled and rounded) and "symbol" (the waveform symbol in white).
class CardImages : public QQuickImageProvider {
public:
    explicit CardImages(QImage logo) : QQuickImageProvider(QQuickImageProvider::Image), logo_(std::move(logo)) {}
    QImage requestImage(const QString& id, QSize* size, const QSize& requested) override {
        const int scale = 2;  // crisp on dense screens; QML scales it to its item
        QImage image = id == QLatin1String("logo") ? velmora::ui::roundedImage(logo_, 40 * scale, 10 * scale)
                                                   : velmora::ui::drawSymbol(QStringLiteral("waveform.circle.fill"), 32 * scale, Qt::white);
        if (size) *size = image.size();
        if (requested.isValid() && !image.isNull())
            image = image.scaled(requested, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        return image;
    }

private:
    QImage logo_;
};

}  // namespace

/// What the card's view binds to.
class OverlayCardState : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString transcript READ transcript NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
    Q_PROPERTY(double alpha READ alpha NOTIFY alphaChanged)
    Q_PROPERTY(int fadeMilliseconds READ fadeMilliseconds NOTIFY alphaChanged)
    Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)

public:
    QString transcript() const { return transcript_; }
    QString error() const { return error_; }
    bool hasError() const { return hasError_; }
    double alpha() const { return alpha_; }
    int fadeMilliseconds() const { return fadeMilliseconds_; }
    /// The card's window is on screen; animations run only then.
    bool shown() const { return shown_; }
    void setShown(bool shown) {
        if (shown == shown_) return;
        shown_ = shown;
        emit shownChanged();
    }

    void setText(const QString& transcript, const std::optional<QString>& error) {
        transcript_ = transcript;
        hasError_ = error.has_value();
        error_ = error.value_or(QString());
        emit changed();
    }
    void setAlpha(double alpha, int fadeMilliseconds) {
        alpha_ = alpha;
        fadeMilliseconds_ = fadeMilliseconds;
        emit alphaChanged();
    }
    Q_INVOKABLE void close() {
        if (closeAction) closeAction();
    }

    std::function<void()> closeAction;

signals:
    void changed();
    void alphaChanged();
    void shownChanged();

private:
    QString transcript_, error_;
    bool hasError_ = false;
    double alpha_ = 1;
    int fadeMilliseconds_ = 0;
    bool shown_ = false;
};

namespace {

class QtOverlayPanel : public QuickPanelWindow<platform::OverlayPanel> {
public:
    QtOverlayPanel(const platform::Rect& rect, const platform::OverlayCardStyle& style) {
        QImage logo;
        if (style.logo) logo.load(QString::fromStdString(style.logo->string()), "PNG");
        view_.engine()->addImageProvider(QStringLiteral("overlay"), new CardImages(logo));
        view_.setInitialProperties({
            {"card", QVariant::fromValue<QObject*>(&state_)},
            {"primaryGray", qColor(style.primaryGray)},
            {"tertiaryPurple", qColor(style.tertiaryPurple)},
            {"accentOrange", qColor(style.accentOrange)},
            {"onSurface", qColor(style.onSurface)},
            {"logoSource", logo.isNull() ? QString() : QStringLiteral("image://overlay/logo")},
            {"symbolSource", QStringLiteral("image://overlay/symbol")},
        });
        load(QStringLiteral("qrc:/velmora/helper/OverlayCard.qml"), QStringLiteral("Velmora Overlay"), rect);
        QObject::connect(&view_, &QWindow::visibleChanged, &state_, [this](bool visible) { state_.setShown(visible); });
    }
    void setText(const std::string& transcript, const std::optional<std::string>& error) override {
        std::optional<QString> e;
        if (error) e = QString::fromStdString(*error);
        state_.setText(QString::fromStdString(transcript), e);
    }
    void setAlphaValue(double alpha) override { state_.setAlpha(alpha, 0); }
    double alphaValue() const override { return state_.alpha(); }
    void animateAlphaValue(double alpha, double seconds) override { state_.setAlpha(alpha, int(seconds * 1000)); }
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

#include "QtOverlayPanel.moc"

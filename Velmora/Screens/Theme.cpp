#include "Theme.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlEngine>

namespace velmora::screens {

QColor colorFromHex(const QString& text) {
    // Trim every non-alphanumeric character from both ends (in code points: letters and digits of any
    // script count).
    const auto codePoints = text.toUcs4();
    qsizetype begin = 0, end = codePoints.size();
    auto alphanumeric = [](char32_t c) { return QChar::isLetterOrNumber(c); };
    while (begin < end && !alphanumeric(codePoints[begin])) ++begin;
    while (end > begin && !alphanumeric(codePoints[end - 1])) --end;
    const qsizetype length = end - begin;

    // Hex scan from the start: optional 0x/0X, then digits until the first non-digit; 64 bits.
    quint64 value = 0;
    qsizetype i = begin;
    auto hexDigit = [](char32_t c) -> int {
        if (c >= '0' && c <= '9') return int(c - '0');
        if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
        if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
        return -1;
    };
    if (end - i >= 3 && codePoints[i] == '0' && (codePoints[i + 1] == 'x' || codePoints[i + 1] == 'X') &&
        hexDigit(codePoints[i + 2]) >= 0)
        i += 2;
    for (; i < end && hexDigit(codePoints[i]) >= 0; ++i) value = (value << 4) | quint64(hexDigit(codePoints[i]));

    int a = 255, r = 0, g = 0, b = 0;
    if (length == 8) {
        a = int((value >> 24) & 0xFF);
        r = int((value >> 16) & 0xFF);
        g = int((value >> 8) & 0xFF);
        b = int(value & 0xFF);
    } else if (length == 6) {
        r = int((value >> 16) & 0xFF);
        g = int((value >> 8) & 0xFF);
        b = int(value & 0xFF);
    }
    return QColor::fromRgbF(float(r / 255.0), float(g / 255.0), float(b / 255.0), float(a / 255.0));
}

namespace {

// Text sizes are in pixels: the screens were drawn at one point per pixel.
QFont makeFont(const QString& family, int pixelSize, QFont::Weight weight) {
    QFont font = family.isEmpty() ? QGuiApplication::font() : QFont(family);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

constexpr const char* portalService = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* portalSettings = "org.freedesktop.portal.Settings";

// The engine's dynamic property that carries the theme given to `Theme::provide`.
constexpr const char* providedTheme = "velmoraTheme";

}  // namespace

void Theme::provide(QQmlEngine& engine, Theme& theme) {
    engine.setProperty(providedTheme, QVariant::fromValue<QObject*>(&theme));
}

Theme* ThemeSingleton::create(QQmlEngine* engine, QJSEngine*) {
    if (auto* theme = qobject_cast<Theme*>(engine->property(providedTheme).value<QObject*>())) {
        // The caller's: the engine must not delete it.
        QJSEngine::setObjectOwnership(theme, QJSEngine::CppOwnership);
        return theme;
    }
    return new Theme;  // the engine's, deleted with it
}

Theme::Theme(QObject* parent)
    : QObject(parent),
      accentOrange_(colorFromHex(QStringLiteral("#FDA54A"))),
      onSurface_(colorFromHex(QStringLiteral("#1B1B22"))),
      secondaryGray_(colorFromHex(QStringLiteral("#8E8E93"))),
      successGreen_(colorFromHex(QStringLiteral("#34C759"))),
      errorRed_(colorFromHex(QStringLiteral("#BA1A1A"))),
      surfaceLavender_(colorFromHex(QStringLiteral("#F5F2FC"))) {
    // A serif face for the display font; the rounded faces fall back to the system sans.
    displayFont_ = makeFont(serifFamily(), 32, QFont::Bold);
    titleFont_ = makeFont({}, 24, QFont::DemiBold);
    sectionTitleFont_ = makeFont({}, 18, QFont::DemiBold);
    headlineFont_ = makeFont({}, 17, QFont::DemiBold);
    bodyFont_ = makeFont({}, 17, QFont::Normal);
    calloutFont_ = makeFont({}, 15, QFont::Normal);
    captionFont_ = makeFont({}, 13, QFont::Normal);
}

QString Theme::serifFamily() const { return QStringLiteral("DejaVu Serif"); }

QString Theme::monospacedFamily() const { return QFontDatabase::systemFont(QFontDatabase::FixedFont).family(); }

QFont Theme::systemFont(int pixelSize, int weight) const {
    return makeFont({}, pixelSize, static_cast<QFont::Weight>(weight));
}

QFont Theme::monospacedFont(int pixelSize) const {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(pixelSize);
    return font;
}

QColor Theme::textPrimary() const { return dark_ ? QColor(Qt::white) : QColor(Qt::black); }

QColor Theme::textSecondary() const {
    // Grey text at 60 % on the dark appearance; on the light one at 75 %, the least that reads at
    // 4.5:1 on white and on the card grey (#F2F2F7).
    return dark_ ? QColor::fromRgbF(0.922f, 0.922f, 0.961f, 0.6f) : QColor::fromRgbF(0.235f, 0.235f, 0.263f, 0.75f);
}

QColor Theme::accentText() const {
    return dark_ ? accentOrange_ : colorFromHex(QStringLiteral("#A05202"));
}

QColor Theme::secondaryText() const {
    return dark_ ? secondaryGray_ : colorFromHex(QStringLiteral("#6E6E73"));
}

QColor Theme::screenBackground() const { return dark_ ? QColor(Qt::black) : QColor(Qt::white); }

QColor Theme::cardBackground() const {
    return dark_ ? colorFromHex(QStringLiteral("#1C1C1E")) : colorFromHex(QStringLiteral("#F2F2F7"));
}

QColor Theme::focusRing() const {
    return dark_ ? colorFromHex(QStringLiteral("#4AA3FF")) : colorFromHex(QStringLiteral("#0860D0"));
}

void Theme::setDark(bool dark) {
    if (dark == dark_) return;
    dark_ = dark;
    emit appearanceChanged();
}

void Theme::followDesktop() {
    auto bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage read = QDBusMessage::createMethodCall(portalService, portalPath, portalSettings,
                                                           QStringLiteral("Read"));
        read << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
        // A desktop without the portal answers at once with an error; a slow one is not waited for long.
        QDBusMessage reply = bus.call(read, QDBus::Block, 500);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            QVariant value = reply.arguments().first();
            // Read answers a variant inside a variant.
            while (value.canConvert<QDBusVariant>()) value = value.value<QDBusVariant>().variant();
            portalScheme_ = value.toInt();
        }
        bus.connect(portalService, portalPath, portalSettings, QStringLiteral("SettingChanged"), this,
                    SLOT(portalSettingChanged(QString, QString, QDBusVariant)));
    }
    if (auto* app = QCoreApplication::instance()) app->installEventFilter(this);
    updateFromPalette();
}

bool Theme::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ApplicationPaletteChange && watched == QCoreApplication::instance())
        updateFromPalette();
    return QObject::eventFilter(watched, event);
}

void Theme::portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
    if (group != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme")) return;
    QVariant inner = value.variant();
    while (inner.canConvert<QDBusVariant>()) inner = inner.value<QDBusVariant>().variant();
    portalScheme_ = inner.toInt();
    updateFromPalette();
}

void Theme::updateFromPalette() {
    if (portalScheme_ == 1) return setDark(true);
    if (portalScheme_ == 2) return setDark(false);
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    setDark(window.lightnessF() < 0.5);
}

}  // namespace velmora::screens

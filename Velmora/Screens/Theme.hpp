#pragma once

#include <QColor>
#include <QDBusVariant>
#include <QFont>
#include <QObject>
#include <QtQml/qqml.h>
#include <QString>

class QJSEngine;
class QQmlEngine;

namespace velmora::screens {

/// A colour from a hex text: "#RRGGBB", "RRGGBB" or "AARRGGBB", with anything that is not a letter or
/// digit trimmed from both ends. Any other length gives opaque black. Never fails.
QColor colorFromHex(const QString& text);

/// The screens' named colours and fonts. The fixed colours never change; the adaptive ones follow the
/// desktop's light or dark appearance. In QML the singleton `Theme` of "Velmora.Core" (ThemeSingleton).
class Theme : public QObject {
    Q_OBJECT
    Q_PROPERTY(QColor accentOrange READ accentOrange CONSTANT)
    Q_PROPERTY(QColor onSurface READ onSurface CONSTANT)
    Q_PROPERTY(QColor secondaryGray READ secondaryGray CONSTANT)
    Q_PROPERTY(QColor successGreen READ successGreen CONSTANT)
    Q_PROPERTY(QColor errorRed READ errorRed CONSTANT)
    Q_PROPERTY(QColor surfaceLavender READ surfaceLavender CONSTANT)
    Q_PROPERTY(QColor surfaceWhite READ surfaceWhite CONSTANT)
    Q_PROPERTY(QColor textPrimary READ textPrimary NOTIFY appearanceChanged)
    Q_PROPERTY(QColor textSecondary READ textSecondary NOTIFY appearanceChanged)
    Q_PROPERTY(QColor screenBackground READ screenBackground NOTIFY appearanceChanged)
    Q_PROPERTY(QColor cardBackground READ cardBackground NOTIFY appearanceChanged)
    Q_PROPERTY(QColor focusRing READ focusRing NOTIFY appearanceChanged)
    Q_PROPERTY(QColor accentText READ accentText NOTIFY appearanceChanged)
    Q_PROPERTY(QColor secondaryText READ secondaryText NOTIFY appearanceChanged)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY appearanceChanged)
    Q_PROPERTY(QFont displayFont READ displayFont CONSTANT)
    Q_PROPERTY(QFont titleFont READ titleFont CONSTANT)
    Q_PROPERTY(QFont sectionTitleFont READ sectionTitleFont CONSTANT)
    Q_PROPERTY(QFont headlineFont READ headlineFont CONSTANT)
    Q_PROPERTY(QFont bodyFont READ bodyFont CONSTANT)
    Q_PROPERTY(QFont calloutFont READ calloutFont CONSTANT)
    Q_PROPERTY(QFont captionFont READ captionFont CONSTANT)
    Q_PROPERTY(QString monospacedFamily READ monospacedFamily CONSTANT)
    Q_PROPERTY(QString serifFamily READ serifFamily CONSTANT)
    Q_PROPERTY(qreal maximumContentWidth READ maximumContentWidth CONSTANT)
public:
    explicit Theme(QObject* parent = nullptr);

    /// Makes `theme` (owned by the caller, outliving the engine's objects) the `Theme` of `engine`'s QML.
    static void provide(QQmlEngine& engine, Theme& theme);

    QColor accentOrange() const { return accentOrange_; }
    QColor onSurface() const { return onSurface_; }
    QColor secondaryGray() const { return secondaryGray_; }
    QColor successGreen() const { return successGreen_; }
    QColor errorRed() const { return errorRed_; }
    QColor surfaceLavender() const { return surfaceLavender_; }
    QColor surfaceWhite() const { return Qt::white; }
    QColor textPrimary() const;
    QColor textSecondary() const;
    QColor screenBackground() const;
    QColor cardBackground() const;
    /// The keyboard focus ring: a blue that stands out on white, black and the accent orange.
    QColor focusRing() const;
    /// The accent orange where it is text (links, back buttons, the chosen tab, the Home screen's
    /// tinted buttons): on the light appearance the darker orange of the same hue that reads at 4.5:1
    /// on white, the card grey and the accent's light tints.
    QColor accentText() const;
    /// `secondaryGray` where it is text, darkened the same way on the light appearance.
    QColor secondaryText() const;

    /// Whether the adaptive colours are the dark ones: the desktop's colour scheme (the settings portal's
    /// "color-scheme", else a dark window palette). Tests and the screenshot tool set it.
    bool dark() const { return dark_; }
    void setDark(bool dark);

    QFont displayFont() const { return displayFont_; }
    QFont titleFont() const { return titleFont_; }
    QFont sectionTitleFont() const { return sectionTitleFont_; }
    QFont headlineFont() const { return headlineFont_; }
    QFont bodyFont() const { return bodyFont_; }
    QFont calloutFont() const { return calloutFont_; }
    QFont captionFont() const { return captionFont_; }
    QString monospacedFamily() const;
    QString serifFamily() const;
    /// The widest a screen's column of content grows: a wider window centres it.
    qreal maximumContentWidth() const { return 680; }

    /// `colorFromHex` for QML.
    Q_INVOKABLE QColor color(const QString& hex) const { return colorFromHex(hex); }
    /// A font of the system family at `pixelSize` and `weight` (QFont weights), for sizes one screen uses.
    Q_INVOKABLE QFont systemFont(int pixelSize, int weight = QFont::Normal) const;
    /// The system fixed-width font at `pixelSize`.
    Q_INVOKABLE QFont monospacedFont(int pixelSize) const;

    /// Follows the desktop: the settings portal's colour scheme and palette changes.
    void followDesktop();

signals:
    void appearanceChanged();

private slots:
    // The signal's value is a D-Bus variant: QtDBus delivers it only to a QDBusVariant parameter (a
    // slot taking QVariant is never connected).
    void portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateFromPalette();

    QColor accentOrange_, onSurface_, secondaryGray_, successGreen_, errorRed_, surfaceLavender_;
    QFont displayFont_, titleFont_, sectionTitleFont_, headlineFont_, bodyFont_, calloutFont_, captionFont_;
    bool dark_ = false;
    int portalScheme_ = -1;  // 0 no preference, 1 dark, 2 light; -1 unknown
};

/// The QML singleton `Theme`: the theme given to `Theme::provide` for the engine, else one of the
/// engine's own (a tool that loads the screens alone).
struct ThemeSingleton {
    Q_GADGET
    QML_FOREIGN(velmora::screens::Theme)
    QML_NAMED_ELEMENT(Theme)
    QML_SINGLETON
public:
    static Theme* create(QQmlEngine* engine, QJSEngine* scriptEngine);
};

}  // namespace velmora::screens

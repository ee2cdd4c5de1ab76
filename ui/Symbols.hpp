#pragma once

#include <QColor>
#include <QImage>
#include <QString>

namespace velmora::ui {

/// The freedesktop symbolic icon that stands for a system symbol name ("mic.fill" →
/// "audio-input-microphone-symbolic"); empty when the symbol is one of our own drawings or unknown.
QString symbolIconName(const QString& symbol);

/// Whether the symbol is drawn by us rather than taken from the icon theme.
bool isOwnDrawing(const QString& symbol);

/// A system symbol by name, `pixelSize` square, in one colour: our own drawings first, then the icon
/// theme's symbolic icon, tinted. A null image for a name that neither knows.
QImage drawSymbol(const QString& name, int pixelSize, const QColor& color);

/// The symbol in `fill` ringed by a thin `outline` (about a twelfth of its size, at least one pixel),
/// `pixelSize` square: legible on any background, light or dark, as a tray icon must be. A null image
/// for an unknown name.
QImage outlinedSymbol(const QString& name, int pixelSize, const QColor& fill, const QColor& outline);

/// The image scaled smoothly to `pixelSize` and clipped to a rounded square of `radius`.
QImage roundedImage(const QImage& image, int pixelSize, qreal radius);

}  // namespace velmora::ui

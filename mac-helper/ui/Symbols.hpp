#pragma once

#include <QColor>
#include <QImage>
#include <QString>

namespace velmora::helper::ui {

/// Draws the system symbols the helper uses ("waveform.circle.fill"): a filled circle with the
/// waveform bars cut out of it. A null image for a name it does not know.
QImage drawSymbol(const QString& name, int pixelSize, const QColor& color);

/// The image scaled smoothly to `pixelSize` and clipped to a rounded square of `radius`.
QImage roundedImage(const QImage& image, int pixelSize, qreal radius);

}  // namespace velmora::helper::ui

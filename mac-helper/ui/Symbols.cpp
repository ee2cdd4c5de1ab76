/*
 * Draws the helper's waveform symbol, and rescales images into rounded squares, with QPainter on
 * transparent premultiplied-ARGB images. drawSymbol knows one name and returns a null image for
 * any other name or for a size of zero or less.
 */
#include "Symbols.hpp"

#include <QPainter>
#include <QPainterPath>

namespace velmora::helper::ui {

QImage drawSymbol(const QString& name, int pixelSize, const QColor& color) {
    if (name != QLatin1String("waveform.circle.fill") || pixelSize <= 0) return {};
    QImage image(pixelSize, pixelSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = pixelSize;
    QPainterPath circle;
    circle.addEllipse(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92));
    // Five bars, tallest in the middle, cut out of the disc.
    QPainterPath bars;
    const qreal heights[] = {0.22, 0.42, 0.58, 0.42, 0.22};
    const qreal barWidth = s * 0.075, gap = s * 0.06;
    // Centres the row: at 100 pixels the five bars and four gaps span 37.5 + 24 = 61.5, so the
    // first bar starts at 50 - 30.75 = 19.25.
    qreal x = s / 2 - (5 * barWidth + 4 * gap) / 2;
    for (qreal h : heights) {
        bars.addRoundedRect(QRectF(x, s / 2 - s * h / 2, barWidth, s * h), barWidth / 2, barWidth / 2);
        x += barWidth + gap;
    }
    // Subtracting the bars leaves them transparent, so whatever lies behind shows through the
    // disc.
    p.fillPath(circle.subtracted(bars), color);
    return image;
}

QImage roundedImage(const QImage& image, int pixelSize, qreal radius) {
    QImage out(pixelSize, pixelSize, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, pixelSize, pixelSize), radius, radius);
    p.setClipPath(clip);
    p.drawImage(QRectF(0, 0, pixelSize, pixelSize),
                image.scaled(pixelSize, pixelSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    return out;
}

}  // namespace velmora::helper::ui

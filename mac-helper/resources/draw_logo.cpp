// Draws the "VLLogo" PNG at build time: a rounded square with the product's gradient and an orange
// waveform, 128 pixels square unless a size is given (the desktop's icon sizes).
//   draw_logo OUT.png [SIZE]
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const int s = argc == 3 ? std::atoi(argv[2]) : 128;
    if ((argc != 2 && argc != 3) || s < 8 || s > 1024) {
        std::fputs("usage: draw_logo OUT.png [SIZE]\n", stderr);
        return 2;
    }
    QImage image(s, s, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, s, s);
    gradient.setColorAt(0, QColor(95, 94, 96));
    gradient.setColorAt(1, QColor(100, 89, 120));
    QPainterPath square;
    square.addRoundedRect(QRectF(0, 0, s, s), s * 28.0 / 128, s * 28.0 / 128);
    p.fillPath(square, gradient);
    const double heights[] = {0.22, 0.46, 0.66, 0.46, 0.22};
    const double w = s * 0.08, gap = s * 0.06;
    double x = s / 2.0 - (5 * w + 4 * gap) / 2;
    for (double h : heights) {
        QPainterPath bar;
        bar.addRoundedRect(QRectF(x, s / 2.0 - s * h / 2, w, s * h), w / 2, w / 2);
        p.fillPath(bar, QColor(253, 165, 74));
        x += w + gap;
    }
    p.end();
    return image.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}

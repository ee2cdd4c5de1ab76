// velmora-render-screens OUTDIR [--dark] [NAME…]
// velmora-render-screens --contrast [--dark] [NAME…]
//
// Renders every screen of the app in its main states to OUTDIR/<state>.png without a desktop
// (offscreen, software rendering, so the pictures are the same on every machine). Each file of the
// gallery is one screen in one state, shown with made-up models. NAME… limits it to those states.
//
// With --contrast it writes no pictures: it measures every text on screen against the pixels drawn
// behind it (4.5:1 wanted, 3:1 for large text: 24 px, or 19 px bold), and gives each control that
// Tab reaches the keyboard focus and measures its focus ring against the pixels behind the ring
// (3:1 wanted; a control that shows no ring fails). It prints every figure and the lowest, and ends
// with 1 when one falls short.
#include <QDir>
#include <QDirIterator>
#include <QFont>
#include <QGuiApplication>
#include <QHash>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "Screens.hpp"
#include "Theme.hpp"

namespace {

void settle() {
    // Let bindings, images and layouts settle before the picture is taken.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
    }
}

double channel(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double luminance(QRgb c) {
    return 0.2126 * channel(qRed(c) / 255.0) + 0.7152 * channel(qGreen(c) / 255.0) + 0.0722 * channel(qBlue(c) / 255.0);
}
double contrast(QRgb a, QRgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
// `color` at `alpha` over the opaque `background`.
QRgb over(const QColor& color, double alpha, QRgb background) {
    auto mix = [&](int f, int b) { return int(std::lround(f * alpha + b * (1 - alpha))); };
    return qRgb(mix(color.red(), qRed(background)), mix(color.green(), qGreen(background)), mix(color.blue(), qBlue(background)));
}
QString hex(QRgb c) { return QColor(c).name().toUpper(); }

double effectiveOpacity(const QQuickItem* item) {
    double opacity = 1;
    for (; item; item = item->parentItem()) opacity *= item->opacity();
    return opacity;
}
// The part of `item` (its rectangle `local`) that is on screen: within the window and every clipping
// ancestor.
QRectF visibleRect(const QQuickItem* item, const QRectF& local, const QSize& window) {
    QRectF rect = item->mapRectToScene(local) & QRectF(QPointF(0, 0), QSizeF(window));
    for (const QQuickItem* p = item->parentItem(); p && !rect.isEmpty(); p = p->parentItem())
        if (p->clip()) rect &= p->mapRectToScene(QRectF(0, 0, p->width(), p->height()));
    return rect;
}
void eachItem(QQuickItem* root, const std::function<void(QQuickItem*)>& visit) {
    visit(root);
    for (QQuickItem* child : root->childItems()) eachItem(child, visit);
}
// The most frequent colour of `image` in `rect`.
QRgb dominant(const QImage& image, const QRect& rect) {
    QHash<QRgb, int> counts;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) ++counts[image.pixel(x, y) | 0xFF000000u];
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) most = it.value(), best = it.key();
    return best;
}

struct Figure {
    QString screen, what;
    double ratio, wanted;
    QString detail;
};

// The items of `root` a user sees: while a modal popup shows, only what is inside it.
std::vector<QQuickItem*> seen(QQuickWindow& window, QQuickItem* root) {
    std::vector<QQuickItem*> popups;
    eachItem(window.contentItem()->parentItem() ? window.contentItem()->parentItem() : window.contentItem(), [&](QQuickItem* item) {
        if (item->inherits("QQuickPopupItem") && item->isVisible() && item->parent() && item->parent()->property("modal").toBool())
            popups.push_back(item);
    });
    std::vector<QQuickItem*> items;
    for (QQuickItem* top : popups.empty() ? std::vector<QQuickItem*>{root} : popups)
        eachItem(top, [&](QQuickItem* item) { items.push_back(item); });
    return items;
}

// Where the glyphs of a Text or TextEdit lie inside it (alignment and padding taken into account).
QRectF glyphRect(const QQuickItem* text) {
    const double w = text->width(), h = text->height();
    const double cw = std::min(text->property("contentWidth").toDouble(), w);
    const double ch = std::min(text->property("contentHeight").toDouble(), h);
    const double left = text->property("leftPadding").toDouble(), right = text->property("rightPadding").toDouble();
    const double top = text->property("topPadding").toDouble(), bottom = text->property("bottomPadding").toDouble();
    const int ha = text->property("horizontalAlignment").toInt(), va = text->property("verticalAlignment").toInt();
    double x = left, y = top;
    if (ha & Qt::AlignRight) x = w - right - cw;
    else if (ha & Qt::AlignHCenter) x = left + (w - left - right - cw) / 2;
    if (va & Qt::AlignBottom) y = h - bottom - ch;
    else if (va & Qt::AlignVCenter) y = top + (h - top - bottom - ch) / 2;
    return QRectF(x, y, std::max(cw, 1.0), std::max(ch, 1.0));
}

void measureTexts(const QString& screen, QQuickWindow& window, QQuickItem* root, std::vector<Figure>& figures) {
    struct Shown {
        QQuickItem* item;
        QRect rect;
        QColor color;
        double opacity, own;
        bool large;
        QString text;
    };
    std::vector<Shown> texts;
    for (QQuickItem* item : seen(window, root)) {
        if (!item->inherits("QQuickText") && !item->inherits("QQuickTextEdit")) continue;
        const QString text = item->property("text").toString().simplified();
        if (text.isEmpty() || !item->isVisible()) continue;
        const double opacity = effectiveOpacity(item);
        if (opacity < 0.05) continue;
        const QRect rect = visibleRect(item, glyphRect(item), window.size()).toAlignedRect() & QRect(QPoint(0, 0), window.size());
        if (rect.width() < 2 || rect.height() < 2) continue;
        const QFont font = item->property("font").value<QFont>();
        const int px = font.pixelSize() > 0 ? font.pixelSize() : int(std::lround(font.pointSizeF() * 4 / 3));
        const bool large = px >= 24 || (px >= 19 && font.weight() >= QFont::Bold);
        texts.push_back({item, rect, item->property("color").value<QColor>(), opacity, item->opacity(), large, text.left(40)});
    }
    // The background: the same screen with every text transparent.
    for (const Shown& t : texts) t.item->setOpacity(0);
    settle();
    const QImage behind = window.grabWindow();
    for (const Shown& t : texts) t.item->setOpacity(t.own);
    settle();
    for (const Shown& t : texts) {
        const QRgb background = dominant(behind, t.rect);
        const QRgb drawn = over(t.color, t.color.alphaF() * t.opacity, background);
        figures.push_back({screen, QStringLiteral("text \"%1\"").arg(t.text), contrast(drawn, background),
                           t.large ? 3.0 : 4.5,
                           QStringLiteral("%1 on %2%3").arg(hex(drawn), hex(background), t.large ? " (large)" : "")});
    }
}

void measureFocusRings(const QString& screen, QQuickWindow& window, QQuickItem* root, std::vector<Figure>& figures) {
    std::vector<QPointer<QQuickItem>> controls;
    for (QQuickItem* item : seen(window, root))
        if (item->activeFocusOnTab() && item->isVisible() && item->isEnabled() && item->width() > 0) controls.emplace_back(item);
    // Somewhere for the focus to be before each control takes it (from the window's root it would go
    // back to the control that had it, keeping its old reason).
    QQuickItem elsewhere(window.contentItem());
    for (const QPointer<QQuickItem>& control : controls) {
        if (!control || !control->isVisible()) continue;
        // From elsewhere, as the Tab key brings it (a control that has the focus already keeps its reason).
        elsewhere.forceActiveFocus(Qt::OtherFocusReason);
        control->forceActiveFocus(Qt::TabFocusReason);
        settle();
        const QString name = control->property("text").toString().isEmpty()
                                 ? QString::fromUtf8(control->metaObject()->className()) + "/" + control->objectName()
                                 : control->property("text").toString().left(40);
        const QRect shown = visibleRect(control, QRectF(0, 0, control->width(), control->height()), window.size()).toAlignedRect();
        if (shown.isEmpty()) continue;  // a control the screen cannot bring into view here
        QQuickItem* ring = nullptr;
        eachItem(window.contentItem(), [&](QQuickItem* item) {
            if (!ring && item->objectName() == QLatin1String("focusRing") && item->isVisible() && effectiveOpacity(item) > 0.05)
                ring = item;
        });
        if (!ring) {
            figures.push_back({screen, QStringLiteral("focus \"%1\"").arg(name), 0, 3, QStringLiteral("no focus ring")});
            continue;
        }
        const QColor color = ring->property("border").value<QObject*>()
                                 ? ring->property("border").value<QObject*>()->property("color").value<QColor>()
                                 : QColor();
        const double opacity = ring->opacity();
        ring->setOpacity(0);
        settle();
        const QImage behind = window.grabWindow();
        ring->setOpacity(opacity);
        // Along the middle of the ring's 2-pixel line, sides and round corners, where it is on screen.
        const double w = ring->width(), h = ring->height();
        const double r = std::min(ring->property("radius").toDouble(), std::min(w, h) / 2);
        std::vector<std::pair<QRgb, QPoint>> under;
        auto sample = [&](QPointF local) {
            const QPoint p = ring->mapToScene(local).toPoint();
            if (QRect(QPoint(0, 0), window.size()).contains(p) && visibleRect(ring, QRectF(local, QSizeF(1, 1)), window.size()).isValid())
                under.emplace_back(behind.pixel(p) | 0xFF000000u, p);
        };
        for (double f = 0.1; f <= 0.91; f += 0.1) {
            if (w > 2 * r + 4) {
                sample({r + f * (w - 2 * r), 1});
                sample({r + f * (w - 2 * r), h - 1});
            }
            if (h > 2 * r + 4) {
                sample({1, r + f * (h - 2 * r)});
                sample({w - 1, r + f * (h - 2 * r)});
            }
        }
        if (r >= 3) {
            const QPointF centres[] = {{w - r, r}, {r, r}, {r, h - r}, {w - r, h - r}};
            for (int corner = 0; corner < 4; ++corner)
                for (double a = 0.15; a < 1.4; a += 0.3) {
                    const double angle = corner * M_PI / 2 + a;
                    sample(centres[corner] + QPointF(std::cos(angle), -std::sin(angle)) * (r - 1));
                }
        }
        if (under.empty()) continue;
        double lowest = 100;
        std::pair<QRgb, QPoint> worst;
        for (const auto& background : under) {
            const double c = contrast(over(color, color.alphaF() * effectiveOpacity(ring), background.first), background.first);
            if (c < lowest) lowest = c, worst = background;
        }
        figures.push_back({screen, QStringLiteral("focus \"%1\"").arg(name), lowest, 3.0,
                           QStringLiteral("ring %1 on %2 at (%3, %4)")
                               .arg(hex(color.rgb()), hex(worst.first))
                               .arg(worst.second.x())
                               .arg(worst.second.y())});
    }
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QStringList arguments = app.arguments().mid(1);
    const bool dark = arguments.removeAll(QStringLiteral("--dark")) > 0;
    const bool measure = arguments.removeAll(QStringLiteral("--contrast")) > 0;
    if (!measure && (arguments.isEmpty() || arguments.first().startsWith(QLatin1Char('-')))) {
        std::fprintf(stderr, "usage: velmora-render-screens OUTDIR [--dark] [NAME…]\n"
                             "       velmora-render-screens --contrast [--dark] [NAME…]\n");
        return 2;
    }
    const QString outDir = measure ? QString() : arguments.takeFirst();
    if (!measure && !QDir().mkpath(outDir)) {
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
    std::vector<Figure> figures;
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
        settle();
        // Layouts settle in the frames: one frame drawn, then the picture.
        (void)window.grabWindow();
        settle();
        if (measure) {
            measureTexts(name, window, item, figures);
            measureFocusRings(name, window, item, figures);
            ++written;
            continue;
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
    if (measure) {
        int short_ = 0;
        const Figure* lowestText = nullptr;
        const Figure* lowestRing = nullptr;
        for (const Figure& f : figures) {
            const bool fails = f.ratio + 1e-9 < f.wanted;
            short_ += fails;
            std::printf("%s %-24s %5.2f:1 (wants %.1f) %s — %s\n", fails ? "FAIL" : "ok  ", qPrintable(f.screen), f.ratio,
                        f.wanted, qPrintable(f.what), qPrintable(f.detail));
            const Figure*& lowest = f.what.startsWith(QLatin1String("text")) ? lowestText : lowestRing;
            if (!lowest || f.ratio / f.wanted < lowest->ratio / lowest->wanted) lowest = &f;
        }
        for (const Figure* f : {lowestText, lowestRing})
            if (f)
                std::printf("lowest %s: %.2f:1 (wants %.1f) %s, %s — %s\n", f == lowestText ? "text" : "focus ring", f->ratio,
                            f->wanted, qPrintable(f->screen), qPrintable(f->what), qPrintable(f->detail));
        std::printf("%s theme: %zu figures, %d short\n", dark ? "dark" : "light", figures.size(), short_);
        if (short_ > 0) failures += short_;
    }
    if (written == 0 && failures == 0) {
        std::fprintf(stderr, "velmora-render-screens: no screen matched\n");
        return 1;
    }
    return failures == 0 ? 0 : 1;
}

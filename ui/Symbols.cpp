/*
 * Renders named symbols as square, single-colour ARGB images. Names in ownDrawings are painted
 * here from QPainterPath shapes whose coordinates are fractions of the pixel size. Other names are
 * mapped through iconNames to a freedesktop symbolic icon; its SVG is found under the generic data
 * directories, rendered and then recoloured. drawSymbol is the entry point for both routes and
 * tries the own drawings first, outlinedSymbol calls it twice to build a halo, and roundedImage
 * clips any image to a rounded square. Icon file lookups are cached for the life of the process,
 * misses included.
 */
#include "Symbols.hpp"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <functional>

namespace velmora::ui {

namespace {

using Drawing = std::function<void(QPainter&, qreal size, const QColor&)>;

// The disc is 0.92 s across, inset by 0.04 s. The bar row is 5 × 0.075 + 4 × 0.06 = 0.615 s wide,
// so the first bar starts at 0.5 − 0.3075 = 0.1925 s and the row is centred.
void drawWaveformCircle(QPainter& p, qreal s, const QColor& color) {
    QPainterPath circle;
    circle.addEllipse(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92));
    // Five bars, tallest in the middle, cut out of the disc.
    QPainterPath bars;
    const qreal heights[] = {0.22, 0.42, 0.58, 0.42, 0.22};
    const qreal barWidth = s * 0.075, gap = s * 0.06;
    qreal x = s / 2 - (5 * barWidth + 4 * gap) / 2;
    for (qreal h : heights) {
        // Each bar is centred vertically and fully rounded, with a corner radius of half the bar
        // width.
        bars.addRoundedRect(QRectF(x, s / 2 - s * h / 2, barWidth, s * h), barWidth / 2, barWidth / 2);
        x += barWidth + gap;
    }
    p.fillPath(circle.subtracted(bars), color);
}

// A stem from 0.08 s to 0.66 s and a dot 1.2 stem widths across starting at 0.74 s, filled as one
// path.
void drawExclamationMark(QPainter& p, qreal s, const QColor& color) {
    const qreal w = s * 0.2;
    QPainterPath mark;
    mark.addRoundedRect(QRectF(s / 2 - w / 2, s * 0.08, w, s * 0.58), w / 2, w / 2);
    mark.addEllipse(QRectF(s / 2 - w * 0.6, s * 0.74, w * 1.2, w * 1.2));
    p.fillPath(mark, color);
}

// An open three-point polyline for a check mark around (cx, cy); it has no width until it is
// stroked. scale multiplies every offset, and both callers pass 1.0.
QPainterPath checkPath(qreal s, qreal cx, qreal cy, qreal scale) {
    QPainterPath check;
    check.moveTo(cx - s * 0.2 * scale, cy);
    check.lineTo(cx - s * 0.05 * scale, cy + s * 0.15 * scale);
    check.lineTo(cx + s * 0.22 * scale, cy - s * 0.14 * scale);
    return check;
}

void drawCheckmarkSeal(QPainter& p, qreal s, const QColor& color) {
    // A twelve-pointed rosette with the check cut out of it.
    QPainterPath seal;
    const int points = 12;
    const QPointF centre(s / 2, s / 2);
    // The 24 vertices alternate between the outer (0.48 s) and inner (0.40 s) radius in steps of
    // π/12. Vertex i = 0 sits at −π/2, the top, on the outer radius.
    for (int i = 0; i < points * 2; ++i) {
        const qreal radius = (i % 2 == 0 ? 0.48 : 0.40) * s;
        const qreal angle = M_PI * i / points - M_PI / 2;
        const QPointF point = centre + QPointF(radius * std::cos(angle), radius * std::sin(angle));
        if (i == 0) seal.moveTo(point);
        else seal.lineTo(point);
    }
    seal.closeSubpath();
    QPainterPathStroker stroker;
    stroker.setWidth(s * 0.09);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    // The stroked check, 0.09 s wide with round ends, is subtracted so that it shows as a
    // transparent hole.
    p.fillPath(seal.subtracted(stroker.createStroke(checkPath(s, s / 2, s / 2, 1.0))), color);
}

// Head and body overlap between 0.30 s and 0.36 s. The wing line and four spots are cut out, and
// the legs are stroked afterwards with a pen that stays set on the painter.
void drawLadybug(QPainter& p, qreal s, const QColor& color) {
    QPainterPath bug;
    bug.addEllipse(QRectF(s * 0.2, s * 0.3, s * 0.6, s * 0.64));    // body
    bug.addEllipse(QRectF(s * 0.34, s * 0.1, s * 0.32, s * 0.26));  // head
    QPainterPath cuts;
    cuts.addRect(QRectF(s * 0.485, s * 0.32, s * 0.03, s * 0.62));   // the line between the wings
    for (auto [x, y] : {std::pair{0.33, 0.5}, {0.6, 0.5}, {0.36, 0.7}, {0.57, 0.7}})
        cuts.addEllipse(QRectF(s * x, s * y, s * 0.08, s * 0.08));   // spots
    p.fillPath(bug.subtracted(cuts), color);
    QPen legs(color, s * 0.05, Qt::SolidLine, Qt::RoundCap);
    p.setPen(legs);
    // Three legs a side, each running outward and 0.05 s upward from the body's edge at 0.2 s or
    // 0.8 s.
    for (qreal y : {0.45, 0.62, 0.8}) {
        p.drawLine(QPointF(s * 0.2, s * y), QPointF(s * 0.06, s * (y - 0.05)));
        p.drawLine(QPointF(s * 0.8, s * y), QPointF(s * 0.94, s * (y - 0.05)));
    }
}

// Dictation activation overlay.
void drawCheckmarkCircle(QPainter& p, qreal s, const QColor& color) {
    // The same disc as the waveform circle, with a check stroke 0.1 s wide cut out of it.
    QPainterPath circle;
    circle.addEllipse(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92));
    QPainterPathStroker stroker;
    stroker.setWidth(s * 0.1);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    p.fillPath(circle.subtracted(stroker.createStroke(checkPath(s, s / 2, s / 2, 1.0))), color);
}

// Shaft and head are one path made of two open subpaths. Only its stroke is filled, 0.14 s wide
// with round caps and joins.
void drawArrowUp(QPainter& p, qreal s, const QColor& color) {
    QPainterPath arrow;
    arrow.moveTo(s / 2, s * 0.88);
    arrow.lineTo(s / 2, s * 0.14);
    arrow.moveTo(s * 0.18, s * 0.44);
    arrow.lineTo(s / 2, s * 0.12);
    arrow.lineTo(s * 0.82, s * 0.44);
    QPainterPathStroker stroker;
    stroker.setWidth(s * 0.14);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    p.fillPath(stroker.createStroke(arrow), color);
}

void drawHandDraw(QPainter& p, qreal s, const QColor& color) {
    // A hand pointing with its index finger, and the stroke it draws.
    QPainterPath hand;
    hand.addRoundedRect(QRectF(s * 0.42, s * 0.52, s * 0.42, s * 0.4), s * 0.12, s * 0.12);  // palm
    hand.addRoundedRect(QRectF(s * 0.42, s * 0.22, s * 0.12, s * 0.42), s * 0.06, s * 0.06);  // index finger
    hand.addRoundedRect(QRectF(s * 0.3, s * 0.56, s * 0.18, s * 0.11), s * 0.05, s * 0.05);   // thumb
    // simplified merges the overlapping palm, finger and thumb into one outline, so the overlaps
    // are not left unfilled by the path's odd-even fill.
    p.fillPath(hand.simplified(), color);
    // Two cubic segments form the squiggle, which is stroked 0.07 s wide with round caps.
    QPainterPath stroke;
    stroke.moveTo(s * 0.06, s * 0.26);
    stroke.cubicTo(s * 0.14, s * 0.06, s * 0.24, s * 0.06, s * 0.26, s * 0.2);
    stroke.cubicTo(s * 0.28, s * 0.34, s * 0.36, s * 0.3, s * 0.4, s * 0.14);
    QPainterPathStroker stroker;
    stroker.setWidth(s * 0.07);
    stroker.setCapStyle(Qt::RoundCap);
    p.fillPath(stroker.createStroke(stroke), color);
}

// History screen: the badge of a transcript rewritten in the professional style.
void drawBriefcase(QPainter& p, qreal s, const QColor& color) {
    QPainterPath bag;
    bag.addRoundedRect(QRectF(s * 0.06, s * 0.3, s * 0.88, s * 0.58), s * 0.1, s * 0.1);
    // The handle: a rounded frame above the bag.
    QPainterPath handle;
    handle.addRoundedRect(QRectF(s * 0.34, s * 0.12, s * 0.32, s * 0.26), s * 0.07, s * 0.07);
    QPainterPath hole;
    hole.addRoundedRect(QRectF(s * 0.42, s * 0.2, s * 0.16, s * 0.14), s * 0.03, s * 0.03);
    // A seam across the middle, with the clasp left standing.
    QPainterPath seam;
    seam.addRect(QRectF(s * 0.06, s * 0.52, s * 0.88, s * 0.05));
    QPainterPath clasp;
    clasp.addRoundedRect(QRectF(s * 0.44, s * 0.47, s * 0.12, s * 0.15), s * 0.03, s * 0.03);
    // The order matters: the handle frame joins the bag, the seam cuts across the bag, and the
    // clasp (0.47–0.62 s) is united last so it bridges the seam (0.52–0.57 s).
    p.fillPath(bag.united(handle.subtracted(hole)).subtracted(seam).united(clasp), color);
}

// Settings screens: the waveform, numbered discs and the picker's up-and-down chevrons.
void drawWaveform(QPainter& p, qreal s, const QColor& color) {
    // Centred like the waveform circle but with wider bars: 5 × 0.11 + 4 × 0.085 = 0.89 s, so x
    // starts at 0.055 s. The tallest bar is 0.9 s.
    const qreal heights[] = {0.3, 0.62, 0.9, 0.62, 0.3};
    const qreal barWidth = s * 0.11, gap = s * 0.085;
    qreal x = s / 2 - (5 * barWidth + 4 * gap) / 2;
    QPainterPath bars;
    for (qreal h : heights) {
        bars.addRoundedRect(QRectF(x, s / 2 - s * h / 2, barWidth, s * h), barWidth / 2, barWidth / 2);
        x += barWidth + gap;
    }
    p.fillPath(bars, color);
}

// Returns a drawing that captures number. The values 1 to 3 have their own strokes, and any other
// value draws a 4.
Drawing numberedDisc(int number) {
    return [number](QPainter& p, qreal s, const QColor& color) {
        // The disc is painted straight onto the image so that the Clear mode below can erase the
        // digit from it.
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92));
        // The digit is drawn in strokes (not from a font, so it looks the same everywhere) and cut
        // out of the disc.
        auto at = [s](qreal x, qreal y) { return QPointF(x * s, y * s); };
        QPainterPath digit;
        switch (number) {
        case 1:
            digit.moveTo(at(0.42, 0.35));
            digit.lineTo(at(0.52, 0.28));
            digit.lineTo(at(0.52, 0.72));
            break;
        case 2:
            digit.moveTo(at(0.38, 0.37));
            digit.cubicTo(at(0.40, 0.24), at(0.63, 0.24), at(0.62, 0.39));
            digit.cubicTo(at(0.61, 0.50), at(0.42, 0.58), at(0.37, 0.72));
            digit.lineTo(at(0.64, 0.72));
            break;
        case 3:
            digit.moveTo(at(0.38, 0.29));
            digit.lineTo(at(0.62, 0.29));
            digit.lineTo(at(0.49, 0.46));
            digit.cubicTo(at(0.68, 0.44), at(0.68, 0.73), at(0.49, 0.72));
            digit.cubicTo(at(0.44, 0.72), at(0.40, 0.70), at(0.37, 0.66));
            break;
        default:
            digit.moveTo(at(0.57, 0.72));
            digit.lineTo(at(0.57, 0.28));
            digit.lineTo(at(0.35, 0.58));
            digit.lineTo(at(0.67, 0.58));
            break;
        }
        // Clear erases everything the pen covers whatever its colour, so the digit becomes
        // transparent. This needs a target with an alpha channel, which drawSymbol provides.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Qt::black, s * 0.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(digit);
    };
}

// The ring is 0.1 s thick: the outer diameter of 0.88 s minus the hole's 0.68 s, halved.
void drawRing(QPainter& p, qreal s, const QColor& color) {
    QPainterPath ring;
    ring.addEllipse(QRectF(s * 0.06, s * 0.06, s * 0.88, s * 0.88));
    QPainterPath hole;
    hole.addEllipse(QRectF(s * 0.16, s * 0.16, s * 0.68, s * 0.68));
    p.fillPath(ring.subtracted(hole), color);
}

// Both chevrons are open polylines, so only the 0.12 s pen marks them.
void drawUpDownChevrons(QPainter& p, qreal s, const QColor& color) {
    QPen pen(color, s * 0.12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.drawPolyline(QPolygonF({QPointF(s * 0.3, s * 0.4), QPointF(s * 0.5, s * 0.2), QPointF(s * 0.7, s * 0.4)}));
    p.drawPolyline(QPolygonF({QPointF(s * 0.3, s * 0.6), QPointF(s * 0.5, s * 0.8), QPointF(s * 0.7, s * 0.6)}));
}

// A question mark in a ring (the icon theme's help icons are a life buoy or a bubble).
void drawQuestionCircle(QPainter& p, qreal s, const QColor& color) {
    // Outer diameter 0.92 s and hole 0.74 s give a ring 0.09 s thick, the same width as the hook's
    // stroke.
    QPainterPath ring;
    ring.addEllipse(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92));
    QPainterPath hole;
    hole.addEllipse(QRectF(s * 0.13, s * 0.13, s * 0.74, s * 0.74));
    QPainterPath hook;
    hook.moveTo(s * 0.37, s * 0.39);
    hook.cubicTo(s * 0.37, s * 0.22, s * 0.63, s * 0.22, s * 0.63, s * 0.38);
    hook.cubicTo(s * 0.63, s * 0.5, s * 0.5, s * 0.49, s * 0.5, s * 0.6);
    QPainterPathStroker stroker;
    stroker.setWidth(s * 0.09);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    QPainterPath dot;
    dot.addEllipse(QPointF(s * 0.5, s * 0.73), s * 0.055, s * 0.055);
    // The hook stroke and the dot are united onto the ring rather than cut out, so the mark is
    // filled in the icon colour.
    p.fillPath(ring.subtracted(hole).united(stroker.createStroke(hook)).united(dot), color);
}

// A speech bubble with an exclamation mark cut out of it.
void drawExclamationBubble(QPainter& p, qreal s, const QColor& color) {
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(s * 0.04, s * 0.08, s * 0.92, s * 0.7), s * 0.22, s * 0.22);
    QPainterPath tail;
    tail.moveTo(s * 0.22, s * 0.7);
    tail.lineTo(s * 0.16, s * 0.95);
    tail.lineTo(s * 0.44, s * 0.74);
    tail.closeSubpath();
    const qreal w = s * 0.11;
    QPainterPath mark;
    mark.addRoundedRect(QRectF(s / 2 - w / 2, s * 0.2, w, s * 0.3), w / 2, w / 2);
    mark.addEllipse(QRectF(s / 2 - w * 0.6, s * 0.56, w * 1.2, w * 1.2));
    // The tail is joined before the mark is cut, so the cut-out lies inside the combined shape.
    p.fillPath(bubble.united(tail).subtracted(mark), color);
}

// Three horizontal tracks, each with its round knob at a different place.
void drawHorizontalSliders(QPainter& p, qreal s, const QColor& color) {
    // Each row is a rounded track 0.09 s high across 0.88 s, with a knob 0.26 s across.
    QPainterPath tracks;
    QPainterPath knobs;
    const qreal track = s * 0.09, knob = s * 0.26;
    const std::pair<qreal, qreal> rows[] = {{0.2, 0.68}, {0.5, 0.3}, {0.8, 0.56}};  // y, knob centre x
    for (auto [y, x] : rows) {
        tracks.addRoundedRect(QRectF(s * 0.06, s * y - track / 2, s * 0.88, track), track / 2, track / 2);
        knobs.addEllipse(QPointF(s * x, s * y), knob / 2, knob / 2);
    }
    // The knobs stand clear of their tracks by a thin gap.
    QPainterPath gaps;
    // Each gap circle has a radius 0.05 s larger than its knob (0.18 s against 0.13 s). The tracks
    // lose that disc and the knobs are then added back, which leaves a clear ring 0.05 s wide.
    for (auto [y, x] : rows) gaps.addEllipse(QPointF(s * x, s * y), knob / 2 + s * 0.05, knob / 2 + s * 0.05);
    p.fillPath(tracks.subtracted(gaps).united(knobs), color);
}

// Built on the first call. Its keys are the symbol names drawSymbol paints itself, and it looks
// them up before iconNames.
const QHash<QString, Drawing>& ownDrawings() {
    static const QHash<QString, Drawing> drawings{
        {QStringLiteral("waveform.circle.fill"), drawWaveformCircle},
        {QStringLiteral("exclamationmark"), drawExclamationMark},
        {QStringLiteral("checkmark.seal.fill"), drawCheckmarkSeal},
        {QStringLiteral("ladybug.fill"), drawLadybug},
        // Dictation activation overlay.
        {QStringLiteral("checkmark.circle.fill"), drawCheckmarkCircle},
        {QStringLiteral("arrow.up"), drawArrowUp},
        {QStringLiteral("hand.draw"), drawHandDraw},
        // History screen
        {QStringLiteral("briefcase"), drawBriefcase},
        // Settings screens
        {QStringLiteral("waveform"), drawWaveform},
        {QStringLiteral("circle"), drawRing},
        {QStringLiteral("chevron.up.chevron.down"), drawUpDownChevrons},
        {QStringLiteral("slider.horizontal.3"), drawHorizontalSliders},
        {QStringLiteral("exclamationmark.bubble"), drawExclamationBubble},
        {QStringLiteral("questionmark.circle"), drawQuestionCircle},
        {QStringLiteral("1.circle.fill"), numberedDisc(1)},
        {QStringLiteral("2.circle.fill"), numberedDisc(2)},
        {QStringLiteral("3.circle.fill"), numberedDisc(3)},
        {QStringLiteral("4.circle.fill"), numberedDisc(4)},
    };
    return drawings;
}

// System symbol names → freedesktop symbolic icons (Adwaita names).
const QHash<QString, QString>& iconNames() {
    // Built on the first call. Symbols mapped here reach the icon theme through iconFile.
    static const QHash<QString, QString> names{
        {QStringLiteral("mic.fill"), QStringLiteral("audio-input-microphone-symbolic")},
        {QStringLiteral("clock"), QStringLiteral("document-open-recent-symbolic")},
        {QStringLiteral("gear"), QStringLiteral("emblem-system-symbolic")},
        {QStringLiteral("checkmark"), QStringLiteral("object-select-symbolic")},
        {QStringLiteral("text.insert"), QStringLiteral("insert-text-symbolic")},
        {QStringLiteral("doc.on.doc"), QStringLiteral("edit-copy-symbolic")},
        {QStringLiteral("trash"), QStringLiteral("user-trash-symbolic")},
        {QStringLiteral("keyboard"), QStringLiteral("input-keyboard-symbolic")},
        {QStringLiteral("xmark"), QStringLiteral("window-close-symbolic")},
        {QStringLiteral("chevron.right"), QStringLiteral("go-next-symbolic")},
        {QStringLiteral("chevron.down"), QStringLiteral("go-down-symbolic")},
        {QStringLiteral("chevron.up"), QStringLiteral("go-up-symbolic")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("dialog-warning-symbolic")},
        // History screen: the style badges.
        {QStringLiteral("scissors"), QStringLiteral("edit-cut-symbolic")},
        {QStringLiteral("face.smiling"), QStringLiteral("face-smile-symbolic")},
        // Settings, hotkey picker, FAQ and keyboard set-up screens
        {QStringLiteral("chevron.left"), QStringLiteral("go-previous-symbolic")},
        {QStringLiteral("largecircle.fill.circle"), QStringLiteral("radio-checked-symbolic")},
        {QStringLiteral("circle.fill"), QStringLiteral("media-record-symbolic")},
        {QStringLiteral("mic.slash"), QStringLiteral("microphone-disabled-symbolic")},
        {QStringLiteral("arrow.clockwise"), QStringLiteral("view-refresh-symbolic")},
        {QStringLiteral("photo"), QStringLiteral("image-x-generic-symbolic")},
        {QStringLiteral("text.bubble"), QStringLiteral("chat-message-new-symbolic")},
        {QStringLiteral("keyboard.badge.ellipsis"), QStringLiteral("preferences-desktop-keyboard-symbolic")},
        {QStringLiteral("info.circle"), QStringLiteral("help-about-symbolic")},
        {QStringLiteral("lock.shield"), QStringLiteral("security-high-symbolic")},
        {QStringLiteral("plus.circle"), QStringLiteral("list-add-symbolic")},
        {QStringLiteral("lock.open"), QStringLiteral("changes-allow-symbolic")},
    };
    return names;
}

// Returns the first existing scalable SVG for iconName. It searches each generic data directory in
// order, Adwaita before hicolor, and the contexts in the listed order, and returns an empty string
// when no file is found.
QString iconFile(const QString& iconName) {
    // Results, empty ones included, are cached for the process, so each name is searched at most
    // once and an icon installed later is not seen.
    static QHash<QString, QString> found;
    if (auto it = found.constFind(iconName); it != found.cend()) return *it;
    static const char* contexts[] = {"actions", "status", "devices", "apps", "categories", "emblems",
                                     "places", "ui", "legacy", "mimetypes", "emotes"};
    QString path;
    for (const QString& base : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        for (const char* theme : {"Adwaita", "hicolor"}) {
            for (const char* context : contexts) {
                const QString candidate =
                    QStringLiteral("%1/icons/%2/scalable/%3/%4.svg").arg(base, theme, context, iconName);
                // The breaks here and below leave all three loops at the first hit.
                if (QFile::exists(candidate)) { path = candidate; break; }
            }
            if (!path.isEmpty()) break;
        }
        if (!path.isEmpty()) break;
    }
    found.insert(iconName, path);
    return path;
}

}  // namespace

// An empty string for symbols that have no theme mapping.
QString symbolIconName(const QString& symbol) { return iconNames().value(symbol); }

bool isOwnDrawing(const QString& symbol) { return ownDrawings().contains(symbol); }

// A pixelSize of zero or less, a missing icon file or an invalid SVG gives a null image.
QImage drawSymbol(const QString& name, int pixelSize, const QColor& color) {
    if (pixelSize <= 0) return {};
    // Premultiplied ARGB filled with transparency, so areas left uncovered or cut out stay
    // see-through.
    QImage image(pixelSize, pixelSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (auto drawing = ownDrawings().constFind(name); drawing != ownDrawings().cend()) {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        (*drawing)(p, pixelSize, color);
        return image;
    }
    const QString file = iconFile(symbolIconName(name));
    if (file.isEmpty()) return {};
    QSvgRenderer svg(file);
    if (!svg.isValid()) return {};
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The SVG is stretched to fill the whole square.
    svg.render(&p, QRectF(0, 0, pixelSize, pixelSize));
    // Symbolic icons are drawn in one colour; keep their shape and put ours in.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(image.rect(), color);
    return image;
}

QImage outlinedSymbol(const QString& name, int pixelSize, const QColor& fill, const QColor& outline) {
    // The outline width is pixelSize / 12, and at least 1. At 48 px it is 4, so the symbol is
    // drawn at 40 px and placed 4 px in. If the inner size drops to zero or below, as at 2 px,
    // drawSymbol returns null and so does this.
    const int width = std::max(1, pixelSize / 12);
    const int inner = pixelSize - 2 * width;
    const QImage shape = drawSymbol(name, inner, fill);
    const QImage ring = drawSymbol(name, inner, outline);
    if (shape.isNull() || ring.isNull()) return {};
    QImage image(pixelSize, pixelSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    // The outline: the shape in the outline colour, moved around a circle of the outline's width.
    for (int step = 0; step < 16; ++step) {
        const qreal angle = 2 * M_PI * step / 16;
        p.drawImage(QPointF(width + width * std::cos(angle), width + width * std::sin(angle)), ring);
    }
    p.drawImage(QPoint(width, width), shape);
    return image;
}

QImage roundedImage(const QImage& image, int pixelSize, qreal radius) {
    // The source is scaled to the square, ignoring its aspect ratio, and clipped to a rounded
    // square whose corner radius is given in pixels. Everything outside the clip stays
    // transparent.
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

}  // namespace velmora::ui

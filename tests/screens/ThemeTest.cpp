/*
 * Checks the screens' look: how colorFromHex reads colour text, including short, malformed and
 * overlong input, the Theme's fixed colours and fonts and its dark and light colours, and the
 * Theme's use as the QML singleton. It also checks that drawSymbol draws each known name in one
 * colour with a picture of its own and returns a null image for unknown names, and that
 * outlinedSymbol stays visible on light, dark and grey panels.
 */
#include <gtest/gtest.h>

#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "Screens.hpp"
#include "Symbols.hpp"
#include "Theme.hpp"

using velmora::screens::colorFromHex;

namespace {

// One parse case: the input text and the red, green, blue and alpha it must give.
struct HexCase {
    const char* text;
    int red, green, blue, alpha;
};

class ColorFromHex : public testing::TestWithParam<HexCase> {};

// The spec check means even rejected text yields an RGB colour, not an invalid one.
TEST_P(ColorFromHex, ReadsTheTextAsTheThemeDoes) {
    const HexCase& c = GetParam();
    const QColor color = colorFromHex(QString::fromUtf8(c.text));
    EXPECT_EQ(color.spec(), QColor::Rgb);
    EXPECT_EQ(color.red(), c.red) << c.text;
    EXPECT_EQ(color.green(), c.green) << c.text;
    EXPECT_EQ(color.blue(), c.blue) << c.text;
    EXPECT_EQ(color.alpha(), c.alpha) << c.text;
}

// Six digits with or without '#', with surrounding whitespace or in lower case give an opaque
// colour; eight digits read as AARRGGBB, so "80FF0000" gives alpha 128 on red. Three digits, bad
// digits, empty text and text too long give black. "12345G" keeps the value scanned before the G,
// 0x12345, read as 01 23 45. Test names are the case indexes.
INSTANTIATE_TEST_SUITE_P(Cases, ColorFromHex, testing::Values(
    HexCase{"#FDA54A", 0xFD, 0xA5, 0x4A, 255},
    HexCase{"FDA54A", 0xFD, 0xA5, 0x4A, 255},
    HexCase{"  #FDA54A \n", 0xFD, 0xA5, 0x4A, 255},
    HexCase{"fda54a", 0xFD, 0xA5, 0x4A, 255},
    HexCase{"80FF0000", 255, 0, 0, 128},
    HexCase{"#FFF", 0, 0, 0, 255},                 // three digits: opaque black, not white
    HexCase{"GGGGGG", 0, 0, 0, 255},
    HexCase{"GGGGGGGG", 0, 0, 0, 0},
    HexCase{"12345G", 0x01, 0x23, 0x45, 255},      // the scan stops before the G
    HexCase{"0xFDA54A", 0xFD, 0xA5, 0x4A, 0},      // eight characters: AARRGGBB with alpha 0
    HexCase{"", 0, 0, 0, 255},
    HexCase{"##", 0, 0, 0, 255},
    HexCase{"1B1B22", 0x1B, 0x1B, 0x22, 255},
    HexCase{"é1B1B22", 0, 0, 0, 255},              // a letter stays: seven characters
    HexCase{"FFFFFFFFFFFFFFFFFF", 0, 0, 0, 255}),  // too long: black
    [](const testing::TestParamInfo<HexCase>& param) { return std::to_string(param.index); });

// These colours and fonts do not depend on the appearance.
TEST(Theme, NamedColoursAndFonts) {
    velmora::screens::Theme theme;
    EXPECT_EQ(theme.accentOrange(), QColor(0xFD, 0xA5, 0x4A));
    EXPECT_EQ(theme.onSurface(), QColor(0x1B, 0x1B, 0x22));
    EXPECT_EQ(theme.errorRed(), QColor(0xBA, 0x1A, 0x1A));
    EXPECT_EQ(theme.displayFont().pixelSize(), 32);
    EXPECT_EQ(theme.displayFont().family(), QStringLiteral("DejaVu Serif"));
    EXPECT_EQ(theme.captionFont().pixelSize(), 13);
    EXPECT_EQ(theme.titleFont().weight(), QFont::DemiBold);
}

// Two calls give one signal, so setting the appearance the theme already has, light here, emits
// nothing.
TEST(Theme, AdaptiveColoursFollowTheAppearance) {
    velmora::screens::Theme theme;
    int changes = 0;
    QObject::connect(&theme, &velmora::screens::Theme::appearanceChanged, [&] { ++changes; });
    theme.setDark(false);
    EXPECT_EQ(theme.screenBackground(), QColor(Qt::white));
    theme.setDark(true);
    EXPECT_EQ(theme.screenBackground(), QColor(Qt::black));
    EXPECT_LT(theme.cardBackground().lightnessF(), 0.2);
    EXPECT_GT(theme.textPrimary().lightnessF(), 0.9);
    EXPECT_EQ(changes, 1);
}

// The QML singleton `Theme` of an engine: the theme given to it, which the engine never deletes (the
// theme outlives it here and is destroyed once, by its owner); an engine given none makes its own.
TEST(Theme, QmlSingletonIsTheGivenThemeAndStaysTheCallers) {
    // The QML object exposes the Theme singleton of the Velmora.Core module and reads its dark
    // property.
    const QByteArray qml = "import QtQml\nimport Velmora.Core\n"
                           "QtObject { property QtObject theme: Theme; property bool dark: Theme.dark }\n";
    // A failed load returns null and reports the component's errors.
    auto load = [&](QQmlEngine& engine) {
        QQmlComponent component(&engine);
        component.setData(qml, QUrl(QStringLiteral("qrc:/theme-test.qml")));
        std::unique_ptr<QObject> object(component.create());
        EXPECT_TRUE(object) << component.errorString().toStdString();
        return object;
    };
    velmora::screens::Theme theme;
    theme.setDark(true);
    // Two engines in turn get the same theme; the second round and the check after the loop would
    // use a deleted object if an engine deleted it.
    for (int round = 0; round < 2; ++round) {
        QQmlEngine engine;
        velmora::screens::registerScreens(engine, theme);
        const auto object = load(engine);
        ASSERT_TRUE(object);
        EXPECT_EQ(object->property("theme").value<QObject*>(), &theme);
        EXPECT_TRUE(object->property("dark").toBool());
    }
    EXPECT_TRUE(theme.dark());

    // An engine with only the import path, no registerScreens: the module makes its own Theme,
    // which starts light.
    QQmlEngine alone;
    alone.addImportPath(QString::fromLatin1(velmora::screens::screensImportPath));
    const auto object = load(alone);
    ASSERT_TRUE(object);
    auto* own = object->property("theme").value<QObject*>();
    EXPECT_NE(own, nullptr);
    EXPECT_NE(own, &theme);
    EXPECT_FALSE(object->property("dark").toBool());
}

// Each name is drawn at 32 px in one green; partly transparent pixels, such as antialiased edges,
// are skipped, every fully opaque pixel must be exactly that green, and there must be more than 10
// of them.
TEST(Symbols, EveryMappedNameDraws) {
    for (const char* name : {"mic.fill", "clock", "gear", "checkmark", "exclamationmark", "checkmark.seal.fill",
                             "waveform.circle.fill", "text.insert", "ladybug.fill",
                             // History screen
                             "doc.on.doc", "trash", "scissors", "briefcase", "face.smiling",
                             // Settings screens
                             "chevron.left", "largecircle.fill.circle", "circle", "circle.fill", "mic.slash",
                             "arrow.clockwise", "photo", "text.bubble", "exclamationmark.bubble",
                             "keyboard.badge.ellipsis", "info.circle", "lock.shield", "slider.horizontal.3",
                             "plus.circle", "lock.open", "waveform", "chevron.up.chevron.down", "1.circle.fill",
                             "2.circle.fill", "3.circle.fill", "4.circle.fill", "keyboard", "chevron.right",
                             "chevron.up", "chevron.down", "questionmark.circle",
                             // Dictation activation overlay
                             "xmark", "exclamationmark.triangle.fill", "checkmark.circle.fill", "arrow.up",
                             "hand.draw"}) {
        const QImage image = velmora::ui::drawSymbol(QString::fromLatin1(name), 32, QColor(0x34, 0xC7, 0x59));
        ASSERT_FALSE(image.isNull()) << name;
        // Something is drawn, and only in the colour asked for.
        int inked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() < 255) continue;
                ++inked;
                EXPECT_EQ(pixel.rgb(), QColor(0x34, 0xC7, 0x59).rgb()) << name;
            }
        EXPECT_GT(inked, 10) << name;
    }
    // An unknown name gives a null image rather than a blank one.
    EXPECT_TRUE(velmora::ui::drawSymbol(QStringLiteral("no.such.symbol"), 32, Qt::black).isNull());
}

// Each name draws a picture of its own: no two symbols that stand for different things look alike
// (a question mark drawn as an information sign, sliders drawn as a gear box).
TEST(Symbols, DifferentNamesDrawDifferentPictures) {
    // Each image is compared with every one drawn before it; all are black at 48 px, so only the
    // shapes can differ.
    const char* names[] = {"mic.fill", "clock", "gear", "checkmark", "exclamationmark", "checkmark.seal.fill",
                           "waveform.circle.fill", "text.insert", "ladybug.fill", "doc.on.doc", "trash", "scissors",
                           "briefcase", "face.smiling", "chevron.left", "largecircle.fill.circle", "circle",
                           "circle.fill", "mic.slash", "arrow.clockwise", "photo", "text.bubble",
                           "exclamationmark.bubble", "keyboard.badge.ellipsis", "info.circle", "lock.shield",
                           "slider.horizontal.3", "plus.circle", "lock.open", "waveform", "chevron.up.chevron.down",
                           "1.circle.fill", "2.circle.fill", "3.circle.fill", "4.circle.fill", "keyboard",
                           "chevron.right", "chevron.up", "chevron.down", "questionmark.circle", "xmark",
                           "exclamationmark.triangle.fill", "checkmark.circle.fill", "arrow.up", "hand.draw"};
    std::vector<std::pair<QString, QImage>> drawn;
    for (const char* name : names) {
        const QImage image = velmora::ui::drawSymbol(QString::fromLatin1(name), 48, Qt::black);
        ASSERT_FALSE(image.isNull()) << name;
        for (const auto& [other, otherImage] : drawn) EXPECT_NE(image, otherImage) << name << " looks like " << other.toStdString();
        drawn.emplace_back(QString::fromLatin1(name), image);
    }
}

// The tray does not say what colour it is: the tray symbol stands out from a light panel, a dark one
// and a mid-grey one alike.
TEST(Symbols, OutlinedSymbolReadsOnAnyPanel) {
    // At each size the symbol, light inside with a dark outline, is composited onto each panel,
    // and at least an eighth of the pixels, e.g. 32 of 256 at 16 px, must differ from the panel by
    // 0.4 or more in lightness.
    for (int size : {16, 22, 32}) {
        const QImage symbol =
            velmora::ui::outlinedSymbol(QStringLiteral("waveform.circle.fill"), size, QColor(235, 235, 235), QColor(40, 40, 46));
        ASSERT_EQ(symbol.size(), QSize(size, size));
        for (const QColor panel : {QColor(Qt::white), QColor(Qt::black), QColor(0x80, 0x80, 0x80), QColor(0xF6, 0xF5, 0xF4)}) {
            // A premultiplied image filled with the panel, so drawImage blends the symbol's alpha
            // over it as a tray would.
            QImage shown(size, size, QImage::Format_ARGB32_Premultiplied);
            shown.fill(panel);
            QPainter(&shown).drawImage(0, 0, symbol);
            // Pixels at least 40 % of the lightness scale away from the panel.
            int contrasting = 0;
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x)
                    contrasting += std::abs(shown.pixelColor(x, y).lightnessF() - panel.lightnessF()) >= 0.4;
            EXPECT_GE(contrasting, size * size / 8) << size << " px on " << panel.name().toStdString();
        }
    }
    EXPECT_TRUE(velmora::ui::outlinedSymbol(QStringLiteral("no.such.symbol"), 22, Qt::white, Qt::black).isNull());
}

}  // namespace

#include <gtest/gtest.h>

#include "Symbols.hpp"
#include "Theme.hpp"

using velmora::screens::colorFromHex;

namespace {

struct HexCase {
    const char* text;
    int red, green, blue, alpha;
};

class ColorFromHex : public testing::TestWithParam<HexCase> {};

TEST_P(ColorFromHex, ReadsTheTextAsTheThemeDoes) {
    const HexCase& c = GetParam();
    const QColor color = colorFromHex(QString::fromUtf8(c.text));
    EXPECT_EQ(color.spec(), QColor::Rgb);
    EXPECT_EQ(color.red(), c.red) << c.text;
    EXPECT_EQ(color.green(), c.green) << c.text;
    EXPECT_EQ(color.blue(), c.blue) << c.text;
    EXPECT_EQ(color.alpha(), c.alpha) << c.text;
}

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
    EXPECT_TRUE(velmora::ui::drawSymbol(QStringLiteral("no.such.symbol"), 32, Qt::black).isNull());
}

}  // namespace

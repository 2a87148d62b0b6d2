// The theme's colours: darkness, the settings panel, link colours in rich text, and dark mode following the
// application palette.
#include "theme.h"

#include <QApplication>
#include <QPalette>
#include <QSignalSpy>
#include <QTest>

using namespace Quarn;

namespace {
// Colours left at their invalid default are not set, so those roles keep what a
// default-constructed palette holds. A test that depends on a role has to pass it.
QPalette paletteWithWindow(const QColor &window, const QColor &alternateBase = {}, const QColor &windowText = {})
{
    QPalette palette;
    palette.setColor(QPalette::Window, window);
    if (alternateBase.isValid()) {
        palette.setColor(QPalette::AlternateBase, alternateBase);
    }
    if (windowText.isValid()) {
        palette.setColor(QPalette::WindowText, windowText);
    }
    return palette;
}

QColor blend(const QColor &window, const QColor &text, double factor)
{
    return QColor::fromRgbF(static_cast<float>(window.redF() * (1 - factor) + text.redF() * factor),
        static_cast<float>(window.greenF() * (1 - factor) + text.greenF() * factor),
        static_cast<float>(window.blueF() * (1 - factor) + text.blueF() * factor));
}
} // namespace

// Several tests replace the application palette and none puts it back. A test that reads it
// therefore has to install its own first, whatever ran before.
class TestThemeColors : public QObject
{
    Q_OBJECT

private slots:
    // Darkness is one minus the weighted brightness. The green row gives green a weight of 0.587,
    // the blue row gives blue 0.114, and white at 0 leaves 0.299 for red.
    void darkness_data()
    {
        QTest::addColumn<QColor>("color");
        QTest::addColumn<double>("darkness");
        QTest::addColumn<bool>("dark");

        QTest::newRow("white") << QColor(Qt::white) << 0.0 << false;
        QTest::newRow("black") << QColor(Qt::black) << 1.0 << true;
        QTest::newRow("grey 128 is light") << QColor(128, 128, 128) << 0.498 << false;
        QTest::newRow("grey 127 is dark") << QColor(127, 127, 127) << 0.502 << true;
        // 0.587 * 204 + 0.114 * 68 = 127.5, which is half of 255. The row pins the comparison: a
        // colour has to be darker than one half to count as dark.
        QTest::newRow("exactly one half is light") << QColor(0, 204, 68) << 0.5 << false;
        QTest::newRow("green weighs most") << QColor(0, 255, 0) << 0.413 << false;
        QTest::newRow("blue weighs least") << QColor(0, 0, 255) << 0.886 << true;
    }

    void darkness()
    {
        QFETCH(QColor, color);
        QFETCH(double, darkness);
        QFETCH(bool, dark);

        // The rows give three decimals, hence the tolerance; grey 128 is really 0.49804. That is
        // too coarse to settle the cases around one half, so the yes-or-no answer is compared by
        // itself.
        QVERIFY2(std::abs(Theme::getColorDarkness(color) - darkness) < 0.001,
            qPrintable(QString::number(Theme::getColorDarkness(color))));
        QCOMPARE(Theme::isDarkColor(color), dark);
    }

    // The alternate base serves as panel colour when its grey value is at least 8 away from the
    // window's, in either direction. Closer than that, the panel would hardly stand out, and the
    // window colour is mixed with some of its text colour instead.
    void settingsPanelColor_data()
    {
        QTest::addColumn<QPalette>("palette");
        QTest::addColumn<QColor>("expected");

        // Counts as dark, 1 - 100 / 255 = 0.61, so the fallback for this window takes 6 % of the
        // text and not 3 %.
        const QColor grey100(100, 100, 100);
        QTest::newRow("grey values 8 apart: the alternate base")
            << paletteWithWindow(grey100, QColor(108, 108, 108), Qt::white) << QColor(108, 108, 108);
        QTest::newRow("alternate base 8 darker: the alternate base")
            << paletteWithWindow(grey100, QColor(92, 92, 92), Qt::white) << QColor(92, 92, 92);
        QTest::newRow("grey values 7 apart on a dark window: 6 % of the text")
            << paletteWithWindow(grey100, QColor(107, 107, 107), Qt::white) << blend(grey100, Qt::white, 0.06);
        const QColor light(240, 240, 240);
        QTest::newRow("equal on a light window: 3 % of the text")
            << paletteWithWindow(light, light, Qt::black) << blend(light, Qt::black, 0.03);
        // The toolkit's grey weighs blue by 5/32: (0, 0, 51) is grey 7, (0, 0, 52) grey 8.
        QTest::newRow("blue 51 over black is 7 grey values")
            << paletteWithWindow(Qt::black, QColor(0, 0, 51), Qt::white) << blend(Qt::black, Qt::white, 0.06);
        // The grey value is cut to a whole number: 51 * 5 / 32 = 7.97 becomes 7 and falls short of
        // the limit, 52 * 5 / 32 = 8.125 becomes 8 and reaches it.
        QTest::newRow("blue 52 over black is 8 grey values")
            << paletteWithWindow(Qt::black, QColor(0, 0, 52), Qt::white) << QColor(0, 0, 52);
    }

    void settingsPanelColor()
    {
        QFETCH(QPalette, palette);
        QFETCH(QColor, expected);

        const auto color = Theme::settingsPanelColor(palette);
        // Names compare eight bits per channel. QColor's own comparison looks at 16 bits, where
        // the rounding in blend() could differ from the theme's.
        QCOMPARE(color.name(), expected.name());
        // name() leaves the alpha channel out, so that the panel is opaque has to be checked
        // separately.
        QCOMPARE(color.alpha(), 255);
    }

    // The colours of a row are applied one after the other to the same text, so a row with two of
    // them shows what a second call does to the result of the first.
    void replaceLinkColorString_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("colors");
        QTest::addColumn<QString>("expected");

        QTest::newRow("plain link") << QStringLiteral("see <a href=\"x\">here</a>")
                                    << QStringList { QStringLiteral("#ff0000") }
                                    << QStringLiteral("see <a style='color:#ff0000;' href=\"x\">here</a>");
        QTest::newRow("every link of the text")
            << QStringLiteral("<a href=\"a\">1</a> and <a href=\"b\">2</a>")
            << QStringList { QStringLiteral("#00ff00") }
            << QStringLiteral(
                   "<a style='color:#00ff00;' href=\"a\">1</a> and <a style='color:#00ff00;' href=\"b\">2</a>");
        // The second call has to recognise the style the first one put in and exchange its colour.
        // Adding another style attribute would leave two in one tag.
        QTest::newRow("applied twice: the second colour wins")
            << QStringLiteral("<a href=\"a\">1</a> <a href=\"b\">2</a>")
            << QStringList { QStringLiteral("#ff0000"), QStringLiteral("#0000ff") }
            << QStringLiteral("<a style='color:#0000ff;' href=\"a\">1</a> <a style='color:#0000ff;' href=\"b\">2</a>");
        QTest::newRow("six upper-case digits are replaced")
            << QStringLiteral("<a style='color:#ABCDEF;' href=\"a\">1</a>") << QStringList { QStringLiteral("#123456") }
            << QStringLiteral("<a style='color:#123456;' href=\"a\">1</a>");
        // A style in the short notation is not recognised as one to replace, and no second style
        // is put in beside it: the tag stays as it is.
        QTest::newRow("three digits are left alone")
            << QStringLiteral("<a style='color:#fff;' href=\"a\">1</a>") << QStringList { QStringLiteral("#123456") }
            << QStringLiteral("<a style='color:#fff;' href=\"a\">1</a>");
        QTest::newRow("no link") << QStringLiteral("plain text") << QStringList { QStringLiteral("#123456") }
                                 << QStringLiteral("plain text");
    }

    void replaceLinkColorString()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, colors);
        QFETCH(QString, expected);

        for (const auto &color : colors) {
            // Changes the text in place. The colour is written in lower case with six digits,
            // which is also the form a later call finds again.
            Theme::replaceLinkColorString(text, QColor(color));
        }
        QCOMPARE(text, expected);
    }

    void backgroundAwareLinkColor()
    {
        // The odd link colour (1, 2, 3) can't be mistaken for a built-in one. Window and Base are
        // both white, so the call without an argument meets a light background in either role.
        auto palette = paletteWithWindow(Qt::white);
        palette.setColor(QPalette::Link, QColor(1, 2, 3));
        palette.setColor(QPalette::Base, Qt::white);
        QApplication::setPalette(palette);

        // A dark background gets a fixed light blue, whatever the palette says. On a light one the
        // palette's link colour is used.
        QCOMPARE(Theme::getBackgroundAwareLinkColor(QColor(20, 20, 20)), QColor(0x6193DC));
        QCOMPARE(Theme::getBackgroundAwareLinkColor(QColor(230, 230, 230)), QColor(1, 2, 3));
        QCOMPARE(Theme::getBackgroundAwareLinkColor(), QColor(1, 2, 3));

        QString text = QStringLiteral("<a href=\"x\">x</a>");
        Theme::replaceLinkColorStringBackgroundAware(text, Qt::black);
        QCOMPARE(text, QStringLiteral("<a style='color:#6193dc;' href=\"x\">x</a>"));
    }

    // Dark mode is the palette's word here: it is re-read when the application palette changes, and the
    // change is announced only when the answer flips.
    void darkModeFollowsThePalette()
    {
        auto *theme = Theme::instance();
        // Sets a known light state before the spies exist. A dark palette left by an earlier test
        // would otherwise make the first count depend on the order of the tests.
        QApplication::setPalette(paletteWithWindow(QColor(239, 239, 239)));
        QVERIFY(!theme->darkMode());
        QCOMPARE(theme->destructiveActionTextColor(), QColor(0xBA1A1A));

        QSignalSpy darkModeChanged(theme, &Theme::darkModeChanged);
        QSignalSpy paletteChanged(theme, &Theme::systemPaletteChanged);

        QApplication::setPalette(paletteWithWindow(QColor(40, 40, 40)));
        // Read straight after setPalette() with no event loop in between, so the theme has to take
        // in the new palette during that call.
        QCOMPARE(darkModeChanged.count(), 1);
        QVERIFY(theme->darkMode());
        QCOMPARE(theme->destructiveActionTextColor(), QColor(0xFFDAD6));
        QCOMPARE(theme->systemPalette().value(QStringLiteral("window")).value<QColor>(), QColor(40, 40, 40));
        QCOMPARE(paletteChanged.count(), 1);

        // Another dark palette: the colours change, dark mode does not.
        QApplication::setPalette(paletteWithWindow(QColor(20, 30, 40)));
        // Counts so far: light to dark gave one change, dark to dark none. The light palette below
        // brings the second.
        QCOMPARE(darkModeChanged.count(), 1);
        QCOMPARE(paletteChanged.count(), 2);
        QCOMPARE(paletteChanged.last().at(0).value<QPalette>().color(QPalette::Window), QColor(20, 30, 40));

        QApplication::setPalette(paletteWithWindow(QColor(250, 250, 250)));
        QCOMPARE(darkModeChanged.count(), 2);
        QVERIFY(!theme->darkMode());
        // Reads the value by its name through the meta-object, the way QML reaches it, so a
        // renamed or missing property fails here.
        QCOMPARE(theme->property("darkMode").toBool(), false);
    }

    void systemPaletteMapsTheRoles()
    {
        QPalette palette;
        // The strings are the keys that systemPalette() has to use, letter for letter. A role
        // added to that map needs an entry here too, or the size comparison fails.
        const QList<QPair<QString, QPalette::ColorRole>> roles {
            { QStringLiteral("base"), QPalette::Base },
            { QStringLiteral("alternateBase"), QPalette::AlternateBase },
            { QStringLiteral("text"), QPalette::Text },
            { QStringLiteral("toolTipBase"), QPalette::ToolTipBase },
            { QStringLiteral("toolTipText"), QPalette::ToolTipText },
            { QStringLiteral("brightText"), QPalette::BrightText },
            { QStringLiteral("buttonText"), QPalette::ButtonText },
            { QStringLiteral("button"), QPalette::Button },
            { QStringLiteral("highlightedText"), QPalette::HighlightedText },
            { QStringLiteral("placeholderText"), QPalette::PlaceholderText },
            { QStringLiteral("windowText"), QPalette::WindowText },
            { QStringLiteral("window"), QPalette::Window },
            { QStringLiteral("dark"), QPalette::Dark },
            { QStringLiteral("highlight"), QPalette::Highlight },
            { QStringLiteral("light"), QPalette::Light },
            { QStringLiteral("link"), QPalette::Link },
            { QStringLiteral("midlight"), QPalette::Midlight },
            { QStringLiteral("mid"), QPalette::Mid },
            { QStringLiteral("linkVisited"), QPalette::LinkVisited },
            { QStringLiteral("shadow"), QPalette::Shadow },
        };
        // A colour of its own for every role, so that a swapped pair shows.
        int shade = 10;
        // With 20 roles the shade runs from 10 to 219, so all three channels stay within 0 to 255.
        // The step of 11 leaves room for 23 roles; the 24th would reach 263, which is no valid
        // colour.
        for (const auto &role : roles) {
            palette.setColor(role.second, QColor(shade, 255 - shade, shade / 2));
            shade += 11;
        }
        QApplication::setPalette(palette);

        const auto map = Theme::instance()->systemPalette();
        QCOMPARE(map.size(), roles.size());
        for (const auto &role : roles) {
            // A missing key gives an empty variant and from it an invalid colour, which equals
            // none of those set above.
            QCOMPARE(map.value(role.first).value<QColor>(), palette.color(role.second));
        }
    }
};

// A full QApplication is needed, because the tests set the application's palette.
QTEST_MAIN(TestThemeColors)
#include "testthemecolors.moc"

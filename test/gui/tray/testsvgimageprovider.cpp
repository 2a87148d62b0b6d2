// The recoloured theme icons that QML views ask for as "image://svgimage-custom-color/<icon>/<colour>".
// The fixtures (test/data/themefixtures) lie among the theme's resources under names starting "bmtest-".
#include "iconutils.h"
#include "svgimageprovider.h"

#include <QGuiApplication>
#include <QImage>
#include <QRegularExpression>
#include <QTest>

using namespace Quarn;

namespace {
// One expected pixel. A list of these per row checks the drawing's shape, colour and opacity
// without comparing whole images.
struct Probe
{
    // In pixels of the returned image, not of the drawing: at 64 x 64, x = 54 lies in the right
    // half of a drawing that is 10 wide.
    QPoint point;
    QColor color; // with the alpha expected; transparent pixels compare by alpha only
};
} // namespace

// Lets the list be the type of a test data column. The macro specialises a Qt template, so it must
// stand outside the anonymous namespace.
Q_DECLARE_METATYPE(QList<Probe>)

namespace {
QString describe(const QColor &color)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

// Allows for rounding in opacity and scaling: half of 255 is 127.5, so an expected 128 accepts 126
// to 130.
bool near(int a, int b)
{
    return std::abs(a - b) <= 2;
}

bool matches(const QColor &actual, const QColor &expected)
{
    // Alpha is compared first, so a pixel that should be transparent but was painted fails here,
    // before its colour is left out of account.
    if (!near(actual.alpha(), expected.alpha())) {
        return false;
    }
    if (expected.alpha() == 0) {
        return true;
    }
    return near(actual.red(), expected.red()) && near(actual.green(), expected.green())
        && near(actual.blue(), expected.blue());
}

QColor rgba(int r, int g, int b, int a = 255)
{
    return QColor(r, g, b, a);
}

const QColor transparent(0, 0, 0, 0);

// A warning of the icon code, word for word.
QString literally(const QString &message)
{
    // The escape keeps the dot of a file name from matching any character, and the anchors keep a
    // longer message that merely contains this text from passing.
    return QLatin1Char('^') + QRegularExpression::escape(message) + QLatin1Char('$');
}
} // namespace

// Rows of ids and sizes go through a new provider each, and the image, the reported size and the
// warnings are checked. The last test calls the icon utilities directly.
class TestSvgImageProvider : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before each data row, too. Warnings announced with ignoreMessage are taken
    // out first, so only unannounced ones fail a row.
    void init()
    {
        // Every warning a case gives is named in its row.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    }

    void requestImage_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QSize>("requestedSize");
        QTest::addColumn<QSize>("imageSize"); // invalid: a null image
        QTest::addColumn<QSize>("reportedSize"); // the drawing's own size when recoloured
        QTest::addColumn<QList<Probe>>("probes");
        // One entry stands for one expected warning, so a message that comes twice needs two
        // entries.
        QTest::addColumn<QStringList>("warnings"); // patterns

        // A default QSize is -1 x -1 and invalid, which is how a view without a source size asks.
        // QSize(0, 0) is valid but empty, and rows below expect another result for it.
        const QSize none;
        const QSize ten(10, 10);
        const QSize big(64, 64);
        const auto black = rgba(0, 0, 0);
        const auto red = rgba(255, 0, 0);

        // bmtest-half.svg: left half opaque, right half at opacity 0.5, 10 x 10.
        QTest::newRow("no colour: opaque black, at 64 without a source size")
            << QStringLiteral("bmtest-half.svg") << none << big << ten
            << QList<Probe> { { { 10, 32 }, black }, { { 54, 32 }, rgba(0, 0, 0, 128) } } << QStringList();
        QTest::newRow("an empty colour part is no colour") << QStringLiteral("bmtest-half.svg/") << ten << ten << ten
                                                           << QList<Probe> { { { 2, 5 }, black } } << QStringList();
        // Qt reads eight digits as #AARRGGBB, so the alpha is 0x80 = 128. The opaque half keeps
        // 128, and the half at opacity 0.5 gets 64.
        QTest::newRow("alpha is the colour's alpha times the icon's")
            << QStringLiteral("bmtest-half.svg/#80ff0000") << ten << ten << ten
            << QList<Probe> { { { 2, 5 }, rgba(255, 0, 0, 128) }, { { 7, 5 }, rgba(255, 0, 0, 64) } } << QStringList();
        // The leading slash and the doubled one would otherwise put an empty string in the place
        // of the icon or the colour.
        QTest::newRow("empty parts are dropped")
            << QStringLiteral("/bmtest-half.svg//#ff0000") << ten << ten << ten
            << QList<Probe> { { { 2, 5 }, red }, { { 7, 5 }, rgba(255, 0, 0, 128) } } << QStringList();
        QTest::newRow("a third part is ignored") << QStringLiteral("bmtest-half.svg/#00ff00/extra") << ten << ten << ten
                                                 << QList<Probe> { { { 2, 5 }, rgba(0, 255, 0) } } << QStringList();
        QTest::newRow("a colour keyword") << QStringLiteral("bmtest-half.svg/blue") << ten << ten << ten
                                          << QList<Probe> { { { 2, 5 }, rgba(0, 0, 255) } } << QStringList();
        // The drawing is 24 x 24 and is reported so, although the image is rendered at 32. The
        // second probe lies outside the cross, so a filled square would fail.
        QTest::newRow("a real icon at the view's size")
            << QStringLiteral("close.svg/#ff0000") << QSize(32, 32) << QSize(32, 32) << QSize(24, 24)
            << QList<Probe> { { { 16, 16 }, red }, { { 16, 2 }, transparent } } << QStringList();

        // bmtest-precolored.svg: a grey square; its black file is only the left half, its white file only
        // the right half, so the probes tell which file answered.
        QTest::newRow("#000000 from the black folder")
            << QStringLiteral("bmtest-precolored.svg/#000000") << ten << ten << big
            << QList<Probe> { { { 2, 5 }, black }, { { 7, 5 }, transparent } } << QStringList();
        QTest::newRow("black from the black folder")
            << QStringLiteral("bmtest-precolored.svg/black") << ten << ten << big
            << QList<Probe> { { { 2, 5 }, black }, { { 7, 5 }, transparent } } << QStringList();
        QTest::newRow("white from the white folder")
            << QStringLiteral("bmtest-precolored.svg/#ffffff") << ten << ten << big
            << QList<Probe> { { { 2, 5 }, transparent }, { { 7, 5 }, rgba(255, 255, 255) } } << QStringList();
        QTest::newRow("any other colour renders the base file")
            << QStringLiteral("bmtest-precolored.svg/#ff0000") << ten << ten << ten
            << QList<Probe> { { { 2, 5 }, red }, { { 7, 5 }, red } } << QStringList();
        // Comparing only red, green and blue would pick the black file here. Alpha 128 on both
        // halves shows that the base file was rendered.
        QTest::newRow("black with transparency is rendered, not taken opaque from the folder")
            << QStringLiteral("bmtest-precolored.svg/#80000000") << ten << ten << ten
            << QList<Probe> { { { 2, 5 }, rgba(0, 0, 0, 128) }, { { 7, 5 }, rgba(0, 0, 0, 128) } } << QStringList();
        QTest::newRow("no source size: the folder's file at 64")
            << QStringLiteral("bmtest-precolored.svg/black") << none << big << big
            << QList<Probe> { { { 10, 32 }, black }, { { 54, 32 }, transparent } } << QStringList();
        QTest::newRow("source size 0 x 0: the folder's file at its own size")
            << QStringLiteral("bmtest-precolored.svg/black") << QSize(0, 0) << ten << big
            << QList<Probe> { { { 2, 5 }, black } } << QStringList();

        // Base file search: the top of the theme, then black, white, colored.
        QTest::newRow("black for an icon only in colored: recoloured")
            << QStringLiteral("bmtest-only-colored.svg/black") << ten << ten << ten
            << QList<Probe> { { { 5, 2 }, black }, { { 5, 7 }, black } } << QStringList();
        // The black file serves as the base here: its empty lower part stays transparent while the
        // upper part turns white.
        QTest::newRow("white for an icon only in black: recoloured")
            << QStringLiteral("bmtest-only-black.svg/white") << ten << ten << ten
            << QList<Probe> { { { 5, 2 }, rgba(255, 255, 255) }, { { 5, 7 }, transparent } } << QStringList();
        QTest::newRow("the top of the theme before a folder")
            << QStringLiteral("bmtest-both.svg/#ff0000") << ten << ten << ten
            << QList<Probe> { { { 5, 2 }, red }, { { 5, 7 }, red } } << QStringList();

        // bmtest-sized.svg is 20 x 10.
        QTest::newRow("source size 0 x 0: recoloured at the drawing's size")
            << QStringLiteral("bmtest-sized.svg/#ff0000") << QSize(0, 0) << QSize(20, 10) << QSize(20, 10)
            << QList<Probe> { { { 19, 9 }, red } } << QStringList();
        // One zero side makes the whole request empty: the height of 30 is not used either, and
        // the image is 20 x 10.
        QTest::newRow("width 0: recoloured at the drawing's size")
            << QStringLiteral("bmtest-sized.svg/#ff0000") << QSize(0, 30) << QSize(20, 10) << QSize(20, 10)
            << QList<Probe> { { { 0, 0 }, red } } << QStringList();
        QTest::newRow("no source size: recoloured at 64, the drawing's size reported")
            << QStringLiteral("bmtest-sized.svg/#ff0000") << none << big << QSize(20, 10)
            << QList<Probe> { { { 32, 32 }, red } } << QStringList();

        const auto badId = literally(QStringLiteral("Image id is incorrect!"));
        QTest::newRow("empty id") << QString() << ten << none << none << QList<Probe>() << QStringList { badId };
        QTest::newRow("only slashes") << QStringLiteral("//") << ten << none << none << QList<Probe>()
                                      << QStringList { badId };
        // A colour part that cannot be read gives no image, unlike a missing one, which gives
        // black.
        QTest::newRow("no colour") << QStringLiteral("bmtest-half.svg/notacolour") << ten << none << none
                                   << QList<Probe>() << QStringList { badId };
        QTest::newRow("no such icon") << QStringLiteral("bmtest-missing.svg/red") << ten << none << big
                                      << QList<Probe>()
                                      << QStringList { literally(QStringLiteral(
                                             "Failed to find base SVG file for \"bmtest-missing.svg\"")) };
        // The first pattern is left open because the path before the file name is not spelled out.
        // The others must match the messages letter for letter.
        QTest::newRow("a base file that is no SVG")
            << QStringLiteral("bmtest-not-svg.png/red") << ten << none << big << QList<Probe>()
            << QStringList { QStringLiteral("Cannot read file .*bmtest-not-svg.png"),
                   literally(QStringLiteral("Could no load initial SVG image")),
                   literally(QStringLiteral("Failed to load pixmap for \"bmtest-not-svg.png\"")) };
    }

    void requestImage()
    {
        QFETCH(QString, id);
        QFETCH(QSize, requestedSize);
        QFETCH(QSize, imageSize);
        QFETCH(QSize, reportedSize);
        QFETCH(QList<Probe>, probes);
        QFETCH(QStringList, warnings);

        // Has to come before the request. An announced warning that never arrives fails the row as
        // well, so the list is exact in both directions.
        for (const auto &warning : warnings) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
        }

        // A new provider for each row, so that nothing kept in the object can carry over from an
        // earlier id.
        Ui::SvgImageProvider provider;
        QSize reported;
        const auto image = provider.requestImage(id, &reported, requestedSize);

        if (!imageSize.isValid()) {
            QVERIFY(image.isNull());
            return;
        }
        // A wrong size ends the test here, so the probes below are not read from an image too
        // small for them.
        QCOMPARE(image.size(), imageSize);
        QCOMPARE(reported, reportedSize);
        for (const auto &probe : probes) {
            const auto actual = image.pixelColor(probe.point);
            QVERIFY2(matches(actual, probe.color),
                qPrintable(QStringLiteral("at (%1, %2): %3, expected %4")
                               .arg(probe.point.x())
                               .arg(probe.point.y())
                               .arg(describe(actual), describe(probe.color))));
        }
    }

    // Ids with an empty name or an unreadable colour end in the provider with its own warning, so
    // these checks are reached by calling the function directly.
    void invalidArgumentsOfTheIconUtils()
    {
        QTest::ignoreMessage(QtWarningMsg, "invalid fileName or customColor");
        QVERIFY(Ui::IconUtils::createSvgImageWithCustomColor(QString(), Qt::red).isNull());
        // Announced again because each announcement covers a single message, and the first call
        // has used up the one above.
        QTest::ignoreMessage(QtWarningMsg, "invalid fileName or customColor");
        QVERIFY(Ui::IconUtils::createSvgImageWithCustomColor(QStringLiteral("close.svg"), QColor()).isNull());
    }
};

// Starts a GUI application, not just a core one, since QPixmap needs it.
QTEST_MAIN(TestSvgImageProvider)
#include "testsvgimageprovider.moc"

// The small widgets of the settings forms: the painted on/off switch and the eliding label.
#include "elidedlabel.h"
#include "settingsswitch.h"

#include <QApplication>
#include <QGridLayout>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

using namespace Quarn;

namespace {
// What the switch paints itself, on a transparent ground.
QImage painted(QWidget &widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image.convertToFormat(QImage::Format_ARGB32);
}

bool near(int a, int b, int tolerance = 3)
{
    return std::abs(a - b) <= tolerance;
}

QString describe(const QColor &c)
{
    return QStringLiteral("(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

bool sameColor(const QColor &actual, const QColor &expected, int tolerance = 3)
{
    return near(actual.red(), expected.red(), tolerance) && near(actual.green(), expected.green(), tolerance)
        && near(actual.blue(), expected.blue(), tolerance) && near(actual.alpha(), expected.alpha(), tolerance);
}

const QColor checkedTrack(0, 103, 158);
const QColor uncheckedTrack(107, 107, 107);
const QColor knob(255, 255, 255);
} // namespace

#define COMPARE_COLOR(actual, expected)                                                                                \
    QVERIFY2(sameColor(actual, expected), qPrintable(describe(actual) + QStringLiteral(" != ") + describe(expected)))

class TestSettingsWidgets : public QObject
{
    Q_OBJECT

private slots:
    void switchKeepsItsSizeInALayout()
    {
        QWidget form;
        auto *layout = new QGridLayout(&form);
        auto *settingsSwitch = new SettingsSwitch;
        layout->addWidget(settingsSwitch, 0, 0);
        form.resize(300, 200);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));

        QCOMPARE(settingsSwitch->sizeHint(), QSize(30, 16));
        QCOMPARE(settingsSwitch->minimumSizeHint(), QSize(30, 16));
        QCOMPARE(settingsSwitch->size(), QSize(30, 16));
        QVERIFY(settingsSwitch->isCheckable());
        QCOMPARE(settingsSwitch->focusPolicy(), Qt::StrongFocus);
    }

    // Probes on a 30 x 16 switch: the track at (4, 8) when on and (25, 8) when off, the knob's centre at
    // (22, 8) when on and (8, 8) when off.
    void switchPixels_data()
    {
        QTest::addColumn<bool>("checked");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QColor>("track");

        QTest::newRow("on: blue track, knob right") << true << true << checkedTrack;
        QTest::newRow("off: grey track, knob left") << false << true << uncheckedTrack;
        auto fadedChecked = checkedTrack;
        fadedChecked.setAlphaF(0.45f);
        auto fadedUnchecked = uncheckedTrack;
        fadedUnchecked.setAlphaF(0.35f);
        QTest::newRow("on, disabled: the track at 45 %") << true << false << fadedChecked;
        QTest::newRow("off, disabled: the track at 35 %") << false << false << fadedUnchecked;
    }

    void switchPixels()
    {
        QFETCH(bool, checked);
        QFETCH(bool, enabled);
        QFETCH(QColor, track);

        SettingsSwitch settingsSwitch;
        settingsSwitch.resize(30, 16);
        settingsSwitch.setChecked(checked);
        settingsSwitch.setEnabled(enabled);
        const auto image = painted(settingsSwitch);
        const auto trackProbe = checked ? QPoint(4, 8) : QPoint(25, 8);
        const auto knobProbe = checked ? QPoint(22, 8) : QPoint(8, 8);
        COMPARE_COLOR(image.pixelColor(trackProbe), track);
        const auto knobPixel = image.pixelColor(knobProbe);
        if (enabled) {
            COMPARE_COLOR(knobPixel, knob);
        } else {
            // The faded knob over its faint shadow and the faded track: whitish, more opaque than the track.
            QVERIFY2(knobPixel.red() > 200 && knobPixel.green() > 200 && knobPixel.blue() > 200,
                qPrintable(describe(knobPixel)));
            QVERIFY2(knobPixel.alpha() > 200 && knobPixel.alpha() < 250, qPrintable(describe(knobPixel)));
        }
        // Rounded corners leave the very corner empty.
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
    }

    // On a dark window a switch that is off shows a light edge around its grey track; the track stays grey.
    void switchOffStandsOutOnADarkPalette()
    {
        SettingsSwitch settingsSwitch;
        settingsSwitch.resize(30, 16);
        QPalette dark;
        dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
        dark.setColor(QPalette::WindowText, Qt::white);
        settingsSwitch.setPalette(dark);
        const auto image = painted(settingsSwitch);
        COMPARE_COLOR(image.pixelColor(25, 8), uncheckedTrack);
        const auto edge = image.pixelColor(15, 0);
        QVERIFY2(qGray(edge.rgb()) > qGray(uncheckedTrack.rgb()) + 40, qPrintable(describe(edge)));
        // On a light window nothing is added.
        settingsSwitch.setPalette(QPalette(QColor(0xf0, 0xf0, 0xf0)));
        COMPARE_COLOR(painted(settingsSwitch).pixelColor(15, 0), uncheckedTrack);
    }

    void switchIsDrawnCentredInALargerWidget()
    {
        SettingsSwitch settingsSwitch;
        settingsSwitch.resize(60, 40);
        settingsSwitch.setChecked(true);
        const auto image = painted(settingsSwitch);
        // The track spans (15, 12) to (45, 28).
        COMPARE_COLOR(image.pixelColor(19, 20), checkedTrack);
        COMPARE_COLOR(image.pixelColor(37, 20), knob);
        QCOMPARE(image.pixelColor(10, 20).alpha(), 0);
        QCOMPARE(image.pixelColor(30, 8).alpha(), 0);
        QCOMPARE(image.pixelColor(50, 20).alpha(), 0);
    }

    void focusRing()
    {
        QWidget window;
        auto *settingsSwitch = new SettingsSwitch(&window);
        settingsSwitch->resize(30, 16);
        settingsSwitch->setChecked(true);
        auto palette = settingsSwitch->palette();
        palette.setColor(QPalette::Highlight, Qt::red);
        settingsSwitch->setPalette(palette);
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));

        // The ring covers the track's outermost two rows of pixels; the probe lies on its top side.
        const QPoint onTheRing(15, 1);
        // The window's only focusable child got the focus on activation.
        settingsSwitch->clearFocus();
        QVERIFY(!settingsSwitch->hasFocus());
        const auto unfocused = painted(*settingsSwitch).pixelColor(onTheRing);
        COMPARE_COLOR(unfocused, checkedTrack);

        settingsSwitch->setFocus();
        QTRY_VERIFY(settingsSwitch->hasFocus());
        const auto focused = painted(*settingsSwitch).pixelColor(onTheRing);
        // The highlight at 35 % over the blue track.
        COMPARE_COLOR(focused, QColor(qRound(255 * 0.35), qRound(103 * 0.65), qRound(158 * 0.65)));
        // Inside the ring the track is untouched.
        COMPARE_COLOR(painted(*settingsSwitch).pixelColor(12, 8), checkedTrack);
    }

    void clickAndSpaceToggle()
    {
        QWidget window;
        auto *settingsSwitch = new SettingsSwitch(&window);
        settingsSwitch->resize(30, 16);
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QSignalSpy toggled(settingsSwitch, &QAbstractButton::toggled);

        // Anywhere in the widget, the far corner included.
        QTest::mouseClick(settingsSwitch, Qt::LeftButton, {}, QPoint(1, 1));
        QCOMPARE(toggled.count(), 1);
        QVERIFY(settingsSwitch->isChecked());

        settingsSwitch->setFocus();
        QTRY_VERIFY(settingsSwitch->hasFocus());
        QTest::keyClick(settingsSwitch, Qt::Key_Space);
        QCOMPARE(toggled.count(), 2);
        QVERIFY(!settingsSwitch->isChecked());
    }

    void elidedLabel_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("elided");

        QTest::newRow("no eliding") << int(Qt::ElideNone) << false;
        QTest::newRow("at the right") << int(Qt::ElideRight) << true;
    }

    void elidedLabel()
    {
        QFETCH(int, mode);
        QFETCH(bool, elided);

        const auto longText = QStringLiteral("A rather long folder name that does not fit");
        ElidedLabel label(longText);
        label.setElideMode(static_cast<Qt::TextElideMode>(mode));
        label.setMinimumSize(1, 1);
        label.resize(400, 20);
        label.show();
        QVERIFY(QTest::qWaitForWindowExposed(&label));
        QCOMPARE(label.text(), longText);

        label.resize(60, 20);
        QTRY_COMPARE(label.width(), 60);
        if (elided) {
            QVERIFY(label.text().endsWith(QChar(0x2026)));
            QVERIFY(longText.startsWith(label.text().chopped(1)));
            QVERIFY(label.fontMetrics().horizontalAdvance(label.text()) <= 60);
        } else {
            QCOMPARE(label.text(), longText);
        }

        // A new text shows whole until the next resize.
        const auto otherText = QStringLiteral("Another text that is also far too long for the label");
        label.setText(otherText);
        QCOMPARE(label.text(), otherText);
        label.resize(70, 20);
        QTRY_COMPARE(label.width(), 70);
        QCOMPARE(label.text() != otherText, elided);

        // Wider again: the whole text is back.
        label.resize(600, 20);
        QTRY_COMPARE(label.text(), otherText);
    }
};

QTEST_MAIN(TestSettingsWidgets)
#include "testsettingswidgets.moc"

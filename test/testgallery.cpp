// The shared controls and the theme's icons on a virtual X display, in a light and a dark palette, saved as
// pictures under the build folder ("screenshots") for a person to look at. The display is a private Xvfb that
// the test starts itself and ends when done; the pictures are not compared with anything.
#include "elidedlabel.h"
#include "qmlregistration.h"
#include "settingsswitch.h"
#include "theme.h"

#include "screenshottestutils.h"

#include <QApplication>
#include <QDir>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QQuickWindow>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace Quarn;

using namespace ScreenshotTest;

namespace {
// Takes a scene down while its window still renders, so that the scene graph lets go of every picture
// before the process ends: textures of a scene that goes together with its window stay allocated.
void takeDownScene(QQuickView &view)
{
    delete view.rootObject();
    view.releaseResources();
    for (int frame = 0; frame < 2; ++frame) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        view.grabWindow();
    }
}

QStringList resourceNames(const QString &folder, const QStringList &filters)
{
    return QDir(folder).entryList(filters, QDir::Files, QDir::Name);
}

} // namespace

class TestGallery : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { registerDesktopClientQmlModule(); }

    void qmlControls_data()
    {
        QTest::addColumn<QPalette>("palette");
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << lightPalette() << false;
        QTest::newRow("dark") << darkPalette() << true;
    }

    void qmlControls()
    {
        QFETCH(QPalette, palette);
        QFETCH(bool, dark);

        QApplication::setPalette(palette);
        QCOMPARE(Theme::instance()->darkMode(), dark);

        QQuickView view;
        setUpQmlEngine(view.engine());
        view.setInitialProperties({
            { QStringLiteral("glyphNames"), resourceNames(QString(Theme::themePrefix), { QStringLiteral("*.svg") }) },
            { QStringLiteral("coloredNames"),
                resourceNames(Theme::themePrefix + QStringLiteral("colored"), { QStringLiteral("*.svg") }) },
        });
        view.setSource(QUrl::fromLocalFile(QStringLiteral(VORLAN_GALLERY_QML)));
        QCOMPARE(view.status(), QQuickView::Ready);
        view.setTitle(QStringLiteral("Controls and icons"));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        // The menu opens inside the window: this toolkit's menus are no windows of their own.
        QVERIFY(QMetaObject::invokeMethod(view.rootObject(), "openMenu"));

        QImage picture;
        QTRY_VERIFY_WITH_TIMEOUT((picture = view.grabWindow(), distinctColors(picture) > 50), 20000);
        QCOMPARE(picture.pixelColor(3, 3).rgb(), palette.color(QPalette::Window).rgb());
        const auto path = screenshotPath(QStringLiteral("gallery-controls-") + QLatin1String(QTest::currentDataTag()));
        QVERIFY(picture.save(path));
        qInfo() << "saved" << path << picture.size();
        takeDownScene(view);
    }

    void widgets_data() { qmlControls_data(); }

    void widgets()
    {
        QFETCH(QPalette, palette);
        QFETCH(bool, dark);
        Q_UNUSED(dark);

        QApplication::setPalette(palette);
        QWidget page;
        page.setAutoFillBackground(true);
        auto *form = new QFormLayout(&page);

        const auto addSwitch = [form](const QString &label, bool checked, bool enabled) {
            auto *settingsSwitch = new SettingsSwitch;
            settingsSwitch->setChecked(checked);
            settingsSwitch->setEnabled(enabled);
            form->addRow(label, settingsSwitch);
            return settingsSwitch;
        };
        addSwitch(QStringLiteral("On"), true, true);
        addSwitch(QStringLiteral("Off"), false, true);
        addSwitch(QStringLiteral("On, disabled"), true, false);
        addSwitch(QStringLiteral("Off, disabled"), false, false);
        auto *focused = addSwitch(QStringLiteral("On, with focus"), true, true);

        auto *elided = new ElidedLabel(QStringLiteral("A long folder name that the label shortens at its right"));
        elided->setElideMode(Qt::ElideRight);
        elided->setFixedWidth(180);
        form->addRow(QStringLiteral("Elided label"), elided);

        auto *icons = new QWidget;
        auto *grid = new QGridLayout(icons);
        const auto *theme = Theme::instance();
        const QList<SyncResult::Status> statuses { SyncResult::Success, SyncResult::SyncRunning, SyncResult::Paused,
            SyncResult::Problem, SyncResult::Error, SyncResult::SetupError };
        const QStringList states { QStringLiteral("ok"), QStringLiteral("sync"), QStringLiteral("pause"),
            QStringLiteral("warning"), QStringLiteral("error"), QStringLiteral("offline") };
        for (int column = 0; column < statuses.size(); ++column) {
            const auto addIcon = [grid, column](int row, const QIcon &icon) {
                auto *label = new QLabel;
                label->setPixmap(icon.pixmap(32, 32));
                grid->addWidget(label, row, column);
            };
            addIcon(0, theme->syncStateIcon(statuses.at(column)));
            addIcon(1, theme->folderStateIcon(statuses.at(column)));
            // The one-colour flavour that suits the window's background.
            addIcon(2,
                QIcon(Theme::hidpiFileName(QStringLiteral("state-") + states.at(column) + QStringLiteral(".svg"),
                    palette.color(QPalette::Window))));
        }
        form->addRow(QStringLiteral("State icons"), icons);
        auto *logo = new QLabel;
        logo->setPixmap(theme->wizardHeaderLogo());
        form->addRow(QStringLiteral("Wizard logo"), logo);
        auto *application = new QLabel;
        application->setPixmap(theme->applicationIcon().pixmap(64, 64));
        form->addRow(QStringLiteral("Application icon"), application);

        page.resize(520, 420);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // A display without window manager activates nothing by itself.
        QApplication::setActiveWindow(&page);
        focused->setFocus();

        const auto picture = page.grab().toImage();
        QVERIFY(distinctColors(picture) > 20);
        const auto path = screenshotPath(QStringLiteral("gallery-widgets-") + QLatin1String(QTest::currentDataTag()));
        QVERIFY(picture.save(path));
        qInfo() << "saved" << path << picture.size();
    }
};

int main(int argc, char **argv)
{
    VirtualDisplay display;
    if (!display.start()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    setenv("DISPLAY", display.display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // The software renderer: no effect of these windows needs GL, and it needs no GL on the display either.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // A style that follows the application palette.
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    int result = 0;
    {
        QApplication app(argc, argv);
        TestGallery test;
        result = QTest::qExec(&test, argc, argv);
    }
    display.stop();
    return result;
}

#include "testgallery.moc"

// The shared controls and the theme's icons on a virtual X display, in a light and a dark palette, saved as
// pictures under the build folder ("screenshots") for a person to look at. The display is a private Xvfb that
// the test starts itself and ends when done; the pictures are not compared with anything.
#include "elidedlabel.h"
#include "fakesyncfolders.h"
#include "installedusermodel.h"
#include "qmlregistration.h"
#include "settingsswitch.h"
#include "theme.h"
#include "userstatustestutils.h"
#include "virtualdisplay.h"

#include <QApplication>
#include <QDir>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QQuickWindow>
#include <QSettings>
#include <QTemporaryDir>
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

    // The program's sync folders, made before the tray's models that QML reaches read them.
    FakeSyncFolders _syncFolders;
    InstalledUserModel _users { &_syncFolders };

    QTemporaryDir _settings;

private slots:
    void initTestCase()
    {
        // The emoji picker's history goes to a private settings store.
        QCoreApplication::setOrganizationDomain(QStringLiteral("vorlan.test"));
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, _settings.path());
        registerDesktopClientQmlModule();
    }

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

    // The online-status window with a loaded status, then with its emoji picker open on the people tab.
    void userStatusWindow_data() { qmlControls_data(); }

    void userStatusWindow()
    {
        QFETCH(QPalette, palette);
        QFETCH(bool, dark);
        QApplication::setPalette(palette);
        QCOMPARE(Theme::instance()->darkMode(), dark);

        UserStatusTest::FakeSource source(1);
        UserStatusConnectorSource::setInstance(&source);
        const auto tag = QLatin1String(QTest::currentDataTag());
        {
            QQmlEngine engine;
            setUpQmlEngine(&engine);
            QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qml/src/gui/UserStatusWindow.qml")));
            std::unique_ptr<QObject> object(
                component.createWithInitialProperties({ { QStringLiteral("userIndex"), 0 } }));
            auto *window = qobject_cast<QQuickWindow *>(object.get());
            QVERIFY2(window, qPrintable(component.errorString()));

            ClearAt hour;
            hour._period = 3600;
            ClearAt today;
            today._type = ClearAtType::EndOf;
            today._endof = QStringLiteral("day");
            emit source.at(0).userStatusFetched(UserStatusTest::status(UserStatus::OnlineStatus::Away,
                QStringLiteral("Writing the release notes"), QStringLiteral("\U0001F4DD"), hour));
            emit source.at(0).predefinedStatusesFetched({
                UserStatus(QStringLiteral("meeting"), QStringLiteral("In a meeting"), QStringLiteral("\U0001F4C5"),
                    UserStatus::OnlineStatus::Online, true, hour),
                UserStatus(QStringLiteral("commuting"), QStringLiteral("Commuting"), QStringLiteral("\U0001F68C"),
                    UserStatus::OnlineStatus::Online, true, hour),
                UserStatus(QStringLiteral("sick-leave"), QStringLiteral("Out sick"), QStringLiteral("\U0001F912"),
                    UserStatus::OnlineStatus::Online, true, today),
                UserStatus(QStringLiteral("vacationing"), QStringLiteral("Vacationing"), QStringLiteral("\U0001F334"),
                    UserStatus::OnlineStatus::Online, true, {}),
            });
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window));

            QImage picture;
            QTRY_VERIFY_WITH_TIMEOUT((picture = window->grabWindow(), distinctColors(picture) > 20), 20000);
            QCOMPARE(picture.pixelColor(3, 3).rgb(), palette.color(QPalette::Window).rgb());
            auto path = screenshotPath(QStringLiteral("userstatus-window-") + tag);
            QVERIFY(picture.save(path));
            qInfo() << "saved" << path << picture.size();

            auto *popup = window->property("emojiPopup").value<QObject *>();
            QVERIFY(popup);
            QVERIFY(QMetaObject::invokeMethod(popup, "open"));
            QTRY_VERIFY(popup->property("opened").toBool());
            auto *tabs = window->contentItem()->findChild<QQuickItem *>(QStringLiteral("emojiCategoryTabs"));
            QVERIFY(tabs);
            QQuickItem *peopleTab = nullptr;
            QTRY_VERIFY(
                QMetaObject::invokeMethod(tabs, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, peopleTab), Q_ARG(int, 1))
                && peopleTab);
            QVERIFY(QMetaObject::invokeMethod(peopleTab, "clicked"));
            auto *grid = window->contentItem()->findChild<QQuickItem *>(QStringLiteral("emojiGrid"));
            QTRY_COMPARE(grid->property("count").toInt(), 207);
            QTRY_VERIFY_WITH_TIMEOUT((picture = window->grabWindow(), distinctColors(picture) > 20), 20000);
            path = screenshotPath(QStringLiteral("userstatus-picker-") + tag);
            QVERIFY(picture.save(path));
            qInfo() << "saved" << path << picture.size();

            // Escape closes the picker, then the window. (A display without window manager activates nothing
            // by itself.)
            window->requestActivate();
            QVERIFY(QTest::qWaitForWindowActive(window));
            QTest::keyClick(window, Qt::Key_Escape);
            QTRY_VERIFY(!popup->property("visible").toBool());
            QVERIFY(window->isVisible());
            QTest::keyClick(window, Qt::Key_Escape);
            QTRY_VERIFY(!window->isVisible());
        }
        // The scene graph lets go of a gone window's pictures when it next renders a frame.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QQuickWindow().grabWindow();
        UserStatusConnectorSource::setInstance(nullptr);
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
    return execOnVirtualDisplay<TestGallery>(argc, argv, [] {
        // The software renderer: no effect of these windows needs GL, and it needs no GL on the display either.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        // A style that follows the application palette.
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
    });
}

#include "testgallery.moc"

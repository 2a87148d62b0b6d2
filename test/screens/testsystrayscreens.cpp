// The tray's progress dialogs as the user sees them on a private X display: the window shown while a file is
// made ready for local editing and the one shown while a hardware token's certificates are looked for, opened
// through the tray, in the middle of the screen and in front. Pictures, light and dark, go under
// screenshots/tray/ for a person to look at.
#include "configfile.h"
#include "qmlregistration.h"
#include "tray/systray.h"

#include "testutils/fakefoldercommands.h"
#include "testutils/fakesyncfolders.h"
#include "testutils/installedusermodel.h"
#include "testutils/quickgeometry.h"
#include "testutils/quickreadability.h"
#include "testutils/quickwindows.h"
#include "testutils/virtualdisplay.h"

#include <QQmlApplicationEngine>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScreen>
#include <QTemporaryDir>

using namespace Quarn;
using namespace Qt::StringLiterals;

class TestSystrayScreens : public QObject
{
    Q_OBJECT

    QTemporaryDir _config;
    // The program's folders exist before its tray, which reads them, and so does its accounts model.
    FakeSyncFolders _folders;
    FakeFolderCommands _commands { &_folders };
    std::unique_ptr<InstalledUserModel> _users;
    QQmlApplicationEngine _rootEngine;
    Systray *_tray = nullptr;

    void save(QQuickWindow *window, const QString &name)
    {
        QTRY_VERIFY_WITH_TIMEOUT(quickImagesSettled(window), 20000);
        QDir().mkpath(QStringLiteral(VORLAN_SCREENSHOT_DIR "/tray"));
        QImage picture;
        QTRY_VERIFY_WITH_TIMEOUT((picture = window->grabWindow(), distinctColors(picture) > 2), 20000);
        QuickReadability::verifyReadable(window);
        // Its texts and controls lie whole inside it; only a long file name is elided, in its middle.
        const auto cut = QuickGeometry::cutContent(window->contentItem(), window->contentItem(), { u"fileNameLabel"_s });
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u"\n"_s)));
        const auto fontSuffix = qEnvironmentVariableIsSet("VORLAN_TEST_FONT_SCALE") ? u"-larger-font"_s : QString();
        QVERIFY(picture.save(
            screenshotPath(u"tray/"_s + name + fontSuffix + u'-' + QLatin1String(QTest::currentDataTag()))));
    }

    // Its texts in the palette's text colour of windows, whatever the palette.
    static void verifyTextColour(QQuickWindow *window, const QPalette &palette)
    {
        std::function<QQuickItem *(QQuickItem *)> find = [&find](QQuickItem *item) -> QQuickItem * {
            if (item->objectName() == u"messageLabel"_s) {
                return item;
            }
            for (auto *child : item->childItems()) {
                if (auto *found = find(child)) {
                    return found;
                }
            }
            return nullptr;
        };
        auto *label = find(window->contentItem());
        QVERIFY(label);
        QCOMPARE(label->property("color").value<QColor>(), palette.color(QPalette::WindowText));
    }

    // Shown, in front and in the middle of the screen (to a pixel of rounding).
    static void verifyCentredInFront(QQuickWindow *window)
    {
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(window->flags() & Qt::WindowStaysOnTopHint);
        QVERIFY(window->flags() & Qt::FramelessWindowHint);
        const auto screen = window->screen()->geometry().center();
        const auto centre = window->geometry().center();
        QVERIFY2((centre - screen).manhattanLength() <= 2, qPrintable(u"%1,%2"_s.arg(centre.x()).arg(centre.y())));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // VORLAN_TEST_FONT_SCALE makes the desktop's font that much bigger, before any window reads it.
        bool scaled = false;
        const auto scale = qEnvironmentVariable("VORLAN_TEST_FONT_SCALE").toDouble(&scaled);
        if (scaled && scale > 0) {
            auto font = QGuiApplication::font();
            font.setPointSizeF(font.pointSizeF() * scale);
            QGuiApplication::setFont(font);
        }
        QVERIFY(_config.isValid());
        QVERIFY(ConfigFile::setConfDir(_config.path()));
        registerDesktopClientQmlModule();
        _tray = Systray::createInstance(&_folders);
        _users = std::make_unique<InstalledUserModel>(&_folders, &_commands, _tray);
        qmlRegisterSingletonInstance(desktopClientQmlModule, 1, 0, "Systray", _tray);
        _tray->setTrayEngine(&_rootEngine);
        setUpQmlEngine(_tray->trayEngine());
    }

    void pictures_data()
    {
        addPaletteRows();
    }

    void pictures()
    {
        QFETCH(QPalette, palette);
        QApplication::setPalette(palette);
        QGuiApplication::setPalette(palette);

        _tray->createEditFileLocallyLoadingDialog(u"Quarterly report with a rather long name.odt"_s);
        auto *loading = qobject_cast<QQuickWindow *>(_tray->editFileLocallyLoadingDialog());
        QVERIFY(loading);
        verifyCentredInFront(loading);
        verifyTextColour(loading, palette);
        save(loading, u"editlocallyloadingdialog"_s);
        _tray->destroyEditFileLocallyLoadingDialog();

        _tray->createEncryptionTokenDiscoveryDialog();
        auto *token = qobject_cast<QQuickWindow *>(_tray->encryptionTokenDiscoveryDialog());
        QVERIFY(token);
        verifyCentredInFront(token);
        verifyTextColour(token, palette);
        QCOMPARE(token->modality(), Qt::ApplicationModal);
        save(token, u"encryptiontokendiscoverydialog"_s);
        _tray->destroyEncryptionTokenDiscoveryDialog();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

int main(int argc, char **argv)
{
    return execOnVirtualDisplay<TestSystrayScreens>(argc, argv, [] { QQuickStyle::setStyle(u"Basic"_s); });
}

#include "testsystrayscreens.moc"

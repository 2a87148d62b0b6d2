// The tray on a desktop that offers its tray and notifications over D-Bus, as most Linux desktops do: stand-ins
// for the desktop's status notifier watcher and notification server run on the test's private session bus,
// and the tray program's icon registers there, its tool tip follows the folders, and its messages arrive as
// notifications.

#include "accountmanager.h"
#include "configfile.h"
#include "corvelgui.h"
#include "folderman.h"
#include "tray/systray.h"
#include "userprompt.h"

#include "foldermantestutils.h"
#include "virtualdisplay.h"

#include <QDesktopServices>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;
using namespace Qt::StringLiterals;

namespace {

constexpr int waitMs = 20000;

// The desktop's services in a process of their own; what they saw, a line each.
class DesktopServices
{
public:
    bool start()
    {
        QObject::connect(&_process, &QProcess::readyReadStandardOutput, &_process, [this] {
            while (_process.canReadLine()) {
                _lines.append(QString::fromUtf8(_process.readLine()).chopped(1));
            }
        });
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.start(QStringLiteral(VORLAN_FAKE_DESKTOP_SERVICES), {});
        return _process.waitForStarted() && QTest::qWaitFor([this] { return _lines.contains(u"READY"_s); }, waitMs);
    }

    void stop()
    {
        _process.closeWriteChannel();
        if (!_process.waitForFinished(5000)) {
            _process.kill();
            _process.waitForFinished();
        }
    }

    // Asks for the item's tool tip again.
    void readToolTip() { _process.write("tooltip\n"); }

    // The lines that start with the kind, without it, their fields split.
    QList<QStringList> seen(const QString &kind) const
    {
        QList<QStringList> found;
        for (const auto &line : _lines) {
            auto fields = line.split(QLatin1Char('\t'));
            if (fields.takeFirst() == kind) {
                found.append(fields);
            }
        }
        return found;
    }

    QString lastToolTip() const
    {
        const auto toolTips = seen(u"TOOLTIP"_s);
        return toolTips.isEmpty() ? QString() : toolTips.last().value(0);
    }

private:
    QProcess _process;
    QStringList _lines;
};

class OpenedUrls : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
    OpenedUrls() { QDesktopServices::setUrlHandler(u"https"_s, this, "open"); }
    ~OpenedUrls() override { QDesktopServices::unsetUrlHandler(u"https"_s); }
public Q_SLOTS:
    void open(const QUrl &url) { urls.append(url); }
};

} // namespace

class TestTrayDbus : public QObject
{
    Q_OBJECT

    QTemporaryDir _config;
    QTemporaryDir _dirs;
    DesktopServices _services;
    FolderManTest::Accounts _accounts;
    FolderMan *_fm = nullptr;
    corvelGui *_gui = nullptr;

    // The tool tip the desktop reads once it settled on the text.
    bool desktopShowsToolTip(const QString &text)
    {
        return QTest::qWaitFor(
            [&] {
                if (_services.lastToolTip() == text) {
                    return true;
                }
                _services.readToolTip();
                return false;
            },
            waitMs);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_config.isValid() && _dirs.isValid());
        QVERIFY(ConfigFile::setConfDir(_config.path()));
        UserPrompt::setAnswerer([](const UserPrompt::Question &) { return QMessageBox::Ok; });
        // The desktop is there before the tray icon is made.
        QVERIFY(_services.start());
        _fm = FolderMan::instance();
        _fm->setSyncEnabled(false);
        _gui = new corvelGui;
        _gui->startTray();
    }

    void cleanupTestCase()
    {
        delete _gui;
        _fm->unloadAndDeleteAllFolders();
        _accounts.clear();
        _services.stop();
        UserPrompt::setAnswerer({});
    }

    void iconRegistersWithTheDesktop()
    {
        QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());
        QTRY_VERIFY_WITH_TIMEOUT(!_services.seen(u"REGISTERED"_s).isEmpty(), waitMs);
        QCOMPARE(_services.seen(u"REGISTERED"_s).first().value(1), u"/StatusNotifierItem"_s);
    }

    void toolTipFollowsTheFolders()
    {
        _gui->slotComputeOverallSyncStatus();
        QVERIFY(desktopShowsToolTip(u"Please sign in"_s));

        auto *alice = _accounts.add(QUrl(u"https://cloud.example.org/"_s), u"alice"_s, u"pw"_s);
        QVERIFY(desktopShowsToolTip(u"Account synchronization is disabled"_s));

        FolderDefinition def;
        def.alias = u"docs"_s;
        def.localPath = FolderDefinition::prepareLocalPath(_dirs.filePath(u"docs"_s));
        def.targetPath = FolderDefinition::prepareTargetPath(u"/"_s);
        QVERIFY(QDir().mkpath(def.localPath));
        auto *folder = _fm->addFolder(alice, def);
        QVERIFY(folder);
        Q_EMIT _fm->folderSyncStateChange(folder);
        QVERIFY(desktopShowsToolTip(u"Waiting to start syncing."_s));

        folder->setSyncPaused(true);
        Q_EMIT _fm->folderSyncStateChange(folder);
        QVERIFY(desktopShowsToolTip(u"Account synchronization is disabled"_s));

        alice->set(AccountState::NetworkError);
        QVERIFY(desktopShowsToolTip(u"Disconnected from alice@cloud.example.org"_s));
    }

    // The messages of the tray reach the desktop's notification server; the terms of service also open the
    // account's server in the browser.
    void messagesArriveAsNotifications()
    {
        auto *bob = _accounts.add(QUrl(u"https://old.example.org/"_s), u"bob"_s, u"pw"_s);
        OpenedUrls opened;

        bob->account()->setServerVersion(u"19.0.2"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!_services.seen(u"NOTIFY"_s).isEmpty(), waitMs);
        auto notification = _services.seen(u"NOTIFY"_s).last();
        QCOMPARE(notification.value(1), u"Unsupported Server Version"_s);
        QCOMPARE(notification.value(2),
            u"The server on account bob@old.example.org runs an unsupported version 19.0.2. Using this client with "
            "unsupported server versions is untested and potentially dangerous. Proceed at your own risk."_s);
        QCOMPARE(notification.value(3), u"10000"_s);
        // A supported version says nothing.
        bob->account()->setServerVersion(u"30.0.1"_s);
        QVERIFY(opened.urls.isEmpty());

        Q_EMIT bob->termsOfServiceChanged(bob->account(), AccountState::NeedToSignTermsOfService);
        QTRY_COMPARE_WITH_TIMEOUT(_services.seen(u"NOTIFY"_s).size(), 2, waitMs);
        notification = _services.seen(u"NOTIFY"_s).last();
        QCOMPARE(notification.value(1), u"Terms of service"_s);
        QCOMPARE(notification.value(2),
            u"Your account bob@old.example.org requires you to accept the terms of service of your server. You will "
            "be redirected to https://old.example.org/ to acknowledge that you have read it and agrees with it."_s);
        QCOMPARE(opened.urls, QList<QUrl> { QUrl(u"https://old.example.org/"_s) });
    }
};

int main(int argc, char **argv)
{
    return execOnVirtualDisplay<TestTrayDbus>(argc, argv);
}

#include "testtraydbus.moc"

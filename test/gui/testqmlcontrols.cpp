// Qt Quick Test of the style singleton, the shared QML controls and the windows built from them
// (test/qml/tst_*.qml). The default font's pixel size comes from VORLAN_TEST_FONT_PIXEL_SIZE, so that the style's
// font-derived sizes can be checked with a small and a big font. The per-user settings store lives in a private
// folder, and the online-status window reaches a stand-in connector through the context property
// "userStatusControl".
#include "fakefoldercommands.h"
#include "fakesyncfolders.h"
#include "faketrayhost.h"
#include "installedusermodel.h"
#include "qmlregistration.h"
#include "userstatustestutils.h"

#include <QFont>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QSettings>
#include <QTemporaryDir>
#include <QtQuickTest>

// What a test does with the stand-in connector of account 0: hand it a status, answer its requests, read what
// it was sent.
class UserStatusControl : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int sentCount READ sentCount)
    Q_PROPERTY(int clears READ clears)
public:
    explicit UserStatusControl(QObject *parent = nullptr)
        : QObject(parent)
    {
    }

    UserStatusTest::FakeSource source { 1 };

    int sentCount() { return static_cast<int>(connector().sent.size()); }
    int clears() { return connector().clears; }

    Q_INVOKABLE void load(int state, const QString &message, const QString &icon)
    {
        emit connector().userStatusFetched(
            UserStatusTest::status(static_cast<Quarn::UserStatus::OnlineStatus>(state), message, icon));
        Quarn::ClearAt hour;
        hour._period = 3600;
        emit connector().predefinedStatusesFetched({
            Quarn::UserStatus(QStringLiteral("meeting"), QStringLiteral("In a meeting"), QStringLiteral("\U0001F4C5"),
                Quarn::UserStatus::OnlineStatus::Online, true, hour),
            Quarn::UserStatus(QStringLiteral("vacationing"), QStringLiteral("Vacationing"),
                QStringLiteral("\U0001F334"), Quarn::UserStatus::OnlineStatus::Online, true, {}),
        });
    }
    Q_INVOKABLE void setBusySupported(bool supported) { connector().busy = supported; }
    Q_INVOKABLE void confirm() { emit connector().userStatusSet(); }
    Q_INVOKABLE void cleared() { emit connector().messageCleared(); }
    Q_INVOKABLE void fail(int error) { emit connector().error(static_cast<Quarn::UserStatusConnector::Error>(error)); }
    Q_INVOKABLE int lastState() { return static_cast<int>(connector().sent.last().state()); }
    Q_INVOKABLE QString lastMessage() { return connector().sent.last().message(); }
    Q_INVOKABLE QString lastIcon() { return connector().sent.last().icon(); }
    Q_INVOKABLE bool lastPredefined() { return connector().sent.last().messagePredefined(); }
    Q_INVOKABLE void reset()
    {
        connector().sent.clear();
        connector().clears = 0;
        connector().busy = true;
    }
    // Empties the per-user settings store, and so the emoji history.
    Q_INVOKABLE void clearSettings() { QSettings().clear(); }

private:
    UserStatusTest::FakeConnector &connector() { return source.at(0); }
};

class Setup : public QObject
{
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        QFont font = QGuiApplication::font();
        font.setPixelSize(fontPixelSize());
        QGuiApplication::setFont(font);
        QCoreApplication::setOrganizationDomain(QStringLiteral("vorlan.test"));
        QCoreApplication::setApplicationName(QStringLiteral("testqmlcontrols"));
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, _settings.path());
        Quarn::UserStatusConnectorSource::setInstance(&_userStatus.source);
        _syncFolders = std::make_unique<FakeSyncFolders>();
        _folderCommands = std::make_unique<FakeFolderCommands>(_syncFolders.get());
        _users = std::make_unique<InstalledUserModel>(_syncFolders.get(), _folderCommands.get(), &_tray);
        Quarn::registerDesktopClientQmlModule();
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        Quarn::setUpQmlEngine(engine);
        engine->rootContext()->setContextProperty(QStringLiteral("testFontPixelSize"), fontPixelSize());
        engine->rootContext()->setContextProperty(QStringLiteral("userStatusControl"), &_userStatus);
    }

    void cleanupTestCase() { Quarn::UserStatusConnectorSource::setInstance(nullptr); }

private:
    static int fontPixelSize()
    {
        bool ok = false;
        const auto size = qEnvironmentVariableIntValue("VORLAN_TEST_FONT_PIXEL_SIZE", &ok);
        return ok ? size : 12;
    }

    QTemporaryDir _settings;
    UserStatusControl _userStatus;
    // The program's sync folders, made before the tray's models that the controls reach read them.
    std::unique_ptr<FakeSyncFolders> _syncFolders;
    std::unique_ptr<FakeFolderCommands> _folderCommands;
    // The tray the users show themselves through.
    FakeTrayHost _tray;
    // The tray's accounts model over them, as the GUI root makes the program's.
    std::unique_ptr<InstalledUserModel> _users;
};

QUICK_TEST_MAIN_WITH_SETUP(qmlcontrols, Setup)

#include "testqmlcontrols.moc"

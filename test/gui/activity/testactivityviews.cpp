// Qt Quick Test of the activities window's views (test/activityviews/tst_*.qml) over the real tray user of an
// account on the test server: notifications and activities come from the server's control API through the user's
// own fetches, chat replies reach the server, the requests of action buttons are read off the activity model, and
// what would be opened locally is recorded by the fake tray, what would be opened in the browser by a stand-in
// browser.
#include "configfile.h"
#include "qmlregistration.h"
#include "user.h"

#include "accountstatetestutils.h"
#include "activitieswindowtestutils.h"
#include "davjobtestutils.h"
#include "fakefoldercommands.h"
#include "fakesyncfolders.h"
#include "installedusermodel.h"
#include "faketrayhost.h"
#include "logintestutils.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QTemporaryDir>
#include <QtQuickTest>

using namespace Quarn;
using namespace Qt::StringLiterals;

// What a test does with the account: fill the server, let the user fetch, read what reached the server or would
// have been opened.
class ActivityFixture : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QObject *model READ model NOTIFY modelChanged)
    Q_PROPERTY(QObject *user READ user NOTIFY modelChanged)
    Q_PROPERTY(QStringList revealed READ revealed)
    Q_PROPERTY(QStringList browsed READ browsed)

public:
    FakeSyncFolders folders;
    FakeFolderCommands commands { &folders };
    std::unique_ptr<FakeTrayHost> tray = std::make_unique<FakeTrayHost>();
    InstalledUserModel users { &folders, &commands, tray.get() };
    std::unique_ptr<LoginTest::BrowserCatcher> browser;

    bool start()
    {
        browser = std::make_unique<LoginTest::BrowserCatcher>();
        if (!_server.start()) {
            qWarning() << _server.errorString();
            return false;
        }
        return true;
    }

    // Everything goes while the application still exists.
    void shutDown()
    {
        _user.reset();
        _state.reset();
        _server.stop();
        browser.reset();
        tray.reset();
    }

    QObject *model() const { return _user ? _user->getActivityModel() : nullptr; }
    QObject *user() const { return _user.get(); }
    QStringList revealed() const { return tray->revealed; }
    QStringList browsed() const
    {
        QStringList result;
        for (const auto &url : browser->opened) {
            result << url.toString();
        }
        return result;
    }

    // A fresh server, and no user until makeUser.
    Q_INVOKABLE void reset()
    {
        _user.reset();
        _state.reset();
        folders.localFiles.clear();
        tray->reset();
        browser->opened.clear();
        _server.reset();
        Q_EMIT modelChanged();
    }

    // A fresh user of a connected account; it may fetch at once.
    Q_INVOKABLE void makeUser()
    {
        _state = connectedActivityAccount(_server.url());
        _user = std::make_unique<User>(AccountStatePtr(_state.data()), &folders, &commands, tray.get());
        Q_EMIT modelChanged();
    }

    Q_INVOKABLE void addNotifications(const QVariantList &notifications)
    {
        control("POST", u"notifications"_s,
            { { u"user"_s, u"alice"_s }, { u"notifications"_s, QJsonArray::fromVariantList(notifications) } });
    }
    Q_INVOKABLE void addActivities(const QVariantList &activities)
    {
        control("POST", u"activities"_s,
            { { u"user"_s, u"alice"_s }, { u"activities"_s, QJsonArray::fromVariantList(activities) } });
    }
    // The user fetches the server's notifications and activities, as its poll does.
    Q_INVOKABLE void fetch()
    {
        _user->slotRefreshNotifications();
        _user->getActivityModel()->slotRefreshActivity();
    }
    // The user's activity list has its first page: the server was asked, and the answer is in.
    Q_INVOKABLE bool activitiesFetched()
    {
        return _user && !_user->getActivityModel()->currentlyFetching()
            && !DavJobTest::requestsTo(_server, u"/apps/activity/api/v2/activity"_s).isEmpty();
    }
    // A local file of the account's folders for a server path.
    Q_INVOKABLE void addLocalFile(const QString &serverPath, const QString &localPath)
    {
        folders.localFiles.insert(serverPath, localPath);
    }
    Q_INVOKABLE void announceInteractiveActivity() { Q_EMIT _user->getActivityModel()->interactiveActivityReceived(); }

    // The roles of a row of the user's activity list, by name (for messages of failed checks).
    Q_INVOKABLE QVariantMap row(int index) const
    {
        QVariantMap result;
        auto *model = _user ? _user->getActivityModel() : nullptr;
        if (!model) {
            return result;
        }
        const auto names = model->roleNames();
        for (auto it = names.cbegin(); it != names.cend(); ++it) {
            const auto value = model->index(index).data(it.key());
            if (value.canConvert<QString>()) {
                result.insert(QString::fromUtf8(it.value()), value.toString());
            }
        }
        return result;
    }

    Q_INVOKABLE void addFault(const QVariantMap &rule) { _server.addFault(QJsonObject::fromVariantMap(rule)); }
    // The requests the server logged whose path holds the text.
    Q_INVOKABLE int requestCount(const QString &pathPart)
    {
        return static_cast<int>(DavJobTest::requestsTo(_server, pathPart).size());
    }

    // The replies the server's chat received, {"user", "message", "replyTo"} per conversation token.
    Q_INVOKABLE QVariantMap chat() { return control("GET", u"chat"_s).toVariantMap(); }

Q_SIGNALS:
    void modelChanged();

private:
    QJsonObject control(const QByteArray &verb, const QString &what, const QJsonObject &payload = {})
    {
        const auto reply = _server.request(verb, _server.url(u"/__control/"_s + what),
            payload.isEmpty() ? QByteArray() : QJsonDocument(payload).toJson(),
            { { "Content-Type", "application/json" } });
        if (reply.status != 200) {
            qWarning() << "control request failed" << what << reply.status;
        }
        return QJsonDocument::fromJson(reply.body).object();
    }

    BrelmontTestServer _server;
    QExplicitlySharedDataPointer<ManualAccountState> _state;
    std::unique_ptr<User> _user;
};

class Setup : public QObject
{
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        ConfigFile::setConfDir(_config.path());
        registerActivitiesWindowTestTypes();
        if (!_fixture.start()) {
            qFatal("The test server did not start");
        }
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        setUpQmlEngine(engine);
        engine->rootContext()->setContextProperty(QStringLiteral("fixture"), &_fixture);
    }

    void cleanupTestCase() { _fixture.shutDown(); }

private:
    QTemporaryDir _config;
    ActivityFixture _fixture;
};

QUICK_TEST_MAIN_WITH_SETUP(activityviews, Setup)
#include "testactivityviews.moc"

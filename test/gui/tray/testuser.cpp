// The tray side of one account: polling against pushes and its throttle, server notifications as balloons and
// rows with their actions, sync errors and their expiry, quota warnings, team folders, the account alert and
// sync status, and what is opened locally or in the browser. Driven against the test server with an injected
// clock; the tray is stood in for by a recording host and the folders by FakeSyncFolders.
#include "accountmanager.h"
#include "accountstate.h"
#include "configfile.h"
#include "logger.h"
#include "sortedactivitylistmodel.h"
#include "syncjournalfilerecord.h"
#include "theme.h"
#include "user.h"
#include "useractivityrows.h"
#include "userassistant.h"
#include "usergroupfolders.h"
#include "usernotifications.h"
#include "userstatusconnector.h"

#include "accountstatetestutils.h"
#include "davjobtestutils.h"
#include "fakefoldercommands.h"
#include "fakesyncfolders.h"
#include "faketrayhost.h"
#include "logintestutils.h"
#include "servicestestutils.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using namespace Quarn;
using namespace Qt::StringLiterals;
using namespace DavJobTest;

namespace {
constexpr int waitMs = 10000;
qint64 fakeNow = 0;

using StatePtr = QExplicitlySharedDataPointer<ManualAccountState>;

// The subjects of the rows, without the placeholder of a running activity fetch.
QStringList subjects(const ActivityListModel *model)
{
    QStringList result;
    for (const auto &activity : model->activityList()) {
        if (activity.type != Activity::DummyFetchingActivityType
            && activity.type != Activity::DummyMoreActivitiesAvailableType) {
            result << activity.subject;
        }
    }
    return result;
}

SyncFileItemPtr item(const QString &path, SyncFileItem::Status status, SyncFileItem::Direction direction,
    ROdidEnums::SyncInstructions instruction, const QString &error = {})
{
    auto result = SyncFileItemPtr::create();
    result->_path = path;
    result->_initialPath = path;
    result->_status = status;
    result->_direction = direction;
    result->_instruction = instruction;
    result->_errorString = error;
    result->_type = ROdidEnums::ItemTypeFile;
    return result;
}
} // namespace

class TestUser : public QObject
{
    Q_OBJECT

    QTemporaryDir _config;
    std::unique_ptr<BrelmontTestServer> _server;
    // Stand for the folder manager and the tray.
    FakeSyncFolders _folders;
    FakeFolderCommands _commands { &_folders };
    FakeTrayHost _tray;
    LoginTest::BrowserCatcher _browser;

    static QVariantMap baseCapabilities()
    {
        return {
            { u"notifications"_s, QVariantMap { { u"ocs-endpoints"_s, QStringList { u"list"_s } } } },
            { u"activity"_s, QVariantMap { { u"apiv2"_s, QStringList { u"filters"_s } } } },
        };
    }

    StatePtr makeState(bool connected = true)
    {
        auto account = makeAccount(_server->url());
        account->setCapabilities(baseCapabilities());
        StatePtr state(new ManualAccountState(account));
        if (connected) {
            state->set(AccountState::Connected);
        }
        return state;
    }

    void control(const QString &what, const QJsonObject &payload)
    {
        const auto reply = _server->request("POST", _server->url(u"/__control/"_s + what),
            QJsonDocument(payload).toJson(), { { "Content-Type", "application/json" } });
        QCOMPARE(reply.status, 200);
    }

    void addNotifications(const QJsonArray &notifications)
    {
        control(u"notifications"_s, { { u"user"_s, u"alice"_s }, { u"notifications"_s, notifications } });
    }

    static QJsonObject notification(int id, const QString &subject, const QString &objectType = u"share"_s)
    {
        return { { u"notification_id"_s, id }, { u"app"_s, u"files_sharing"_s }, { u"subject"_s, subject },
            { u"object_type"_s, objectType }, { u"object_id"_s, QString::number(id) } };
    }

    qsizetype notificationFetches()
    {
        return ServicesTest::requestsOf(*_server, u"GET"_s, u"/notifications/api/v2/notifications"_s).size();
    }

    SyncFolder folderOf(const StatePtr &state, const QString &alias, const QString &path,
        SyncResult::Status status = SyncResult::Success)
    {
        SyncFolder folder;
        folder.alias = alias;
        folder.accountState = state.data();
        folder.account = state->account();
        folder.cleanPath = path.chopped(1);
        folder.path = path;
        folder.shortGuiLocalPath = path.section(u'/', -2, -2);
        folder.remotePath = u"/"_s;
        folder.syncResult.setStatus(status);
        return folder;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_config.isValid());
        ConfigFile::setConfDir(_config.path());
        _server = std::make_unique<BrelmontTestServer>();
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
        User::setClock([] { return fakeNow; });
    }

    void cleanupTestCase() { User::setClock({}); }

    void init()
    {
        QVERIFY(_server->reset());
        _browser.opened.clear();
        _tray.reset();
        _folders.localFiles.clear();
        // No tray window: no activity fetches (nor their placeholder rows) unless a test opens one.
        _tray.windowOpen = false;
        _folders.records.clear();
        _folders.clearRecorded();
        _commands.clearRecorded();
        ConfigFile config;
        config.setOptionalServerNotifications(true);
        config.setShowChatNotifications(true);
        config.setShowCallNotifications(true);
        config.setShowQuotaWarningNotifications(true);
        fakeNow = 10'000'000;
        // Each test's accounts are new to this machine: nothing announced before.
        ConfigFile::settingsWithGroup(u"Accounts"_s)->remove(QString());
    }

    // Ticks of the poll timer fetch at most once per 15 s; a push channel replaces the polling of notifications.
    void pollingThrottleAndPush()
    {
        _tray.windowOpen = true;
        auto state = makeState();
        User user(state, &_folders, &_commands, &_tray);
        auto *model = user.getActivityModel();
        addNotifications({ notification(1, u"one"_s) });
        user.slotRefresh();
        // A fetch is over once its notification is a row.
        QTRY_COMPARE_WITH_TIMEOUT(subjects(model), QStringList { u"one"_s }, waitMs);
        QCOMPARE(notificationFetches(), 1);
        QVERIFY(!ServicesTest::requestsOf(*_server, u"GET"_s, u"/activity/api/v2/activity"_s).isEmpty());

        addNotifications({ notification(2, u"two"_s) });
        fakeNow += 14'000;
        user.slotRefresh();
        // 17 s after the tick at 14 s, 31 s after the first: only a throttle counted from the first lets both
        // through.
        fakeNow += 17'000;
        user.slotRefresh();
        QTRY_COMPARE_WITH_TIMEOUT(subjects(model).size(), 2, waitMs);
        QCOMPARE(notificationFetches(), 2);

        // With the push channel ready, ticks no longer fetch notifications; a push does.
        QVERIFY(_server->setConfig({ { u"push"_s, QJsonObject { { u"enabled"_s, true } } } }));
        auto pushed = makeState();
        QSignalSpy ready(pushed->account().data(), &Account::pushNotificationsReady);
        User pushUser(pushed, &_folders, &_commands, &_tray);
        auto caps = ServicesTest::serverCapabilities(*_server);
        caps.insert(baseCapabilities());
        pushed->account()->setCapabilities(caps);
        QTRY_VERIFY_WITH_TIMEOUT(!ready.isEmpty(), waitMs);
        pushUser.setNotificationRefreshInterval(std::chrono::milliseconds(60000));
        QVERIFY(_server->clearRequests());
        fakeNow += 60'000;
        pushUser.slotRefresh();
        ServicesTest::pushControl(*_server, { { u"send"_s, u"notify_notification"_s } });
        QTRY_COMPARE_WITH_TIMEOUT(subjects(pushUser.getActivityModel()).size(), 2, waitMs);
        // Had the tick fetched too, the push would have found the list unchanged and this would be 2.
        QCOMPARE(notificationFetches(), 1);
    }

    // New notifications become one balloon (or the chat path) and rows; seen ones are not shown again.
    void notificationsBecomeBalloonsAndRows()
    {
        auto state = makeState();
        User user(state, &_folders, &_commands, &_tray);
        QAbstractItemModelTester tester(
            user.getActivityModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy balloons(Logger::instance(), &Logger::guiLog);
        addNotifications({ notification(1, u"one"_s), notification(2, u"two"_s), notification(3, u"three"_s) });

        user.slotRefreshNotifications();
        QTRY_COMPARE_WITH_TIMEOUT(balloons.size(), 1, waitMs);
        QCOMPARE(balloons.first().first().toString(), u"3 notifications"_s);
        // The balloon's body names them.
        QCOMPARE(balloons.first().at(1).toString(), u"one\ntwo\nthree"_s);
        QCOMPARE(subjects(user.getActivityModel()).size(), 3);

        // A chat message that carries its message id goes the tray's chat path; later fetches skip it.
        addNotifications({ QJsonObject { { u"notification_id"_s, 7 }, { u"app"_s, u"spreed"_s },
            { u"subject"_s, u"Ada wrote"_s }, { u"object_type"_s, u"chat"_s }, { u"object_id"_s, u"tok1/55"_s },
            { u"subjectRichParameters"_s, QJsonObject {} }, { u"messageRichParameters"_s, QJsonObject {} } } });
        fakeNow += 20'000;
        user.slotRefreshNotifications();
        QTRY_COMPARE_WITH_TIMEOUT(subjects(user.getActivityModel()).size(), 4, waitMs);
        QCOMPARE(balloons.size() + _tray.chatMessages.size(), 2);
        QVERIFY(subjects(user.getActivityModel()).contains(u"Ada wrote"_s));

        const auto shown = balloons.size() + _tray.chatMessages.size();
        const auto fetches = notificationFetches();
        // A changed list (one more) shows only the new one.
        addNotifications({ notification(8, u"eight"_s) });
        user.slotRefreshNotifications();
        QTRY_COMPARE_WITH_TIMEOUT(subjects(user.getActivityModel()).size(), 5, waitMs);
        QCOMPARE(balloons.size() + _tray.chatMessages.size(), shown + 1);
        QCOMPARE(balloons.last().first().toString(), u"eight"_s);
        QVERIFY(notificationFetches() > fetches);
    }

    // The program starts again (a new tray user for the same account) while the server still lists what was
    // announced: the rows come back, no balloon does; a notification that came meanwhile is announced alone.
    // Nor does the notified set's expiry an hour on announce the old ones again.
    void announcedNotificationsStayAnnouncedAfterARestart()
    {
        // The same account as the next start reads it from the settings: same id, nothing else kept.
        const auto sameAccount = [this] {
            auto state = makeState();
            state->account()->setProperty("id", u"restarted"_s);
            return state;
        };
        QSignalSpy balloons(Logger::instance(), &Logger::guiLog);
        addNotifications({ notification(1, u"one"_s), notification(2, u"two"_s) });
        {
            auto state = sameAccount();
            User before(state, &_folders, &_commands, &_tray);
            before.slotRefreshNotifications();
            QTRY_COMPARE_WITH_TIMEOUT(balloons.size(), 1, waitMs);
            QCOMPARE(balloons.first().first().toString(), u"2 notifications"_s);
        }

        auto state = sameAccount();
        User after(state, &_folders, &_commands, &_tray);
        after.slotRefreshNotifications();
        QTRY_COMPARE_WITH_TIMEOUT(subjects(after.getActivityModel()).size(), 2, waitMs);
        QCoreApplication::processEvents();
        QCOMPARE(balloons.size(), 1);

        addNotifications({ notification(3, u"three"_s) });
        fakeNow += 20'000;
        after.slotRefreshNotifications();
        QTRY_COMPARE_WITH_TIMEOUT(balloons.size(), 2, waitMs);
        QCOMPARE(balloons.last().first().toString(), u"three"_s);

        // Two hours on, the server's list changes again: only the newest is told of.
        addNotifications({ notification(4, u"four"_s) });
        fakeNow += 2 * 3600'000;
        after.slotRefreshNotifications();
        QTRY_COMPARE_WITH_TIMEOUT(balloons.size(), 3, waitMs);
        QCOMPARE(balloons.last().first().toString(), u"four"_s);
        QTRY_COMPARE_WITH_TIMEOUT(subjects(after.getActivityModel()).size(), 4, waitMs);
        QCOMPARE(balloons.size(), 3);
    }

    // A server that lists a thousand notifications: every one becomes a row, all in one insertion, the tray's
    // preview is built once, and one balloon tells of them. Counted in signals, not timed.
    void manyNotificationsInOneBatch()
    {
        const auto start = QDateTime::currentDateTimeUtc().addDays(-2);
        QJsonArray many;
        QStringList all;
        for (int id = 1; id <= 1000; ++id) {
            // Listed oldest first, the dates rising with the id.
            auto entry = notification(id, u"note %1"_s.arg(id));
            entry.insert(u"datetime"_s, start.addSecs(id * 60).toString(Qt::ISODate));
            many.append(entry);
            all << u"note %1"_s.arg(id);
        }
        addNotifications(many);
        auto state = makeState();
        User user(state, &_folders, &_commands, &_tray);
        auto *model = user.getActivityModel();
        QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
        QSignalSpy previews(model, &ActivityListModel::notificationPreviewDataChanged);
        QSignalSpy trayNotifications(&user, &User::trayNotificationsChanged);
        QSignalSpy balloons(Logger::instance(), &Logger::guiLog);

        user.slotRefreshNotifications();
        QTRY_VERIFY_WITH_TIMEOUT(model->rowCount() > 0, waitMs);
        QCOMPARE(model->rowCount(), 1000);
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(previews.size(), 1);
        QCOMPARE(trayNotifications.size(), 1);
        QCOMPARE(user.trayNotifications().size(), 1000);
        QCOMPARE(balloons.size(), 1);
        QCOMPARE(balloons.first().first().toString(), u"1000 notifications"_s);
        // The newest few by name, the others counted.
        QCOMPARE(balloons.first().at(1).toString(), u"note 1000\nnote 999\nnote 998\nand 997 more"_s);
        // In the server's order.
        QCOMPARE(subjects(model), all);
        QCOMPARE(user.trayNotifications().first().toMap().value(u"title"_s).toString(), u"note 1000"_s);

        // A newer one joins them, again in one step, and no other goes.
        auto newer = notification(1001, u"note 1001"_s);
        newer.insert(u"datetime"_s, start.addSecs(1001 * 60).toString(Qt::ISODate));
        addNotifications({ newer });
        QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
        fakeNow += 20'000;
        user.slotRefreshNotifications();
        QTRY_VERIFY_WITH_TIMEOUT(subjects(model).contains(u"note 1001"_s), waitMs);
        QCOMPARE(model->rowCount(), 1001);
        QVERIFY(subjects(model).contains(u"note 1"_s));
        QCOMPARE(removed.size(), 0);
        QCOMPARE(inserted.size(), 2);
        QCOMPARE(balloons.size(), 2);
        QCOMPARE(balloons.last().first().toString(), u"note 1001"_s);
    }

    // "Do not disturb", set through the user status against the server, silences every balloon, chat message
    // and call of new notifications, while the list still holds each of them. Without it the same
    // notifications are announced.
    void doNotDisturbSilencesOnlyTheAnnouncements_data()
    {
        QTest::addColumn<QJsonArray>("notifications");
        QTest::addColumn<bool>("doNotDisturb");
        QTest::addColumn<int>("announcements");

        const auto now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
        const QJsonArray three { notification(1, u"one"_s), notification(2, u"two"_s), notification(3, u"three"_s) };
        const QJsonArray chat { QJsonObject { { u"notification_id"_s, 7 }, { u"app"_s, u"spreed"_s },
            { u"subject"_s, u"Ada wrote"_s }, { u"message"_s, u"lunch?"_s }, { u"object_type"_s, u"chat"_s },
            { u"object_id"_s, u"tok1/55"_s } } };
        const QJsonArray offer { QJsonObject { { u"notification_id"_s, 4 }, { u"subject"_s, u"share offer"_s },
            { u"actions"_s, QJsonArray { QJsonObject { { u"label"_s, u"Accept"_s }, { u"type"_s, u"POST"_s } } } } } };
        const QJsonArray call { QJsonObject { { u"notification_id"_s, 9 }, { u"app"_s, u"spreed"_s },
            { u"subject"_s, u"Ada calls"_s }, { u"object_type"_s, u"call"_s }, { u"object_id"_s, u"tok2"_s },
            { u"datetime"_s, now },
            { u"subjectRichParameters"_s,
                QJsonObject { { u"user"_s,
                    QJsonObject { { u"type"_s, u"user"_s }, { u"id"_s, u"ada"_s }, { u"name"_s, u"Ada"_s } } } } } } };
        QTest::newRow("three, do not disturb") << three << true << 0;
        QTest::newRow("three") << three << false << 1;
        QTest::newRow("chat message, do not disturb") << chat << true << 0;
        QTest::newRow("chat message") << chat << false << 1;
        QTest::newRow("one with an action, do not disturb") << offer << true << 0;
        QTest::newRow("one with an action") << offer << false << 1;
        // A call rings (its dialog) and is a notification of its own.
        QTest::newRow("call, do not disturb") << call << true << 0;
        QTest::newRow("call") << call << false << 2;
    }

    void doNotDisturbSilencesOnlyTheAnnouncements()
    {
        QFETCH(QJsonArray, notifications);
        QFETCH(bool, doNotDisturb);
        QFETCH(int, announcements);
        auto state = makeState();
        auto caps = baseCapabilities();
        caps.insert(u"user_status"_s,
            QVariantMap { { u"enabled"_s, true }, { u"supports_emoji"_s, true }, { u"supports_busy"_s, true } });
        QSignalSpy statusFetched(state->account().data(), &Account::userStatusChanged);
        state->account()->setCapabilities(caps);
        QVERIFY(statusFetched.wait(waitMs));
        User user(state, &_folders, &_commands, &_tray);
        QAbstractItemModelTester tester(
            user.getActivityModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        if (doNotDisturb) {
            QVERIFY(state->account()->userStatusConnector()->setUserStatus(
                UserStatus({}, {}, {}, UserStatus::OnlineStatus::DoNotDisturb, false)));
            QTRY_VERIFY_WITH_TIMEOUT(!state->isDesktopNotificationsAllowed(), waitMs);
            QVERIFY(!user.isDesktopNotificationsAllowed());
            QCOMPARE(user.status(), UserStatus::OnlineStatus::DoNotDisturb);
            // The server keeps it.
            QCOMPARE(ServicesTest::requestsOf(*_server, u"PUT"_s, u"/user_status/status"_s).size(), 1);
        }
        QSignalSpy balloons(Logger::instance(), &Logger::guiLog);
        addNotifications(notifications);

        user.slotRefreshNotifications();
        QTRY_COMPARE_WITH_TIMEOUT(subjects(user.getActivityModel()).size(), notifications.size(), waitMs);
        QStringList expected;
        for (const auto &entry : notifications) {
            expected << entry.toObject().value(u"subject"_s).toString();
        }
        QCOMPARE(subjects(user.getActivityModel()), expected);
        QCOMPARE(user.trayNotifications().size(), notifications.size());
        // The fetch is over (a second one starts only then): nothing more is announced.
        const auto fetches = notificationFetches();
        QTRY_VERIFY_WITH_TIMEOUT((user.slotRefreshNotifications(), notificationFetches() > fetches), waitMs);
        QCOMPARE(balloons.size() + _tray.chatMessages.size() + _tray.callDialogs.size(), announcements);
        QCOMPARE(subjects(user.getActivityModel()), expected);
    }

    void optionalNotificationsOffShowNothing()
    {
        ConfigFile().setOptionalServerNotifications(false);
        auto state = makeState();
        User user(state, &_folders, &_commands, &_tray);
        QSignalSpy balloons(Logger::instance(), &Logger::guiLog);
        QSignalSpy fetched(user.getActivityModel(), &ActivityListModel::notificationPreviewDataChanged);
        addNotifications({ notification(1, u"one"_s), notification(2, u"two"_s) });
        user.slotRefreshNotifications();
        // at least this one (the user may have started one of its own before it)
        QTRY_VERIFY_WITH_TIMEOUT(notificationFetches() >= 1, waitMs);
        // A second refresh only starts once the first is over; its request marks the end of the first.
        QTRY_VERIFY_WITH_TIMEOUT((user.slotRefreshNotifications(), notificationFetches() >= 2), waitMs);
        QCOMPARE(balloons.size(), 0);
        QCOMPARE(user.getActivityModel()->rowCount(), 0);
    }

    // The answer to an action removes the row it was sent for, also after rows above it went away.
    void actionAnswerRemovesItsOwnRow()
    {
        auto state = makeState();
        AccountManager::instance()->addAccountState(state.data());
        User user(state, &_folders, &_commands, &_tray);
        QAbstractItemModelTester tester(
            user.getActivityModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        addNotifications({ notification(1, u"first"_s),
            QJsonObject { { u"notification_id"_s, 2 }, { u"subject"_s, u"share offer"_s },
                { u"actions"_s,
                    QJsonArray { QJsonObject { { u"label"_s, u"Accept"_s }, { u"type"_s, u"POST"_s } } } } } });
        user.slotRefreshNotifications();
        auto *model = user.getActivityModel();
        QTRY_COMPARE_WITH_TIMEOUT(subjects(model).size(), 2, waitMs);
        const auto row = static_cast<int>(subjects(model).indexOf(u"share offer"_s));
        QVERIFY(row >= 0);
        int accept = -1;
        for (int i = 0; i < model->activityAt(row).links.size(); ++i) {
            if (model->activityAt(row).links.at(i).label == u"Accept"_s) {
                accept = i;
            }
        }
        QVERIFY(accept >= 0);
        model->slotTriggerAction(row, accept);
        // Before the answer, the other row goes.
        model->removeActivityFromActivityList(1 - row);
        QTRY_VERIFY_WITH_TIMEOUT(subjects(model).isEmpty(), waitMs);
        const auto posts = ServicesTest::requestsOf(*_server, u"POST"_s, u"/notifications/api/v2/action/2/"_s);
        QCOMPARE(posts.size(), 1);
        AccountManager::instance()->removeAccountState(state.data());
    }

    // Item errors for the tray show once and leave after ten minutes; only the user's own folders count.
    void trayErrorsExpire()
    {
        auto state = makeState();
        auto other = makeState();
        _folders.records
            = { folderOf(state, u"mine"_s, u"/sync/mine/"_s), folderOf(other, u"theirs"_s, u"/sync/theirs/"_s) };
        User user(state, &_folders, &_commands, &_tray);
        QSignalSpy balloons(Logger::instance(), &Logger::guiLog);
        auto *model = user.getActivityModel();

        user.slotAddErrorToGui(
            u"theirs"_s, SyncFileItem::NormalError, u"disk full"_s, u"a.txt"_s, ErrorCategory::GenericError);
        QCOMPARE(model->rowCount(), 0);
        user.slotAddErrorToGui(
            u"mine"_s, SyncFileItem::NormalError, u"disk full"_s, u"a.txt"_s, ErrorCategory::GenericError);
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(balloons.size(), 1);
        QCOMPARE(user.accountAlert().value(u"title"_s).toString(), u"Some files could not be synced!"_s);
        fakeNow += 60'000;
        user.slotAddErrorToGui(
            u"mine"_s, SyncFileItem::NormalError, u"disk full"_s, u"a.txt"_s, ErrorCategory::GenericError);
        // The same error again: a second row, but no second balloon.
        QCOMPARE(balloons.size(), 1);

        QCOMPARE(model->rowCount(), 2);

        fakeNow += 540'000 - 1;
        QMetaObject::invokeMethod(&user, "slotCheckExpiredActivities");
        QCOMPARE(model->rowCount(), 2);
        fakeNow += 1;
        QMetaObject::invokeMethod(&user, "slotCheckExpiredActivities");
        QCOMPARE(model->rowCount(), 1);
        fakeNow += 60'000;
        QMetaObject::invokeMethod(&user, "slotCheckExpiredActivities");
        QCOMPARE(model->rowCount(), 0);
        QCOMPARE(user.accountAlert(), QVariantMap());
    }

    // A network error shows only once the account has been disconnected for three minutes.
    void networkErrorsAfterLongDisconnection()
    {
        qint64 modelNow = 5'000'000;
        ActivityListModel::setClock([&] { return modelNow; });
        auto reset = qScopeGuard([] { ActivityListModel::setClock({}); });
        auto state = makeState();
        _folders.records = { folderOf(state, u"mine"_s, u"/sync/mine/"_s) };
        User user(state, &_folders, &_commands, &_tray);
        state->set(AccountState::Disconnected);
        modelNow += 170'000;
        user.slotAddError(u"mine"_s, u"no route"_s, ErrorCategory::NetworkError);
        QCOMPARE(user.getActivityModel()->rowCount(), 0);
        modelNow += 11'000;
        user.slotAddError(u"mine"_s, u"no route"_s, ErrorCategory::NetworkError);
        QCOMPARE(user.getActivityModel()->rowCount(), 1);
        // A storage error offers to retry the uploads of the folder.
        user.slotAddError(u"mine"_s, u"quota"_s, ErrorCategory::InsufficientRemoteStorage);
        const auto storage = user.getActivityModel()->activityList().last();
        QCOMPARE(storage.links.size(), 1);
        QCOMPARE(storage.links.first().label, u"Retry all uploads"_s);
        QCOMPARE(storage.links.first().link, u"/sync/mine/"_s);
        QVERIFY(storage.links.first().verb.isEmpty());
    }

    // The development aid opens one sample call in the whole process, and only with a tray.
    void debugCallNotification()
    {
        qputenv("BRELMONT_DEBUG_CALL_NOTIFICATION", "1");
        auto unset = qScopeGuard([] { qunsetenv("BRELMONT_DEBUG_CALL_NOTIFICATION"); });
        auto state = makeState();
        User first(state, &_folders, &_commands, &_tray);
        User second(state, &_folders, &_commands, &_tray);
        first.slotRefreshNotifications();
        second.slotRefreshNotifications();
        first.slotRefreshNotifications();
        QCOMPARE(_tray.callDialogs.size(), 1);
        const auto call = _tray.callDialogs.first();
        QCOMPARE(call.objectType, u"call"_s);
        QCOMPARE(call.confloNotificationData.conversationToken, u"debug-call"_s);
        QCOMPARE(call.confloNotificationData.userAvatar, _server->url().toString() + u"/index.php/avatar/alice/128"_s);
        QCOMPARE(call.links.first().verb, QByteArray("WEB"));
        // The users and their account go while their notification fetches are still out: the answers, read
        // in a later test's event loop, must find the account gone (under the address sanitizer).
    }

    void syncItemsBecomeRows_data()
    {
        QTest::addColumn<SyncFileItemPtr>("syncItem");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("linkLabel");
        QTest::addColumn<int>("balloons");

        QTest::newRow("changed on the server")
            << item(u"a.txt"_s, SyncFileItem::Success, SyncFileItem::Down, ROdidEnums::RODID_INSTRUCTION_SYNC)
            << QString() << QString() << 0;
        QTest::newRow("new from the server")
            << item(u"d/a.txt"_s, SyncFileItem::Success, SyncFileItem::Down, ROdidEnums::RODID_INSTRUCTION_NEW)
            << u"Synced a.txt"_s << QString() << 0;
        QTest::newRow("removed on the server")
            << item(u"d/gone.txt"_s, SyncFileItem::Success, SyncFileItem::Down, ROdidEnums::RODID_INSTRUCTION_REMOVE)
            << u"Synced gone.txt"_s << QString() << 0;
        const auto unticked
            = item(u"d/kept.txt"_s, SyncFileItem::Success, SyncFileItem::Down, ROdidEnums::RODID_INSTRUCTION_REMOVE);
        unticked->_excludedBySelectiveSync = true;
        QTest::newRow("removed here, its folder unticked")
            << unticked << u"Removed kept.txt from this computer: its folder is no longer synced"_s << QString() << 0;
        // A rename's row names where the entry went.
        const auto renamed = [](const QString &from, const QString &to, SyncFileItem::Direction direction) {
            auto result = item(from, SyncFileItem::Success, direction, ROdidEnums::RODID_INSTRUCTION_RENAME);
            result->_renameTarget = to;
            return result;
        };
        QTest::newRow("renamed here, no new name told")
            << item(u"b.txt"_s, SyncFileItem::Success, SyncFileItem::Up, ROdidEnums::RODID_INSTRUCTION_RENAME)
            << u"You renamed b.txt"_s << QString() << 0;
        QTest::newRow("renamed here") << renamed(u"d/Budget.ods"_s, u"d/Budget 2025.ods"_s, SyncFileItem::Up)
                                      << u"You renamed Budget.ods to Budget 2025.ods"_s << QString() << 0;
        QTest::newRow("moved here") << renamed(u"a/b.txt"_s, u"c/b.txt"_s, SyncFileItem::Up)
                                    << u"You moved a/b.txt to c/b.txt"_s << QString() << 0;
        QTest::newRow("folder renamed on the server") << renamed(u"Alpha"_s, u"AlphaRenamed"_s, SyncFileItem::Down)
                                                      << u"Alpha was renamed to AlphaRenamed"_s << QString() << 0;
        QTest::newRow("letter case changed on the server")
            << renamed(u"Notes.txt"_s, u"notes.txt"_s, SyncFileItem::Down) << u"Notes.txt was renamed to notes.txt"_s
            << QString() << 0;
        QTest::newRow("moved on the server") << renamed(u"Alpha/x.txt"_s, u"x.txt"_s, SyncFileItem::Down)
                                             << u"Alpha/x.txt was moved to x.txt"_s << QString() << 0;
        QTest::newRow("ignored silently")
            << item(u"c.tmp"_s, SyncFileItem::FileIgnored, SyncFileItem::Up, ROdidEnums::RODID_INSTRUCTION_IGNORE)
            << QString() << QString() << 0;
        QTest::newRow("ignored with a reason") << item(
            u"c.tmp"_s, SyncFileItem::FileIgnored, SyncFileItem::Up, ROdidEnums::RODID_INSTRUCTION_IGNORE, u"too big"_s)
                                               << u"c.tmp"_s << QString() << 0;
        QTest::newRow("invalid name") << item(u"a:b"_s, SyncFileItem::FileNameInvalid, SyncFileItem::Up,
            ROdidEnums::RODID_INSTRUCTION_ERROR, u"bad name"_s)
                                      << u"a:b"_s << u"Rename file"_s << 1;
        QTest::newRow("conflict file") << item(u"a (conflicted copy 2024-01-01 101010).txt"_s, SyncFileItem::Conflict,
            SyncFileItem::None, ROdidEnums::RODID_INSTRUCTION_CONFLICT, u"conflict"_s)
                                       << u"a (conflicted copy 2024-01-01 101010).txt"_s << u"Resolve conflict"_s << 0;
        QTest::newRow("unsolvable conflict") << item(u"a.txt"_s, SyncFileItem::Conflict, SyncFileItem::None,
            ROdidEnums::RODID_INSTRUCTION_CONFLICT, u"conflict"_s)
                                             << QString() << QString() << 0;
    }

    void syncItemsBecomeRows()
    {
        QFETCH(SyncFileItemPtr, syncItem);
        QFETCH(QString, message);
        QFETCH(QString, linkLabel);
        QFETCH(int, balloons);
        auto state = makeState();
        _folders.records = { folderOf(state, u"mine"_s, u"/sync/mine/"_s) };
        User user(state, &_folders, &_commands, &_tray);
        QSignalSpy shown(Logger::instance(), &Logger::guiLog);
        user.slotItemCompleted(u"mine"_s, syncItem);
        user.slotItemCompleted(u"unknown"_s, syncItem);
        const auto rows = user.getActivityModel()->activityList();
        QCOMPARE(rows.size(), message.isEmpty() ? 0 : 1);
        QCOMPARE(shown.size(), balloons);
        if (message.isEmpty()) {
            return;
        }
        QCOMPARE(rows.first().message, message);
        if (syncItem->_status == SyncFileItem::Success) {
            // The row opens the details of the entry where it is now.
            QCOMPARE(rows.first().file, syncItem->destination());
        }
        QCOMPARE(rows.first().links.isEmpty() ? QString() : rows.first().links.first().label, linkLabel);
        // The same error reported again, as each run does, shows no second balloon and no second row.
        user.slotItemCompleted(u"mine"_s, syncItem);
        QCOMPARE(shown.size(), balloons);
        if (syncItem->_status != SyncFileItem::Success) {
            QCOMPARE(user.getActivityModel()->activityList().size(), 1);
        }
    }

    // A synced item's row shows a picture of its kind when its local copy is there: the server's icon of the
    // file's type, the folder icon for a folder, and none for a virtual file, also one that is being dehydrated.
    void syncedItemPreviews_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("icon"); // the end of the picture's address; empty: no picture

        QTest::newRow("file") << u"notes.txt"_s << int(ROdidEnums::ItemTypeFile) << u"/filetypes/text.svg"_s;
        QTest::newRow("folder") << u"Docs"_s << int(ROdidEnums::ItemTypeDirectory) << u"/filetypes/folder.svg"_s;
        QTest::newRow("virtual file") << u"notes.txt"_s << int(ROdidEnums::ItemTypeVirtualFile) << QString();
        QTest::newRow("virtual file downloaded")
            << u"notes.txt"_s << int(ROdidEnums::ItemTypeVirtualFileDownload) << u"/filetypes/text.svg"_s;
        QTest::newRow("file dehydrated") << u"notes.txt"_s << int(ROdidEnums::ItemTypeVirtualFileDehydration)
                                         << QString();
        QTest::newRow("local copy gone") << u"gone.txt"_s << int(ROdidEnums::ItemTypeFile) << QString();
    }

    void syncedItemPreviews()
    {
        QFETCH(QString, path);
        QFETCH(int, type);
        QFETCH(QString, icon);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QVERIFY(QDir(root.path()).mkdir(u"Docs"_s));
        QFile file(root.filePath(u"notes.txt"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("some notes\n");
        file.close();

        auto state = makeState();
        _folders.records = { folderOf(state, u"mine"_s, root.path() + u"/"_s) };
        User user(state, &_folders, &_commands, &_tray);
        auto synced = item(path, SyncFileItem::Success, SyncFileItem::Down, ROdidEnums::RODID_INSTRUCTION_NEW);
        synced->_type = ROdidEnums::ItemType(type);
        user.slotItemCompleted(u"mine"_s, synced);

        const auto rows = user.getActivityModel()->activityList();
        QCOMPARE(rows.size(), 1);
        const auto previews = rows.first().previews;
        QCOMPARE(previews.size(), icon.isEmpty() ? 0 : 1);
        if (icon.isEmpty()) {
            return;
        }
        QVERIFY2(previews.first().source.startsWith(state->account()->url().toString()),
            qPrintable(previews.first().source));
        QVERIFY2(previews.first().source.endsWith(icon), qPrintable(previews.first().source));
        QCOMPARE(previews.first().filename, path);
        QVERIFY(previews.first().isMimeTypeIcon);
    }

    // A run's reconcile step drops the folder's old error rows; its end reports the conflicts still listed.
    void runsClearErrorsAndReportConflicts()
    {
        auto state = makeState();
        _folders.records = { folderOf(state, u"mine"_s, u"/nonexistent-sync/mine/"_s) };
        User user(state, &_folders, &_commands, &_tray);
        const auto conflict = u"x (conflicted copy 2024-01-01 101010).txt"_s;
        user.slotItemCompleted(u"mine"_s,
            item(conflict, SyncFileItem::Conflict, SyncFileItem::None, ROdidEnums::RODID_INSTRUCTION_CONFLICT,
                u"conflict"_s));
        user.slotAddError(u"mine"_s, u"server gone"_s, ErrorCategory::GenericError);
        user.slotAddErrorToGui(
            u"mine"_s, SyncFileItem::NormalError, u"locked"_s, u"l.txt"_s, ErrorCategory::GenericError);
        QCOMPARE(user.getActivityModel()->rowCount(), 3);

        QSignalSpy conflicts(ProgressDispatcher::instance(), &ProgressDispatcher::folderConflicts);
        ProgressInfo done;
        done._status = ProgressInfo::Done;
        user.slotProgressInfo(u"mine"_s, done);
        QCOMPARE(conflicts.size(), 1);
        QCOMPARE(conflicts.first().at(1).toStringList(), QStringList { conflict });

        ProgressInfo reconcile;
        reconcile._status = ProgressInfo::Reconcile;
        user.slotProgressInfo(u"mine"_s, reconcile);
        // The tray error keeps its own expiry; the others go with a full local discovery.
        QCOMPARE(subjects(user.getActivityModel()), QStringList { u"l.txt"_s });
    }

    // A run that meets a hundred thousand failing files (a hostile listing of entries with a field over its bound)
    // costs the tray time in proportion to them, each row found by its file without a walk of the list: the account
    // keeps its bounded number of error rows and one row that counts the others, in the order a window shows them.
    // The next run reports them again and counts them afresh, as many as before.
    void aHundredThousandErrorsKeepTheListBounded()
    {
        auto state = makeState();
        _folders.records = { folderOf(state, u"mine"_s, u"/nonexistent-sync/mine/"_s) };
        User user(state, &_folders, &_commands, &_tray);
        auto *model = user.getActivityModel();
        SortedActivityListModel shown;
        shown.setSourceModel(model);
        constexpr int failing = 100'000;
        const int kept = ActivityListModel::maxErrorRows();
        const auto leftOut = u"… and %1 more errors"_s.arg(failing - kept);
        // Far beyond what this takes on a slow machine with the sanitizers (well under a minute), far below what a
        // walk of the list for each row takes.
        constexpr qint64 limitMs = 240'000;
        QElapsedTimer spent;
        spent.start();
        ProgressInfo reconcile;
        reconcile._status = ProgressInfo::Reconcile;
        for (int run = 0; run < 2; ++run) {
            user.slotProgressInfo(u"mine"_s, reconcile);
            for (int i = 0; i < failing; ++i) {
                user.slotItemCompleted(u"mine"_s,
                    item(u"f%1.txt"_s.arg(i), SyncFileItem::NormalError, SyncFileItem::Down,
                        ROdidEnums::RODID_INSTRUCTION_ERROR,
                        u"The server lists the file with a property longer than any server sends"_s));
                if (i % 1000 == 0 && spent.hasExpired(limitMs)) {
                    QFAIL(qPrintable(u"run %1: %2 rows after %3 ms"_s.arg(run).arg(i).arg(spent.elapsed())));
                }
            }
            QCOMPARE(model->rowCount(), kept + 1);
            QCOMPARE(shown.rowCount(), kept + 1);
            QCOMPARE(model->errorActivities().size(), kept);
            QCOMPARE(model->errorsLeftOut(), qint64(failing - kept));
            // The first files met have their rows; the row of the others comes after them.
            QCOMPARE(model->errorActivities().first().file, u"f0.txt"_s);
            QCOMPARE(model->errorActivities().last().file, u"f%1.txt"_s.arg(kept - 1));
            const auto last = model->index(kept);
            QCOMPARE(last.data(ActivityListModel::MessageRole).toString(), leftOut);
            QCOMPARE(shown.index(kept, 0).data(ActivityListModel::MessageRole).toString(), leftOut);
            QCOMPARE(user.accountAlert().value(u"title"_s).toString(), u"Some files could not be synced!"_s);
        }
        // A run that finds them all mended leaves no row.
        user.slotProgressInfo(u"mine"_s, reconcile);
        QCOMPARE(model->rowCount(), 0);
        QCOMPARE(model->errorsLeftOut(), qint64(0));
    }

    // A conflict copy that a run meets again, the first after a restart too, keeps the time it was made: the rows
    // of a restarted program do not all say they are a minute old. The run that first met the copy knew when that
    // was better than the copy's file, whose time is that of the content (a case-clash copy has the server's).
    void aConflictRowDatesFromItsCopy_data()
    {
        QTest::addColumn<QString>("copyName");
        QTest::addColumn<SyncFileItem::Status>("status");
        QTest::addColumn<bool>("metBefore");
        QTest::newRow("conflict copy") << u"x (conflicted copy 2024-01-01 101010).txt"_s << SyncFileItem::Conflict
                                       << false;
        QTest::newRow("conflict copy met by an earlier run")
            << u"x (conflicted copy 2024-01-01 101010).txt"_s << SyncFileItem::Conflict << true;
        QTest::newRow("case-clash copy met by an earlier run")
            << u"X (case clash from 2024-01-01 101010).txt"_s << SyncFileItem::FileNameClash << true;
    }

    void aConflictRowDatesFromItsCopy()
    {
        QFETCH(QString, copyName);
        QFETCH(SyncFileItem::Status, status);
        QFETCH(bool, metBefore);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile copy(dir.path() + u"/"_s + copyName);
        QVERIFY(copy.open(QIODevice::WriteOnly));
        const QDateTime made = QDateTime::currentDateTime().addDays(-3);
        QVERIFY(copy.setFileTime(made, QFileDevice::FileModificationTime));
        copy.close();
        const QDateTime met = QDateTime::currentDateTime().addSecs(-2 * 3600);
        auto state = makeState();
        _folders.records = { folderOf(state, u"mine"_s, dir.path() + u"/"_s) };
        User user(state, &_folders, &_commands, &_tray);
        auto reported = item(copyName, status, SyncFileItem::None, ROdidEnums::RODID_INSTRUCTION_IGNORE, u"conflict"_s);
        if (metBefore) {
            reported->_errorSince = met.toSecsSinceEpoch();
        }
        user.slotItemCompleted(u"mine"_s, reported);
        const auto *model = user.getActivityModel();
        QCOMPARE(model->rowCount(), 1);
        const auto rows = model->errorActivities();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().dateTime.toSecsSinceEpoch(), (metBefore ? met : made).toSecsSinceEpoch());
    }

    // A row of an error that every run meets again dates from when the error began, as the run reports it; one
    // whose beginning is not known shows no time rather than that of the run; a try that failed now is now.
    void errorRowsDateFromWhenTheirErrorBegan_data()
    {
        QTest::addColumn<SyncFileItem::Status>("status");
        QTest::addColumn<int>("instruction");
        QTest::addColumn<quint16>("httpCode");
        QTest::addColumn<qint64>("secondsAgo");
        QTest::addColumn<QString>("shown");
        const auto ignore = int(ROdidEnums::RODID_INSTRUCTION_IGNORE);
        const auto error = int(ROdidEnums::RODID_INSTRUCTION_ERROR);
        const auto upload = int(ROdidEnums::RODID_INSTRUCTION_NEW);
        QTest::newRow("name left out") << SyncFileItem::FileNameInvalid << ignore << quint16(0) << qint64(3 * 3600)
                                       << u"3h"_s;
        QTest::newRow("server entry refused")
            << SyncFileItem::NormalError << error << quint16(0) << qint64(2 * 86400) << u"2d"_s;
        QTest::newRow("skipped after a failed try")
            << SyncFileItem::BlacklistedError << ignore << quint16(0) << qint64(2 * 3600) << u"2h"_s;
        QTest::newRow("name left out since a time not known")
            << SyncFileItem::FileNameInvalid << ignore << quint16(0) << qint64(-1) << QString();
        QTest::newRow("name left out since a time to come")
            << SyncFileItem::FileNameInvalid << ignore << quint16(0) << qint64(-3600) << QString();
        QTest::newRow("a try that failed now")
            << SyncFileItem::NormalError << upload << quint16(500) << qint64(-1) << u"now"_s;
    }

    void errorRowsDateFromWhenTheirErrorBegan()
    {
        QFETCH(SyncFileItem::Status, status);
        QFETCH(int, instruction);
        QFETCH(quint16, httpCode);
        QFETCH(qint64, secondsAgo);
        QFETCH(QString, shown);
        auto state = makeState();
        _folders.records = { folderOf(state, u"mine"_s, _config.path() + u"/mine/"_s) };
        User user(state, &_folders, &_commands, &_tray);
        auto failed = item(u"a\nb.txt"_s, status, SyncFileItem::None,
            static_cast<ROdidEnums::SyncInstructions>(instruction), u"refused"_s);
        failed->_httpResultCode = httpCode;
        if (secondsAgo != -1) {
            failed->_errorSince = QDateTime::currentSecsSinceEpoch() - secondsAgo;
        }
        user.slotItemCompleted(u"mine"_s, failed);
        const auto *model = user.getActivityModel();
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(model->data(model->index(0), ActivityListModel::PointInTimeRole).toString(), shown);
    }

    void quotaWarnings_data()
    {
        QTest::addColumn<QList<int>>("percents");
        QTest::addColumn<QList<int>>("warnings");
        QTest::newRow("rising and falling")
            << QList<int> { 70, 85, 92, 96, 97, 50, 85 } << QList<int> { 80, 90, 95, 80 };
        QTest::newRow("first report high") << QList<int> { 97 } << QList<int> { 95 };
        QTest::newRow("crossing two at once") << QList<int> { 50, 93, 94 } << QList<int> { 90 };
    }

    void quotaWarnings()
    {
        QFETCH(QList<int>, percents);
        QFETCH(QList<int>, warnings);
        auto state = makeState();
        User user(state, &_folders, &_commands, &_tray);
        QSignalSpy balloons(Logger::instance(), &Logger::guiLog);
        for (const auto percent : percents) {
            fakeNow += 1000;
            Q_EMIT state->account()->rootFolderQuotaChanged(percent, 100 - percent);
        }
        QList<int> shown;
        for (const auto &balloon : balloons) {
            const auto title = balloon.first().toString();
            QVERIFY2(title.startsWith(u"Quota Warning - "_s), qPrintable(title));
            shown << title.section(u' ', 3, 3).toInt();
        }
        QCOMPARE(shown, warnings);
        // One quota row at a time; no quota at all withdraws it.
        const auto quotaRows = [&] { return subjects(user.getActivityModel()).filter(u"Quota Warning"_s).size(); };
        QCOMPARE(quotaRows(), 1);
        Q_EMIT state->account()->rootFolderQuotaChanged(10, -3);
        QCOMPARE(quotaRows(), 0);
        Q_EMIT state->account()->rootFolderQuotaChanged(0, 0);
        QCOMPARE(balloons.size(), warnings.size());
    }

    // Team folders come sorted by path after the user's own folder; a failed answer empties the list.
    void teamFolders()
    {
        QVERIFY(_server->setConfig({ { u"team_folders"_s,
            QJsonArray { QJsonObject { { u"mount_point"_s, u"Shared"_s } },
                QJsonObject { { u"mount_point"_s, u"Projects/Alpha"_s } },
                QJsonObject { { u"mount_point"_s, u"//Team//Docs"_s } }, QJsonObject { { u"mount_point"_s, u""_s } },
                // a run of three slashes is one as well
                QJsonObject { { u"mount_point"_s, u"Ops///Runbooks"_s } },
                QJsonObject { { u"mount_point"_s, u"Finance"_s }, { u"users"_s, QJsonArray { u"bob"_s } } } } } }));
        auto state = makeState();
        _folders.records = { folderOf(state, u"work"_s, u"/home/ada/Sync/Work/"_s) };
        User user(state, &_folders, &_commands, &_tray);
        QSignalSpy changed(&user, &User::groupFoldersChanged);
        auto caps = baseCapabilities();
        caps.insert(u"groupfolders"_s, QVariantMap { { u"hasGroupFolders"_s, true } });
        state->account()->setCapabilities(caps);
        QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 1, waitMs);

        QStringList entries;
        for (const auto &value : user.groupFolders()) {
            const auto info = value.value<TrayFolderInfo>();
            entries << QStringList { info.name, info.parentPath, info.fullPath,
                info.isGroupFolder() ? u"team"_s : u"own"_s }
                           .join(u'|');
        }
        QCOMPARE(entries,
            (QStringList { u"Work|home/ada/Sync|/home/ada/Sync/Work/|own"_s, u"Docs|Team|/Team/Docs|team"_s,
                u"Runbooks|Ops|Ops/Runbooks|team"_s, u"Alpha|Projects|Projects/Alpha|team"_s,
                u"Shared||Shared|team"_s }));
        const auto asked = requestsTo(*_server, u"/index.php/apps/groupfolders/folders"_s);
        QCOMPARE(asked.size(), 1);
        QCOMPARE(header(asked.first(), u"OCS-APIREQUEST"_s), QByteArray("true"));
        const QUrlQuery query(asked.first().value(u"query"_s).toString());
        QCOMPARE(query.queryItemValue(u"format"_s), u"json"_s);
        QCOMPARE(query.queryItemValue(u"applicable"_s), u"1"_s);

        // The same answer again changes nothing; a failed one clears the list.
        state->account()->setCapabilities(caps);
        QTRY_COMPARE_WITH_TIMEOUT(requestsTo(*_server, u"/index.php/apps/groupfolders/folders"_s).size(), 2, waitMs);
        QVERIFY(_server->addFault(statusRule(u"GET"_s, u"groupfolders"_s, 500, "boom")));
        state->account()->setCapabilities(caps);
        QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 2, waitMs);
        QVERIFY(user.groupFolders().isEmpty());
        QVERIFY(_server->clearFaults());
        // An account without the app shows no team folders.
        QVERIFY(_server->setConfig(
            { { u"team_folders"_s, QJsonArray { QJsonObject { { u"mount_point"_s, u"Shared"_s } } } } }));
        state->account()->setCapabilities(caps);
        QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 3, waitMs);
        caps.remove(u"groupfolders"_s);
        state->account()->setCapabilities(caps);
        QCOMPARE(changed.size(), 4);
        QVERIFY(user.groupFolders().isEmpty());
    }

    // What a click on a folder entry, the server or the local folder opens.
    void openingFoldersAndServer_data()
    {
        QTest::addColumn<QString>("remotePath");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("revealed");
        QTest::addColumn<QString>("browsedDir");

        QTest::newRow("synced folder") << u"/"_s << u"/Team/Docs"_s << u"/home/ada/Sync/Team/Docs"_s << QString();
        QTest::newRow("folder below a remote path")
            << u"/Work"_s << u"/Work/Docs"_s << u"/home/ada/Sync/Docs"_s << QString();
        QTest::newRow("not in the journal") << u"/"_s << u"/Elsewhere"_s << QString() << u"/Elsewhere"_s;
        QTest::newRow("outside the remote path")
            << u"/Work"_s << u"/Workshop/Docs"_s << QString() << u"/Workshop/Docs"_s;
        QTest::newRow("climbing out") << u"/"_s << u"/Team/../../etc"_s << QString() << u"/Team/../../etc"_s;
    }

    void openingFoldersAndServer()
    {
        QFETCH(QString, remotePath);
        QFETCH(QString, entry);
        QFETCH(QString, revealed);
        QFETCH(QString, browsedDir);
        auto state = makeState();
        auto folder = folderOf(state, u"work"_s, u"/home/ada/Sync/"_s);
        folder.remotePath = remotePath;
        _folders.records = { folder };
        // The folder's journal knows these directories.
        QTemporaryDir journalDir;
        SyncJournalDb journal(journalDir.filePath(u"journal.db"_s));
        for (const auto &known : { u"Team/Docs"_s, u"Docs"_s, u"Team/../../etc"_s, u"shop/Docs"_s }) {
            SyncJournalFileRecord record;
            record._path = known.toUtf8();
            record._type = ROdidEnums::ItemTypeDirectory;
            record._etag = "e";
            record._fileId = known.toUtf8();
            QVERIFY(journal.setFileRecord(record));
        }
        _folders.records.first().journal = &journal;
        User user(state, &_folders, &_commands, &_tray);
        user.openFolderLocallyOrInBrowser(entry);
        QCOMPARE(_tray.revealed, revealed.isEmpty() ? QStringList() : QStringList { revealed });
        if (browsedDir.isEmpty()) {
            QVERIFY(_browser.opened.isEmpty());
        } else {
            QCOMPARE(_browser.opened.size(), 1);
            const auto url = _browser.opened.first();
            QCOMPARE(url.path(), u"/index.php/apps/files/"_s);
            QCOMPARE(QUrlQuery(url).queryItemValue(u"dir"_s, QUrl::FullyDecoded), browsedDir);
            QCOMPARE(url.host(), _server->url().host());
        }

        _tray.revealed.clear();
        _browser.opened.clear();
        user.openLocalFolder();
        QCOMPARE(_tray.revealed, QStringList { u"/home/ada/Sync/"_s });
        user.openServer();
        QCOMPARE(_browser.opened, QList<QUrl> { _server->url() });
        user.forceSyncNow();
        QCOMPARE(_commands.syncedNow, QStringList { u"work"_s });
    }

    // The alert and the status icon follow conflicts, folder results and the connection.
    void alertAndSyncStatus()
    {
        auto state = makeState();
        auto other = makeState();
        _folders.records = { folderOf(state, u"a"_s, u"/s/a/"_s, SyncResult::Success),
            folderOf(other, u"b"_s, u"/s/b/"_s, SyncResult::Error) };
        User user(state, &_folders, &_commands, &_tray);
        QCOMPARE(user.syncStatusIcon(), Theme::instance()->ok());
        QVERIFY(user.syncStatusOk());
        QCOMPARE(user.accountAlert(), QVariantMap());

        QSignalSpy alert(&user, &User::accountAlertChanged);
        QSignalSpy status(&user, &User::syncStatusChanged);
        _folders.records.first().syncResult.setStatus(SyncResult::Problem);
        _folders.records.first().syncResult.setNumOldConflictItems(1);
        Q_EMIT _folders.syncStateChanged(u"a"_s);
        QCOMPARE(user.syncStatusIcon(), Theme::instance()->warning());
        // The folder's run left a conflict: that is what the alert names.
        QCOMPARE(user.accountAlert().value(u"title"_s).toString(), u"Sync conflicts"_s);
        // Another account's folder changes nothing here.
        Q_EMIT _folders.syncStateChanged(u"b"_s);
        QCOMPARE(status.size(), 1);
        QCOMPARE(alert.size(), 1);

        const auto conflict = u"x (conflicted copy 2024-01-01 101010).txt"_s;
        user.slotItemCompleted(u"a"_s,
            item(conflict, SyncFileItem::Conflict, SyncFileItem::None, ROdidEnums::RODID_INSTRUCTION_CONFLICT,
                u"conflict"_s));
        QCOMPARE(user.accountAlert().value(u"title"_s).toString(), u"Sync conflicts"_s);
        user.getActivityModel()->removeActivityFromActivityList(0);
        QCOMPARE(user.accountAlert().value(u"title"_s).toString(), u"Sync conflicts"_s);

        // An account without a folder while others have one: paused, not ok. Disconnected: offline.
        _folders.records.removeFirst();
        Q_EMIT _folders.foldersChanged();
        QCOMPARE(user.syncStatusIcon(), Theme::instance()->pause());
        QVERIFY(!user.syncStatusOk());
        state->set(AccountState::Disconnected);
        QCOMPARE(user.syncStatusIcon(), Theme::instance()->offline());
    }

    // A sync adds a row per file: the alert is read from the newest rows at any time, and announced once for a
    // burst of them.
    void alertFollowsBurstsOfRows()
    {
        auto state = makeState();
        _folders.records = { folderOf(state, u"a"_s, u"/s/a/"_s, SyncResult::Success) };
        User user(state, &_folders, &_commands, &_tray);
        QSignalSpy alert(&user, &User::accountAlertChanged);
        for (int i = 0; i < 500; ++i) {
            user.slotItemCompleted(u"a"_s,
                item(u"f%1.txt"_s.arg(i), SyncFileItem::Success, SyncFileItem::Up, ROdidEnums::RODID_INSTRUCTION_NEW));
        }
        QCOMPARE(user.accountAlert(), QVariantMap());
        user.slotItemCompleted(u"a"_s,
            item(u"bad.txt"_s, SyncFileItem::NormalError, SyncFileItem::Up, ROdidEnums::RODID_INSTRUCTION_NEW,
                u"disk full"_s));
        for (int i = 0; i < 10; ++i) {
            user.slotItemCompleted(u"a"_s,
                item(u"g%1.txt"_s.arg(i), SyncFileItem::Success, SyncFileItem::Up, ROdidEnums::RODID_INSTRUCTION_NEW));
        }
        QCOMPARE(user.accountAlert().value(u"title"_s).toString(), u"Some files could not be synced!"_s);
        QTRY_COMPARE_WITH_TIMEOUT(alert.size(), 1, 5000);
        QCOMPARE(user.accountAlert().value(u"title"_s).toString(), u"Some files could not be synced!"_s);
        QVERIFY(!alert.wait(500));
        // the error row goes: the alert goes with it
        const auto rows = user.getActivityModel()->activityList();
        for (int row = 0; row < rows.size(); ++row) {
            if (rows.at(row).syncFileItemStatus == SyncFileItem::NormalError) {
                user.getActivityModel()->removeActivityFromActivityList(row);
                break;
            }
        }
        QCOMPARE(user.accountAlert(), QVariantMap());
        QTRY_COMPARE_WITH_TIMEOUT(alert.size(), 2, 5000);
    }

    // Incoming calls open dialogs only when calls may be shown at all.
    void incomingCalls()
    {
        auto state = makeState();
        User user(state, &_folders, &_commands, &_tray);
        Activity call;
        call.id = 5;
        call.objectType = u"call"_s;
        Activity quiet = call;
        quiet.id = 6;
        quiet.shouldNotify = false;
        user.slotBuildIncomingCallDialogs({ call, quiet });
        QCOMPARE(_tray.callDialogs.size(), 1);
        ConfigFile().setShowCallNotifications(false);
        user.slotBuildIncomingCallDialogs({ call });
        QCOMPARE(_tray.callDialogs.size(), 1);
    }

    void accountProperties()
    {
        auto state = makeState();
        User user(state, &_folders, &_commands, &_tray);
        QCOMPARE(user.server(true), _server->url().toString().remove(u"http://"_s));
        QCOMPARE(user.server(false), _server->url().toString());
        QVERIFY(user.canLogout());
        QCOMPARE(user.name(), state->account()->prettyName());
        QVERIFY(user.avatarUrl().isEmpty());
        QImage picture(8, 8, QImage::Format_ARGB32);
        picture.fill(Qt::red);
        state->account()->setAvatar(picture);
        QCOMPARE(user.avatarUrl(), u"image://account-avatars/"_s + state->account()->id());
        QCOMPARE(user.avatar().size(), QSize(8, 8));
    }
    // The parts of the user's object keep the slot names the rest of the program and its documentation know them
    // by, wherever they moved to.
    void partsKeepTheirSlotNames_data()
    {
        QTest::addColumn<const QMetaObject *>("part");
        QTest::addColumn<QByteArray>("slot");
        const auto row
            = [](const QMetaObject *part, const char *slot) { QTest::newRow(slot) << part << QByteArray(slot); };
        const auto *assistant = &UserAssistant::staticMetaObject;
        row(assistant, "slotAssistantPoll()");
        row(assistant, "slotAssistantRequestError(QString,int)");
        row(assistant, "slotAssistantTaskDeleted(int)");
        row(assistant, "slotAssistantTaskScheduled(QJsonDocument,int)");
        row(assistant, "slotAssistantTaskTypesFetched(QJsonDocument,int)");
        row(assistant, "slotAssistantTasksFetched(QJsonDocument,int)");
        const auto *notifications = &UserNotifications::staticMetaObject;
        row(notifications, "slotEndNotificationRequest(QObject*,int)");
        row(notifications, "slotNotificationFetchFinished()");
        row(notifications, "slotNotificationRequestFinished(QObject*,int)");
        row(notifications, "slotNotifyNetworkError(QObject*,QNetworkReply*)");
        row(notifications, "slotNotifyServerFinished(QObject*,QString,int)");
        row(notifications, "slotSendNotificationRequest(QString,QString,QByteArray,int)");
        row(&UserGroupFolders::staticMetaObject, "slotGroupFoldersFetched(QNetworkReply*)");
        row(&UserActivityRows::staticMetaObject, "slotQuotaChanged(qint64,qint64)");
    }

    void partsKeepTheirSlotNames()
    {
        QFETCH(const QMetaObject *, part);
        QFETCH(QByteArray, slot);
        QVERIFY2(part->indexOfSlot(slot.constData()) >= 0, part->className());
    }
};

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    TestUser test;
    return QTest::qExec(&test, argc, argv);
}

#include "testuser.moc"

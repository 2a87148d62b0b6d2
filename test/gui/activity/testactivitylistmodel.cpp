// The per-account activity list as the tray sees it: rows, conflicts, error rows after a long disconnection and
// the reply-sent state under the item model tester; paging, notifications with their ETag, dismissal, actions
// and chat replies against the test server and its request log; and what is opened locally or in the browser.
#include "accountstate.h"
#include "activitylistmodel.h"
#include "answersizelimit.h"
#include "configfile.h"
#include "confloreply.h"
#include "desktopnotificationbody.h"
#include "jsonapijob.h"
#include "notificationconfirmjob.h"
#include "notificationhandler.h"

#include "accountstatetestutils.h"
#include "davjobtestutils.h"
#include "fakefoldercommands.h"
#include "fakesyncfolders.h"
#include "faketrayhost.h"
#include "logintestutils.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

using namespace Quarn;
using namespace Qt::StringLiterals;
using namespace DavJobTest;

namespace {

// The time in milliseconds that the model's clock returns, through the function installed in
// initTestCase(). It stands still unless a test adds to it, and init() sets it back before each
// test and each table row.
qint64 fakeNow = 0;

// The id sets the subject and also the age: notification 2 is a second older than notification 1.
// The date is taken from the real clock at each call, so two calls with one id differ in date. The
// tests rely on type, id and account name making them the same notification all the same.
Activity notification(qint64 id, const QString &accountName, const QList<QByteArray> &verbs = {})
{
    Activity activity;
    activity.type = Activity::NotificationType;
    activity.id = id;
    activity.subject = QStringLiteral("notification %1").arg(id);
    activity.accountName = accountName;
    activity.dateTime = QDateTime::currentDateTime().addSecs(-id);
    for (const auto &verb : verbs) {
        ActivityLink link;
        link.label = QString::fromUtf8(verb);
        link.verb = verb;
        activity.links << link;
    }
    return activity;
}

// The folder "docs" is the one record _folders holds, with /Documents as its server folder, so
// a.sh is looked up as /Documents/a.sh. File and subject are the same text, which lets subjects()
// identify a file's row.
Activity fileRow(const QString &file, SyncFileItem::Status status, const QString &accountName, qint64 id = 0)
{
    Activity activity;
    activity.type = Activity::SyncFileItemType;
    activity.id = id;
    activity.file = file;
    activity.folder = QStringLiteral("docs");
    activity.objectType = QStringLiteral("files");
    activity.subject = file;
    activity.syncFileItemStatus = status;
    activity.accountName = accountName;
    activity.dateTime = QDateTime::currentDateTime();
    return activity;
}

// Reads through the role the views use, in row order, so a comparison covers the order of the rows
// as well as what a view would get.
QStringList subjects(const ActivityListModel &model)
{
    QStringList result;
    for (int i = 0; i < model.rowCount(); ++i) {
        result << model.index(i).data(ActivityListModel::ActionTextRole).toString();
    }
    return result;
}
} // namespace

// One server and one set of fakes serve all tests, and init() resets what the tests leave behind.
// A test makes an account state, fills the server through control() or addActivities(), builds its
// own model over the fakes and drives it by calls; the QTRY macros run the event loop until the
// answers are in. Clocks, intervals and bounds of ActivityListModel are static and outlive a
// model, so a test that changes one puts it back with a scope guard.
class TestActivityListModel : public QObject
{
    Q_OBJECT

    QTemporaryDir _config;
    // Created in initTestCase() and not here, so that a server that does not start is reported
    // with its error text.
    std::unique_ptr<BrelmontTestServer> _server;
    // The folder "docs" of the server folder "/Documents", and the local files the tests give it.
    FakeSyncFolders _folders;
    // Takes the address of _folders and so has to stay declared after it: members are constructed
    // in the order of their declaration.
    FakeFolderCommands _commands { &_folders };
    FakeTrayHost _tray;
    LoginTest::BrowserCatcher _browser;

    // The model gets the raw pointer out of the result, so a test keeps the returned pointer in a
    // variable declared before the model, which is then destroyed first. Passing false leaves the
    // state as constructed, which networkErrorRows() needs for the time before the first
    // connection.
    QExplicitlySharedDataPointer<ManualAccountState> makeState(const QUrl &url, bool connected = true)
    {
        auto account = makeAccount(url);
        account->setCapabilities({
            { QStringLiteral("activity"),
                QVariantMap { { QStringLiteral("apiv2"), QStringList { QStringLiteral("filters") } } } },
            { QStringLiteral("notifications"),
                QVariantMap { { QStringLiteral("ocs-endpoints"), QStringList { QStringLiteral("list") } } } },
        });
        QExplicitlySharedDataPointer<ManualAccountState> state(new ManualAccountState(account));
        if (connected) {
            // The capabilities are on the account by now, so whatever reacts to the connection
            // finds them already there.
            state->set(AccountState::Connected);
        }
        return state;
    }

    // Changes what the server holds, with a plain request that is answered before the function
    // returns. A status other than 200 is recorded as a failure but leaves just this function; the
    // calling test goes on to its next line.
    void control(const QString &what, const QJsonObject &payload)
    {
        const auto reply = _server->request("POST", _server->url(QStringLiteral("/__control/") + what),
            QJsonDocument(payload).toJson(), { { "Content-Type", "application/json" } });
        QCOMPARE(reply.status, 200);
    }

    // The entries carry no id, so the numbering is the server's, and a later call adds newer
    // activities. All entries of one call share one time.
    void addActivities(int count, int ageDays = 0)
    {
        QJsonArray entries;
        const auto when = QDateTime::currentDateTimeUtc().addDays(-ageDays).toString(Qt::ISODate);
        for (int i = 0; i < count; ++i) {
            entries.append(QJsonObject { { u"type"_s, u"file_changed"_s }, { u"subject"_s, QStringLiteral("change") },
                { u"object_type"_s, u"files"_s }, { u"object_name"_s, QStringLiteral("/f.txt") },
                { u"datetime"_s, when } });
        }
        control(QStringLiteral("activities"), { { u"user"_s, u"alice"_s }, { u"activities"_s, entries } });
    }

    QList<QJsonObject> logged(const QString &pathPart) { return requestsTo(*_server, pathPart); }

    // One entry per page of activities requested, in the order of the log. The values show where
    // each page started, and the size of the list tells how many pages were asked for.
    QStringList sinceValues()
    {
        QStringList result;
        for (const auto &entry : logged(QStringLiteral("apps/activity/api/v2/activity"))) {
            result
                << QUrlQuery(entry.value(QStringLiteral("query")).toString()).queryItemValue(QStringLiteral("since"));
        }
        return result;
    }

    // One fetch of the notifications; the lists it emitted (none when it emitted none).
    std::optional<ActivityList> fetchNotifications(AccountState *state)
    {
        // The handler has no owner here and is expected to delete itself once done; the guard
        // below checks that it does. A handler serves one fetch, which is why what must outlast
        // it, such as the ETag, is looked for in the account state.
        auto *handler = new ServerNotificationHandler(state);
        QPointer<ServerNotificationHandler> guard(handler);
        // Stays empty when no list is emitted, as after an answer of 304. That is different from
        // an emitted list without entries, which would withdraw the notifications shown.
        std::optional<ActivityList> result;
        bool finished = false;
        connect(handler, &ServerNotificationHandler::newNotificationList, this,
            [&result](const ActivityList &list) { result = list; });
        connect(handler, &ServerNotificationHandler::jobFinished, this, [&finished] { finished = true; });
        if (!handler->startFetchNotifications()) {
            return result;
        }
        // The QTRY macros leave the enclosing function with a plain return, which does not compile
        // in one that returns a value. The lambda gives them a void function to leave; a timeout
        // is recorded as a failure and the code after it still runs.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(finished, 30000); }();
        [&] { QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 30000); }();
        return result;
    }

    // Runs a notification request as the tray's user object does; the reply code.
    int runConfirmJob(const AccountPtr &account, const QString &link, const QByteArray &verb)
    {
        // Like the notification handler, the job is expected to delete itself after its signal,
        // and the second wait checks that. The signal spy is connected before start(), so a job
        // that ends at once is counted too.
        auto *job = new NotificationConfirmJob(account);
        QPointer<NotificationConfirmJob> guard(job);
        job->setLinkAndVerb(QUrl(link), verb);
        QSignalSpy finished(job, &NotificationConfirmJob::jobFinished);
        job->start();
        [&] { QTRY_VERIFY_WITH_TIMEOUT(finished.count() == 1, 30000); }();
        [&] { QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 30000); }();
        // The second argument of the signal is the reply code. -100 stands for a signal that did
        // not arrive in time.
        return finished.isEmpty() ? -100 : finished.first().at(1).toInt();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_config.isValid());
        // Set before the server, an account or a model exists, so that settings go to the
        // temporary directory from the start.
        ConfigFile::setConfDir(_config.path());
        _server = std::make_unique<BrelmontTestServer>();
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
        _folders.records = { makeSyncFolder(QStringLiteral("docs"), {}, {}, QStringLiteral("/Documents")) };
        // Installed once for the whole run. It reads the variable at each call, so tests move the
        // time by changing fakeNow alone.
        ActivityListModel::setClock([] { return fakeNow; });
    }

    void init()
    {
        // Tests count the requests in the server's log from zero and expect nothing but their own
        // notifications and activities, so each starts from a reset server.
        QVERIFY(_server->reset());
        _folders.localFiles.clear();
        _folders.lookedUp.clear();
        _tray.reset();
        _browser.opened.clear();
        // No tray window: views (and the model tester) may not page on their own.
        _tray.windowOpen = false;
        // Not zero, so that a time taken at the start of a test cannot be mistaken for one that
        // was not set.
        fakeNow = 1000000;
    }

    void notificationsAndConflicts()
    {
        auto state = makeState(_server->url());
        const auto name = state->account()->displayName();
        ActivityListModel model(state.data(), &_folders, &_commands, &_tray);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy interactive(&model, &ActivityListModel::interactiveActivityReceived);
        QSignalSpy listChanged(&model, &ActivityListModel::activityListChanged);
        QSignalSpy previews(&model, &ActivityListModel::notificationPreviewDataChanged);
        QSignalSpy conflicts(&model, &ActivityListModel::hasSyncConflictsChanged);
        QSignalSpy allConflicts(&model, &ActivityListModel::allConflictsChanged);

        model.addNotificationToActivityList(notification(1, name, { "POST", "WEB", "DELETE" }));
        QCOMPARE(model.rowCount(), 1);
        // Two signals for three links: POST and WEB each ask for a reaction, the DELETE that just
        // dismisses does not. The REPLY of the repeated notification below makes it three.
        QCOMPARE(interactive.count(), 2);
        QCOMPARE(previews.count(), 1);
        // the same notification again: no row, no change signals, but still interactive
        model.addNotificationToActivityList(notification(1, name, { "REPLY" }));
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(interactive.count(), 3);
        QCOMPARE(listChanged.count(), 1);
        QCOMPARE(previews.count(), 1);

        model.addSyncFileItemToActivityList(fileRow(QStringLiteral("a.txt"), SyncFileItem::Conflict, name, 10));
        QVERIFY(model.hasSyncConflicts());
        model.addSyncFileItemToActivityList(fileRow(QStringLiteral("b.txt"), SyncFileItem::Conflict, name, 11));
        // The flag's signal comes with its change from false to true, so the second conflict adds
        // none. The list of conflicts changes with each of them, which is why its own signal
        // counts 2 below.
        QCOMPARE(conflicts.count(), 1);
        QCOMPARE(model.allConflicts().size(), 2);
        QCOMPARE(allConflicts.count(), 2);
        model.addNotificationToActivityList(notification(2, name));
        QCOMPARE(model.notificationPreviewData().size(), 2);

        // a list without notification 1 removes it and nothing but notifications
        model.removeOutdatedNotifications({ notification(2, name) });
        // Row by row the list was: notification 1, a.txt, b.txt, notification 2. Losing the first
        // moves the others up and leaves their order alone.
        QCOMPARE(subjects(model), (QStringList { u"a.txt"_s, u"b.txt"_s, u"notification 2"_s }));
        model.removeOutdatedNotifications({});
        QCOMPARE(subjects(model), (QStringList { u"a.txt"_s, u"b.txt"_s }));
        // a removed notification may come back
        model.addNotificationToActivityList(notification(1, name));
        QCOMPARE(model.rowCount(), 3);

        // Row 0 is a.txt by now, as notification 1 came back at the end of the list. One conflict
        // is left, so the flag stays; the second removal, by entry instead of by row, takes it
        // down.
        model.removeActivityFromActivityList(0);
        QVERIFY(model.hasSyncConflicts());
        model.removeActivityFromActivityList(fileRow(QStringLiteral("b.txt"), SyncFileItem::Conflict, name, 11));
        QVERIFY(!model.hasSyncConflicts());
        // Over the whole test the flag changed twice, up and down again, while the list of
        // conflicts changed four times: two additions and two removals.
        QCOMPARE(conflicts.count(), 2);
        QCOMPARE(allConflicts.count(), 4);
        QCOMPARE(subjects(model), QStringList { u"notification 1"_s });

        // Neither an entry that is not in the list nor a row past the end removes anything, and
        // the absent entry announces no change either.
        const auto before = listChanged.count();
        model.removeActivityFromActivityList(notification(99, name));
        QCOMPARE(listChanged.count(), before);
        model.removeActivityFromActivityList(5);
        QCOMPARE(model.rowCount(), 1);
    }

    // The bound is three minutes and has to be exceeded: 180000 ms do not show the row, 180001 ms
    // do. The setter has rows of its own because the state then reaches a model that already
    // exists.
    void networkErrorRows_data()
    {
        QTest::addColumn<bool>("throughSetter");
        QTest::addColumn<qint64>("disconnectedMs");
        QTest::addColumn<bool>("shown");
        QTest::newRow("constructor, 180 s") << false << qint64(180000) << false;
        QTest::newRow("constructor, 180.001 s") << false << qint64(180001) << true;
        QTest::newRow("setter, 10 s") << true << qint64(10000) << false;
        QTest::newRow("setter, 10 min") << true << qint64(600000) << true;
    }

    void networkErrorRows()
    {
        QFETCH(bool, throughSetter);
        QFETCH(qint64, disconnectedMs);
        QFETCH(bool, shown);
        auto state = makeState(_server->url(), false);
        const auto name = state->account()->displayName();
        std::unique_ptr<ActivityListModel> model;
        if (throughSetter) {
            // This model has no folders, commands or tray, so the error rows must work without
            // them.
            model = std::make_unique<ActivityListModel>();
            model->setAccountState(state.data());
        } else {
            model = std::make_unique<ActivityListModel>(state.data(), &_folders, &_commands, &_tray);
        }
        QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        Activity error;
        error.type = Activity::SyncResultType;
        error.accountName = name;
        error.subject = QStringLiteral("original");

        // never connected: no time counts yet
        fakeNow += 10 * 60000;
        model->addErrorToActivityList(error, ActivityListModel::NetworkError);
        QCOMPARE(model->rowCount(), 0);

        // The time counts from the loss of a connection, which takes a connection first:
        // connected, then disconnected. Setting the second state alone would repeat the case
        // checked above.
        state->set(AccountState::Connected);
        state->set(AccountState::Disconnected);
        fakeNow += disconnectedMs;
        model->addErrorToActivityList(error, ActivityListModel::NetworkError);
        QCOMPARE(model->rowCount(), shown ? 1 : 0);
        if (shown) {
            // The subject given, "original", does not appear: a network error is shown under one
            // general text.
            QCOMPARE(subjects(*model), QStringList { tr("Network error occurred: client will retry syncing.") });
        }
        // reconnecting stops the clock
        state->set(AccountState::Connected);
        fakeNow += 600000;
        // Another id makes this a different entry, so a row that does not appear is due to the
        // stopped clock and not to the entry being known already.
        error.id = 2;
        model->addErrorToActivityList(error, ActivityListModel::NetworkError);
        QCOMPARE(model->rowCount(), shown ? 1 : 0);
        // sync errors always show
        error.id = 3;
        model->addErrorToActivityList(error, ActivityListModel::SyncError);
        QCOMPARE(model->rowCount(), shown ? 2 : 1);
    }

    // The first page shows the fetching row until the answer; then pages go on from the last id until 100
    // activities, and the more-activities row closes the list once.
    void pagingStopsAtOneHundred()
    {
        // More than two pages of 50 and more than the limit of 100, so that the end of paging
        // comes from the limit and not from an exhausted server.
        addActivities(120);
        auto state = makeState(_server->url());
        ActivityListModel model(state.data(), &_folders, &_commands, &_tray);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.slotRefreshActivityInitial();
        QVERIFY(model.currentlyFetching());
        // The placeholder stands in row 0 while the first answer is awaited. The check of row 0
        // after the wait shows that it has gone and a file activity has taken its place.
        QCOMPARE(model.index(0).data(ActivityListModel::ObjectTypeRole).toString(),
            QStringLiteral("dummy_fetching_activity"));
        // While one page is on its way no second one may be asked for, or both would start from
        // the same id.
        QVERIFY(!model.canFetchMore({}));
        QTRY_VERIFY_WITH_TIMEOUT(!model.currentlyFetching(), 30000);
        QCOMPARE(model.rowCount(), 50);
        QCOMPARE(model.index(0).data(ActivityListModel::ObjectTypeRole).toString(), QStringLiteral("files"));
        // The server numbers the activities 1 to 120 and sends the newest first, so the first page
        // holds 120 down to 71. The last id of a page is where the next one starts.
        QCOMPARE(model.currentItem(), 71);

        // Nothing is being fetched and there is more to come, yet the answer is no, because the
        // tray window is closed. Opening it is the single change before the next check.
        QVERIFY(!model.canFetchMore({}));
        _tray.windowOpen = true;
        QVERIFY(model.canFetchMore({}));
        model.fetchMore({});
        // Closed again right after the call, so that the model tester, which may ask for more rows
        // by itself, cannot start a page the request count does not expect.
        _tray.windowOpen = false;
        // 100 activities and the row that closes the list.
        QTRY_COMPARE_WITH_TIMEOUT(model.rowCount(), 101, 30000);
        QVERIFY(!model.currentlyFetching());
        _tray.windowOpen = true;
        QVERIFY(!model.canFetchMore({}));
        // asked anyway, it does not page past the limit
        model.fetchMore({});
        // A fetch started by mistake could also begin from a queued call; one pass of the event
        // loop gives it the chance to show.
        QCoreApplication::processEvents();
        QVERIFY(!model.currentlyFetching());
        _tray.windowOpen = false;
        const auto last = model.index(100);
        QCOMPARE(
            last.data(ActivityListModel::ObjectTypeRole).toString(), QStringLiteral("activity_fetch_more_activities"));
        // The closing row is no event, so it has no time to show, and its text is grey.
        QCOMPARE(last.data(ActivityListModel::PointInTimeRole).toString(), QString());
        QCOMPARE(last.data(ActivityListModel::ActionTextColorRole).toString(), QStringLiteral("#808080"));
        // Two requests for 100 activities, the second from id 71. The refused third call left no
        // trace in the log.
        QCOMPARE(sinceValues(), (QStringList { u"0"_s, u"71"_s }));
        for (const auto &entry : logged(QStringLiteral("apps/activity"))) {
            const QUrlQuery query(entry.value(QStringLiteral("query")).toString());
            QCOMPARE(query.queryItemValue(QStringLiteral("limit")), QStringLiteral("50"));
            QCOMPARE(query.queryItemValue(QStringLiteral("previews")), QStringLiteral("true"));
        }

        // a refresh reads the newest page again and takes in nothing it has seen
        model.slotRefreshActivity();
        // The refresh starts at 0 again and gets ids 120 to 71, all known by now. The row count
        // stays at 101, closing row included.
        QTRY_VERIFY_WITH_TIMEOUT(!model.currentlyFetching(), 30000);
        QCOMPARE(model.rowCount(), 101);
        QCOMPARE(sinceValues(), (QStringList { u"0"_s, u"71"_s, u"0"_s }));
    }

    void pagingStopsAtOldOrEmpty_data()
    {
        QTest::addColumn<int>("recent");
        QTest::addColumn<int>("old");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("moreRow");
        // A server without activities leaves no rows at all, not even a closing one.
        QTest::newRow("empty server") << 0 << 0 << 0 << false;
        QTest::newRow("short stream, then an empty page") << 3 << 0 << 3 << false;
        // Four rows out of five activities: the two recent ones, the first old one and the closing
        // row. The old activity that ends the paging is itself still shown, and the two after it
        // are not.
        QTest::newRow("old activity ends paging") << 2 << 3 << 4 << true;
    }

    void pagingStopsAtOldOrEmpty()
    {
        QFETCH(int, recent);
        QFETCH(int, old);
        QFETCH(int, rows);
        QFETCH(bool, moreRow);
        // The old ones are added first and so get the lower ids. The other way round the newest
        // ids would carry the oldest dates, and paging would meet them first.
        addActivities(old, 31);
        addActivities(recent);
        auto state = makeState(_server->url());
        ActivityListModel model(state.data(), &_folders, &_commands, &_tray);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.slotRefreshActivity();
        QTRY_VERIFY_WITH_TIMEOUT(!model.currentlyFetching(), 30000);
        _tray.windowOpen = true;
        // Does what a view does: asks for pages as long as the model offers them. Each pass waits
        // until a new request is in the log and answered; without the first condition the wait
        // could end before the fetch had begun, and the loop would ask again.
        while (model.canFetchMore({})) {
            const auto pages = sinceValues().size();
            model.fetchMore({});
            QTRY_VERIFY_WITH_TIMEOUT(sinceValues().size() > pages && !model.currentlyFetching(), 30000);
        }
        QCOMPARE(model.rowCount(), rows);
        // The row count is tested first because an empty list has no last row to look at.
        QCOMPARE(model.rowCount() > 0
                && model.index(rows - 1).data(ActivityListModel::ObjectTypeRole).toString()
                    == QLatin1String("activity_fetch_more_activities"),
            moreRow);
        QVERIFY(model.doneFetching());
        // One page and at most one more. A larger number would mean that paging went on past the
        // old activity or past the empty page.
        QVERIFY(sinceValues().size() <= 2);
    }

    void badActivitiesAreDropped()
    {
        // An id given as a string and a negative one cost the activity its row. The one with id 3
        // stays although its link is unusable: it loses the link alone.
        control(QStringLiteral("activities"),
            { { u"user"_s, u"alice"_s },
                { u"activities"_s,
                    QJsonArray { QJsonObject { { u"activity_id"_s, u"7"_s }, { u"subject"_s, u"string id"_s } },
                        QJsonObject { { u"activity_id"_s, 3 }, { u"subject"_s, u"good"_s },
                            { u"link"_s, u"javascript:alert(1)"_s } },
                        QJsonObject { { u"activity_id"_s, -4 }, { u"subject"_s, u"negative id"_s } } } } });
        auto state = makeState(_server->url());
        ActivityListModel model(state.data(), &_folders, &_commands, &_tray);
        model.slotRefreshActivity();
        QTRY_VERIFY_WITH_TIMEOUT(model.doneFetching() || !model.currentlyFetching(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!model.currentlyFetching(), 30000);
        QCOMPARE(subjects(model), QStringList { u"good"_s });
        QCOMPARE(model.index(0).data(ActivityListModel::LinkRole).toString(), QString());
        // Paging goes on from the last good id. Neither the 7 in the string nor the -4 may become
        // the next starting point.
        QCOMPARE(model.currentItem(), 3);
    }

    void notificationETag()
    {
        auto state = makeState(_server->url());
        control(QStringLiteral("notifications"),
            { { u"user"_s, u"alice"_s },
                { u"notifications"_s,
                    QJsonArray { QJsonObject { { u"subject"_s, u"first"_s }, { u"object_type"_s, u"share"_s } },
                        QJsonObject { { u"notification_id"_s, u"x"_s }, { u"subject"_s, u"no id"_s } } } } });

        auto list = fetchNotifications(state.data());
        QVERIFY(list.has_value());
        QCOMPARE(list->size(), 2);
        QCOMPARE(list->first().subject, QStringLiteral("first"));
        // The id "x" cannot be read and comes as 0, but the notification is not dropped, unlike an
        // activity with such an id in badActivitiesAreDropped().
        QCOMPARE(list->at(1).id, 0);
        // The fixture lists no actions, and still there is one DELETE link. It is what lets a
        // plain notification be dismissed.
        QCOMPARE(list->first().links.size(), 1);
        QCOMPARE(list->first().links.first().verb, QByteArray("DELETE"));
        // Kept in the account state because the next fetch is made by a new handler, which reads
        // it there for its own request.
        const auto etag = state->notificationsEtagResponseHeader();
        QVERIFY(!etag.isEmpty());

        // unchanged: 304, nothing emitted, the ETag stays
        QVERIFY(!fetchNotifications(state.data()).has_value());
        QCOMPARE(state->notificationsEtagResponseHeader(), etag);

        control(QStringLiteral("notifications"),
            { { u"user"_s, u"alice"_s },
                { u"notifications"_s, QJsonArray { QJsonObject { { u"subject"_s, u"second"_s } } } } });
        list = fetchNotifications(state.data());
        QVERIFY(list.has_value());
        // The control request adds to the notifications already there, so the third answer lists
        // two old ones and the new one.
        QCOMPARE(list->size(), 3);

        const auto sent = logged(QStringLiteral("apps/notifications/api/v2/notifications"));
        QCOMPARE(sent.size(), 3);
        // No ETag was known for the first request. The second and the third both send the one from
        // the first answer, since the 304 in between did not change it; the third gets a full list
        // because the server's content no longer matches.
        QCOMPARE(header(sent.at(0), QStringLiteral("If-None-Match")), QByteArray());
        QCOMPARE(header(sent.at(1), QStringLiteral("If-None-Match")), etag);
        QCOMPARE(header(sent.at(2), QStringLiteral("If-None-Match")), etag);
    }

    // A server that sends no ETag still has its notifications shown, every time.
    void notificationsWithoutETag()
    {
        QVERIFY(_server->setConfig({ { u"notifications_etag"_s, false } }));
        auto state = makeState(_server->url());
        control(QStringLiteral("notifications"),
            { { u"user"_s, u"alice"_s },
                { u"notifications"_s, QJsonArray { QJsonObject { { u"subject"_s, u"shown"_s } } } } });
        // Twice, because only the second fetch could be mistaken for one with nothing new: the
        // empty ETag kept from the first must not be treated as a match.
        for (int i = 0; i < 2; ++i) {
            const auto list = fetchNotifications(state.data());
            QVERIFY(list.has_value());
            QCOMPARE(list->size(), 1);
        }
        QVERIFY(state->notificationsEtagResponseHeader().isEmpty());
    }

    // Dismissing sends DELETE with the form content type to the notification's own URL; the server forgets it.
    void dismissAndActions()
    {
        QVERIFY(_server->setConfig({ { u"notifications_etag"_s, false } }));
        // A second server on a port of its own. Its request log, empty at the end, is the proof
        // that no action reached it.
        BrelmontTestServer other;
        QVERIFY2(other.start(), qPrintable(other.errorString()));
        auto state = makeState(_server->url());
        const auto otherAction
            = other.url(QStringLiteral("/ocs/v2.php/apps/notifications/api/v2/action/1/0")).toString();
        // The second notification has four actions, addressed by position below: 0 is a POST
        // without a link, 1 a POST to the other server, 2 a GET to the other server, 3 a DELETE
        // whose link is a path without a host.
        control(QStringLiteral("notifications"),
            { { u"user"_s, u"alice"_s },
                { u"notifications"_s,
                    QJsonArray { QJsonObject { { u"notification_id"_s, 1 }, { u"subject"_s, u"plain"_s } },
                        QJsonObject { { u"notification_id"_s, 2 }, { u"subject"_s, u"share"_s },
                            { u"actions"_s,
                                QJsonArray { QJsonObject { { u"label"_s, u"Accept"_s }, { u"type"_s, u"POST"_s } },
                                    QJsonObject { { u"label"_s, u"Elsewhere"_s }, { u"type"_s, u"POST"_s },
                                        { u"link"_s, otherAction } },
                                    QJsonObject { { u"label"_s, u"Look"_s }, { u"type"_s, u"GET"_s },
                                        { u"link"_s, otherAction } },
                                    QJsonObject { { u"label"_s, u"Relative"_s }, { u"type"_s, u"DELETE"_s },
                                        { u"link"_s,
                                            u"/ocs/v2.php/apps/notifications/api/v2/action/2/3"_s } } } } } } } });
        ActivityListModel model(state.data(), &_folders, &_commands, &_tray);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const auto list = fetchNotifications(state.data());
        QVERIFY(list.has_value());
        for (const auto &activity : *list) {
            model.addNotificationToActivityList(activity);
        }
        // The list just added names both notifications, so none is outdated and the two rows stay.
        model.removeOutdatedNotifications(*list);
        QCOMPARE(model.rowCount(), 2);
        QSignalSpy requests(&model, &ActivityListModel::sendNotificationRequest);

        // Dismissing only announces the request: the signal carries the link, the verb and the
        // row, and the row itself stays. The test then sends the request through runConfirmJob(),
        // as whoever listens to the signal would.
        model.slotTriggerDismiss(0);
        QCOMPARE(requests.count(), 1);
        const auto dismissUrl = requests.first().at(1).toString();
        QVERIFY(dismissUrl.endsWith(QLatin1String("ocs/v2.php/apps/notifications/api/v2/notifications/1")));
        QCOMPARE(requests.first().at(2).toByteArray(), QByteArray("DELETE"));
        QCOMPARE(requests.first().at(3).toInt(), 0);
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(runConfirmJob(state->account(), dismissUrl, "DELETE"), 200);
        const auto deletes = logged(QStringLiteral("notifications/1"));
        QCOMPARE(deletes.size(), 1);
        QCOMPARE(deletes.first().value(QStringLiteral("method")).toString(), QStringLiteral("DELETE"));
        QCOMPARE(
            header(deletes.first(), QStringLiteral("Content-Type")), QByteArray("application/x-www-form-urlencoded"));
        // The form content type goes out although there is no body.
        QCOMPARE(deletes.first().value(QStringLiteral("body_size")).toInt(), 0);

        // the server's own action: sent, and the server's state changes
        requests.clear();
        model.slotTriggerAction(1, 0);
        QCOMPARE(requests.count(), 1);
        QCOMPARE(runConfirmJob(state->account(), requests.first().at(1).toString(), "POST"), 200);

        // to another server: never requested; a GET is only looked at in the browser
        requests.clear();
        // Action 1 would send the account's request to a foreign server and is dropped without a
        // signal. Action 2 changes nothing at its target and is opened in the browser, so exactly
        // one URL is recorded there.
        model.slotTriggerAction(1, 1);
        model.slotTriggerAction(1, 2);
        QCOMPARE(requests.count(), 0);
        QCOMPARE(_browser.opened, QList<QUrl> { QUrl(otherAction) });
        // and the job refuses it too, ending with an error instead of hanging
        QCOMPARE(runConfirmJob(state->account(), otherAction, "POST"), NotificationConfirmJob::refusedLinkCode);
        QCOMPARE(runConfirmJob(state->account(), QStringLiteral("not a url"), "POST"),
            NotificationConfirmJob::refusedLinkCode);
        QCOMPARE(other.requests().size(), 0);

        // a server path is taken on the account's server
        model.slotTriggerAction(1, 3);
        QCOMPARE(requests.count(), 1);
        QCOMPARE(QUrl(requests.first().at(1).toString()).port(), _server->url().port());

        // out of range: nothing
        model.slotTriggerAction(1, 4);
        model.slotTriggerAction(1, -1);
        model.slotTriggerAction(7, 0);
        QCOMPARE(requests.count(), 1);
    }

    void confirmJobReplyCodes()
    {
        auto state = makeState(_server->url());
        // an XML answer names its status; the same endpoint in JSON gives 0
        const auto base = QStringLiteral("ocs/v2.php/apps/notifications/api/v2/notifications");
        QCOMPARE(runConfirmJob(state->account(), _server->url(base).toString(), "GET"), 200);
        QCOMPARE(
            runConfirmJob(state->account(), _server->url(base).toString() + QStringLiteral("?format=json"), "GET"), 0);
        // After the reset there is no notification 42. The server's refusal comes through as the
        // reply code, just as its success does.
        QCOMPARE(runConfirmJob(state->account(), _server->url(base + QStringLiteral("/42")).toString(), "DELETE"), 404);
    }

    // The reply goes in the body with its token as one path segment; the sent text lands on the row it was
    // written in, even after other rows went away meanwhile.
    void chatReply()
    {
        auto state = makeState(_server->url());
        const auto name = state->account()->displayName();
        ActivityListModel model(state.data(), &_folders, &_commands, &_tray);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.addNotificationToActivityList(notification(1, name));
        auto chat = notification(2, name, { "REPLY" });
        chat.objectType = QStringLiteral("chat");
        // In a URL, ? would begin the query, # the fragment and % an escape, so this token arrives
        // whole only if it is encoded.
        chat.confloNotificationData.conversationToken = QStringLiteral("a?b#c%");
        chat.confloNotificationData.messageId = QStringLiteral("17");
        model.addNotificationToActivityList(chat);
        QSignalSpy changed(&model, &ActivityListModel::dataChanged);

        const auto text = QStringLiteral("secret plan: a+b & 100% done");
        model.sendReplyMessage(1, QStringLiteral("a?b#c%"), text, QStringLiteral("17"));
        // Goes while the reply is still under way and moves the chat from row 1 to row 0. An index
        // kept from the time of sending would now point past the end.
        model.removeActivityFromActivityList(0);
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 30000);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 0);
        // The change is announced for the one role that changed, so a view need not read the rest
        // of the row again.
        QCOMPARE(changed.first().at(2).value<QList<int>>(),
            QList<int> { ActivityListModel::ConfloNotificationMessageSentRole });
        QCOMPARE(model.index(0).data(ActivityListModel::ConfloNotificationMessageSentRole).toString(), text);

        const auto posts = logged(QStringLiteral("apps/murmel/api/v1/chat/"));
        QCOMPARE(posts.size(), 1);
        // The log shows the path as sent: ? has become %3F, # %23 and % %25, and the token is
        // still a single segment.
        QCOMPARE(posts.first().value(QStringLiteral("path")).toString(),
            QStringLiteral("/ocs/v2.php/apps/murmel/api/v1/chat/a%3Fb%23c%25"));
        // The text belongs in the body. A query is part of the URL, which servers commonly write
        // to their logs.
        QVERIFY(!posts.first().value(QStringLiteral("query")).toString().contains(QStringLiteral("secret")));
        QVERIFY(posts.first().value(QStringLiteral("body")).toString().contains(QStringLiteral("secret")));
        const auto stored
            = QJsonDocument::fromJson(_server->request("GET", _server->url(QStringLiteral("/__control/chat"))).body)
                  .object();
        // The server files the message under the decoded token, with the id of the message it
        // answers.
        QCOMPARE(stored.value(QStringLiteral("a?b#c%"))
                     .toArray()
                     .first()
                     .toObject()
                     .value(QStringLiteral("replyTo"))
                     .toString(),
            QStringLiteral("17"));

        // a token that would leave its path segment is refused: the row gets an empty sent text
        changed.clear();
        // One token has slashes in it, the other is the parent directory by itself; encoding does
        // not reliably keep ".." in its place, as it has no character that needs it. The refusal
        // still reports to the row, replacing the sent text of the earlier reply with an empty
        // one, so a view does not wait for an answer that cannot come.
        for (const auto &token : { QStringLiteral("room/../../x"), QStringLiteral("..") }) {
            model.sendReplyMessage(0, token, QStringLiteral("hi"), QString());
            QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 30000);
            QCOMPARE(model.index(0).data(ActivityListModel::ConfloNotificationMessageSentRole).toString(), QString());
            changed.clear();
        }
        // Still the one request from the valid reply: the refused tokens were stopped before
        // anything was sent.
        QCOMPARE(logged(QStringLiteral("apps/murmel")).size(), 1);

        // nothing sent without a message or a token
        model.sendReplyMessage(0, QStringLiteral("room"), QString(), QString());
        model.sendReplyMessage(0, QString(), QStringLiteral("x"), QString());
        // The object that carries a reply would be a child of the model. None is there, so nothing
        // was started, and the earlier ones are gone too.
        QCOMPARE(model.findChildren<ConfloReply *>().size(), 0);
        // a row out of range is only logged
        model.setReplyMessageSent(5, QStringLiteral("x"));
        QCOMPARE(changed.count(), 0);
    }

    // Local files named by the server are shown in the file manager, never launched, and only inside a sync
    // folder; rows without a local file open their link in the browser.
    void defaultAction()
    {
        auto state = makeState(_server->url());
        const auto name = state->account()->displayName();
        // Maps a path on the server to a local file. This is the one file that exists here, so the
        // other rows have none to show.
        _folders.localFiles.insert(QStringLiteral("/Documents/a.sh"), QStringLiteral("/sync/Documents/a.sh"));
        ActivityListModel model(state.data(), &_folders, &_commands, &_tray);
        model.addSyncFileItemToActivityList(fileRow(QStringLiteral("a.sh"), SyncFileItem::Success, name, 1));
        model.addSyncFileItemToActivityList(
            fileRow(QStringLiteral("../../etc/passwd"), SyncFileItem::Success, name, 2));
        auto web = notification(3, name);
        web.link = QUrl(QStringLiteral("https://cloud.example.org/apps/files"));
        model.addNotificationToActivityList(web);

        // Three views of one file: the full local path, the path from the sync folder on, and the
        // folder part of that without the file name.
        QCOMPARE(model.index(0).data(ActivityListModel::PathRole).toString(), QStringLiteral("/sync/Documents/a.sh"));
        QCOMPARE(model.index(0).data(ActivityListModel::DisplayPathRole).toString(), QStringLiteral("Documents/a.sh"));
        QCOMPARE(model.index(0).data(ActivityListModel::DisplayLocationRole).toString(), QStringLiteral("Documents"));
        QVERIFY(model.index(0).data(ActivityListModel::ShowFileDetailsRole).toBool());
        // The file is a script, so opening it would run it. Showing it in the file manager is all
        // that is asked of the tray.
        model.slotTriggerDefaultAction(0);
        QCOMPARE(_tray.revealed, QStringList { u"/sync/Documents/a.sh"_s });

        // Emptied first, so that what is in it afterwards comes from reading the path of row 1.
        // The name climbs out of the sync folder, and it is turned down before any lookup is made.
        _folders.lookedUp.clear();
        QCOMPARE(model.index(1).data(ActivityListModel::PathRole).toString(), QString());
        QVERIFY(_folders.lookedUp.isEmpty());

        model.slotTriggerDefaultAction(2);
        QCOMPARE(_browser.opened, QList<QUrl> { web.link });
        // There are three rows, 0 to 2, so this asks for one past the end. The count below is
        // still 1, from the script.
        model.slotTriggerDefaultAction(3);
        QCOMPARE(_tray.revealed.size(), 1);

        // conflicts: one opens its dialog, two open the dialog for all
        // (the single conflict's dialog looks its folder up; this test has no folder manager)
        model.addSyncFileItemToActivityList(fileRow(QStringLiteral("c1"), SyncFileItem::Conflict, name, 4));
        // The warning is proof that the single conflict went to its own dialog, which looks up the
        // folder. Qt Test fails the test if an ignored message does not arrive.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"No sync folder \"docs\" for \"c1\""_s));
        model.slotTriggerDefaultAction(3);
        // Set only now, since the single conflict needed this very warning. From here on it would
        // mean that one conflict was opened on its own although there are two.
        QTest::failOnWarning(QRegularExpression(u"No sync folder"_s));
        model.addSyncFileItemToActivityList(fileRow(QStringLiteral("c2"), SyncFileItem::Conflict, name, 5));
        model.slotTriggerDefaultAction(3);
        QCOMPARE(_tray.conflictLists.size(), 1);
    }

    // Every notification of one reply comes through, in the server's order, however many the server lists;
    // one without a readable id comes as id 0 and is still a row of the list.
    void everyNotificationOfAReply_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("withoutId");
        QTest::newRow("a few") << 3 << 0;
        QTest::newRow("many, newest first") << 1500 << 0;
        QTest::newRow("some without an id") << 250 << 4;
    }

    void everyNotificationOfAReply()
    {
        QFETCH(int, count);
        QFETCH(int, withoutId);
        const auto start = QDateTime::currentDateTimeUtc().addDays(-1);
        QJsonArray entries;
        QList<qint64> expectedIds;
        for (int i = 0; i < count; ++i) {
            // Counts down, so the first entry has the highest id and the latest time: with 3
            // entries the ids are 3, 2, 1.
            const qint64 id = count - i;
            QJsonObject entry { { u"subject"_s, u"n%1"_s.arg(id) }, { u"object_type"_s, u"share"_s },
                { u"datetime"_s, start.addSecs(id * 60).toString(Qt::ISODate) } };
            if (i < withoutId) {
                // a string, a fraction, null, a boolean
                const QJsonValue odd[] = { u"x"_s, 1.5, QJsonValue::Null, true };
                // The first four entries get one unreadable id each. Their subject still has the
                // number, so they can be told apart.
                entry.insert(u"notification_id"_s, odd[i % 4]);
                expectedIds << 0;
            } else {
                entry.insert(u"notification_id"_s, id);
                expectedIds << id;
            }
            entries.append(entry);
        }
        control(QStringLiteral("notifications"), { { u"user"_s, u"alice"_s }, { u"notifications"_s, entries } });
        auto state = makeState(_server->url());
        const auto list = fetchNotifications(state.data());
        QVERIFY(list.has_value());
        QList<qint64> ids;
        for (const auto &activity : *list) {
            ids << activity.id;
        }
        // Compares the order too: the list must come as the server sent it, with the zeros at the
        // front where the entries without an id were.
        QCOMPARE(ids, expectedIds);
        QCOMPARE(list->first().subject, u"n%1"_s.arg(count));

        // and the list shows them all, those without an id each in its own row
        ActivityListModel model(state.data(), &_folders, &_commands, &_tray);
        // Four entries have id 0, the same type and the same account, which elsewhere makes them
        // one and the same. Without an exception for id 0 three of them would be swallowed here.
        model.addNotificationsToActivityList(*list);
        QCOMPARE(model.rowCount(), count);
        QCOMPARE(model.index(count - 1).data(ActivityListModel::ActionTextRole).toString(), u"n1"_s);
        // the next poll with the same list changes nothing
        model.removeOutdatedNotifications(*list);
        model.addNotificationsToActivityList(*list);
        // The rows without an id are the critical ones: they must neither double when the list is
        // added again nor go for good when outdated ones are removed.
        QCOMPARE(model.rowCount(), count);
    }

    // An answer larger than any real server's is not read: the fetch drops it while it comes, whether its length
    // is announced or not, and one plain row says why the notifications do not show.
    void oversizedNotificationAnswerIsNotRead_data()
    {
        QTest::addColumn<bool>("announced");
        QTest::newRow("its length announced") << true;
        QTest::newRow("no length, the body goes on") << false;
    }

    void oversizedNotificationAnswerIsNotRead()
    {
        QFETCH(bool, announced);
        constexpr qint64 block = 1024 * 1024;
        // Four times as much as the handler accepts, in blocks of 1 MiB. The excess is large
        // enough to tell stopping near the bound from reading to the end.
        constexpr int blocks = int(ServerNotificationHandler::maxAnswerSize / block) * 4;
        // The announced form states its length up front. The other one states none and ends with
        // the connection, so the size shows only as the bytes arrive.
        const auto head = u"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"_s
            + (announced ? u"Content-Length: %1\r\n"_s.arg(block * blocks + 30) : u"Connection: close\r\n"_s)
            + u"\r\n{\"ocs\":{\"data\":[{\"subject\":\""_s;
        // The server writes these pieces as they stand: the head with the start of a JSON text,
        // the filler inside one long string, and the closing brackets. Read to the end, it would
        // be a valid list with one huge subject.
        QVERIFY(_server->addFault(QJsonObject { { u"method"_s, u"GET"_s },
            { u"path"_s, u"/apps/notifications/api/v2/notifications"_s }, { u"action"_s, u"raw"_s },
            { u"raw"_s,
                QJsonArray { QJsonObject { { u"text"_s, head } },
                    QJsonObject { { u"fill"_s, block }, { u"fill_char"_s, u"A"_s }, { u"repeat"_s, blocks } },
                    QJsonObject { { u"text"_s, u"\"}]}}"_s } } } } }));
        auto state = makeState(_server->url());
        // The size at which the answer was refused, as the log says it.
        static QList<qint64> refusedAt;
        static QtMessageHandler previous = nullptr;
        refusedAt.clear();
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &text) {
            static const QRegularExpression refusal(u"Refusing the answer of .* (announced|received) (\\d+) bytes"_s);
            if (const auto match = refusal.match(text); match.hasMatch()) {
                refusedAt << match.captured(2).toLongLong();
            }
            // Every message goes on to the handler that was there before, so Qt Test still sees
            // the warnings and prints them.
            previous(type, context, text);
        });
        // The checks below leave the function when they fail. The guard puts the old handler back
        // on those ways out too; otherwise the next tests would run with this one.
        const auto restoreHandler = qScopeGuard([] { qInstallMessageHandler(previous); });
        const auto list = fetchNotifications(state.data());
        QVERIFY(list.has_value());
        QCOMPARE(list->size(), 1);
        QVERIFY2(list->first().subject.contains(u"32 MB"_s), qPrintable(list->first().subject));
        // Refused for the length it announced, or, without one, as it passed the bound, not once far more had come.
        QCOMPARE(refusedAt.size(), 1);
        // With an announced length the refusal names that length, so it came from the header and
        // not from counting. Without one it has to come between the bound and two blocks above it,
        // as data arrives in pieces and the bound is rarely met exactly.
        if (announced) {
            QCOMPARE(refusedAt.first(), block * blocks + 30);
        } else {
            QVERIFY2(refusedAt.first() > ServerNotificationHandler::maxAnswerSize
                    && refusedAt.first() <= ServerNotificationHandler::maxAnswerSize + 2 * block,
                qPrintable(QString::number(refusedAt.first())));
        }
        // The row is an explanation made on this side: there is nothing to dismiss on the server,
        // and no desktop notification is raised for it.
        QVERIFY(list->first().links.isEmpty());
        QVERIFY(!list->first().shouldNotify);
        // Looks in the server's log for how much of the raw answer it had sent. The entry appears
        // when the server is done with the connection, so -1 means not yet and the wait below
        // repeats the question.
        const auto sentToUs = [this] {
            for (const auto &entry : _server->requests()) {
                const auto object = entry.toObject();
                if (object.value(u"path"_s).toString().contains(u"/apps/notifications/"_s) && object.contains(u"raw_sent"_s)) {
                    return object.value(u"raw_sent"_s).toDouble();
                }
            }
            return -1.0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(sentToUs() >= 0, 30000);
        // what the reply may read ahead under the bound and what sockets hold between the two ends, no more
        QVERIFY2(sentToUs() < double(AnswerSizeLimit::readBufferFor(ServerNotificationHandler::maxAnswerSize) + 32 * block),
            qPrintable(QString::number(sentToUs())));
    }

    // A long list becomes rows a slice at a time, each from the event loop: between the answer and the whole
    // list, other work of the event loop runs several times.
    void longNotificationListIsTakenInSlices()
    {
        QJsonArray entries;
        for (qint64 id = 1; id <= 2000; ++id) {
            entries.append(QJsonObject { { u"notification_id"_s, id }, { u"subject"_s, u"n%1"_s.arg(id) } });
        }
        control(QStringLiteral("notifications"), { { u"user"_s, u"alice"_s }, { u"notifications"_s, entries } });
        auto state = makeState(_server->url());
        auto *handler = new ServerNotificationHandler(state.data());
        QTimer otherWork;
        // An interval of 0 makes the timer fire once per pass of the event loop, so the counter
        // says how often other work got its turn.
        otherWork.setInterval(0);
        int passes = 0;
        connect(&otherWork, &QTimer::timeout, this, [&passes] { ++passes; });
        std::optional<ActivityList> list;
        std::optional<int> passesWhenDone;
        connect(handler, &ServerNotificationHandler::newNotificationList, this, [&](const ActivityList &l) {
            list = l;
            passesWhenDone = passes;
        });
        QVERIFY(handler->startFetchNotifications());
        // The request exists as soon as the fetch has started. It has to be found before the event
        // loop runs, or its answer could pass unnoticed.
        auto *job = handler->findChild<JsonApiJob *>();
        QVERIFY(job);
        std::optional<bool> doneWhenRead;
        // connected after the handler: runs once the handler has taken the answer
        connect(job, &JsonApiJob::jsonReceived, this, [&] {
            doneWhenRead = list.has_value();
            otherWork.start();
        });
        QTRY_VERIFY_WITH_TIMEOUT(list.has_value(), 30000);
        // The handler has read the answer but has not emitted the list, so the rows are not built
        // in the same call.
        QCOMPARE(doneWhenRead, std::optional<bool>(false));
        // An empty optional is less than any number, so a missing count fails here as well.
        QVERIFY2(passesWhenDone >= 2, qPrintable(QString::number(passesWhenDone.value_or(-1))));
        QCOMPARE(list->size(), 2000);
        QCOMPARE(list->last().subject, u"n2000"_s);
    }

    // One answer gives no more rows than the bound, the server's first ones; each text of a row, and of a
    // desktop notification, is cut at its bound, the cut marked.
    void notificationRowsAndTextsAreBounded()
    {
        const auto huge = QString(300000, u'x');
        QJsonArray entries;
        entries.append(QJsonObject { { u"notification_id"_s, 1 }, { u"subject"_s, huge }, { u"message"_s, huge },
            { u"actions"_s, QJsonArray { QJsonObject { { u"label"_s, huge }, { u"type"_s, u"POST"_s } } } } });
        // The huge entry is number 1 and the ids go five past the bound, so exactly the last five
        // are left out. The last subject in the list must then carry the bound as its number.
        for (qint64 id = 2; id <= ServerNotificationHandler::maxNotifications + 5; ++id) {
            entries.append(QJsonObject { { u"notification_id"_s, id }, { u"subject"_s, u"n%1"_s.arg(id) } });
        }
        control(QStringLiteral("notifications"), { { u"user"_s, u"alice"_s }, { u"notifications"_s, entries } });
        auto state = makeState(_server->url());
        const auto list = fetchNotifications(state.data());
        QVERIFY(list.has_value());
        QCOMPARE(list->size(), ServerNotificationHandler::maxNotifications);
        QCOMPARE(list->last().subject, u"n%1"_s.arg(ServerNotificationHandler::maxNotifications));
        const auto &first = list->first();
        for (const auto &text : { first.subject, first.message, first.links.first().label }) {
            // The length is met exactly, with the ellipsis as the last character: the mark is part
            // of the bound and not added on top of it.
            QCOMPARE(text.size(), ServerNotificationHandler::maxTextLength);
            QVERIFY(text.endsWith(QChar(0x2026)));
        }
        const auto body = DesktopNotificationBody::forDesktop(huge);
        QCOMPARE(body.size(), DesktopNotificationBody::maxLength);
        QVERIFY(body.endsWith(QChar(0x2026)));
        // The ampersand may come back as it is or escaped as an entity, depending on what the
        // desktop expects. Removing the rest of the entity makes both forms equal, so the check
        // holds either way.
        QCOMPARE(DesktopNotificationBody::forDesktop(u"short & plain"_s).remove(u"amp;"_s), u"short & plain"_s);
    }

    // A whole list goes in with one insertion and one preview build, and a list that withdraws many leaves with
    // one removal per run of neighbouring rows and again one preview build; other rows stay.
    void notificationListsInOneStep()
    {
        auto state = makeState(_server->url());
        const auto name = state->account()->displayName();
        ActivityListModel model(state.data(), &_folders, &_commands, &_tray);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.addSyncFileItemToActivityList(fileRow(QStringLiteral("a.txt"), SyncFileItem::Success, name, 1));
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy previews(&model, &ActivityListModel::notificationPreviewDataChanged);
        QSignalSpy listChanged(&model, &ActivityListModel::activityListChanged);
        QSignalSpy interactive(&model, &ActivityListModel::interactiveActivityReceived);

        ActivityList list;
        for (qint64 id = 1; id <= 60; ++id) {
            // Each tenth notification has a POST, six in all; the others can just be dismissed.
            list << notification(
                id, name, id % 10 == 0 ? QList<QByteArray> { "POST" } : QList<QByteArray> { "DELETE" });
        }
        // Named twice: one row.
        list << notification(5, name);
        model.addNotificationsToActivityList(list);
        // The list has 61 entries with number 5 named twice, which gives 60 rows and the file's
        // row before them.
        QCOMPARE(model.rowCount(), 61);
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(previews.size(), 1);
        QCOMPARE(listChanged.size(), 1);
        // Six notifications ask for a reaction, but the whole list raises the signal once. Added
        // one by one, each would raise its own.
        QCOMPARE(interactive.size(), 1);
        QCOMPARE(model.notificationPreviewData().size(), 60);
        // The same list again changes nothing.
        model.addNotificationsToActivityList(list);
        QCOMPARE(model.rowCount(), 61);
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(previews.size(), 1);

        // 11 to 30 and 41 to 60 are withdrawn: two runs.
        ActivityList kept;
        for (qint64 id = 1; id <= 60; ++id) {
            if (id <= 10 || (id > 30 && id <= 40)) {
                // Built without links, unlike the ones in the model. They still match, because a
                // notification is recognised by its identity and not by its content.
                kept << notification(id, name);
            }
        }
        model.removeOutdatedNotifications(kept);
        // Two runs of twenty neighbouring rows give two removals, not forty, and the previews are
        // rebuilt once after both. What stays is the file and 20 notifications, 21 rows.
        QCOMPARE(removed.size(), 2);
        QCOMPARE(previews.size(), 2);
        QCOMPARE(listChanged.size(), 2);
        QCOMPARE(model.rowCount(), 21);
        QCOMPARE(subjects(model).first(), u"a.txt"_s);
        QCOMPARE(model.notificationPreviewData().size(), 20);
        // A withdrawn one may come back.
        model.addNotificationsToActivityList({ notification(60, name) });
        QCOMPARE(model.rowCount(), 22);
        model.removeOutdatedNotifications({});
        QCOMPARE(subjects(model), QStringList { u"a.txt"_s });
    }

    // Just after midnight, a notification of a quarter of an hour ago reads as minutes, not as a day.
    void relativeTimesCountElapsedTimeAcrossMidnight()
    {
        const auto clock = QDateTime(QDate::currentDate(), QTime(0, 5));
        // The wall clock is the time of day that rows are compared with; it is separate from the
        // millisecond clock behind the network errors. The function holds a copy, so this time
        // stands still.
        ActivityListModel::setWallClock([clock] { return clock; });
        auto reset = qScopeGuard([] { ActivityListModel::setWallClock({}); });
        auto state = makeState(_server->url());
        const auto name = state->account()->displayName();
        ActivityListModel model(state.data(), &_folders, &_commands, &_tray);
        auto late = notification(1, name);
        // 0:05 less fifteen minutes is 23:50 of the day before. Counting calendar days would say
        // one day, counting elapsed time says 15 minutes.
        late.dateTime = clock.addSecs(-15 * 60);
        model.addNotificationToActivityList(late);
        QCOMPARE(model.index(0).data(ActivityListModel::PointInTimeRole).toString(), u"15min"_s);
        QCOMPARE(model.notificationPreviewData().first().toMap().value(u"dateTime"_s).toString(), u"15min"_s);
    }

    // The relative times of the rows and of the tray's previews move on while the list is shown: a row of a
    // minute ago says "7min" six minutes later, and the views are told through the time role.
    void relativeTimesMoveOn()
    {
        // noon: the minutes the test moves on stay within one day, whenever it runs
        auto clock = QDateTime(QDate::currentDate(), QTime(12, 0));
        // Holds a reference, so the test moves the time by assigning to the variable. The guard
        // below is declared later and so runs before the variable is destroyed, which keeps the
        // static clock from reading a dead one.
        ActivityListModel::setWallClock([&clock] { return clock; });
        // Shortened before the model is made, so the test waits for ticks of 50 ms instead of half
        // a minute.
        ActivityListModel::setTimeRefreshInterval(std::chrono::milliseconds(50));
        auto reset = qScopeGuard([] {
            ActivityListModel::setWallClock({});
            ActivityListModel::setTimeRefreshInterval(std::chrono::milliseconds(30000));
        });
        auto state = makeState(_server->url());
        const auto name = state->account()->displayName();
        ActivityListModel model(state.data(), &_folders, &_commands, &_tray);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        auto shared = notification(1, name, { "DELETE" });
        shared.dateTime = clock.addSecs(-60);
        model.addNotificationToActivityList(shared);
        auto synced = fileRow(QStringLiteral("a.txt"), SyncFileItem::Success, name, 2);
        synced.dateTime = clock.addSecs(-120);
        model.addSyncFileItemToActivityList(synced);
        QCOMPARE(model.index(0).data(ActivityListModel::PointInTimeRole).toString(), u"1min"_s);
        QCOMPARE(model.notificationPreviewData().first().toMap().value(u"dateTime"_s).toString(), u"1min"_s);
        // The two previews are separate: the notification is in the first, the synced file in the
        // second.
        QCOMPARE(model.recentActivityPreviewData(5).first().toMap().value(u"dateTime"_s).toString(), u"2min"_s);

        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy previews(&model, &ActivityListModel::notificationPreviewDataChanged);
        QSignalSpy recent(&model, &ActivityListModel::recentActivityPreviewDataChanged);
        // Nothing in the model is touched, just the time: 1 minute becomes 7, and 2 become 8.
        clock = clock.addSecs(6 * 60);
        QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), 5000);
        // A copy of the first signal, as later ticks add more. It covers rows 0 to 1 in one range
        // and names the time role alone, so views redraw the times without reading everything
        // again.
        const auto first = changed.first();
        QCOMPARE(first.at(0).toModelIndex().row(), 0);
        QCOMPARE(first.at(1).toModelIndex().row(), 1);
        QCOMPARE(first.at(2).value<QList<int>>(), QList<int> { ActivityListModel::PointInTimeRole });
        QCOMPARE(model.index(0).data(ActivityListModel::PointInTimeRole).toString(), u"7min"_s);
        QTRY_COMPARE_WITH_TIMEOUT(previews.size(), 1, 5000);
        QCOMPARE(recent.size(), 1);
        QCOMPARE(model.notificationPreviewData().first().toMap().value(u"dateTime"_s).toString(), u"7min"_s);
        QCOMPARE(model.recentActivityPreviewData(5).first().toMap().value(u"dateTime"_s).toString(), u"8min"_s);
        // Unchanged texts do not announce the previews again.
        const auto ticks = changed.size();
        QTRY_VERIFY_WITH_TIMEOUT(changed.size() > ticks, 5000);
        QCOMPARE(previews.size(), 1);
    }

    // The icon of a server activity: its own picture through the tray's provider, but the add, delete and change
    // icons of one with previews, which are read as the program's recoloured icons, through their provider.
    void serverActivityIcons_data()
    {
        QTest::addColumn<QString>("icon");
        QTest::addColumn<bool>("withPreview");
        QTest::addColumn<QString>("source");
        QTest::newRow("add with a preview") << u"https://cloud/apps/files/img/add-color.svg"_s << true
                                            << u"image://svgimage-custom-color/add.svg"_s;
        // This name has no -color ending and still maps to the recoloured icon of the same name.
        QTest::newRow("change with a preview") << u"https://cloud/apps/files/img/change.svg"_s << true
                                               << u"image://svgimage-custom-color/change.svg"_s;
        QTest::newRow("add without previews") << u"https://cloud/apps/files/img/add-color.svg"_s << false
                                              << u"image://tray-image-provider/https://cloud/apps/files/img/add-color.svg"_s;
        QTest::newRow("another picture") << u"https://cloud/apps/spreed/img/app.svg"_s << true
                                         << u"image://tray-image-provider/https://cloud/apps/spreed/img/app.svg"_s;
        // Only the program's own recoloured icons leave the tray's provider: another provider a server names is not
        // reached.
        QTest::newRow("a provider named by the server") << u"image://avatars/alice"_s << false
                                                        << u"image://tray-image-provider/image://avatars/alice"_s;
    }

    void serverActivityIcons()
    {
        QFETCH(QString, icon);
        QFETCH(bool, withPreview);
        QFETCH(QString, source);
        auto state = makeState(_server->url());
        QJsonObject json { { u"activity_id"_s, 7 }, { u"type"_s, u"file_created"_s }, { u"subject"_s, u"made"_s },
            { u"object_type"_s, u"files"_s }, { u"object_name"_s, u"/a.txt"_s }, { u"icon"_s, icon } };
        if (withPreview) {
            json.insert(u"previews"_s,
                QJsonArray { QJsonObject { { u"source"_s, u"https://cloud/preview.png"_s }, { u"mimeType"_s, u"text/plain"_s } } });
        }
        // Parsing comes first because the rewriting of the icon happens there, when there are
        // previews. The role adds the tray's provider afterwards, except for the rewritten icons.
        auto activity = Activity::fromJson(json, state->account());
        activity.accountName = state->account()->displayName();
        ActivityListModel model(state.data(), &_folders, &_commands, &_tray);
        // Used here as a direct way to append one activity of any type, with no page fetched.
        model.addNotificationToActivityList(activity);
        QCOMPARE(model.index(0).data(ActivityListModel::IconRole).toString(), source);
    }

    void rolesAndPreviews()
    {
        auto state = makeState(_server->url());
        const auto name = state->account()->displayName();
        ActivityListModel model(state.data(), &_folders, &_commands, &_tray);
        // Five links at positions 0 to 4. The first becomes the reply button, and the last two
        // make up the context menu.
        auto chat = notification(1, name, { "REPLY", "POST", "GET", "GET", "DELETE" });
        chat.objectType = QStringLiteral("chat");
        chat.message = QStringLiteral("hello there");
        chat.confloNotificationData.userAvatar = QStringLiteral("https://cloud/avatar/guest/128");
        Activity::RichSubjectParameter user { QStringLiteral("user"), QStringLiteral("guest"), QStringLiteral("Guest"),
            {}, {} };
        chat.subjectRichParameters.insert(QStringLiteral("user"), QVariant::fromValue(user));
        model.addNotificationToActivityList(chat);
        model.addSyncFileItemToActivityList(fileRow(QStringLiteral("r.txt"), SyncFileItem::Success, name, 2));
        auto renamed = fileRow(QStringLiteral("n.txt"), SyncFileItem::Success, name, 3);
        renamed.activityTypeText = QStringLiteral("file_renamed");
        model.addSyncFileItemToActivityList(renamed);

        const auto row = model.index(0);
        QCOMPARE(row.data(ActivityListModel::IconRole).toString(),
            QStringLiteral("image://svgimage-custom-color/conflo-bordered.svg"));
        QVERIFY(row.data(ActivityListModel::ThumbnailRole).toMap().value(QStringLiteral("isUserAvatar")).toBool());
        const auto menu = row.data(ActivityListModel::ActionsLinksContextMenuRole).toList();
        QCOMPARE(menu.size(), 2);
        // The menu's first entry has index 3, its place in the activity's links and not in the
        // menu, since triggering an action takes that index.
        QCOMPARE(menu.first().toMap().value(QStringLiteral("actionIndex")).toInt(), 3);
        const auto buttons = row.data(ActivityListModel::ActionsLinksForActionButtonsRole).toList();
        QCOMPARE(buttons.first().toMap().value(QStringLiteral("imageSource")).toString(),
            QStringLiteral("image://svgimage-custom-color/reply.svg/"));
        // Checks for an invalid variant, so a view finds no value at all for this row instead of a
        // false.
        QVERIFY(!row.data(ActivityListModel::ShareableRole).isValid());
        QCOMPARE(model.index(2).data(ActivityListModel::PathRole).toString(), QString());
        QVERIFY(!model.index(2).data(ActivityListModel::ShowFileDetailsRole).toBool());

        const auto notifications = model.notificationPreviewData();
        QCOMPARE(notifications.size(), 1);
        const auto entry = notifications.first().toMap();
        // The sender's name is the title and the message the subtitle; the subject made by
        // notification() appears in neither.
        QCOMPARE(entry.value(QStringLiteral("title")).toString(), QStringLiteral("Guest"));
        QCOMPARE(entry.value(QStringLiteral("subtitle")).toString(), QStringLiteral("hello there"));
        QCOMPARE(entry.value(QStringLiteral("systemIconName")).toString(), QStringLiteral("message"));
        // The argument is an upper limit: 0 gives an empty list, 5 gives the two file rows there
        // are, 1 just one of them. The chat is a notification and is not among them.
        QCOMPARE(model.recentActivityPreviewData(0), QVariantList());
        QCOMPARE(model.recentActivityPreviewData(5).size(), 2);
        QCOMPARE(model.recentActivityPreviewData(1).size(), 1);
    }

    // What a row's object type makes of it: the icon of a notification in the tray preview, the icon of an activity
    // in the recent preview, and whether the row is a conversation with a reply field. A call is a conversation as
    // a chat message and a room are, in every one of them.
    void kindsOfRows_data()
    {
        QTest::addColumn<QString>("objectType");
        QTest::addColumn<QString>("notificationIcon");
        QTest::addColumn<QString>("activityIcon");
        QTest::addColumn<bool>("conversation");
        QTest::newRow("chat") << u"chat"_s << u"message"_s << u"message"_s << true;
        QTest::newRow("room") << u"room"_s << u"message"_s << u"message"_s << true;
        QTest::newRow("call") << u"call"_s << u"message"_s << u"message"_s << true;
        // The one kind whose two icons differ beyond bell and document: as a notification a
        // calendar entry shows the bell, as an activity the calendar.
        QTest::newRow("calendar") << u"calendar"_s << u"bell"_s << u"calendar"_s << false;
        QTest::newRow("files") << u"files"_s << u"bell"_s << u"doc"_s << false;
        QTest::newRow("unknown") << u"share"_s << u"bell"_s << u"doc"_s << false;
    }

    void kindsOfRows()
    {
        QFETCH(QString, objectType);
        QFETCH(QString, notificationIcon);
        QFETCH(QString, activityIcon);
        QFETCH(bool, conversation);
        auto state = makeState(_server->url());
        const auto name = state->account()->displayName();
        ActivityListModel model(state.data(), &_folders, &_commands, &_tray);
        auto note = notification(1, name, { "POST" });
        note.objectType = objectType;
        model.addNotificationToActivityList(note);
        auto activity = notification(2, name);
        // Built by the same helper and then turned into a server activity, so the object type is
        // put to the test in both kinds of row.
        activity.type = Activity::ActivityType;
        activity.objectType = objectType;
        model.addNotificationToActivityList(activity);

        const auto notifications = model.notificationPreviewData();
        // One entry in each preview: the type decides which one a row goes to, whatever its object
        // type.
        QCOMPARE(notifications.size(), 1);
        QCOMPARE(notifications.first().toMap().value(u"systemIconName"_s).toString(), notificationIcon);
        const auto recent = model.recentActivityPreviewData(5);
        QCOMPARE(recent.size(), 1);
        QCOMPARE(recent.first().toMap().value(u"systemIconName"_s).toString(), activityIcon);
        QCOMPARE(model.rowCount(), 2);
        for (int row = 0; row < model.rowCount(); ++row) {
            QCOMPARE(model.index(row).data(ActivityListModel::ConversationRole).toBool(), conversation);
        }
        // Views written in QML find the role by this name, so renaming it would silently take the
        // reply field from them.
        QCOMPARE(model.roleNames().value(ActivityListModel::ConversationRole), "isConversation");
    }

    // The tray menu's recent preview is kept up to date row by row as sync results arrive; it must read as a
    // preview built from the whole list would, whatever the times of the new rows.
    void recentPreviewFollowsAppends()
    {
        auto state = makeState(_server->url());
        const auto name = state->account()->displayName();
        ActivityListModel model(state.data(), &_folders, &_commands, &_tray);
        QSignalSpy changed(&model, &ActivityListModel::recentActivityPreviewDataChanged);
        const auto start = QDateTime::currentDateTime();
        // newer, older, the same second, far older, newest again; a row without a title never shows
        const int offsets[] = { 0, 10, -30, 10, 10, -600, 20, -5, 40, 40, -3600, 50, 5, 60 };
        qint64 id = 1;
        for (const int offset : offsets) {
            auto row = fileRow(QStringLiteral("f%1.txt").arg(id), SyncFileItem::Success, name, id);
            row.dateTime = start.addSecs(offset);
            // With an offset of 20 seconds the seventh row is the newest so far. Without a title
            // it must still not take the first place, or push another row out of the five.
            if (id == 7) {
                row.subject.clear();
                row.file.clear();
                row.message.clear();
            }
            model.addSyncFileItemToActivityList(row);
            ++id;
            // A preview of five has to equal the first five of a preview of six. It is asked after
            // each append, so a mistake shows at the row that caused it and not at the end, where
            // later rows could hide it.
            QCOMPARE(model.recentActivityPreviewData(5), model.recentActivityPreviewData(6).mid(0, 5));
        }
        QCOMPARE(model.recentActivityPreviewData(5).size(), 5);
        QVERIFY(changed.count() > 0);
        // a notification and a removal rebuild it from the whole list
        model.addNotificationToActivityList(notification(99, name));
        model.removeActivityFromActivityList(0);
        QCOMPARE(model.recentActivityPreviewData(5), model.recentActivityPreviewData(6).mid(0, 5));
    }

    // A sync of many files leaves the newest successful results in the list, not a row per file for ever;
    // errors, conflicts and notifications stay.
    void syncResultsStayBounded()
    {
        auto state = makeState(_server->url());
        const auto name = state->account()->displayName();
        ActivityListModel model(state.data(), &_folders, &_commands, &_tray);
        model.addNotificationToActivityList(notification(1, name));
        model.addSyncFileItemToActivityList(fileRow(QStringLiteral("conflict.txt"), SyncFileItem::Conflict, name, 2));
        model.addSyncFileItemToActivityList(fileRow(QStringLiteral("error.txt"), SyncFileItem::NormalError, name, 3));
        // Three times the bound, so old results have to go repeatedly and not just once.
        const int files = 3 * ActivityListModel::maxSyncResultRows;
        for (int i = 0; i < files; ++i) {
            // The ids begin at 10, apart from those of the notification, the conflict and the
            // error.
            model.addSyncFileItemToActivityList(
                fileRow(QStringLiteral("f%1.txt").arg(i), SyncFileItem::Success, name, 10 + i));
        }
        int successes = 0;
        QString oldest;
        for (int row = 0; row < model.rowCount(); ++row) {
            const auto activity = model.activityAt(row);
            if (activity.syncFileItemStatus == SyncFileItem::Success) {
                // Rows are appended, so the first successful one met from the top is the oldest
                // left.
                if (successes++ == 0) {
                    oldest = activity.file;
                }
            }
        }
        // The number may run a tenth over the bound before old rows are removed together. Fewer
        // than the bound would mean that too many went.
        QVERIFY2(successes >= ActivityListModel::maxSyncResultRows
                && successes <= ActivityListModel::maxSyncResultRows + ActivityListModel::maxSyncResultRows / 10,
            qPrintable(QString::number(successes)));
        // the rows left are the newest ones
        QCOMPARE(oldest, QStringLiteral("f%1.txt").arg(files - successes));
        QCOMPARE(model.activityAt(model.rowCount() - 1).file, QStringLiteral("f%1.txt").arg(files - 1));
        QVERIFY(model.hasSyncConflicts());
        const auto kept = subjects(model);
        QVERIFY(kept.contains(QStringLiteral("conflict.txt")));
        QVERIFY(kept.contains(QStringLiteral("error.txt")));
        QCOMPARE(model.notificationPreviewData().size(), 1);
        QCOMPARE(model.recentActivityPreviewData(5), model.recentActivityPreviewData(6).mid(0, 5));
    }

    // The account keeps a bounded number of error rows (three here); the errors that find them full are counted
    // in one row after them, per folder, until a run of that folder reports its errors again. Rows are found by
    // their entry wherever they are, also after others went; several go at once as one removal each. A script of
    // steps: "+a" an error of the file a in the folder docs ("+a@x": in the folder x), "-a" its removal,
    // "-[a,b]" the removal of both at once, "forget:docs" a run of docs that reports its errors again, "ok" a file
    // synced.
    void errorRowsStayBounded_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<qint64>("leftOut");

        // The text of the counting row, with a singular of its own.
        const auto more = [](int n) { return n == 1 ? u"… and 1 more error"_s : u"… and %1 more errors"_s.arg(n); };
        QTest::newRow("within the bound") << u"+a +b +c"_s << QStringList { u"a"_s, u"b"_s, u"c"_s } << qint64(0);
        QTest::newRow("past the bound, one row counts the others")
            << u"+a +b +c +d +e +f"_s << QStringList { u"a"_s, u"b"_s, u"c"_s, more(3) } << qint64(3);
        QTest::newRow("a synced file is no error")
            << u"+a +b ok +c +d"_s << QStringList { u"a"_s, u"b"_s, u"ok"_s, u"c"_s, more(1) } << qint64(1);
        // a, b and c fill the three rows; d is left out for folder x and e for docs, two in all.
        // The three rows go, then the run of docs forgets e but not d. a, b and c take rows again,
        // and e is left out once more, so the count is 2 again. The counting row stayed in place
        // throughout and now stands before the new rows.
        QTest::newRow("a run counts its own afresh, not another folder's")
            << u"+a +b +c +d@x +e -[a,b,c] forget:docs +a +b +c +e"_s << QStringList { more(2), u"a"_s, u"b"_s, u"c"_s }
            << qint64(2);
        QTest::newRow("the row goes once none is left out")
            << u"+a +b +c +d forget:docs"_s << QStringList { u"a"_s, u"b"_s, u"c"_s } << qint64(0);
        // d found the rows full and stays counted. The place freed by b goes to e, which is
        // appended after the counting row, so the order is a, c, the count, e.
        QTest::newRow("a row that goes makes room")
            << u"+a +b +c +d -b +e"_s << QStringList { u"a"_s, u"c"_s, more(1), u"e"_s } << qint64(1);
        QTest::newRow("the same error again keeps its row at the bound")
            << u"+a +b +c -c +c"_s << QStringList { u"a"_s, u"b"_s, u"c"_s } << qint64(0);
        // After a and c have gone, b stands in row 0 and d follows it; then b goes and e comes. A
        // position remembered from before a removal would hit the wrong row here.
        QTest::newRow("rows found after others went")
            << u"+a +b +c -a -c +d -b +e"_s << QStringList { u"d"_s, u"e"_s } << qint64(0);
        QTest::newRow("several at once, one absent") << u"+a +b +c -[c,z,a]"_s << QStringList { u"b"_s } << qint64(0);
        QTest::newRow("an entry named twice takes two rows")
            << u"+a +b +a -[a,a]"_s << QStringList { u"b"_s } << qint64(0);
        // No error row is left, but one error still has nowhere to show, so its count must stay.
        QTest::newRow("the row of those left out outlasts the errors")
            << u"+a +b +c +d -[a,b,c]"_s << QStringList { more(1) } << qint64(1);
        QTest::newRow("the last error goes") << u"+a ok -a"_s << QStringList { u"ok"_s } << qint64(0);
        QTest::newRow("an entry named once takes the first")
            << u"+a +b +a -[a]"_s << QStringList { u"b"_s, u"a"_s } << qint64(0);
    }

    void errorRowsStayBounded()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, rows);
        QFETCH(qint64, leftOut);
        // Static, so it holds for models made later too. The guard resets it even when a check
        // ends the test early.
        ActivityListModel::setMaxErrorRows(3);
        const auto reset
            = qScopeGuard([] { ActivityListModel::setMaxErrorRows(ActivityListModel::defaultMaxErrorRows); });
        auto state = makeState(_server->url());
        const auto name = state->account()->displayName();
        ActivityListModel model(state.data(), &_folders, &_commands, &_tray);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const auto error = [&name](const QString &file) {
            // The part before the @ is the file. The id is a hash of it with a fixed seed, cut to
            // 24 bits, so that "+a" and a later "-a" build the same entry. The 100 added keeps it
            // clear of the 1 that synced files use.
            auto row = fileRow(file.section(u'@', 0, 0), SyncFileItem::NormalError, name,
                qint64(qHash(file.section(u'@', 0, 0), 0) & 0xffffff) + 100);
            if (file.contains(u'@')) {
                row.folder = file.section(u'@', 1);
            }
            return row;
        };
        for (const auto &step : script.split(u' ')) {
            // Tested before the plain minus, which it also begins with; the other way round,
            // "-[a,b]" would be taken for one file of that name.
            if (step.startsWith(u"-["_s)) {
                ActivityList gone;
                // Drops the two opening characters and the closing bracket: "-[c,z,a]" becomes c,
                // z and a. The z is in no row and must simply be passed over.
                for (const auto &file : step.mid(2).chopped(1).split(u',')) {
                    gone << error(file);
                }
                model.removeActivitiesFromActivityList(gone);
            } else if (step.startsWith(u'+')) {
                model.addErrorToActivityList(error(step.mid(1)), ActivityListModel::SyncError);
            } else if (step.startsWith(u'-')) {
                model.removeActivityFromActivityList(error(step.mid(1)));
            } else if (step.startsWith(u"forget:"_s)) {
                model.forgetErrorsLeftOut(step.mid(7));
            } else {
                model.addSyncFileItemToActivityList(fileRow(step, SyncFileItem::Success, name, 1));
            }
            // Checked after each step, so the step at which the quick answer and the list part
            // ways is named in the failure.
            QVERIFY2(model.hasErrorRows() == !model.errorActivities().isEmpty(), qPrintable(step));
        }
        // the row of the errors left out says how many in its message, the title a view shows
        QStringList shown;
        for (const auto &activity : model.activityList()) {
            // The counting row is of the run result type and is the one whose text is in the
            // message; the other rows are known by their subject.
            shown << (activity.type == Activity::SyncResultType ? activity.message : activity.subject);
        }
        QCOMPARE(shown, rows);
        QCOMPARE(model.errorsLeftOut(), leftOut);
        // Neither the counting row nor a synced file is an error. For a, b, ok, c and the count
        // that is 5 - 1 - 1 = 3.
        QCOMPARE(model.errorActivities().size(), rows.size() - (leftOut > 0 ? 1 : 0) - rows.count(u"ok"_s));
        QCOMPARE(model.hasErrorRows(), rows.size() > (leftOut > 0 ? 1 : 0) + rows.count(u"ok"_s));
    }

    // A sync of many files announces the tray's recent preview a few times, not once a file; whoever reads it in
    // between reads the newest rows, and the last change is announced when the burst is over.
    void recentPreviewAnnouncedInBursts()
    {
        // The shortest time between two announcements, halved for the test. The guard puts back
        // 200 ms.
        ActivityListModel::setRecentPreviewInterval(std::chrono::milliseconds(100));
        auto reset = qScopeGuard([] { ActivityListModel::setRecentPreviewInterval(std::chrono::milliseconds(200)); });
        auto state = makeState(_server->url());
        const auto name = state->account()->displayName();
        ActivityListModel model(state.data(), &_folders, &_commands, &_tray);
        QSignalSpy changed(&model, &ActivityListModel::recentActivityPreviewDataChanged);
        const auto start = QDateTime::currentDateTime();
        // within the bound of kept results, so that no row is removed (a removal rebuilds the previews at once)
        const int files = ActivityListModel::maxSyncResultRows;
        for (int i = 0; i < files; ++i) {
            auto row = fileRow(QStringLiteral("f%1.txt").arg(i), SyncFileItem::Success, name, i + 1);
            row.dateTime = start.addMSecs(i);
            model.addSyncFileItemToActivityList(row);
            if (i == 0) {
                // a change after a quiet while is announced at once
                QCOMPARE(changed.size(), 1);
            }
            // Reads in the middle of the burst, when nothing has been announced since the first
            // file. The preview must be current all the same, so its first entry is the row just
            // added.
            if (i % 250 == 249) {
                const auto preview = model.recentActivityPreviewData(5);
                QCOMPARE(preview.size(), 5);
                QCOMPARE(preview.first().toMap().value(u"activityIndex"_s).toInt(), i);
                QCOMPARE(preview, model.recentActivityPreviewData(6).mid(0, 5));
            }
        }
        // Still the announcement of the first file. The loop does not return to the event loop, so
        // a delayed one cannot have come yet.
        QCOMPARE(changed.size(), 1);
        const auto before = changed.size();
        // Exactly one more once the event loop runs, and it stands for all changes since the
        // first. Without it the tray would go on showing the beginning of the sync.
        QTRY_COMPARE_WITH_TIMEOUT(changed.size(), before + 1, 5000);
        const auto newest = model.recentActivityPreviewData(5).first().toMap();
        QCOMPARE(newest.value(u"activityIndex"_s).toInt(), model.rowCount() - 1);
        QCOMPARE(model.activityAt(model.rowCount() - 1).file, QStringLiteral("f%1.txt").arg(files - 1));
        QCOMPARE(model.recentActivityPreviewData(5), model.recentActivityPreviewData(6).mid(0, 5));
        // nothing new: no further announcement
        QVERIFY(!changed.wait(300));
        QCOMPARE(changed.size(), before + 1);
    }

    // The successful results go in batches also when the list holds other rows (the server's activities): not a
    // removal, and a rebuild of both previews, for every new file.
    void syncResultsGoInBatches()
    {
        auto state = makeState(_server->url());
        const auto name = state->account()->displayName();
        ActivityListModel model(state.data(), &_folders, &_commands, &_tray);
        // The notifications fill 200 rows that do not count towards the bound. If the total number
        // of rows were compared with it, the list would seem too long from then on and each new
        // file would cause a removal.
        ActivityList notifications;
        for (int i = 0; i < 200; ++i) {
            notifications.append(notification(100000 + i, name));
        }
        model.addNotificationsToActivityList(notifications);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        const int files = 3 * ActivityListModel::maxSyncResultRows;
        for (int i = 0; i < files; ++i) {
            model.addSyncFileItemToActivityList(
                fileRow(QStringLiteral("f%1.txt").arg(i), SyncFileItem::Success, name, 10 + i));
        }
        // A tenth of the bound is one batch, so three times the bound allows at most 30 removals
        // when the bound divides by ten.
        const int batches = files / (ActivityListModel::maxSyncResultRows / 10);
        QVERIFY2(removed.size() <= batches, qPrintable(QString::number(removed.size())));
        QVERIFY(!removed.isEmpty());
        int successes = 0;
        for (int row = 0; row < model.rowCount(); ++row) {
            // Adds 1 for each row that meets both conditions. The type is checked too, so that a
            // notification is not counted whatever its status member holds.
            successes += model.activityAt(row).syncFileItemStatus == SyncFileItem::Success
                && model.activityAt(row).type == Activity::SyncFileItemType;
        }
        QVERIFY2(successes >= ActivityListModel::maxSyncResultRows
                && successes <= ActivityListModel::maxSyncResultRows + ActivityListModel::maxSyncResultRows / 10,
            qPrintable(QString::number(successes)));
        // Besides the results that were kept, all 200 notifications are still there: the cleaning
        // up touched nothing else.
        QCOMPARE(model.rowCount(), 200 + successes);
        QCOMPARE(model.notificationPreviewData().size(), 200);
        QCOMPARE(model.activityAt(model.rowCount() - 1).file, QStringLiteral("f%1.txt").arg(files - 1));
    }

    // The location is shown as plain text: a folder's name reads as it is written.
    void locationIsPlainText()
    {
        auto state = makeState(_server->url());
        _folders.localFiles.insert(
            QStringLiteral("/Documents/A&B <x>/f.txt"), QStringLiteral("/sync/Documents/A&B <x>/f.txt"));
        ActivityListModel model(state.data(), &_folders, &_commands, &_tray);
        model.addSyncFileItemToActivityList(
            fileRow(QStringLiteral("A&B <x>/f.txt"), SyncFileItem::Success, state->account()->displayName(), 1));
        // The ampersand and the angle brackets come out as they went in. Escaping them here would
        // show the entities in a view that displays plain text.
        QCOMPARE(model.index(0).data(ActivityListModel::DisplayLocationRole).toString(),
            QStringLiteral("Documents/A&B <x>"));
    }
};

int main(int argc, char **argv)
{
    // Declared before the test object and so destroyed after it: the test, its fakes and its
    // server live entirely within the application's lifetime. qExec() gives 0 when all tests
    // passed, and that becomes the exit code.
    QApplication app(argc, argv);
    TestActivityListModel test;
    return QTest::qExec(&test, argc, argv);
}

#include "testactivitylistmodel.moc"

// One poll of a server that lists many notifications: the tray's fetch and its activity list against the Brelmont
// test server. Prints the time from the poll's start until every notification is a row of the list, the longest
// time the GUI thread did not answer meanwhile (a 10 ms heartbeat's largest gap), and the program's resident
// memory before, at its peak during the poll, with the rows and after the free memory went back, beside the plain
// GET of the same answer in the same run (the request and the whole body read, nothing built). An answer beyond
// what the fetch reads, or with more notifications than it shows, gives the rows that its bounds allow.
// Usage: benchnotifications [notifications] (default 20000).

#include "accountstate.h"
#include "activitylistmodel.h"
#include "configfile.h"
#include "notificationhandler.h"
#include "systemutility.h"

#include "accountstatetestutils.h"
#include "benchtree.h"
#include "brelmonttestserver.h"
#include "davjobtestutils.h"
#include "fakefoldercommands.h"
#include "fakesyncfolders.h"
#include "faketrayhost.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

using namespace Quarn;

namespace {

// count notifications, numbered from first on
QJsonArray notifications(int first, int count)
{
    QJsonArray entries;
    const auto start = QDateTime::currentDateTimeUtc().addDays(-30);
    for (int i = first; i < first + count; ++i) {
        entries.append(QJsonObject {
            { QStringLiteral("app"), QStringLiteral("files_sharing") },
            { QStringLiteral("object_type"), QStringLiteral("share") },
            { QStringLiteral("object_id"), QString::number(i) },
            { QStringLiteral("subject"), QStringLiteral("Someone shared file %1.txt with you").arg(i) },
            { QStringLiteral("message"), QStringLiteral("You can open it from the Shared with you list.") },
            { QStringLiteral("link"), QStringLiteral("/apps/files/?dir=/Shared") },
            { QStringLiteral("datetime"), start.addSecs(i * 60).toString(Qt::ISODate) },
            { QStringLiteral("actions"),
                QJsonArray { QJsonObject { { QStringLiteral("label"), QStringLiteral("Accept") },
                                 { QStringLiteral("type"), QStringLiteral("POST") },
                                 { QStringLiteral("primary"), true } },
                    QJsonObject { { QStringLiteral("label"), QStringLiteral("Decline") },
                        { QStringLiteral("type"), QStringLiteral("DELETE") }, { QStringLiteral("primary"), false } } } },
        });
    }
    return entries;
}

double plainGet(const AccountPtr &account, const QUrl &url)
{
    QNetworkRequest request(url);
    request.setRawHeader("OCS-APIREQUEST", "true");
    QElapsedTimer timer;
    timer.start();
    return BenchTree::secondsToWholeReply(account->networkAccessManager()->get(request), timer);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\nbrelmont.*.warning=false"));
    const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
    if (count <= 0) {
        std::fprintf(stderr, "usage: benchnotifications [notifications]\n");
        return 2;
    }
    QTemporaryDir config;
    ConfigFile::setConfDir(config.path());
    FakeSyncFolders folders;
    FakeFolderCommands commands { &folders };
    FakeTrayHost tray;
    tray.windowOpen = true;

    BrelmontTestServer server;
    if (!server.start()) {
        std::fprintf(stderr, "the test server did not start: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    // in batches, each appended to the user's list: one huge request would outlast the control call's time
    constexpr int batch = 100000;
    for (int first = 0; first < count; first += batch) {
        const auto entries = notifications(first, std::min(batch, count - first));
        const auto payload = QJsonDocument(QJsonObject { { QStringLiteral("user"), QStringLiteral("alice") },
            { QStringLiteral("notifications"), entries } })
                                 .toJson();
        if (server.request("POST", server.url(QStringLiteral("/__control/notifications")), payload,
                      { { "Content-Type", "application/json" } })
                .status
            != 200) {
            std::fprintf(stderr, "the test server did not take the notifications\n");
            return 1;
        }
    }

    auto account = DavJobTest::makeAccount(server.url());
    account->setCapabilities({ { QStringLiteral("notifications"),
        QVariantMap { { QStringLiteral("ocs-endpoints"), QStringList { QStringLiteral("list") } } } } });
    QExplicitlySharedDataPointer<ManualAccountState> state(new ManualAccountState(account));
    state->set(AccountState::Connected);

    auto answerUrl = server.url(QStringLiteral("/ocs/v2.php/apps/notifications/api/v2/notifications"));
    answerUrl.setQuery(QStringLiteral("format=json"));
    const double plain = plainGet(account, answerUrl);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Utility::releaseFreeMemory();
    const double before = BenchTree::residentMiB();
    // the peak of the poll alone, not that of the plain GET before it
    BenchTree::resetPeakRss();

    ActivityListModel model(state.data(), &folders, &commands, &tray);
    QElapsedTimer heartbeat;
    qint64 longestGapMs = 0;
    QTimer beat;
    beat.setInterval(10);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        longestGapMs = std::max(longestGapMs, heartbeat.restart());
    });

    QElapsedTimer timer;
    timer.start();
    heartbeat.start();
    beat.start();
    QEventLoop loop;
    auto *handler = new ServerNotificationHandler(state.data());
    QObject::connect(handler, &ServerNotificationHandler::newNotificationList, &model, [&](const ActivityList &list) {
        // as the tray's user object hands the list on
        model.removeOutdatedNotifications(list);
        model.addNotificationsToActivityList(list);
    });
    QObject::connect(handler, &ServerNotificationHandler::jobFinished, &loop, &QEventLoop::quit);
    if (!handler->startFetchNotifications()) {
        std::fprintf(stderr, "the fetch did not start\n");
        return 1;
    }
    loop.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    longestGapMs = std::max(longestGapMs, heartbeat.elapsed());
    beat.stop();
    const double withRows = BenchTree::residentMiB();
    const double peak = BenchTree::peakRssMiB();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Utility::releaseFreeMemory();
    const double released = BenchTree::residentMiB();

    std::printf("%d notifications in one answer: %d rows after %.3f s (plain GET of the answer %.3f s), GUI thread "
                "unanswered at most %lld ms\n",
        count, model.rowCount(), seconds, plain, static_cast<long long>(longestGapMs));
    std::printf("resident memory: %.1f MiB before, %.1f MiB at the peak of the poll, %.1f MiB with the rows, %.1f MiB "
                "after the free memory went back\n",
        before, peak, withRows, released);
    const int expected = count <= ServerNotificationHandler::maxNotifications ? count : -1;
    if (expected > 0 && model.rowCount() != expected) {
        std::fprintf(stderr, "expected %d rows\n", expected);
        return 1;
    }
    return model.rowCount() > 0 ? 0 : 1;
}

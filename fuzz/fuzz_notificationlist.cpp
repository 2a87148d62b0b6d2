// The server's notification list at size, as one poll takes it in: the first two bytes say how many
// notifications the reply lists (up to 5000), the third how their dates run, and the rest is a JSON array of
// notification objects that the reply repeats in turn, each with a new positive id. The reply goes through
// `ServerNotificationHandler`, its list into an activity list in one batch and out again by
// `removeOutdatedNotifications`. Whatever the server sends: one reply hands on every notification it lists, in
// the server's order (made into rows a slice at a time from the event loop); the batch inserts its rows at once
// and builds the preview once, and the removal builds it once more at most.

#include "fuzzaccount.h"
#include "quiettray.h"

#include "activity.h"
#include "activitylistmodel.h"
#include "notificationhandler.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <algorithm>

using namespace Quarn;

namespace {

constexpr int maxCount = 5000;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::initializeWithSettings(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3) {
        return 0;
    }
    const auto count = std::min<int>((data[0] << 8 | data[1]), maxCount);
    const auto dates = data[2];
    const auto templates
        = QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char *>(data) + 3, qsizetype(size - 3))).array();

    const auto start = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    QJsonArray notifications;
    for (int i = 0; i < count; ++i) {
        auto entry = templates.isEmpty() ? QJsonObject() : templates.at(i % templates.size()).toObject();
        const qint64 id = i + 1;
        entry.insert(QStringLiteral("notification_id"), id);
        // Rising, falling, all alike, or the template's own (whatever the server wrote there).
        switch (dates % 4) {
        case 0:
            entry.insert(QStringLiteral("datetime"), start.addSecs(i).toString(Qt::ISODate));
            break;
        case 1:
            entry.insert(QStringLiteral("datetime"), start.addSecs(-i).toString(Qt::ISODate));
            break;
        case 2:
            entry.insert(QStringLiteral("datetime"), start.toString(Qt::ISODate));
            break;
        default:
            break;
        }
        notifications.append(entry);
    }
    const QJsonDocument reply(
        QJsonObject { { QStringLiteral("ocs"), QJsonObject { { QStringLiteral("data"), notifications } } } });

    // The handler makes its rows a slice at a time from the event loop and ends itself when done.
    QPointer<ServerNotificationHandler> handler = new ServerNotificationHandler(FuzzSupport::fuzzAccountState());
    ActivityList list;
    bool finished = false;
    QObject::connect(
        handler, &ServerNotificationHandler::newNotificationList, [&list](const ActivityList &got) { list = got; });
    QObject::connect(handler, &ServerNotificationHandler::jobFinished, [&finished] { finished = true; });
    handler->slotNotificationsReceived(reply, 200);
    for (int pass = 0; !finished && pass <= maxCount; ++pass) {
        QCoreApplication::processEvents();
    }
    delete handler;

    if (list.size() != count) {
        FuzzSupport::violated("a reply hands on all its notifications",
            QByteArray::number(list.size()) + " of " + QByteArray::number(count));
    }
    qint64 lastId = 0;
    for (const auto &activity : std::as_const(list)) {
        if (activity.id <= lastId) {
            FuzzSupport::violated("the notifications are in the server's order", QByteArray::number(activity.id));
        }
        lastId = activity.id;
    }

    // only the list itself: no folders, no commands, a tray that shows nothing
    FuzzSupport::QuietTray tray;
    ActivityListModel model(nullptr, nullptr, nullptr, &tray);
    int insertions = 0;
    int removals = 0;
    int previews = 0;
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&insertions] { ++insertions; });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [&removals] { ++removals; });
    QObject::connect(&model, &ActivityListModel::notificationPreviewDataChanged, [&previews] { ++previews; });
    model.addNotificationsToActivityList(list);
    if (model.rowCount() != list.size() || insertions > 1 || previews > 1) {
        FuzzSupport::violated("a list goes in with one insertion and one preview build",
            QByteArray::number(insertions) + " insertions, " + QByteArray::number(previews) + " previews");
    }
    (void)model.notificationPreviewData();
    // Every other one withdrawn: as many removals as runs, the preview built once more.
    ActivityList half;
    for (qsizetype i = 0; i < list.size(); i += 2) {
        half.append(list.at(i));
    }
    model.removeOutdatedNotifications(half);
    if (model.rowCount() != half.size() || removals > list.size() / 2 + 1 || previews > 2) {
        FuzzSupport::violated("a withdrawn list leaves at once",
            QByteArray::number(model.rowCount()) + " rows, " + QByteArray::number(removals) + " removals");
    }
    for (int row = 0; row < model.rowCount(); ++row) {
        FuzzSupport::checkLink(model.activityAt(row).link, "a notification link is empty or http(s)");
        (void)model.data(model.index(row), ActivityListModel::PointInTimeRole);
    }
    model.removeOutdatedNotifications({});
    if (model.rowCount() != 0) {
        FuzzSupport::violated("an empty list withdraws every notification", QByteArray::number(model.rowCount()));
    }
    return 0;
}

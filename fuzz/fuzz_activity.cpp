// The tray's reading of the server's activity and notification lists: first byte 0 (or none) takes the rest as
// the activity list reply, every entry through `Activity::fromJson` and its display values; any other first byte
// takes it as the notification list reply, through `ServerNotificationHandler`. Whatever the server sends, a
// link the tray may open is empty or an http(s) URL, and every notification of the reply is a row, with its
// "notification_id" as its id (0 when that is no whole number).

#include "fuzzaccount.h"

#include "activity.h"
#include "notificationhandler.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Quarn;

namespace {

using FuzzSupport::checkLink;
using FuzzSupport::fuzzAccount;

void exercise(const Activity &activity)
{
    checkLink(activity.link, "an activity link is empty or http(s)");
    for (const auto &value : activity.subjectRichParameters) {
        checkLink(value.value<RichSubjectParameter>().link, "a rich parameter link is empty or http(s)");
    }
    (void)activity.displaySubject();
    (void)activity.displayText();
    (void)activity.systemIconName();
    (void)activity.isErrorEntry();
    (void)activity.showsAsRecentActivity();
    (void)activity.canDismiss();
    (void)activity.actionButtonLinks(-1);
    (void)activity.actionButtonLinks(1);
    (void)activity.previewActions();
    (void)activity.previewTitleAndSubtitle();
    const auto main = activity.mainRichParameter();
    (void)activity.richSubjectWithout(main.key);
    for (const auto &entry : activity.richParameterEntries()) {
        (void)activity.richSubjectWithout(entry.key);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::initializeWithSettings(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const bool notifications = size > 0 && data[0] != 0;
    const auto body = size > 0 ? QByteArray(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1)) : QByteArray();
    const auto json = QJsonDocument::fromJson(body);

    if (!notifications) {
        const auto entries = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray();
        for (const auto &entry : entries) {
            exercise(Activity::fromJson(entry.toObject(), fuzzAccount()));
        }
        return 0;
    }

    auto *handler = new ServerNotificationHandler(FuzzSupport::fuzzAccountState());
    ActivityList rows;
    ActivityList calls;
    QObject::connect(handler, &ServerNotificationHandler::newNotificationList,
        [&rows](const ActivityList &list) { rows += list; });
    QObject::connect(handler, &ServerNotificationHandler::newIncomingCallsList,
        [&calls](const ActivityList &list) { calls += list; });
    handler->slotNotificationsReceived(json, 200);
    delete handler;
    const auto entries = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray();
    if (rows.size() != entries.size()) {
        FuzzSupport::violated("every notification of the reply is a row",
            QByteArray::number(rows.size()) + " of " + QByteArray::number(entries.size()));
    }
    for (qsizetype i = 0; i < rows.size() && i < entries.size(); ++i) {
        const auto expected = entries.at(i).toObject().value(QStringLiteral("notification_id")).toInteger(0);
        if (rows.at(i).id != expected) {
            FuzzSupport::violated("a notification row has the id the server gave", QByteArray::number(rows.at(i).id));
        }
    }
    rows += calls;
    for (const auto &row : std::as_const(rows)) {
        exercise(row);
    }
    return 0;
}

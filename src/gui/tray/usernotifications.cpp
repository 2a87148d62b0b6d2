/*
 * Turns the server's notifications for one account into activity rows, desktop notifications and
 * call dialogs, and sends the user's answers back. refresh() starts a fetch whose lists come back
 * through signals. Two sets keep an id from being announced twice: one for this run, which is
 * emptied after a quiet hour, and one stored in the account's settings. A request sent for a row
 * holds off further fetches until it is answered, and success takes the row out of the list.
 */
#include "usernotifications.h"

#include "accountmanager.h"
#include "activitylistmodel.h"
#include "common/utility.h"
#include "configfile.h"
#include "guiloggingcategories.h"
#include "logger.h"
#include "notificationconfirmjob.h"
#include "notificationhandler.h"
#include "notificationkind.h"
#include "systemutility.h"
#include "trayhost.h"
#include "userstatusconnector.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>

namespace Quarn {

// The texts of this file are translated in the context "Quarn::User": they are the tray's user object's.

namespace {
// One hour in milliseconds, the unit the clock passed to the constructor must use.
constexpr qint64 notifiedSetLifetimeMs = 3600000;
// An answer of this many notifications or more leaves megabytes of freed memory behind.
constexpr qsizetype largeNotificationAnswer = 1000;
constexpr int releaseMemoryAfterAnswerMs = 2000;
// The account's setting that keeps the ids of the announced server notifications across starts.
const auto announcedNotificationsKey = QStringLiteral("announcedNotifications");
// The subjects a desktop notification of several notifications names.
constexpr int batchNotificationSubjects = 3;

// Opens a sample incoming call for development through the tray, once per process; true once it has run.
bool runDebugCallNotification(AccountState *accountState, TrayHost &tray)
{
    // False leaves the caller's flag unset, so the variable is looked at again at the next
    // refresh.
    if (!qEnvironmentVariableIsSet("BRELMONT_DEBUG_CALL_NOTIFICATION")) {
        return false;
    }
    if (!accountState || !accountState->account()) {
        // Counts as done: without an account the sample is given up for this process.
        return true;
    }
    const auto acc = accountState->account();
    Activity call;
    // The negated clock time gives the sample an id of its own.
    call.id = -QDateTime::currentMSecsSinceEpoch();
    call.objectType = QStringLiteral("call");
    call.subject = QStringLiteral("Sam Sample would like to talk with you");
    call.shouldNotify = true;
    call.dateTime = QDateTime::currentDateTime();
    call.accountName = acc->displayName();
    call.confloNotificationData.conversationToken = QStringLiteral("debug-call");
    const auto avatar = qEnvironmentVariable("BRELMONT_DEBUG_CALL_NOTIFICATION_AVATAR_URL");
    if (!avatar.isEmpty()) {
        // An avatar given in the environment wins; otherwise the account's own picture on its
        // server is used, if both address and user name are known.
        call.confloNotificationData.userAvatar = avatar;
    } else if (!acc->url().isEmpty() && !acc->davUser().isEmpty()) {
        call.confloNotificationData.userAvatar
            = acc->url().toString() + QStringLiteral("/index.php/avatar/") + acc->davUser() + QStringLiteral("/128");
    }
    ActivityLink answer;
    answer.label = QObject::tr("Answer");
    answer.link = acc->url().toString();
    answer.verb = "WEB";
    answer.primary = true;
    call.links << answer;
    tray.createCallDialog(call, AccountStatePtr(accountState));
    return true;
}
} // namespace

// The clock is passed in as a function. It must not give negative times, because a negative last
// time stands for no notification shown yet.
UserNotifications::UserNotifications(
    AccountStatePtr accountState, ActivityListModel *activityModel, TrayHost *tray, qint64 (*now)(), QObject *parent)
    : QObject(parent)
    , _account(std::move(accountState))
    , _activityModel(activityModel)
    , _tray(tray)
    , _now(now)
{
}

qint64 UserNotifications::idFromText(const QString &text)
{
    // The fixed seed 0 gives the same text the same id on every call. The low 32 bits are negated
    // without sign, which cannot overflow in an undefined way, and then read as signed: 5 becomes
    // 4294967291 and so -5.
    const auto low = static_cast<quint32>(qHash(text, 0));
    return static_cast<qint64>(static_cast<qint32>(0u - low));
}

bool UserNotifications::isDesktopNotificationsAllowed() const
{
    return _account && _account->isDesktopNotificationsAllowed();
}

// Starts at most one fetch at a time. A call that comes while a fetch or an answer to a
// notification is under way is dropped, not queued.
void UserNotifications::refresh()
{
    // Shared by the objects of all accounts, so the sample call appears for one of them.
    static bool debugCallDone = false;
    if (!debugCallDone) {
        debugCallDone = runDebugCallNotification(_account.data(), *_tray);
    }
    // A request under way may soon remove a row; a list fetched now could bring that notification
    // back.
    if (_notificationRequestsRunning != 0) {
        qCWarning(lcActivity) << "Notification request counter not zero.";
        return;
    }
    if (_notificationFetchRunning) {
        qCDebug(lcActivity) << "Notification fetch is already running.";
        return;
    }
    auto *handler = new ServerNotificationHandler(_account.data());
    connect(
        handler, &ServerNotificationHandler::newNotificationList, this, &UserNotifications::buildNotificationDisplay);
    connect(
        handler, &ServerNotificationHandler::newIncomingCallsList, this, &UserNotifications::buildIncomingCallDialogs);
    connect(handler, &ServerNotificationHandler::jobFinished, this, &UserNotifications::slotNotificationFetchFinished);
    // If the handler reports that nothing was started, the flag stays false and the next refresh
    // can try again.
    _notificationFetchRunning = handler->startFetchNotifications();
}

void UserNotifications::slotNotificationFetchFinished()
{
    _notificationFetchRunning = false;
}

// Brings the rows up to date and then decides what to announce. The stored ids must be read first,
// as the filter below and the saving at the end both need them.
void UserNotifications::buildNotificationDisplay(const ActivityList &list)
{
    readAnnouncedServerNotifications();
    // Whatever the list announces, what it announced is kept once it is done.
    const auto keep = qScopeGuard([this, &list] { keepAnnouncedServerNotifications(list); });
    _activityModel->removeOutdatedNotifications(list);
    // The list holds every notification of the reply, added at once. "Do not disturb" and the other reasons
    // to keep quiet silence the balloons below, not the list; only server notifications switched off in the
    // settings keep them out of it.
    if (ConfigFile().optionalServerNotifications()) {
        _activityModel->addNotificationsToActivityList(list);
    }
    if (list.size() >= largeNotificationAnswer) {
        // The answer's body and document go once the fetch has ended; what they took goes back to the system
        // then, as after a sync run, instead of staying with the program.
        QTimer::singleShot(releaseMemoryAfterAnswerMs, this, [] { Utility::releaseFreeMemory(); });
    }
    ActivityList toNotify;
    for (const auto &activity : list) {
        if (!activity.shouldNotify) {
            qCDebug(lcActivity) << "No notification should be sent for activity with id=" << activity.id
                                << " objectType=" << activity.objectType;
            continue;
        }
        // The first set covers this run, the second what was stored earlier. The second still
        // holds an id back after the first has been emptied.
        if (notificationAlreadyShown(activity.id) || _announcedServerNotifications.contains(activity.id)) {
            qCInfo(lcActivity) << "Ignoring already notified activity with id=" << activity.id
                               << " objectType=" << activity.objectType;
            continue;
        }
        toNotify << activity;
    }
    // One new notification is shown with its own text, several are gathered into one so that they
    // do not flood the desktop.
    if (toNotify.size() == 1) {
        const auto &activity = toNotify.first();
        if (activity.kind().chatBalloon) {
            showDesktopConfloNotification(activity);
        } else {
            // With a single account its name would tell the user nothing, so the message stays
            // empty.
            const auto message = AccountManager::instance()->accounts().size() == 1 ? QString() : activity.accountName;
            showDesktopNotification(activity.subject, message, activity.id);
        }
    } else if (toNotify.size() > 1) {
        showDesktopNotification(toNotify);
    }
}

void UserNotifications::readAnnouncedServerNotifications()
{
    if (_announcedServerNotificationsRead || !_account) {
        return;
    }
    // Set before reading, so the settings are read once; afterwards the set in memory is the one
    // that counts. Without an account the flag stays unset and the next list tries again.
    _announcedServerNotificationsRead = true;
    const auto ids = _account->settings()->value(announcedNotificationsKey).toStringList();
    for (const auto &text : ids) {
        bool ok = false;
        const auto id = text.toLongLong(&ok);
        // A stored text that is not a number is passed over and the others are still used.
        if (ok) {
            _announcedServerNotifications.insert(id);
        }
    }
}

void UserNotifications::keepAnnouncedServerNotifications(const ActivityList &list)
{
    // Only ids the server still lists: the set never grows beyond one list.
    QSet<qint64> announced;
    // With 1 and 2 stored, a list of 2 and 3, and 3 just shown, the result is 2 and 3. A
    // notification held back by the settings is in neither set, so it can still be announced with
    // a later list.
    for (const auto &activity : list) {
        if (_announcedServerNotifications.contains(activity.id) || _notifiedNotifications.contains(activity.id)) {
            announced.insert(activity.id);
        }
    }
    // An unchanged set is not written, which spares the settings file at most refreshes.
    if (announced == _announcedServerNotifications || !_account) {
        return;
    }
    _announcedServerNotifications = announced;
    auto ids = announced.values();
    // A set has no fixed order; sorting makes the stored text the same for the same ids.
    std::sort(ids.begin(), ids.end());
    QStringList texts;
    texts.reserve(ids.size());
    for (const auto id : std::as_const(ids)) {
        texts << QString::number(id);
    }
    auto settings = _account->settings();
    // With nothing to keep, the key is removed and no empty list is stored.
    if (texts.isEmpty()) {
        settings->remove(announcedNotificationsKey);
    } else {
        settings->setValue(announcedNotificationsKey, texts);
    }
}

// The common gate for desktop notifications: both settings must allow it and the id must not have
// been shown. Callers mark the id themselves once they go ahead.
bool UserNotifications::canShowNotification(qint64 id)
{
    return ConfigFile().optionalServerNotifications() && isDesktopNotificationsAllowed()
        && !notificationAlreadyShown(id);
}

// Not a pure lookup: it may empty an outdated set first, so an id known a moment ago can come back
// as not shown.
bool UserNotifications::notificationAlreadyShown(qint64 id)
{
    checkNotifiedNotifications();
    return _notifiedNotifications.contains(id);
}

// Forgets all ids together, by the time of the last single or chat notification; a batch does not
// move that time. After exactly 3600000 ms the set is still kept, one millisecond later it is
// emptied.
void UserNotifications::checkNotifiedNotifications()
{
    // Before the first single notification there is no age to go by: the set is kept.
    if (_lastDesktopNotification >= 0 && _now() - _lastDesktopNotification > notifiedSetLifetimeMs) {
        _notifiedNotifications.clear();
    }
}

void UserNotifications::showDesktopNotification(const QString &title, const QString &message, qint64 notificationId)
{
    if (!canShowNotification(notificationId)) {
        return;
    }
    // Marked only after the gate has let it through, so a notification held back is not taken for
    // a shown one.
    _notifiedNotifications.insert(notificationId);
    Logger::instance()->postGuiLog(title, message);
    _lastDesktopNotification = _now();
}

void UserNotifications::showDesktopNotification(const Activity &activity)
{
    const auto message = AccountManager::instance()->accounts().size() == 1 ? QString() : activity.accountName;
    // An activity with links needs a row where the user can act on them. The row is added even if
    // the desktop notification is then held back.
    if (!activity.links.isEmpty()) {
        _activityModel->addNotificationToActivityList(activity);
    }
    showDesktopNotification(activity.subject, message, activity.id);
}

void UserNotifications::showDesktopNotification(const ActivityList &activityList)
{
    const auto count = static_cast<int>(activityList.size());
    const auto title
        = Utility::countedText(QCoreApplication::translate("Quarn::User", "%n notification(s)", nullptr, count), count);
    // A batch has no id of its own, so one is made from its title. The activities in it were
    // filtered one by one before they got here.
    if (!canShowNotification(idFromText(title))) {
        return;
    }
    // The body names the newest few, under the account's name when there are several accounts.
    QStringList lines;
    if (AccountManager::instance()->accounts().size() >= 2 && !activityList.isEmpty()) {
        lines << activityList.first().accountName;
    }
    auto newestFirst = activityList;
    // Sorts a copy by time, newest first; those with the same time keep the order of the list.
    std::stable_sort(newestFirst.begin(), newestFirst.end(),
        [](const Activity &a, const Activity &b) { return a.dateTime > b.dateTime; });
    const auto named = std::min(count, batchNotificationSubjects);
    for (int i = 0; i < named; ++i) {
        lines << newestFirst.at(i).subject;
    }
    // For five notifications three subjects are named and the last line counts 5 - 3 = 2 more. For
    // three or fewer there is no such line.
    if (count > named) {
        lines << Utility::countedText(
            QCoreApplication::translate("Quarn::User", "and %n more", nullptr, count - named), count - named);
    }
    Logger::instance()->postGuiLog(title, lines.join(QLatin1Char('\n')));
    // The rows are there already (slotBuildNotificationDisplay adds the whole list at once).
    for (const auto &activity : activityList) {
        // The activities are marked by their own ids, so that none of them is announced again
        // alone.
        _notifiedNotifications.insert(activity.id);
    }
}

void UserNotifications::showDesktopConfloNotification(const Activity &activity)
{
    // Chat messages have a setting of their own on top of the common gate.
    if (!canShowNotification(activity.id) || !ConfigFile().showChatNotifications()) {
        return;
    }
    // Without a message id the tray's chat message is not used; the text goes out as a plain
    // desktop notification, which does the marking and the timing itself.
    if (activity.confloNotificationData.messageId.isEmpty()) {
        showDesktopNotification(activity.subject, activity.message, activity.id);
        return;
    }
    _notifiedNotifications.insert(activity.id);
    _tray->showConfloMessage(activity.subject, activity.message, activity.confloNotificationData.messageId,
        activity.confloNotificationData.conversationToken, _account);
    _lastDesktopNotification = _now();
}

// Adds a row without a desktop notification, so the notification settings are not asked. The set
// keeps the same id from adding a second row.
void UserNotifications::addFolderNotification(const Activity &activity)
{
    if (_notifiedNotifications.contains(activity.id)) {
        return;
    }
    _notifiedNotifications.insert(activity.id);
    _activityModel->addNotificationToActivityList(activity);
}

void UserNotifications::buildIncomingCallDialogs(const ActivityList &list)
{
    const auto acc = _account ? _account->account() : AccountPtr();
    const auto connector = acc ? acc->userStatusConnector() : nullptr;
    // Calls do not pass through canShowNotification(), so "Do not disturb" and the settings are
    // checked here. Without a connector the status is unknown and the calls go on to the settings
    // check.
    if (connector && connector->userStatus().state() == UserStatus::OnlineStatus::DoNotDisturb) {
        return;
    }
    const ConfigFile config;
    if (!config.optionalServerNotifications() || !config.showCallNotifications() || !isDesktopNotificationsAllowed()) {
        return;
    }
    // Nothing here remembers which calls were shown: the tray is asked for each call in a list
    // that should notify.
    for (const auto &activity : list) {
        if (activity.shouldNotify) {
            _tray->createCallDialog(activity, _account);
        } else {
            qCDebug(lcActivity) << "No notification should be sent for activity with id=" << activity.id
                                << " objectType=" << activity.objectType;
        }
    }
}

// Sends the action of a notification's link to the server. The row stays visible until the answer
// reports success.
void UserNotifications::slotSendNotificationRequest(
    const QString &accountName, const QString &link, const QByteArray &verb, int row)
{
    qCInfo(lcActivity) << "Server Notification Request " << verb << link << "on account" << accountName;
    // The verb comes with the notification, so just these four are let through; the comparison is
    // exact and "get" is refused.
    static const QList<QByteArray> validVerbs { "GET", "PUT", "POST", "DELETE" };
    if (!validVerbs.contains(verb)) {
        qCWarning(lcActivity) << "Notification Links: Invalid verb:" << verb;
        return;
    }
    const auto state = AccountManager::instance()->account(accountName);
    if (!state || !state->account()) {
        return;
    }
    auto *job = new NotificationConfirmJob(state->account());
    job->setLinkAndVerb(QUrl(link), verb);
    // The row number is a fallback for a job that carries no activity.
    job->setProperty("activityRow", row);
    // The row may move before the answer comes; the answer removes the entry it was sent for.
    job->setProperty("activity", QVariant::fromValue(_activityModel->activityAt(row)));
    connect(job, &AbstractNetworkJob::networkError, this,
        [this, job](QNetworkReply *reply) { slotNotifyNetworkError(job, reply); });
    connect(job, &NotificationConfirmJob::jobFinished, this,
        [this, job](const QString &reply, int replyCode) { slotNotifyServerFinished(job, reply, replyCode); });
    job->start();
    // Every request counted here must be taken off again in slotEndNotificationRequest(), or
    // refresh() would stop fetching.
    ++_notificationRequestsRunning;
}

void UserNotifications::slotNotifyNetworkError(QObject *job, QNetworkReply *reply)
{
    if (!qobject_cast<NotificationConfirmJob *>(job)) {
        return;
    }
    // No reply at all gives code 0, which counts as a failure and keeps the row.
    const auto code = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    slotEndNotificationRequest(job, code);
    qCWarning(lcActivity) << "Server notify job failed with code " << code;
}

void UserNotifications::slotNotifyServerFinished(QObject *job, const QString &reply, int replyCode)
{
    if (!qobject_cast<NotificationConfirmJob *>(job)) {
        return;
    }
    slotEndNotificationRequest(job, replyCode);
    qCInfo(lcActivity) << "Server Notification reply code" << replyCode << reply;
}

void UserNotifications::slotEndNotificationRequest(QObject *job, int replyCode)
{
    // Held at zero or above, because refresh() fetches only at exactly zero and a negative count
    // would block it as well.
    _notificationRequestsRunning = std::max(0, _notificationRequestsRunning - 1);
    slotNotificationRequestFinished(job, replyCode);
}

void UserNotifications::slotNotificationRequestFinished(QObject *job, int statusCode)
{
    // Any other code, 0 included, leaves the row in place, so the user can try again.
    if (statusCode == 100 || statusCode == 200 || statusCode == 202) {
        qCWarning(lcActivity) << "Notification Request to Server succeeded, rebuilding list.";
        const auto recorded = job ? job->property("activity") : QVariant();
        // The recorded activity finds the right entry even if rows moved in the meantime: sent for
        // row 3 and now at row 4, it is still the one removed.
        if (recorded.isValid()) {
            _activityModel->removeActivityFromActivityList(recorded.value<Activity>());
        } else if (job) {
            _activityModel->removeActivityFromActivityList(job->property("activityRow").toInt());
        }
        return;
    }
    qCWarning(lcActivity) << "Notification Request to Server failed, leave notification visible.";
}

} // namespace Quarn

#include "activity.h"

#include "filetypeicon.h"
#include "notificationkind.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QMimeDatabase>
#include <QRegularExpression>

namespace Quarn {

namespace {
QString renderRichSubject(const QString &richSubject, const QVariantMap &parameters)
{
    static const QRegularExpression placeholder(QStringLiteral("({[A-Za-z][A-Za-z0-9\\-_.]+})"));
    static const QRegularExpression braces(QStringLiteral("[{}]"));
    auto rendered = richSubject;
    auto it = placeholder.globalMatch(richSubject);
    while (it.hasNext()) {
        const auto match = it.next();
        const auto found = match.captured(1);
        auto key = found;
        key.remove(braces);
        const auto parameter = parameters.value(key).value<Activity::RichSubjectParameter>();
        rendered.replace(found, parameter.name);
    }
    return rendered;
}

} // namespace

QUrl resolveServerLink(const QUrl &serverUrl, const QString &link)
{
    if (link.trimmed().isEmpty()) {
        return {};
    }
    // A server path ("/index.php/apps/files/?dir=/Docs") is read as a URL reference, so that its query
    // survives; everything else as the user would type it.
    const auto serverPath = link.startsWith(QLatin1Char('/')) && !link.startsWith(QLatin1String("//"));
    auto url = serverPath ? QUrl(link, QUrl::TolerantMode) : QUrl::fromUserInput(link);
    if (!url.isValid()) {
        return {};
    }
    // Only web links and server paths name something on a server; mailto:, javascript:, file: and custom
    // schemes are not turned into a server address.
    const auto scheme = url.scheme().toLower();
    if (!scheme.isEmpty() && scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        return {};
    }
    if (url.host(QUrl::FullyDecoded).isEmpty()) {
        url.setScheme(serverUrl.scheme());
        url.setHost(serverUrl.host(QUrl::FullyDecoded), QUrl::DecodedMode);
    }
    if (url.port() == -1) {
        url.setPort(serverUrl.port());
    }
    return url;
}

ActivityLink ActivityLink::fromJson(const QJsonObject &json)
{
    ActivityLink link;
    link.label = QUrl::fromPercentEncoding(json.value(QStringLiteral("label")).toString().toUtf8());
    link.link = json.value(QStringLiteral("link")).toString();
    link.verb = json.value(QStringLiteral("type")).toString().toUtf8();
    link.primary = json.value(QStringLiteral("primary")).toBool();
    return link;
}

Activity Activity::fromJson(const QJsonObject &json, const AccountPtr &account)
{
    const auto user = json.value(QStringLiteral("user")).toString();
    Activity activity;
    activity.type = ActivityType;
    activity.objectType = json.value(QStringLiteral("object_type")).toString();
    activity.objectId = static_cast<qint32>(json.value(QStringLiteral("object_id")).toInt());
    activity.objectName = json.value(QStringLiteral("object_name")).toString();
    activity.id = json.value(QStringLiteral("activity_id")).toInteger();
    activity.activityTypeText = json.value(QStringLiteral("type")).toString();
    activity.accountName = account->displayName();
    activity.subject = json.value(QStringLiteral("subject")).toString();
    activity.message = json.value(QStringLiteral("message")).toString();
    activity.file = activity.objectName;
    activity.link = resolveServerLink(account->url(), json.value(QStringLiteral("link")).toString());
    activity.dateTime = QDateTime::fromString(json.value(QStringLiteral("datetime")).toString(), Qt::ISODate);
    activity.icon = json.value(QStringLiteral("icon")).toString();
    activity.isCurrentUserFileActivity = activity.kind().fileActivity && user == account->davUser();
    activity.hasMultipleObjects = json.value(QStringLiteral("objects")).toObject().size() > 1;

    const auto rich = json.value(QStringLiteral("subject_rich")).toArray();
    if (rich.size() > 1) {
        activity.richSubject = rich.at(0).toString();
        const auto parameters = rich.at(1).toObject();
        for (auto it = parameters.begin(); it != parameters.end(); ++it) {
            const auto value = it.value().toObject();
            RichSubjectParameter parameter;
            parameter.type = value.value(QStringLiteral("type")).toString();
            parameter.id = value.value(QStringLiteral("id")).toString();
            parameter.name = value.value(QStringLiteral("name")).toString();
            parameter.path = value.value(QStringLiteral("path")).toString();
            parameter.link = resolveServerLink(account->url(), value.value(QStringLiteral("link")).toString());
            activity.subjectRichParameters[it.key()] = QVariant::fromValue(parameter);
            if (activity.kind().linkFromParameters && activity.link.isEmpty()) {
                activity.link = parameter.link;
            }
        }
        activity.renderedSubject = renderRichSubject(activity.richSubject, activity.subjectRichParameters);
    }

    const auto previews = json.value(QStringLiteral("previews")).toArray();
    for (const auto &value : previews) {
        const auto element = value.toObject();
        PreviewData preview;
        preview.link = element.value(QStringLiteral("link")).toString();
        preview.mimeType = element.value(QStringLiteral("mimeType")).toString();
        preview.fileId = element.value(QStringLiteral("fileId")).toInt();
        preview.view = element.value(QStringLiteral("view")).toString();
        preview.filename = element.value(QStringLiteral("filename")).toString();
        if (preview.mimeType.contains(QLatin1String("text/")) || preview.mimeType.contains(QLatin1String("/pdf"))) {
            const auto mimeType = QMimeDatabase().mimeTypeForName(preview.mimeType);
            auto server = account->url().toString();
            // An account URL that ends in "/" would give the icon path a double slash.
            while (server.endsWith(QLatin1Char('/'))) {
                server.chop(1);
            }
            preview.source = server + serverFileTypeIconPath(mimeType);
            preview.isMimeTypeIcon = true;
        } else {
            preview.source = element.value(QStringLiteral("source")).toString();
            preview.isMimeTypeIcon = element.value(QStringLiteral("isMimeTypeIcon")).toBool();
        }
        activity.previews.append(preview);
    }
    if (!previews.isEmpty()) {
        if (activity.icon.contains(QLatin1String("add-color.svg"))) {
            activity.icon = QStringLiteral("image://svgimage-custom-color/add.svg");
        } else if (activity.icon.contains(QLatin1String("delete.svg"))) {
            activity.icon = QStringLiteral("image://svgimage-custom-color/delete.svg");
        } else if (activity.icon.contains(QLatin1String("change.svg"))) {
            activity.icon = QStringLiteral("image://svgimage-custom-color/change.svg");
        }
    }

    const auto actions = json.value(QStringLiteral("actions")).toArray();
    for (const auto &value : actions) {
        activity.links.append(ActivityLink::fromJson(value.toObject()));
    }
    return activity;
}

bool operator<(const Activity &a, const Activity &b)
{
    return a.dateTime > b.dateTime;
}

bool operator==(const Activity &a, const Activity &b)
{
    return a.type == b.type && a.id == b.id && a.accountName == b.accountName;
}

bool operator!=(const Activity &a, const Activity &b)
{
    return !(a == b);
}

// --- display values ---------------------------------------------------------------------------------------

QString Activity::displaySubject() const
{
    return renderedSubject.isEmpty() ? subject : renderedSubject;
}

QString Activity::displayText() const
{
    if (!renderedSubject.isEmpty()) {
        return renderedSubject;
    }
    if (!subject.isEmpty()) {
        return subject;
    }
    return message;
}

QString Activity::systemIconName() const
{
    const auto fileIcon = [this](bool renamedCounts) {
        if (activityTypeText == QLatin1String("file_deleted")) {
            return QStringLiteral("trash");
        }
        if (renamedCounts && activityTypeText == QLatin1String("file_renamed")) {
            return QStringLiteral("pencil");
        }
        return QStringLiteral("doc");
    };
    switch (type) {
    case DummyFetchingActivityType:
    case DummyMoreActivitiesAvailableType:
        return QStringLiteral("clock");
    case OpenSettingsNotificationType:
    case NotificationType:
        return QStringLiteral("bell");
    case SyncResultType:
        return QStringLiteral("exclamationmark.triangle");
    case SyncFileItemType:
        switch (syncFileItemStatus) {
        case SyncFileItem::NoStatus:
        case SyncFileItem::FileIgnored:
        case SyncFileItem::Success:
            return fileIcon(true);
        default:
            return QStringLiteral("exclamationmark.triangle");
        }
    case ActivityType:
        if (const auto &icon = kind().activityIcon; !icon.isEmpty()) {
            return icon;
        }
        return fileIcon(false);
    }
    return fileIcon(false);
}

bool Activity::isNotification() const
{
    return type == OpenSettingsNotificationType || type == NotificationType;
}

const NotificationKind &Activity::kind() const
{
    return NotificationKind::of(objectType);
}

bool Activity::isErrorEntry() const
{
    return type == SyncResultType
        || (type == SyncFileItemType && syncFileItemStatus != SyncFileItem::NoStatus
            && syncFileItemStatus != SyncFileItem::Success);
}

bool Activity::showsAsRecentActivity() const
{
    return type == ActivityType || (type == SyncFileItemType && !isErrorEntry());
}

bool Activity::canDismiss() const
{
    return !links.isEmpty() && syncFileItemStatus != SyncFileItem::Conflict
        && syncFileItemStatus != SyncFileItem::FileNameInvalid
        && syncFileItemStatus != SyncFileItem::FileNameInvalidOnServer
        && syncFileItemStatus != SyncFileItem::FileNameClash;
}

QList<QPair<int, ActivityLink>> Activity::actionButtonLinks(qint32 lastIndex) const
{
    QList<QPair<int, ActivityLink>> result;
    for (int i = 0; i < links.size(); ++i) {
        if (lastIndex >= 0 && i > lastIndex) {
            break;
        }
        const auto &link = links.at(i);
        if (link.verb == "DELETE" && !kind().declinable) {
            continue;
        }
        if (link.verb == "WEB" && kind().hidesWebButton) {
            continue;
        }
        if (link.label.isEmpty()) {
            continue;
        }
        result.append({ i, link });
    }
    return result;
}

QVariantMap makeActionEntry(const QString &label, const QString &actionType, int actionIndex, const QByteArray &verb)
{
    QVariantMap entry{
        { QStringLiteral("label"), label },
        { QStringLiteral("actionType"), actionType },
        { QStringLiteral("actionIndex"), actionIndex },
    };
    if (!verb.isEmpty()) {
        entry.insert(QStringLiteral("verb"), QString::fromUtf8(verb));
    }
    return entry;
}

QVariantList Activity::previewActions() const
{
    QVariantList actions;
    const auto buttons = actionButtonLinks(-1);
    for (const auto &[index, link] : buttons) {
        const auto actionType = link.verb == "REPLY" ? QStringLiteral("openActivities") : QStringLiteral("trigger");
        actions.append(makeActionEntry(link.label, actionType, index, link.verb));
    }
    if (canDismiss()) {
        actions.append(makeActionEntry(QCoreApplication::translate("ActivityItemContent", "Dismiss"),
            QStringLiteral("dismiss"), -1, "DELETE"));
    }
    return actions;
}

QString fileLockActivityObjectType()
{
    return QStringLiteral("file_lock");
}

QString fileNameOf(const QString &text)
{
    const auto trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return {};
    }
    const auto name = QFileInfo(trimmed).fileName();
    if (name.isEmpty() || name == QLatin1String(".")) {
        return trimmed;
    }
    return name;
}

QString parameterFileName(const Activity::RichSubjectParameter &parameter)
{
    return fileNameOf(parameter.path.isEmpty() ? parameter.name : parameter.path);
}

Activity::RichParameterEntry findEntryOfTypes(
    const QList<Activity::RichParameterEntry> &entries, const QStringList &types)
{
    for (const auto &type : types) {
        for (const auto &entry : entries) {
            if (entry.type == type) {
                return entry;
            }
        }
    }
    return {};
}

QString collapseWhitespace(const QString &text)
{
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    auto result = text;
    result.replace(whitespace, QStringLiteral(" "));
    return result.trimmed();
}

QList<Activity::RichParameterEntry> Activity::richParameterEntries() const
{
    QList<RichParameterEntry> entries;
    for (auto it = subjectRichParameters.begin(); it != subjectRichParameters.end(); ++it) {
        const auto parameter = it.value().value<RichSubjectParameter>();
        const auto name = parameterFileName(parameter);
        if (!name.isEmpty()) {
            entries.append({ it.key(), parameter.type, name });
        }
    }
    return entries;
}

Activity::RichParameterEntry Activity::mainRichParameter() const
{
    const auto entries = richParameterEntries();
    auto found = findEntryOfTypes(entries, { QStringLiteral("file"), QStringLiteral("files") });
    if (!found.fileName.isEmpty()) {
        return found;
    }
    found = findEntryOfTypes(entries,
        { QStringLiteral("event"), QStringLiteral("calendar-event"), QStringLiteral("task"), QStringLiteral("todo"),
            QStringLiteral("kardo-card"), QStringLiteral("kardo-board") });
    if (!found.fileName.isEmpty()) {
        return found;
    }
    for (const auto &entry : entries) {
        if (entry.type != QLatin1String("user") && entry.type != QLatin1String("calendar")) {
            return entry;
        }
    }
    for (const auto &entry : entries) {
        if (entry.type != QLatin1String("user")) {
            return entry;
        }
    }
    return {};
}

QString Activity::richSubjectWithout(const QString &key) const
{
    if (richSubject.isEmpty() || key.isEmpty()) {
        return displaySubject();
    }
    auto text = richSubject;
    for (auto it = subjectRichParameters.begin(); it != subjectRichParameters.end(); ++it) {
        const auto replacement =
            it.key() == key ? QString() : it.value().value<RichSubjectParameter>().name;
        text.replace(QLatin1Char('{') + it.key() + QLatin1Char('}'), replacement);
    }
    return collapseWhitespace(text);
}

QPair<QString, QString> Activity::previewTitleAndSubtitle() const
{
    QString title;
    for (const auto &preview : previews) {
        title = fileNameOf(preview.filename);
        if (!title.isEmpty()) {
            break;
        }
    }
    QString key;
    if (title.isEmpty()) {
        const auto entry = mainRichParameter();
        title = entry.fileName;
        key = entry.key;
    }
    if (title.isEmpty()) {
        title = fileNameOf(objectName);
        if (title.isEmpty()) {
            title = fileNameOf(file);
        }
    }
    QString subtitle;
    if (type == SyncFileItemType) {
        subtitle = message.isEmpty() ? displaySubject() : message;
    } else {
        subtitle = richSubjectWithout(key);
    }
    if (title.isEmpty()) {
        title = displaySubject();
        subtitle = message;
    }
    if (title == subtitle) {
        subtitle = message;
    }
    return { title, subtitle };
}

void registerActivityMetaTypes()
{
    qRegisterMetaType<Activity>("Quarn::Activity");
    qRegisterMetaType<ActivityList>("Quarn::ActivityList");
    qRegisterMetaType<ActivityList>("ActivityList");
    qRegisterMetaType<Activity::Type>("Quarn::Activity::Type");
    qRegisterMetaType<Activity::RichSubjectParameter>("Quarn::Activity::RichSubjectParameter");
    qRegisterMetaType<ActivityLink>("Quarn::ActivityLink");
    qRegisterMetaType<PreviewData>("Quarn::PreviewData");
    qRegisterMetaType<ConfloNotificationData>("Quarn::ConfloNotificationData");
    qRegisterMetaType<QList<ConfloNotificationData>>("QList<Quarn::ConfloNotificationData>");
}

} // namespace Quarn

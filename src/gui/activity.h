#pragma once

#include "account.h"
#include "syncfileitem.h"
#include "syncresult.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

namespace Quarn {

class NotificationKind;

// Chat data of a chat notification: where a reply goes and what was sent.
class ConfloNotificationData
{
    Q_GADGET
    Q_PROPERTY(QString conversationToken MEMBER conversationToken)
    Q_PROPERTY(QString messageId MEMBER messageId)
    Q_PROPERTY(QString messageSent MEMBER messageSent)
    Q_PROPERTY(QString userAvatar MEMBER userAvatar)
public:
    QString conversationToken;
    QString messageId;
    QString messageSent;
    QString userAvatar;
    bool operator==(const ConfloNotificationData &other) const = default;
};

// One action of an activity or notification, as the server describes it.
class ActivityLink
{
    Q_GADGET
    Q_PROPERTY(QString imageSource MEMBER imageSource)
    Q_PROPERTY(QString imageSourceHovered MEMBER imageSourceHovered)
    Q_PROPERTY(QString label MEMBER label)
    Q_PROPERTY(QString link MEMBER link)
    Q_PROPERTY(QByteArray verb MEMBER verb)
    Q_PROPERTY(bool primary MEMBER primary)
public:
    static ActivityLink fromJson(const QJsonObject &json);

    QString imageSource;
    QString imageSourceHovered;
    QString label;
    QString link;
    QByteArray verb;
    bool primary = false;
    bool operator==(const ActivityLink &other) const = default;
};

// A file preview of an activity.
class PreviewData
{
    Q_GADGET
    Q_PROPERTY(QString source MEMBER source)
    Q_PROPERTY(QString link MEMBER link)
    Q_PROPERTY(QString mimeType MEMBER mimeType)
    Q_PROPERTY(int fileId MEMBER fileId)
    Q_PROPERTY(QString view MEMBER view)
    Q_PROPERTY(bool isMimeTypeIcon MEMBER isMimeTypeIcon)
    Q_PROPERTY(QString filename MEMBER filename)
public:
    QString source;
    QString link;
    QString mimeType;
    int fileId = 0;
    QString view;
    bool isMimeTypeIcon = false;
    QString filename;
    bool operator==(const PreviewData &other) const = default;
};

// One placeholder of a rich subject: what the server names there.
class RichSubjectParameter
{
    Q_GADGET
    Q_PROPERTY(QString type MEMBER type)
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString path MEMBER path)
    Q_PROPERTY(QUrl link MEMBER link)
public:
    QString type;
    QString id;
    QString name;
    QString path;
    QUrl link;
    bool operator==(const RichSubjectParameter &other) const = default;
};

// One row of an activity list: a server activity or notification, a sync result, one synchronised file, or a
// placeholder of the list model.
class Activity
{
    Q_GADGET
    Q_PROPERTY(Quarn::Activity::Type type MEMBER type)
    Q_PROPERTY(Quarn::ConfloNotificationData confloNotificationData MEMBER confloNotificationData)
    Q_PROPERTY(QVariantMap subjectRichParameters MEMBER subjectRichParameters)
public:
    enum Type {
        DummyFetchingActivityType,
        OpenSettingsNotificationType,
        NotificationType,
        SyncResultType,
        SyncFileItemType,
        ActivityType,
        DummyMoreActivitiesAvailableType,
    };
    Q_ENUM(Type)

    using RichSubjectParameter = Quarn::RichSubjectParameter;

    // (placeholder key, parameter type, file name); three empty texts mean none.
    struct RichParameterEntry
    {
        QString key;
        QString type;
        QString fileName;
        bool operator==(const RichParameterEntry &other) const = default;
    };

    // Builds a row of type ActivityType from one object of the server's activity list (also the base of a
    // notification). Never fails: what is missing or of another type reads as empty.
    static Activity fromJson(const QJsonObject &json, const AccountPtr &account);

    Type type = DummyFetchingActivityType;
    qint64 id = 0;
    QString activityTypeText;
    qint32 objectId = 0;
    ConfloNotificationData confloNotificationData;
    QString objectType;
    QString objectName;
    QString subject;
    QString richSubject;
    QVariantMap subjectRichParameters;
    QString renderedSubject;
    QString message;
    QString folder;
    QString file;
    bool hasMultipleObjects = false;
    QUrl link;
    QDateTime dateTime;
    qint64 expiresAtMsecs = -1;
    QString accountName;
    QString icon;
    bool isCurrentUserFileActivity = false;
    QList<PreviewData> previews;
    SyncFileItem::Status syncFileItemStatus = SyncFileItem::NoStatus;
    SyncResult::Status syncResultStatus = SyncResult::Undefined;
    QList<ActivityLink> links;
    bool shouldNotify = true;

    // Display values for the tray's previews and the action buttons.
    [[nodiscard]] QString displaySubject() const;
    [[nodiscard]] QString displayText() const;
    [[nodiscard]] QString systemIconName() const;
    [[nodiscard]] bool isNotification() const;
    // What its object type makes of it: icon, buttons, reply, balloon and window.
    [[nodiscard]] const NotificationKind &kind() const;
    [[nodiscard]] bool isErrorEntry() const;
    [[nodiscard]] bool showsAsRecentActivity() const;
    [[nodiscard]] bool canDismiss() const;
    // (index into links, link) of the links that become buttons; a negative last index means no limit.
    [[nodiscard]] QList<QPair<int, ActivityLink>> actionButtonLinks(qint32 lastIndex) const;
    [[nodiscard]] QVariantList previewActions() const;
    [[nodiscard]] QPair<QString, QString> previewTitleAndSubtitle() const;
    [[nodiscard]] QList<RichParameterEntry> richParameterEntries() const;
    [[nodiscard]] RichParameterEntry mainRichParameter() const;
    [[nodiscard]] QString richSubjectWithout(const QString &key) const;
};

using ActivityList = QList<Activity>;

// Newest first under an ascending sort.
bool operator<(const Activity &a, const Activity &b);
// Same kind, id and account.
bool operator==(const Activity &a, const Activity &b);
bool operator!=(const Activity &a, const Activity &b);

// An absolute address on the account's server for a link the server sent; empty when the text is no usable
// web link.
QUrl resolveServerLink(const QUrl &serverUrl, const QString &link);

// The object type of the rows made here that tell of a file locked for the user; they are not the server's.
QString fileLockActivityObjectType();

QVariantMap makeActionEntry(const QString &label, const QString &actionType, int actionIndex, const QByteArray &verb);
QString fileNameOf(const QString &text);
QString parameterFileName(const Activity::RichSubjectParameter &parameter);
Activity::RichParameterEntry findEntryOfTypes(
    const QList<Activity::RichParameterEntry> &entries, const QStringList &types);
QString collapseWhitespace(const QString &text);

// Registers the types with the meta-type system; idempotent.
void registerActivityMetaTypes();

} // namespace Quarn

Q_DECLARE_METATYPE(Quarn::Activity)
Q_DECLARE_METATYPE(Quarn::ActivityList)
Q_DECLARE_METATYPE(Quarn::RichSubjectParameter)
Q_DECLARE_METATYPE(Quarn::ActivityLink)
Q_DECLARE_METATYPE(Quarn::PreviewData)
Q_DECLARE_METATYPE(Quarn::ConfloNotificationData)

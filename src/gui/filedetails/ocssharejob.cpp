/*
 * Reads, creates, changes and deletes shares through the server's sharing API. Each public method
 * sets the verb and parameters, starts the request itself and ends in jobDone(), so a job object
 * is meant for one request. Changes to an existing share go through setAttribute(), which also
 * keeps the new value so that it can be handed out with the reply.
 */
#include "ocssharejob.h"

namespace Quarn {

const QString OcsShareJob::sharesPath = QStringLiteral("ocs/v2.php/apps/files_sharing/api/v1/shares");

OcsShareJob::OcsShareJob(const AccountPtr &account)
    : OcsJob(account)
{
    // Creation and listing use this path as it is; deleteShare() and setAttribute() append the
    // share's id to address a single share.
    setPath(sharesPath);
    connect(this, &OcsJob::jobFinished, this, &OcsShareJob::jobDone);
}

void OcsShareJob::getShares(const QString &path, const QMap<QString, QString> &params)
{
    setVerb(QByteArrayLiteral("GET"));
    addParam(QStringLiteral("path"), path);
    addParam(QStringLiteral("reshares"), QStringLiteral("true"));
    for (auto it = params.constBegin(); it != params.constEnd(); ++it) {
        addParam(it.key(), it.value());
    }
    // Accepts 404 as a status for this listing; getSharedWithMe() does not add it.
    addPassStatusCode(404);
    start();
}

void OcsShareJob::getSharedWithMe(const QString &path)
{
    setVerb(QByteArrayLiteral("GET"));
    addParam(QStringLiteral("path"), path);
    addParam(QStringLiteral("shared_with_me"), QStringLiteral("true"));
    start();
}

void OcsShareJob::createLinkShare(const QString &path, const QString &name, const QString &password)
{
    setVerb(QByteArrayLiteral("POST"));
    addParam(QStringLiteral("path"), path);
    addParam(QStringLiteral("shareType"), QString::number(Share::TypeLink));
    // Name and password are left out when empty, so the server sees no such parameter rather than
    // an empty one.
    if (!name.isEmpty()) {
        addParam(QStringLiteral("name"), name);
    }
    if (!password.isEmpty()) {
        addParam(QStringLiteral("password"), password);
    }
    // Accepts 403 as well, so a refused link creation is let through as a reply.
    addPassStatusCode(403);
    start();
}

void OcsShareJob::createSecureFileDropLinkShare(const QString &path, const QString &name, const QString &password)
{
    // Has to be added first, because createLinkShare() starts the request before it returns. The
    // verb and the other parameters are set there.
    addParam(QStringLiteral("permissions"), QString::number(Share::PermissionCreate));
    createLinkShare(path, name, password);
}

void OcsShareJob::createShare(const QString &path, Share::ShareType shareType, const QString &shareWith,
    Share::Permissions permissions, const QString &password)
{
    setVerb(QByteArrayLiteral("POST"));
    addParam(QStringLiteral("path"), path);
    addParam(QStringLiteral("shareType"), QString::number(static_cast<int>(shareType)));
    addParam(QStringLiteral("shareWith"), shareWith);
    // No permissions go with the creation: the server grants the default permissions its administrator set,
    // and the user widens them afterwards. The caller's wish is no reason to bypass that default.
    Q_UNUSED(permissions)
    if (!password.isEmpty()) {
        addParam(QStringLiteral("password"), password);
    }
    start();
}

void OcsShareJob::deleteShare(const QString &shareId)
{
    appendPath(shareId);
    setVerb(QByteArrayLiteral("DELETE"));
    start();
}

// Sends one attribute of one share. The text is the form the server reads, while the value keeps
// its own type for the receiver: an expiry date travels as text but comes back from the job as a
// QDate.
void OcsShareJob::setAttribute(const QString &shareId, const QString &name, const QString &text, const QVariant &value)
{
    appendPath(shareId);
    setVerb(QByteArrayLiteral("PUT"));
    addParam(name, text);
    // Stored before the start so that jobDone() finds it when the reply arrives.
    _value = value;
    start();
}

void OcsShareJob::setExpireDate(const QString &shareId, const QDate &date)
{
    // The server gets year, month and day with leading zeros, independent of the user's locale. An
    // invalid date is sent as an empty text.
    setAttribute(shareId, QStringLiteral("expireDate"),
        date.isValid() ? date.toString(QStringLiteral("yyyy-MM-dd")) : QString(), date);
}

void OcsShareJob::setHideDownload(const QString &shareId, bool hideDownload)
{
    setAttribute(shareId, QStringLiteral("hideDownload"),
        hideDownload ? QStringLiteral("true") : QStringLiteral("false"), hideDownload);
}

void OcsShareJob::setLabel(const QString &shareId, const QString &label)
{
    setAttribute(shareId, QStringLiteral("label"), label, label);
}

void OcsShareJob::setNote(const QString &shareId, const QString &note)
{
    setAttribute(shareId, QStringLiteral("note"), note, note);
}

void OcsShareJob::setPassword(const QString &shareId, const QString &password)
{
    setAttribute(shareId, QStringLiteral("password"), password, password);
}

void OcsShareJob::setPermissions(const QString &shareId, Share::Permissions permissions)
{
    // The flags are sent as their combined integer, and the receiver gets that same integer rather
    // than the flags type.
    setAttribute(shareId, QStringLiteral("permissions"), QString::number(permissions.toInt()), permissions.toInt());
}

void OcsShareJob::jobDone(const QJsonDocument &reply)
{
    // The value is an invalid QVariant after listing, creating or deleting, since only
    // setAttribute() fills it.
    Q_EMIT shareJobFinished(reply, _value);
}

} // namespace Quarn

#pragma once

#include "ocsjob.h"
#include "share.h"

#include <QDate>
#include <QMap>
#include <QVariant>

namespace Quarn {

// One request on the server's shares: list, create, change one attribute or delete. Construct, connect, call
// exactly one operation (which starts the job). Accepted replies arrive through shareJobFinished with the value
// the operation sent (for the attribute changes), refused ones through ocsError.
class OcsShareJob : public OcsJob
{
    Q_OBJECT
public:
    explicit OcsShareJob(const AccountPtr &account);

    // The extra parameters go in after "path" and "reshares", so one named "path" wins over the argument.
    void getShares(const QString &path, const QMap<QString, QString> &params = {});
    void getSharedWithMe(const QString &path);
    // An OCS 403 (a password is required) counts as a reply, not as an error.
    void createLinkShare(const QString &path, const QString &name, const QString &password);
    void createSecureFileDropLinkShare(const QString &path, const QString &name, const QString &password);
    void createShare(const QString &path, Share::ShareType shareType, const QString &shareWith,
        Share::Permissions permissions, const QString &password = {});
    void deleteShare(const QString &shareId);

    // An invalid date clears the expiry.
    void setExpireDate(const QString &shareId, const QDate &date);
    void setHideDownload(const QString &shareId, bool hideDownload);
    void setLabel(const QString &shareId, const QString &label);
    void setNote(const QString &shareId, const QString &note);
    void setPassword(const QString &shareId, const QString &password);
    void setPermissions(const QString &shareId, Share::Permissions permissions);

    static const QString sharesPath;

Q_SIGNALS:
    void shareJobFinished(const QJsonDocument &reply, const QVariant &value);

private Q_SLOTS:
    void jobDone(const QJsonDocument &reply);

private:
    void setAttribute(const QString &shareId, const QString &name, const QString &text, const QVariant &value);

    QVariant _value;
};

} // namespace Quarn

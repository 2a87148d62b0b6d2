#pragma once

#include "networkjobs.h"
#include "vorlansynclib.h"

#include <QMap>

namespace Quarn {

// Deletes one server resource (DELETE), with the headers deletions in this system need.
class VORLANSYNC_EXPORT DeleteJob : public SimpleFileJob
{
    Q_OBJECT
public:
    explicit DeleteJob(const AccountPtr &account, const QString &path, const QMap<QByteArray, QByteArray> &headers,
        QObject *parent = nullptr);
    explicit DeleteJob(const AccountPtr &account, const QUrl &url, const QMap<QByteArray, QByteArray> &headers,
        QObject *parent = nullptr);

    void start() override;

    [[nodiscard]] QByteArray folderToken() const { return _folderToken; }
    void setFolderToken(const QByteArray &folderToken) { _folderToken = folderToken; }

    // The resource goes only while the server still holds the version of this ETag (If-Match): what changed there
    // since it was seen stays, and the server answers 412. An empty ETag, or one that names no version of the
    // server's, leaves the request without a condition.
    void setExpectedEtag(const QByteArray &etag);

    [[nodiscard]] bool skipTrashbin() const { return _skipTrashbin; }
    void setSkipTrashbin(bool skipTrashbin) { _skipTrashbin = skipTrashbin; }

private:
    QMap<QByteArray, QByteArray> _headers;
    QUrl _url;
    QByteArray _folderToken;
    bool _skipTrashbin = false;
};

} // namespace Quarn

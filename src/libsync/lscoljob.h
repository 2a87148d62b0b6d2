#pragma once

#include "abstractnetworkjob.h"
#include "lscolparser.h"
#include "remoteinfo.h"
#include "remotepermissions.h"
#include "vorlansynclib.h"

#include <QHash>
#include <QLoggingCategory>
#include <QMap>
#include <QStringList>

namespace Quarn {

// Lists one server folder with a PROPFIND of depth 1.
class VORLANSYNC_EXPORT LsColJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    enum FolderType {
        ChildFolder = 0,
        RootFolder = 1,
    };
    Q_ENUM(FolderType)

    // The largest listing read, in bytes: several times the listing of a folder of 10,000 entries. A larger answer
    // is refused (see AbstractNetworkJob::setMaxAnswerSize).
    static constexpr qint64 maxListingSize = 64 * 1024 * 1024;

    explicit LsColJob(const AccountPtr &account, const QString &path);
    explicit LsColJob(const AccountPtr &account, const QUrl &url);

    void start() override;

    // Property names as described at kqPropertyNamespace; the order is kept in the request.
    void setProperties(const QList<QByteArray> &properties);
    [[nodiscard]] QList<QByteArray> properties() const;

    // The request body for a property list; byte-exact, servers and tests rely on it.
    static QByteArray propfindBody(const QList<QByteArray> &properties);

    static QList<QByteArray> defaultProperties(FolderType type, const AccountPtr &account);
    // Whether a reply's content type names XML in UTF-8, the only form a listing is read in.
    [[nodiscard]] static bool isXmlContentType(const QString &contentType);
    static void propertyMapToRemoteInfo(
        const QMap<QString, QString> &map, RemotePermissions::MountedPermissionAlgorithm algorithm, RemoteInfo &result);

    // Keyed by the entry's decoded path (a folder with its trailing slash); complete once the listing finished.
    QHash<QString, ExtraFolderInfo> _extraFolderInfos;

Q_SIGNALS:
    void directoryListingSubfolders(const QStringList &items);
    void directoryListingIterated(const QString &name, const QMap<QString, QString> &properties);
    // A child left out of the listing because its name is not UTF-8 or holds a line break (see
    // LsColXMLParser::parse).
    void directoryListingInvalidName(const QString &name, const QMap<QString, QString> &properties);
    void finishedWithError(QNetworkReply *reply);
    void finishedWithoutError();

private Q_SLOTS:
    bool finished() override;

private:
    QList<QByteArray> _properties;
    QUrl _url;
};

} // namespace Quarn

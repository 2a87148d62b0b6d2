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

#include <memory>

namespace Quarn {

// Lists one server folder with a PROPFIND of depth 1. The listing is read as it arrives: each entry is handed on as
// it is read and its bytes are not kept, so that a folder of any size within the parser's bounds (see
// LsColXMLParser::maxEntrySize and maxListingEntries) is read with the memory of its entries alone.
class VORLANSYNC_EXPORT LsColJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    enum FolderType {
        ChildFolder = 0,
        RootFolder = 1,
    };
    Q_ENUM(FolderType)

    // What the network layer holds of a listing ahead of the parser, in bytes of the decoded answer.
    static constexpr qint64 listingReadBuffer = 1024 * 1024;

    explicit LsColJob(const AccountPtr &account, const QString &path);
    explicit LsColJob(const AccountPtr &account, const QUrl &url);

    void start() override;

    // The failure of the listing's reading, when it was the listing that failed (see LsColXMLParser::Failure).
    [[nodiscard]] LsColXMLParser::Failure listingFailure() const { return _listingFailure; }
    // Why the listing failed: what was wrong with the listing, else why the request failed.
    [[nodiscard]] QString errorString() const override;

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

    // The longest value of an entry's field that discovery takes, each beyond what a server sends: an ETag or a
    // file id is some dozens of bytes, a checksum header some hundreds, a lock owner's name or a download link a
    // few kilobytes. An entry with a longer one is refused on its own (RemoteInfo::fieldTooLong), so that a large
    // folder's entries take what real ones take, in memory and in the folder for temporary files.
    struct FieldBounds
    {
        // bytes, as UTF-8
        static constexpr qsizetype etag = 256;
        static constexpr qsizetype fileId = 256;
        static constexpr qsizetype checksumHeader = 1024;
        // UTF-16 code units
        static constexpr qsizetype directDownloadUrl = 8192;
        static constexpr qsizetype directDownloadCookies = 8192;
        static constexpr qsizetype lockOwnerDisplayName = 4096;
        static constexpr qsizetype lockOwnerId = 1024;
        static constexpr qsizetype lockOwnerEditor = 1024;
        static constexpr qsizetype lockToken = 1024;
        static constexpr qsizetype livePhotoFile = 4096;
    };
    // The property whose value in info is longer than its bound; empty when none is.
    [[nodiscard]] static QString fieldOverBound(const RemoteInfo &info);

    // Keyed by the entry's decoded path (a folder with its trailing slash); complete once the listing finished.
    // Left empty when the job was told so before it started: a reader that takes the sizes and ids from the
    // listed entries themselves would hold every path of a large folder twice.
    QHash<QString, ExtraFolderInfo> _extraFolderInfos;
    void setGathersExtraFolderInfos(bool gathers) { _gathersExtraFolderInfos = gathers; }

Q_SIGNALS:
    void directoryListingSubfolders(const QStringList &items);
    void directoryListingIterated(const QString &name, const QMap<QString, QString> &properties);
    // A child left out of the listing because its name is not UTF-8 or holds a line break (see
    // LsColXMLParser::parse).
    void directoryListingInvalidName(const QString &name, const QMap<QString, QString> &properties);
    // A child left out because its name is "." or ".." or holds a "/" (see LsColXMLParser::directoryListingOddName).
    void directoryListingOddName(const QString &name, const QMap<QString, QString> &properties);
    void finishedWithError(QNetworkReply *reply);
    void finishedWithoutError();

protected:
    void newReplyHook(QNetworkReply *reply) override;
    [[nodiscard]] bool answerHandedOn() const override;

private Q_SLOTS:
    bool finished() override;

private:
    // Whether the reply is a listing, as far as its head tells.
    [[nodiscard]] static bool isListingAnswer(QNetworkReply *reply);
    void readArrived(QNetworkReply *reply);
    void answerHeadIn(QNetworkReply *reply);

    QList<QByteArray> _properties;
    QUrl _url;
    // the reading of the current reply, once its head said that it is a listing
    std::unique_ptr<LsColXMLParser> _parser;
    LsColXMLParser::Failure _listingFailure = LsColXMLParser::Failure::None;
    QString _listingError;
    bool _headSeen = false;
    bool _gathersExtraFolderInfos = true;
};

} // namespace Quarn

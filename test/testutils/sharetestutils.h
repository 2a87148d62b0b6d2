#pragma once

// Helpers of the sharing tests: the capabilities of a server that shares, sync folders the tests make up, and
// the share requests in the test server's log.

#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include "accountstatetestutils.h"
#include "davjobtestutils.h"
#include "fakefoldercommands.h"
#include "fakesyncfolders.h"

#include <QDir>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <QVariantMap>

#include <memory>

namespace ShareTest {

inline QVariantMap sharingCapabilities(const QVariantMap &extraPublic = {}, const QVariantMap &extra = {})
{
    QVariantMap publicSharing { { QStringLiteral("enabled"), true } };
    for (auto it = extraPublic.constBegin(); it != extraPublic.constEnd(); ++it) {
        publicSharing.insert(it.key(), it.value());
    }
    QVariantMap sharing { { QStringLiteral("api_enabled"), true }, { QStringLiteral("public"), publicSharing },
        { QStringLiteral("default_permissions"), 31 }, { QStringLiteral("resharing"), true } };
    for (auto it = extra.constBegin(); it != extra.constEnd(); ++it) {
        sharing.insert(it.key(), it.value());
    }
    return { { QStringLiteral("files_sharing"), sharing } };
}

// The scene of the file details and sharing tests: the test server, a connected account with the given
// capabilities, and its sync folder "docs" (a local folder of that name) of the server's "/Docs" with a journal.
class DocsFolderScene : public QObject
{
protected:
    std::unique_ptr<BrelmontTestServer> _server;
    QTemporaryDir _local;
    std::unique_ptr<Quarn::SyncJournalDb> _journal;
    std::unique_ptr<FakeSyncFolders> _syncFolders;
    std::unique_ptr<FakeFolderCommands> _folderCommands;
    QExplicitlySharedDataPointer<ManualAccountState> _state;

    QString localPath(const QString &rel) const { return _local.filePath(QStringLiteral("docs/") + rel); }

    // Once per program; checks with QVERIFY, so a slot calls it and returns when it failed.
    void startScene(const BrelmontTestServer::Options &options, const QVariantMap &capabilities,
        Quarn::Vfs::Mode vfsMode = Quarn::Vfs::Off, const QString &vfsSuffix = {})
    {
        _server = std::make_unique<BrelmontTestServer>(options);
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
        auto account = DavJobTest::makeAccount(_server->url());
        account->setCapabilities(capabilities);
        account->setServerVersion(QStringLiteral("34.0.4"));
        _state = QExplicitlySharedDataPointer<ManualAccountState>(new ManualAccountState(account));
        _state->set(Quarn::AccountState::Connected);
        QVERIFY(QDir(_local.path()).mkpath(QStringLiteral("docs")));
        _journal = std::make_unique<Quarn::SyncJournalDb>(_local.filePath(QStringLiteral("journal.db")));
        _syncFolders = std::make_unique<FakeSyncFolders>();
        _folderCommands = std::make_unique<FakeFolderCommands>(_syncFolders.get());
        _syncFolders->records = { makeSyncFolder(QStringLiteral("docs"), account, _local.filePath(QStringLiteral("docs")),
            QStringLiteral("/Docs"), _journal.get(), vfsMode, vfsSuffix) };
    }

    // A journal row of the folder as a sync leaves it.
    static Quarn::SyncJournalFileRecord fixtureRecord(
        const QString &rel, ROdidEnums::ItemType type, const QByteArray &fileId, qint64 modtime = 1700000000)
    {
        Quarn::SyncJournalFileRecord record;
        record._path = rel.toUtf8();
        record._type = type;
        record._etag = "e";
        record._fileId = fileId;
        record._modtime = modtime;
        return record;
    }
};

// The parameters of a logged request: the query for GET, the form body otherwise, without "format".
inline QMap<QString, QString> params(const QJsonObject &entry)
{
    const auto method = entry.value(QStringLiteral("method")).toString();
    const auto text = method == QLatin1String("GET") ? entry.value(QStringLiteral("query")).toString()
                                                     : entry.value(QStringLiteral("body")).toString();
    QMap<QString, QString> result;
    const QUrlQuery query(text);
    for (const auto &item : query.queryItems(QUrl::FullyDecoded)) {
        if (item.first != QLatin1String("format")) {
            result.insert(item.first, item.second);
        }
    }
    return result;
}

// The logged requests on the shares API after the last clearRequests, oldest first.
inline QList<QJsonObject> shareRequests(BrelmontTestServer &server)
{
    return DavJobTest::requestsTo(server, QStringLiteral("/apps/files_sharing/api/v1/shares"));
}

// The logged requests that created a share (POST), oldest first.
inline QList<QJsonObject> shareCreations(BrelmontTestServer &server)
{
    QList<QJsonObject> result;
    for (const auto &request : shareRequests(server)) {
        if (request.value(QStringLiteral("method")).toString() == QLatin1String("POST")) {
            result << request;
        }
    }
    return result;
}

inline bool makeFolder(BrelmontTestServer &server, const QString &rel, const QString &user = QStringLiteral("alice"),
    const QString &password = QStringLiteral("secret"))
{
    return server.request("MKCOL", QUrl(server.davUrl(user).toString() + rel), {}, {}, user, password).status == 201;
}

inline bool putFile(BrelmontTestServer &server, const QString &rel, const QByteArray &content = "data")
{
    const auto status = server.request("PUT", QUrl(server.davUrl().toString() + rel), content).status;
    return status == 201 || status == 204;
}

inline QJsonObject serverSharingConfig(bool enforceLinkPassword)
{
    return QJsonObject { { QStringLiteral("capabilities"),
        QJsonObject { { QStringLiteral("files_sharing"),
            QJsonObject { { QStringLiteral("api_enabled"), true },
                { QStringLiteral("public"),
                    QJsonObject { { QStringLiteral("enabled"), true },
                        { QStringLiteral("password"), QJsonObject { { QStringLiteral("enforced"), enforceLinkPassword } } } } } } } } } };
}

} // namespace ShareTest

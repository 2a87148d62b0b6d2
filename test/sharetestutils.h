#pragma once

// Helpers of the sharing tests: the capabilities of a server that shares, sync folders the tests make up, and
// the share requests in the test server's log.

#include "sharefolderhost.h"

#include "davjobtestutils.h"

#include <QJsonDocument>
#include <QUrlQuery>
#include <QVariantMap>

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

// Sync folders the test defines; records which folders would sync soon.
class TestFolderHost : public Quarn::ShareFolderHost
{
public:
    QList<Quarn::ShareSyncFolder> syncFolders;
    QStringList scheduled;

    TestFolderHost() { setInstance(this); }
    ~TestFolderHost() override { setInstance(nullptr); }

    QList<Quarn::ShareSyncFolder> folders() const override { return syncFolders; }
    void scheduleFolderSoon(const QString &alias) override { scheduled << alias; }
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

/*
 * Asks the server for other users' public keys and turns its reply into certificates. The two
 * functions share no state: the caller starts the request, then passes the reply, its status and
 * the same user ids to certificatesFromReply.
 */
#include "userspublickeys.h"

#include "jsonapijob.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QUrlQuery>

namespace Quarn {

namespace {
Q_LOGGING_CATEGORY(lcUsersPublicKeys, "brelmont.sync.clientsideencryption", QtInfoMsg)
}

JsonApiJob *UsersPublicKeys::createRequest(
    const AccountPtr &account, const QString &e2eeBasePath, const QStringList &userIds, QObject *parent)
{
    auto job = new JsonApiJob(account, e2eeBasePath + QStringLiteral("public-key"), parent);
    job->setVerb(SimpleApiJob::Verb::Get);
    const QByteArray users = QJsonDocument(QJsonArray::fromStringList(userIds)).toJson(QJsonDocument::Compact);
    QUrlQuery query;
    // addQueryItem expects encoded text and would leave a plus sign bare, so ["a+b"] goes in as
    // %5B%22a%2Bb%22%5D.
    query.addQueryItem(QStringLiteral("users"), QString::fromLatin1(users.toPercentEncoding()));
    job->addQueryParams(query);
    return job;
}

UsersCertificates UsersPublicKeys::certificatesFromReply(
    const QJsonDocument &json, int statusCode, const QStringList &userIds)
{
    UsersCertificates result;
    if (statusCode == 404) {
        qCInfo(lcUsersPublicKeys) << "No public key on the server";
        return result;
    }
    if (statusCode != 200) {
        qCInfo(lcUsersPublicKeys) << "Error while requesting public keys for users: " << statusCode;
        return result;
    }
    // A missing or mistyped level gives an empty object, so a malformed reply ends as an empty
    // result.
    const auto publicKeys = json.object()
                                .value(QStringLiteral("ocs"))
                                .toObject()
                                .value(QStringLiteral("data"))
                                .toObject()
                                .value(QStringLiteral("public-keys"))
                                .toObject();
    for (auto it = publicKeys.constBegin(); it != publicKeys.constEnd(); ++it) {
        // Entries for users nobody asked for are dropped, even when the id differs only in case.
        if (!userIds.contains(it.key(), Qt::CaseSensitive)) {
            continue;
        }
        const QSslCertificate certificate(it.value().toString().toLocal8Bit(), QSsl::Pem);
        result.insert(it.key(), BrelmontSslCertificate(certificate));
    }
    return result;
}

} // namespace Quarn

#pragma once

// Helpers shared by the WebDAV and OCS job tests: an account for the test server and the request log.

#include "account.h"
#include "httpcredentials.h"
#include "syncjournaldb.h"

#include "brelmonttestserver.h"
#include "quietaccount.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include <memory>

namespace DavJobTest {

// Credentials that never ask anybody: a job that fails authentication just fails.
using TestCredentials = QuietCredentials;

inline Quarn::AccountPtr makeAccount(
    const QUrl &url, const QString &user = QStringLiteral("alice"), const QString &password = QStringLiteral("secret"))
{
    auto account = Quarn::Account::create();
    account->setUrl(url);
    account->setCredentials(new TestCredentials(user, password));
    account->setDavUser(user);
    return account;
}

// The logged requests whose raw path contains pathPart (all when it is empty), oldest first.
inline QList<QJsonObject> requestsTo(BrelmontTestServer &server, const QString &pathPart = {})
{
    QList<QJsonObject> result;
    const auto all = server.requests();
    for (const auto &value : all) {
        const auto entry = value.toObject();
        if (entry.value(QStringLiteral("path")).toString().contains(pathPart)) {
            result << entry;
        }
    }
    return result;
}

// A request header of a log entry; a null array when the request did not carry it.
inline QByteArray header(const QJsonObject &entry, const QString &name)
{
    const auto headers = entry.value(QStringLiteral("headers")).toObject();
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        if (it.key().compare(name, Qt::CaseInsensitive) == 0) {
            return it.value().toString().toUtf8();
        }
    }
    return {};
}

inline QJsonObject statusRule(const QString &method, const QString &pathRegex, int status, const QByteArray &body,
    const QJsonObject &headers = {}, int count = 1)
{
    return QJsonObject { { QStringLiteral("method"), method }, { QStringLiteral("path"), pathRegex },
        { QStringLiteral("count"), count }, { QStringLiteral("action"), QStringLiteral("status") },
        { QStringLiteral("status"), status }, { QStringLiteral("body"), QString::fromUtf8(body) },
        { QStringLiteral("headers"), headers } };
}

// The etag the server gives the resource at rel (relative to its WebDAV root), without quotes.
inline QByteArray serverEtag(BrelmontTestServer &server, const QString &rel)
{
    const auto reply = server.request("PROPFIND", server.davUrl().resolved(QUrl(rel)),
        "<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\"><d:prop><d:getetag/></d:prop></d:propfind>",
        { { "Depth", "0" } });
    return QRegularExpression(QStringLiteral("getetag>(?:&quot;|\")([^&\"<]+)"))
        .match(QString::fromUtf8(reply.body))
        .captured(1)
        .toUtf8();
}

// Capabilities of a server that locks files and knows the kinds of lock.
inline QVariantMap lockingCapabilities()
{
    return { { QStringLiteral("files"),
        QVariantMap { { QStringLiteral("locking"), QStringLiteral("1.0") },
            { QStringLiteral("api-feature-lock-type"), QStringLiteral("1.0") } } } };
}

// A file as a finished sync leaves it: uploaded as <folder>/<name> with the content "doc", the same content in
// localDir, and its journal record there with the server's etag. Returns what went wrong, empty on success.
inline QString prepareSyncedFile(BrelmontTestServer &server, const QString &folder, const QString &name,
    const QString &localDir, std::unique_ptr<Quarn::SyncJournalDb> *journal)
{
    const auto davPath = folder + QLatin1Char('/') + name;
    if (server.request("MKCOL", server.davUrl().resolved(QUrl(folder))).status != 201)
        return QStringLiteral("MKCOL of the folder failed");
    if (server.request("PUT", server.davUrl().resolved(QUrl(davPath)), "doc").status != 201)
        return QStringLiteral("PUT of the file failed");
    QFile file(QDir(localDir).filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write("doc") != 3)
        return QStringLiteral("cannot write the local file");
    file.close();
    *journal = std::make_unique<Quarn::SyncJournalDb>(QDir(localDir).filePath(QStringLiteral(".sync_journal.db")));
    Quarn::SyncJournalFileRecord rec;
    rec._path = name.toUtf8();
    rec._type = ROdidEnums::ItemTypeFile;
    rec._etag = serverEtag(server, davPath);
    rec._fileSize = 3;
    rec._modtime = 1700000000;
    if (rec._etag.isEmpty())
        return QStringLiteral("the server gave no etag");
    if (!(*journal)->setFileRecord(rec))
        return QStringLiteral("cannot store the journal record");
    return {};
}

// An answer made byte by byte: head (status line and header lines, without the blank line after them), then
// prefix, then mebibytes MiB of blanks (white space to a JSON or XML reader). The connection then closes, or, with
// hold, stays open with nothing more sent. Fires once.
inline QJsonObject rawAnswerRule(const QString &method, const QString &pathRegex, const QByteArray &head,
    const QByteArray &prefix, int mebibytes, bool hold = false)
{
    QJsonArray raw { QJsonObject { { QStringLiteral("text"), QString::fromLatin1(head + "\r\n\r\n" + prefix) } } };
    if (mebibytes > 0) {
        raw.append(QJsonObject { { QStringLiteral("fill"), 1024 * 1024 },
            { QStringLiteral("fill_char"), QStringLiteral(" ") }, { QStringLiteral("repeat"), mebibytes } });
    }
    return QJsonObject { { QStringLiteral("method"), method }, { QStringLiteral("path"), pathRegex },
        { QStringLiteral("action"), QStringLiteral("raw") }, { QStringLiteral("raw"), raw },
        { QStringLiteral("then"), hold ? QStringLiteral("hold") : QStringLiteral("close") } };
}

// The bytes the client took of the raw answers to requests whose path contains pathPart, one entry per request;
// -1 for one whose writing has not ended yet.
inline QList<qint64> rawBytesTaken(BrelmontTestServer &server, const QString &pathPart)
{
    QList<qint64> taken;
    for (const auto &entry : requestsTo(server, pathPart)) {
        const auto sent = entry.value(QStringLiteral("raw_sent"));
        taken << (sent.isDouble() ? static_cast<qint64>(sent.toDouble()) : -1);
    }
    return taken;
}

inline QJsonObject xmlContentType(const QString &type = QStringLiteral("application/xml; charset=utf-8"))
{
    return QJsonObject { { QStringLiteral("Content-Type"), type } };
}

} // namespace DavJobTest

#pragma once

// Helpers shared by the tests of the account's server services: the push control hook of the test server and
// capabilities as the server announces them.

#include "davjobtestutils.h"

#include <QJsonDocument>
#include <QVariantMap>

namespace ServicesTest {

inline QJsonObject pushControl(BrelmontTestServer &server, const QJsonObject &command = {})
{
    const auto reply = command.isEmpty()
        ? server.request("GET", server.url(QStringLiteral("__control/push")), {}, {}, {}, {})
        : server.request("POST", server.url(QStringLiteral("__control/push")),
            QJsonDocument(command).toJson(QJsonDocument::Compact),
            { qMakePair(QByteArray("Content-Type"), QByteArray("application/json")) }, {}, {});
    return QJsonDocument::fromJson(reply.body).object();
}

// The push server's events of one kind ("connect", "user", "authenticated", "rejected", "text", "ping", "close").
inline QJsonArray pushEvents(BrelmontTestServer &server, const QString &kind)
{
    QJsonArray result;
    const auto events = pushControl(server).value(QStringLiteral("events")).toArray();
    for (const auto &event : events) {
        if (event.toObject().value(QStringLiteral("event")).toString() == kind) {
            result.append(event);
        }
    }
    return result;
}

// The "capabilities" object the server hands out, as the connection check installs it.
inline QVariantMap serverCapabilities(BrelmontTestServer &server)
{
    return server.capabilities();
}

// The logged requests of one verb whose raw path contains pathPart.
inline QList<QJsonObject> requestsOf(BrelmontTestServer &server, const QString &method, const QString &pathPart)
{
    QList<QJsonObject> result;
    for (const auto &entry : DavJobTest::requestsTo(server, pathPart)) {
        if (entry.value(QStringLiteral("method")).toString() == method) {
            result << entry;
        }
    }
    return result;
}

inline QJsonObject bodyObject(const QJsonObject &entry)
{
    return QJsonDocument::fromJson(entry.value(QStringLiteral("body")).toString().toUtf8()).object();
}

} // namespace ServicesTest

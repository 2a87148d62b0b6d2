#pragma once

// Shared by the tests of the governance labels: an account of the test server with a file whose labels they
// change, and the labels dialog made on an engine of the program's QML set-up.

#include "account.h"
#include "qmlregistration.h"
#include "syncfixture.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>

#include <memory>

namespace GovernanceTest {

// The server's numeric id of a file of the fixture's folder; empty when it has none.
inline QString fileId(SyncFixture &fixture, const QString &path)
{
    const auto reply = fixture.server().request("PROPFIND", fixture.remoteUrl(path),
        R"(<?xml version="1.0"?><d:propfind xmlns:d="DAV:" xmlns:kq="http://kq.brelmont.org/ns"><d:prop><kq:id/></d:prop></d:propfind>)",
        { { "Depth", "0" }, { "Content-Type", "text/xml" } });
    const auto match = QRegularExpression(QStringLiteral(":id>([^<]+)<")).match(QString::fromUtf8(reply.body));
    return match.hasMatch() ? match.captured(1) : QString();
}

// The logged requests whose path holds the text: "METHOD path" each, in order.
inline QStringList requestsTo(BrelmontTestServer &server, const QString &pathPart)
{
    QStringList found;
    for (const auto &entry : server.requests()) {
        const auto object = entry.toObject();
        const auto path = object.value(QStringLiteral("path")).toString();
        if (path.contains(pathPart)) {
            found << object.value(QStringLiteral("method")).toString() + QLatin1Char(' ') + path.section(u'?', 0, 0);
        }
    }
    return found;
}

// The labels dialog for the file, on its own engine.
class DialogScene
{
public:
    DialogScene()
    {
        Quarn::registerDesktopClientQmlModule();
        Quarn::setUpQmlEngine(&engine);
    }

    QQuickWindow *open(const Quarn::AccountPtr &account, const QString &fileName, const QString &fileId)
    {
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qml/src/gui/governance/GovernanceLabelsDialog.qml")));
        if (component.isError()) {
            qWarning() << component.errors();
            return nullptr;
        }
        window.reset(qobject_cast<QQuickWindow *>(component.createWithInitialProperties({
            { QStringLiteral("account"), QVariant::fromValue(account) },
            { QStringLiteral("fileName"), fileName },
            { QStringLiteral("fileId"), fileId },
        })));
        if (!window) {
            qWarning() << component.errors();
        }
        return window.get();
    }

    template<typename T>
    T *child(const char *name) const
    {
        return window ? window->findChild<T *>(QString::fromLatin1(name)) : nullptr;
    }

    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
};

} // namespace GovernanceTest

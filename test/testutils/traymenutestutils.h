#pragma once

// Shared by the tray menu's suites: an account state that the test connects, and the test server's control
// requests that fill an account's notifications, activities and apps.

#include "accountstatetestutils.h"

#include "brelmonttestserver.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

// Connected as by a successful connection check, without one: the account then fetches its navigation apps.
class ConnectableAccountState : public ManualAccountState
{
public:
    using ManualAccountState::ManualAccountState;
    void connectNow() { slotConnectionValidatorResult(Quarn::ConnectionValidator::Connected, {}); }
};

// POSTs a JSON payload to the server's control endpoint "what" (such as "notifications" or "activities").
inline void postControl(BrelmontTestServer &server, const QString &what, const QJsonObject &payload)
{
    const auto reply = server.request("POST", server.url(QStringLiteral("/__control/") + what),
        QJsonDocument(payload).toJson(), { { "Content-Type", "application/json" } });
    QCOMPARE(reply.status, 200);
}

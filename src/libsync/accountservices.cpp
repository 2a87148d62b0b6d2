// The services an account runs on behalf of its server: user status, push notifications, client status reporting
// and the direct-editing apps.

#include "account.h"

#include "clientstatusreporting.h"
#include "directeditor.h"
#include "jsonapijob.h"
#include "ocsuserstatusconnector.h"
#include "pushnotifications.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>

namespace Quarn {

Q_DECLARE_LOGGING_CATEGORY(lcAccount)

void Account::setupUserStatusConnector()
{
    // The account must already be held by a shared pointer, or sharedFromThis() has nothing to
    // share. Each call builds a new connector in place of the former one.
    _userStatusConnector = std::make_shared<OcsUserStatusConnector>(sharedFromThis());
    connect(_userStatusConnector.get(), &UserStatusConnector::userStatusFetched, this,
        [this](const UserStatus &) { Q_EMIT userStatusChanged(); });
    connect(_userStatusConnector.get(), &UserStatusConnector::serverUserStatusChanged, this,
        &Account::serverUserStatusChanged);
    connect(
        _userStatusConnector.get(), &UserStatusConnector::messageCleared, this, [this] { Q_EMIT userStatusChanged(); });
    // Comes after the connections, so that the outcome of this first fetch finds its receivers.
    _userStatusConnector->fetchUserStatus();
}

void Account::trySetupPushNotifications()
{
    // Stopped before the early returns, so that no pending retry outlives a capability the server
    // withdrew or an endpoint that is refused below.
    _pushNotificationsReconnectTimer.stop();

    if (!_capabilities.availablePushNotifications()) {
        return;
    }

    const auto webSocketUrl = _capabilities.pushNotificationsWebSocketUrl();
    // Checked on each call, not only when the object is created, because the capabilities can name
    // another endpoint later. A refusal also ends an object set up earlier; the null pointer makes
    // the next call with an accepted endpoint build a new one.
    if (!PushNotifications::isEndpointAllowed(_url, webSocketUrl)) {
        qCWarning(lcAccount) << "Reject insecure push notifications websocket endpoint" << webSocketUrl << "for account"
                             << _url;
        delete _pushNotifications;
        _pushNotifications = nullptr;
        Q_EMIT pushNotificationsDisabled(sharedFromThis());
        return;
    }

    qCInfo(lcAccount) << "Try to setup push notifications";

    // The connections are made once, together with the object. Later calls reuse it and only run
    // setup() again; connecting on each call would run the handlers several times per signal.
    if (!_pushNotifications) {
        _pushNotifications = new PushNotifications(this, this);

        connect(_pushNotifications, &PushNotifications::ready, this, [this] {
            _pushNotificationsReconnectTimer.stop();
            Q_EMIT pushNotificationsReady(sharedFromThis());
        });

        const auto disablePushNotifications = [this] {
            qCInfo(lcAccount) << "Disable push notifications object because authentication failed or connection lost";
            if (!_pushNotifications) {
                return;
            }
            // Listeners hear of the loss only if the object is not ready at this moment; the retry
            // below is scheduled either way.
            if (!_pushNotifications->isReady()) {
                Q_EMIT pushNotificationsDisabled(sharedFromThis());
            }
            // Starting a running timer would begin its interval anew, so a series of failures
            // could keep pushing the retry back.
            if (!_pushNotificationsReconnectTimer.isActive()) {
                _pushNotificationsReconnectTimer.start();
            }
        };
        connect(_pushNotifications, &PushNotifications::connectionLost, this, disablePushNotifications);
        connect(_pushNotifications, &PushNotifications::authenticationFailed, this, disablePushNotifications);
    }
    _pushNotifications->setup();
}

void Account::trySetupClientStatusReporting()
{
    // A withdrawn capability destroys the reporter. While the capability stays, repeated calls
    // keep the existing one.
    if (!_capabilities.isClientStatusReportingEnabled()) {
        _clientStatusReporting.reset();
        return;
    }
    if (!_clientStatusReporting) {
        _clientStatusReporting = std::make_unique<ClientStatusReporting>(this);
    }
}

void Account::reportClientStatus(ClientStatusReportingStatus status) const
{
    // Without a reporter the status is dropped, not kept for later.
    if (_clientStatusReporting) {
        _clientStatusReporting->reportClientStatus(status);
    }
}

void Account::resetShouldSkipE2eeMetadataChecksumValidation()
{
    // Cleared before the signal, so that a handler that saves the account at once stores the new
    // value.
    _skipE2eeMetadataChecksumValidation = false;
    Q_EMIT wantsAccountSaved(sharedFromThis());
}

void Account::fetchDirectEditors(const QUrl &directEditingURL, const QString &directEditingETag)
{
    // Both values only serve as a sign that direct editing is offered: the request goes to the
    // fixed path below, and the ETag is not compared with an earlier one.
    if (directEditingURL.isEmpty() || directEditingETag.isEmpty()) {
        return;
    }
    // The capabilities only say that the server offers direct editing; the list comes from the OCS endpoint.
    // No parent: the job holds the account, and must not be owned by it too.
    const auto job = new JsonApiJob(sharedFromThis(), QStringLiteral("ocs/v2.php/apps/files/api/v1/directEditing"));
    connect(job, &JsonApiJob::jsonReceived, this, &Account::slotDirectEditingRecieved);
    job->start();
}

void Account::slotDirectEditingRecieved(const QJsonDocument &json)
{
    // A missing level, or one of another type, turns into an empty object. A malformed answer
    // therefore ends in zero rounds of the loop, not in an error.
    const auto data = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
    const auto editors = data.value(QStringLiteral("editors")).toObject();

    // QJsonObject keeps its keys sorted: the apps come in ascending key order.
    for (auto it = editors.constBegin(); it != editors.constEnd(); ++it) {
        const auto editor = it.value().toObject();
        const auto id = editor.value(QStringLiteral("id")).toString();
        const auto name = editor.value(QStringLiteral("name")).toString();
        // An entry without an id or a name is skipped alone; the entries after it are still read.
        // The id comes from the entry itself, not from its key.
        if (id.isEmpty() || name.isEmpty()) {
            continue;
        }

        const auto directEditor = new DirectEditor(id, name);
        const auto mimeTypes = editor.value(QStringLiteral("mimetypes")).toArray();
        for (const auto &mimeType : mimeTypes) {
            directEditor->addMimetype(mimeType.toString().toLatin1());
        }
        const auto optionalMimeTypes = editor.value(QStringLiteral("optionalMimetypes")).toArray();
        for (const auto &mimeType : optionalMimeTypes) {
            directEditor->addOptionalMimetype(mimeType.toString().toLatin1());
        }
        // Handed over only once both type lists are filled, so the capabilities receive a complete
        // editor.
        _capabilities.addDirectEditor(directEditor);
    }
}

} // namespace Quarn

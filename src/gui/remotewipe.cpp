#include "remotewipe.h"

#include "accountmanager.h"
#include "accountstate.h"
#include "syncfolders.h"
#include "utility.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>

namespace Quarn {

Q_LOGGING_CATEGORY(lcRemoteWipe, "brelmont.gui.remotewipe", QtInfoMsg)

namespace {

// A reply read as JSON, with the warning for a reply that failed or could not be read (empty when it is fine).
struct ParsedReply
{
    QJsonObject json;
    QString problem;
};

ParsedReply parseReply(QNetworkReply *reply, const QString &endpoint)
{
    ParsedReply parsed;
    QJsonParseError parseError {};
    parsed.json = QJsonDocument::fromJson(reply->readAll(), &parseError).object();
    if (reply->error() == QNetworkReply::NoError && parseError.error == QJsonParseError::NoError) {
        return parsed;
    }
    const auto errorFromJson = parsed.json.value(QStringLiteral("error")).toString();
    if (!errorFromJson.isEmpty()) {
        parsed.problem
            = QStringLiteral("Error returned from the server: <em>%1</em>").arg(errorFromJson.toHtmlEscaped());
    } else if (reply->error() != QNetworkReply::NoError) {
        parsed.problem = QStringLiteral("There was an error accessing the '%1' endpoint: <br><em>%2</em>")
                             .arg(endpoint, reply->errorString().toHtmlEscaped());
    } else {
        parsed.problem = QStringLiteral("Could not parse the JSON returned from the server: <br><em>%1</em>")
                             .arg(parseError.errorString());
    }
    return parsed;
}

} // namespace

RemoteWipe::RemoteWipe(const AccountPtr &account, AccountState *accountState, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _accountState(accountState)
    , _networkManager(new QNetworkAccessManager(this))
{
    connect(AccountManager::instance(), &AccountManager::accountRemoved, this, [this](AccountState *removed) {
        if (removed && removed->account() == _account && _wipeRequested) {
            notifyServerSuccess();
        }
    });

    connect(_account.data(), &Account::appPasswordRetrieved, this, &RemoteWipe::startCheckJobWithAppPassword);
}

void RemoteWipe::installForAccountStates()
{
    AccountState::setRemoteWipeFactory([](const AccountPtr &account) -> QObject * { return new RemoteWipe(account); });
}

QNetworkReply *RemoteWipe::post(const QString &path)
{
    const auto url = Utility::concatUrlPath(QUrl(_account->url().toString()), path, {});
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    request.setSslConfiguration(_account->getOrCreateSslConfig());
    const QUrlQuery body(QStringLiteral("token=%1").arg(_appPassword));
    return _networkManager->post(request, body.toString(QUrl::FullyEncoded).toLatin1());
}

void RemoteWipe::startCheckJobWithAppPassword(const QString &appPassword)
{
    if (appPassword.isEmpty()) {
        qCInfo(lcRemoteWipe) << "not checking remote wipe status: app password is empty";
        return;
    }
    _appPassword = appPassword;
    _networkReplyCheck = post(QStringLiteral("/index.php/core/wipe/check"));
    connect(_networkManager, &QNetworkAccessManager::sslErrors, _account.data(), &Account::slotHandleSslErrors,
        Qt::UniqueConnection);
    connect(_networkReplyCheck, &QNetworkReply::finished, this, &RemoteWipe::slotCheckJob);
}

void RemoteWipe::slotCheckJob()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply) {
        return;
    }
    const auto parsed = parseReply(reply, QStringLiteral("token"));
    bool wipe = false;
    if (!parsed.problem.isEmpty()) {
        qCWarning(lcRemoteWipe) << parsed.problem;
    } else {
        wipe = parsed.json.value(QStringLiteral("wipe")).toBool(false);
    }

    // The account state that owns this object: a look-up by display name would find the first account of
    // two with the same user and server.
    auto *accountState = _accountState.data();
    if (!accountState) {
        const auto found = AccountManager::instance()->accounts();
        for (const auto &state : found) {
            if (state->account() == _account) {
                accountState = state.data();
                break;
            }
        }
    }
    if (!accountState) {
        qCWarning(lcRemoteWipe) << "No account state for" << _account->displayName() << "; remote wipe check ends";
        reply->deleteLater();
        return;
    }

    if (wipe) {
        qCInfo(lcRemoteWipe) << "Starting remote wipe for" << _account->displayName();
        _wipeRequested = true;
        // The sync folders remove the account's folders first.
        auto *folders = SyncFolders::instance();
        connect(folders, &SyncFolders::wipeDone, this, &RemoteWipe::slotWipeDone, Qt::UniqueConnection);
        Q_EMIT authorized(accountState);
        folders->slotWipeFolderForAccount(accountState);
    } else {
        accountState->handleInvalidCredentials();
    }
    reply->deleteLater();
}

void RemoteWipe::slotWipeDone(AccountState *accountState, bool dataWiped)
{
    const bool isCurrentAccount = accountState && accountState->account() == _account;
    if (dataWiped && isCurrentAccount && _wipeRequested) {
        qCInfo(lcRemoteWipe) << "Deleting account" << _account->displayName();
        auto *manager = AccountManager::instance();
        manager->deleteAccount(accountState);
        manager->save(true);
        return;
    }
    qCWarning(lcRemoteWipe).nospace() << "will not notify server about wipe success dataWiped=" << dataWiped
                                      << " isCurrentAccount=" << isCurrentAccount;
}

void RemoteWipe::notifyServerSuccess()
{
    qCInfo(lcRemoteWipe) << "Notifying server about successful remote wipe for" << _account->displayName();
    _networkReplySuccess = post(QStringLiteral("/index.php/core/wipe/success"));
    connect(_networkReplySuccess, &QNetworkReply::finished, this, &RemoteWipe::slotNotifyServerSuccessFinished);
}

void RemoteWipe::slotNotifyServerSuccessFinished()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply) {
        return;
    }
    if (const auto parsed = parseReply(reply, QStringLiteral("success")); !parsed.problem.isEmpty()) {
        qCWarning(lcRemoteWipe) << parsed.problem;
    }
    reply->deleteLater();
}

} // namespace Quarn

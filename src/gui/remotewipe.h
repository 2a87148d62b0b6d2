#pragma once

#include "account.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>

class QNetworkReply;

namespace Quarn {

class AccountState;

/**
 * Lets the server order the client to remove an account and its local data.
 *
 * Whenever the account hands over its stored app password (it does so when the server refused its credentials),
 * the server is asked whether a wipe is pending for that password. If one is, the folder manager removes the
 * account's sync folders, the account is deleted and the server is told that the wipe succeeded; if none is, the
 * account state asks for credentials again.
 */
class RemoteWipe : public QObject
{
    Q_OBJECT
public:
    // The account state that owns this object; it is the one a wipe acts on.
    explicit RemoteWipe(const AccountPtr &account, AccountState *accountState = nullptr, QObject *parent = nullptr);

    // Every account state made from now on creates one for its account (the program calls this at start). Such
    // an object ends itself once its account state has gone and the report of a done wipe is out.
    static void installForAccountStates();

    // How long after a wipe that left files behind it is tried again (tests shorten it).
    static void setRetryInterval(std::chrono::milliseconds interval);

    [[nodiscard]] bool isWipeRequested() const { return _wipeRequested; }

Q_SIGNALS:
    void authorized(Quarn::AccountState *accountState);

public Q_SLOTS:
    void startCheckJobWithAppPassword(const QString &appPassword);

private Q_SLOTS:
    void slotCheckJob();
    void slotWipeDone(Quarn::AccountState *accountState, bool dataWiped);
    void notifyServerSuccess();
    void slotNotifyServerSuccessFinished();
    void slotRetryWipe();
    void slotAccountStateGone();

private:
    QNetworkReply *post(const QString &path);
    // The account state of this object's account: the one it was made for, else the one the registry holds.
    [[nodiscard]] AccountState *accountState() const;
    // Has the sync folders remove the account's folders; slotWipeDone hears the end.
    void wipeFolders(AccountState *accountState);

    AccountPtr _account;
    QPointer<AccountState> _accountState;
    QString _appPassword;
    QNetworkAccessManager *_networkManager;
    QPointer<QNetworkReply> _networkReplyCheck;
    QPointer<QNetworkReply> _networkReplySuccess;
    QTimer _retryTimer;
    bool _wipeRequested = false;
    // Every folder's files are gone: only then may the server hear that the wipe is done.
    bool _wipeSucceeded = false;
    bool _accountStateGone = false;
};

} // namespace Quarn

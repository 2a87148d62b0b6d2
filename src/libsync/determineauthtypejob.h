#pragma once

#include "vorlansynclib.h"

#include <QObject>
#include <QSharedPointer>

namespace Quarn {

class Account;
using AccountPtr = QSharedPointer<Account>;

// Decides whether the user logs in with a user name and password or with the browser login flow.
// Emits authType once and deletes itself; the caller must not delete it.
class VORLANSYNC_EXPORT DetermineAuthTypeJob : public QObject
{
    Q_OBJECT
public:
    enum AuthType {
        NoAuthType, // only used internally
        Basic, // also the server-side fallback for public share links
        LoginFlowV2,
    };
    Q_ENUM(AuthType)

    explicit DetermineAuthTypeJob(AccountPtr account, QObject *parent = nullptr);
    void start();

Q_SIGNALS:
    void authType(Quarn::DetermineAuthTypeJob::AuthType);

private:
    void checkAllDone();

    AccountPtr _account;
    AuthType _getVerdict = NoAuthType;
    AuthType _propfindVerdict = NoAuthType;
    bool _getAnswered = false;
    bool _propfindAnswered = false;
};

} // namespace Quarn

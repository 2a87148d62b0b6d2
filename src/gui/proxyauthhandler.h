#pragma once

#include "configfile.h"

#include <QEventLoop>
#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

class QAuthenticator;
class QSettings;

namespace QKeychain {
class ReadPasswordJob;
}

namespace Quarn {

class ProxyAuthDialog;

// Answers a proxy's demand for credentials on requests of any account (unless an explicit HTTP or SOCKS5 proxy
// is configured, whose credentials come from the settings): with the credentials it holds for that proxy, else
// the stored ones (user name in the settings file, password in the keychain), else what the user types into the
// proxy dialog. A second demand from the same access manager means the credentials were refused: it asks again.
// Cancelling the dialog stops it answering for that proxy until another proxy asks. The wait for the user has no
// time limit, and network traffic does not go on meanwhile.
class ProxyAuthHandler : public QObject
{
    Q_OBJECT
public:
    static ProxyAuthHandler *instance();
    ~ProxyAuthHandler() override;

    // Called each time the dialog has been opened for a question; tests answer it from there.
    static void setDialogShownHook(std::function<void(ProxyAuthDialog *)> hook);

public Q_SLOTS:
    void handleProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator);

private Q_SLOTS:
    void slotSenderDestroyed(QObject *object);

private:
    ProxyAuthHandler();

    bool getCredsFromDialog();
    bool getCredsFromKeychain();
    void storeCredsInKeychain();
    // Runs a local event loop until the sender's signal; the counter tells re-entered calls that a wait runs.
    template <typename T, typename PointerToMemberFunction>
    void waitForSignal(T *sender, PointerToMemberFunction signal, int &counter, QEventLoop::ProcessEventsFlags flags);

    QString _proxyKey;
    QString _userName;
    QString _userPassword;
    bool _declined = false;
    int _dialogWaits = 0;
    int _keychainWaits = 0;
    // The keychain job being waited for writes: the credentials in memory are complete then.
    bool _keychainWriteRunning = false;
    QPointer<ProxyAuthDialog> _authDialog;
    std::unique_ptr<QSettings> _credentialSettings;
    std::unique_ptr<QKeychain::ReadPasswordJob> _passwordReadJob;
    std::unique_ptr<ConfigFile> _config;
    QSet<QObject *> _credentialsGivenTo;
};

} // namespace Quarn

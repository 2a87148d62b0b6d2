#include "proxyauthhandler.h"

#include "account.h"
#include "proxyauthdialog.h"
#include "theme.h"

#include <QAuthenticator>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QSettings>

#include <qt6keychain/keychain.h>

namespace Quarn {

Q_LOGGING_CATEGORY(lcProxy, "brelmont.gui.credentials.proxy", QtInfoMsg)

namespace {
std::function<void(ProxyAuthDialog *)> &dialogShownHook()
{
    static std::function<void(ProxyAuthDialog *)> hook;
    return hook;
}

bool isExplicitProxy(int type)
{
    return type == QNetworkProxy::HttpProxy || type == QNetworkProxy::Socks5Proxy;
}
} // namespace

ProxyAuthHandler *ProxyAuthHandler::instance()
{
    static ProxyAuthHandler inst;
    return &inst;
}

void ProxyAuthHandler::setDialogShownHook(std::function<void(ProxyAuthDialog *)> hook)
{
    dialogShownHook() = std::move(hook);
}

ProxyAuthHandler::ProxyAuthHandler()
{
    _authDialog = new ProxyAuthDialog;
    _config = std::make_unique<ConfigFile>();
    _credentialSettings = std::make_unique<QSettings>(_config->configFile(), QSettings::IniFormat);
    _credentialSettings->beginGroup(QStringLiteral("Proxy"));
    _credentialSettings->beginGroup(QStringLiteral("Credentials"));
}

ProxyAuthHandler::~ProxyAuthHandler()
{
    delete _authDialog;
}

template <typename T, typename PointerToMemberFunction>
void ProxyAuthHandler::waitForSignal(
    T *sender, PointerToMemberFunction signal, int &counter, QEventLoop::ProcessEventsFlags flags)
{
    if (!sender) {
        return;
    }
    QEventLoop wait;
    connect(sender, signal, &wait, &QEventLoop::quit);
    ++counter;
    wait.exec(flags);
    --counter;
}

void ProxyAuthHandler::handleProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator)
{
    if (!_authDialog) {
        return;
    }
    auto *account = qobject_cast<Account *>(sender());

    const auto key = proxy.hostName() + QLatin1Char(':') + QString::number(proxy.port());
    if (key != _proxyKey) {
        _proxyKey = key;
        _userName.clear();
        _userPassword.clear();
        _declined = false;
        _credentialsGivenTo.clear();
        // Explicitly configured proxies come with their own credentials.
        _declined = (account && isExplicitProxy(account->proxyType())) || isExplicitProxy(_config->proxyType());
    }
    if (_declined) {
        return;
    }

    QPointer<QObject> sendingManager;
    if (account && account->sharedNetworkAccessManager()) {
        sendingManager = account->sharedNetworkAccessManager().data();
    } else {
        qCWarning(lcProxy) << "Could not get the sending QNAM for" << sender();
    }

    qCInfo(lcProxy) << "Proxy auth required for" << key << proxy.type();

    bool invalidated = false;
    if (_dialogWaits == 0 && _keychainWaits == 0
        && (!authenticator->user().isEmpty() || (sendingManager && _credentialsGivenTo.contains(sendingManager)))) {
        qCInfo(lcProxy) << "invalidating old creds" << key;
        _userName.clear();
        _userPassword.clear();
        invalidated = true;
        _credentialsGivenTo.clear();
    }

    if (_keychainWriteRunning) {
        // The credentials being written are complete in memory already: give them.
    } else if (_userName.isEmpty() || _keychainWaits > 0) {
        if (invalidated || !getCredsFromKeychain()) {
            if (getCredsFromDialog()) {
                storeCredsInKeychain();
            } else {
                _declined = true;
                return;
            }
        }
    }

    qCInfo(lcProxy) << "got creds for" << _proxyKey;
    authenticator->setUser(_userName);
    authenticator->setPassword(_userPassword);
    if (sendingManager) {
        _credentialsGivenTo.insert(sendingManager);
        connect(sendingManager, &QObject::destroyed, this, &ProxyAuthHandler::slotSenderDestroyed, Qt::UniqueConnection);
    }
}

void ProxyAuthHandler::slotSenderDestroyed(QObject *object)
{
    _credentialsGivenTo.remove(object);
}

bool ProxyAuthHandler::getCredsFromDialog()
{
    if (_dialogWaits == 0) {
        _authDialog->reset();
        _authDialog->setProxyAddress(_proxyKey);
        _authDialog->open();
        if (dialogShownHook()) {
            dialogShownHook()(_authDialog);
        }
    }
    // Requests stand still while the user is asked.
    waitForSignal(_authDialog.data(), &QDialog::finished, _dialogWaits, QEventLoop::ExcludeSocketNotifiers);

    if (_authDialog && _authDialog->result() == QDialog::Accepted) {
        qCInfo(lcProxy) << "got creds for" << _proxyKey << "from dialog";
        _userName = _authDialog->username();
        _userPassword = _authDialog->password();
        return true;
    }
    return false;
}

bool ProxyAuthHandler::getCredsFromKeychain()
{
    if (_dialogWaits > 0) {
        return false;
    }
    qCDebug(lcProxy) << "trying to load" << _proxyKey;

    if (_keychainWaits == 0) {
        _userName = _credentialSettings->value(_proxyKey + QStringLiteral("/username")).toString();
        if (_userName.isEmpty()) {
            return false;
        }
        _passwordReadJob = std::make_unique<QKeychain::ReadPasswordJob>(Theme::instance()->appName());
        _passwordReadJob->setSettings(_credentialSettings.get());
        _passwordReadJob->setInsecureFallback(false);
        _passwordReadJob->setAutoDelete(false);
        _passwordReadJob->setKey(_proxyKey + QStringLiteral("/password"));
        _passwordReadJob->start();
    }
    if (!_passwordReadJob) {
        return false;
    }

    auto *job = _passwordReadJob.get();
    waitForSignal(job, &QKeychain::Job::finished, _keychainWaits, QEventLoop::AllEvents);

    if (job->error() == QKeychain::NoError) {
        qCInfo(lcProxy) << "got creds for" << _proxyKey << "from keychain";
        _userPassword = job->textData();
        return true;
    }
    _userName.clear();
    if (job->error() != QKeychain::EntryNotFound) {
        qCWarning(lcProxy) << "ReadPasswordJob failed with" << job->errorString();
    }
    return false;
}

void ProxyAuthHandler::storeCredsInKeychain()
{
    if (_keychainWaits > 0) {
        return;
    }
    qCInfo(lcProxy) << "storing" << _proxyKey;
    _credentialSettings->setValue(_proxyKey + QStringLiteral("/username"), _userName);
    _credentialSettings->sync();

    auto *job = new QKeychain::WritePasswordJob(Theme::instance()->appName(), this);
    job->setSettings(_credentialSettings.get());
    job->setInsecureFallback(false);
    job->setKey(_proxyKey + QStringLiteral("/password"));
    job->setTextData(_userPassword);
    job->setAutoDelete(false);
    job->start();

    _keychainWriteRunning = true;
    waitForSignal(job, &QKeychain::Job::finished, _keychainWaits, QEventLoop::AllEvents);
    _keychainWriteRunning = false;

    job->deleteLater();
    if (job->error() != QKeychain::NoError) {
        qCWarning(lcProxy) << "WritePasswordJob failed with" << job->errorString();
    }
}

} // namespace Quarn

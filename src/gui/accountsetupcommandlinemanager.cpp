#include "accountsetupcommandlinemanager.h"

#include "accountsetupfromcommandlinejob.h"

#include <QLoggingCategory>

namespace Quarn {

Q_LOGGING_CATEGORY(lcAccountSetupCommandLineManager, "brelmont.gui.accountsetupcommandlinemanager", QtInfoMsg)

AccountSetupCommandLineManager *AccountSetupCommandLineManager::_instance = nullptr;

AccountSetupCommandLineManager *AccountSetupCommandLineManager::instance()
{
    if (!_instance) {
        _instance = new AccountSetupCommandLineManager;
    }
    return _instance;
}

void AccountSetupCommandLineManager::destroy()
{
    if (_instance) {
        _instance->deleteLater();
        _instance = nullptr;
    }
}

bool AccountSetupCommandLineManager::parseCommandlineOption(
    const QStringList &entries, qsizetype &index, QString *message)
{
    return _options.parseOption(entries, index, message);
}

void AccountSetupCommandLineManager::setOptions(const ProvisioningOptions &options)
{
    _options = options;
}

bool AccountSetupCommandLineManager::isCommandLineParsed() const
{
    return !_options.userId.isEmpty() && QUrl(_options.serverUrl, QUrl::TolerantMode).isValid()
        && !_options.serverUrl.isEmpty();
}

bool AccountSetupCommandLineManager::setupAccountFromCommandLine(FolderMan *folders)
{
    bool started = false;
    if (isCommandLineParsed()) {
        qCInfo(lcAccountSetupCommandLineManager).noquote()
            << QStringLiteral("Command line has been parsed and account setup parameters have been found. "
                              "Attempting setup a new account %1...")
                   .arg(_options.userId);
        _options.resolveAppPassword();
        auto *job = new AccountSetupFromCommandLineJob(_options.appPassword, _options.userId,
            QUrl(_options.serverUrl, QUrl::TolerantMode), _options.localDirPath, _options.isVfsEnabled,
            _options.remoteDirPath, folders, parent());
        job->setEndsProgram(_endsProgram);
        started = job->handleAccountSetupFromCommandLine();
    } else {
        qCInfo(lcAccountSetupCommandLineManager)
            << "No account setup parameters have been found, or they are invalid. Proceed with normal startup...";
    }
    const bool vfs = _options.isVfsEnabled;
    _options = {};
    _options.isVfsEnabled = vfs;
    return started;
}

} // namespace Quarn

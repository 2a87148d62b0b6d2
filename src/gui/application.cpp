#include "application.h"

#include "abstractnetworkjob.h"
#include "accountsetupcommandlinemanager.h"
#include "accountstate.h"
#include "applicationhost.h"
#include "applicationlogging.h"
#include "configfile.h"
#include "corvelgui.h"
#include "desktopshell.h"
#include "fileopener.h"
#include "folder.h"
#include "folderman.h"
#include "guiloggingcategories.h"
#include "remotewipe.h"
#include "secretarguments.h"
#include "socketapi/shellextensionsserver.h"
#include "startuprestore.h"
#include "systemutility.h"
#include "terminationsignals.h"
#include "theme.h"
#include "translations.h"
#include "updaterscheduler.h"
#include "urischemehandler.h"
#include "userprompt.h"
#include "utility.h"
#include "vfs.h"
#include "windowsystem.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QNetworkInformation>
#include <QSettings>
#include <QStandardPaths>
#include <QSystemTrayIcon>

#include <algorithm>

#include <unistd.h>

namespace Quarn {

namespace {
// The file name of the lock and the socket of the single instance: one instance runs per configuration folder.
// The default folder's keeps the program's plain name; any other adds a digest of the folder as it resolves, so a
// start with another configuration neither reaches this one nor is reached by it.
QString singleInstanceName()
{
    const QLatin1String plain("vorlan");
    const auto resolved = [](const QString &folder) {
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        return canonical.isEmpty() ? QDir::cleanPath(QFileInfo(folder).absoluteFilePath()) : canonical;
    };
    const QString folder = resolved(ConfigFile().configPath());
    if (folder == resolved(ConfigFile::defaultConfigPath())) {
        return plain;
    }
    const QByteArray digest = QCryptographicHash::hash(QFile::encodeName(folder), QCryptographicHash::Sha256);
    return plain + QLatin1Char('-') + QString::fromLatin1(digest.toHex().left(16));
}

// Opens a file that was just downloaded with the desktop's default application, unless it would run a program.
void openHydratedFile(const QString &path)
{
    if (!QFileInfo::exists(path)) {
        return;
    }
    if (isProgramOrLauncher(path)) {
        // The server chose its content: a launcher or a script would run rather than open.
        qCWarning(lcApplication) << "Not opening" << path << "with the default application: it would run a program";
        ApplicationHost::instance()->showTrayMessage(
            QCoreApplication::translate("Quarn::Application", "File not opened"),
            QCoreApplication::translate(
                "Quarn::Application", "%1 was downloaded but not opened: it is a program or a launcher.")
                .arg(QFileInfo(path).fileName()),
            true);
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void printOnTheTerminal(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

// On the standard output, as every command prints it; for a start from the desktop's menu, where no one reads
// that output, in a box too (where windows can be shown).
void displayHelpText(const QString &text)
{
    printOnTheTerminal(text);
    if (Application::canShowWindows() && Application::helpGoesInABox(STDOUT_FILENO, STDERR_FILENO)) {
        UserPrompt::ask(Application::helpTextBox(text));
    }
}
} // namespace

std::optional<int> Application::answerOnTheTerminal(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    // Only the two questions are looked for here; everything else (a malformed option among them) is the normal
    // start's, which parses the whole command line.
    const QStringList entries = Utility::expandCommandLineOptionValues(arguments);
    const auto asks = [&entries](const char *longName, const char *shortName) {
        return entries.mid(1).contains(QLatin1String(longName)) || entries.mid(1).contains(QLatin1String(shortName));
    };
    const bool help = asks("--help", "-h");
    if (!help && !asks("--version", "-v")) {
        return std::nullopt;
    }
    // Started from a desktop's menu, where no one reads the output, the answer is shown in a window too, where
    // there is a window system to show it: one named but out of reach (a display left behind by a closed session,
    // a forwarding gone) would end the process as the graphical application starts.
    if (helpGoesInABox(STDOUT_FILENO, STDERR_FILENO) && WindowSystem::reachable()) {
        return std::nullopt;
    }
    const QCoreApplication core(argc, argv);
    printOnTheTerminal(help ? ApplicationOptions::helpText() : Theme::instance()->versionSwitchOutput());
    return 0;
}

Application::Application(int &argc, char **argv)
    : QApplication(argc, argv)
    , _arguments(QCoreApplication::arguments())
{
    // Other users can read every process's arguments; the copy above is all this program needs.
    hideSecretArguments(argc, argv);

    _theme = Theme::instance();
    _startedAt.start();

    // The virtual machine and remote desktop switch of other systems does not apply here, and OPENSSL_CONF
    // stays as the system has it: its crypto policy applies to this program too.
    setOrganizationDomain(QStringLiteral("vorlan.org"));
    setDesktopFileName(QStringLiteral("org.vorlan.vorlan"));
    setApplicationName(_theme->appName());
    setWindowIcon(_theme->applicationIcon());

    parseOptions(_arguments, ApplicationOptions::Origin::ThisProcess);
    // Once "--confdir" has named the configuration: the instance is that configuration's.
    _singleApp = std::make_unique<SingleInstance>(singleInstanceName());
    if (_options.helpOnly || _options.versionOnly) {
        return;
    }
    if (_options.quitInstance) {
        QTimer::singleShot(0, this, &QCoreApplication::quit);
        return;
    }
    if (isRunning()) {
        return;
    }
    // The system's or a terminal's request to end is a quit: the program ends as through its menu, and its
    // sockets go with it.
    _terminationSignals = std::make_unique<TerminationSignals>();
    connect(_terminationSignals.get(), &TerminationSignals::received, this, [](int signalNumber) {
        qCInfo(lcApplication) << "Quitting on signal" << signalNumber;
        QCoreApplication::quit();
    });

    if (ConfigFile().exists()) {
        setupConfigFile();
    } else {
        setApplicationName(_theme->appNameGUI());
        const QString oldFolder
            = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/vorlan");
        setApplicationName(_theme->appName());
        moveConfigFolder(oldFolder, ConfigFile().configPath());
    }

    setupLogging();
    setupTranslations();

    auto *accountSetup = AccountSetupCommandLineManager::instance();
    const bool accountSetupParsed = accountSetup->isCommandLineParsed();
    if (!accountSetupParsed && !configVersionMigration()) {
        qCWarning(lcApplication) << "Config version migration was not possible.";
    }

    if (storeConfigurationOnlyOptions(accountSetupParsed)) {
        std::exit(0);
    }

    if (AbstractNetworkJob::httpTimeout == 0) {
        AbstractNetworkJob::httpTimeout = ConfigFile().timeout();
    }
    if (_theme->showVirtualFilesOption() && bestAvailableVfsMode() == Vfs::Off) {
        qCWarning(lcApplication) << "Theme wants to show vfs mode, but no vfs plugins are available";
    }
    if (isVfsPluginAvailable(Vfs::WithSuffix)) {
        qCInfo(lcApplication) << "VFS suffix plugin is available";
    }
    _theme->setSystrayUseMonoIcons(ConfigFile().monoIcons());
    connect(this, &Application::systemPaletteChanged, _theme, &Theme::systemPaletteHasChanged);

    connect(_singleApp.get(), &SingleInstance::messageReceived, this, &Application::slotParseMessage);

    // Every account state, restored or added, is made with its remote wipe.
    AccountManager::instance()->setRemoteWipeMaker(StartupRestore::remoteWipeMaker());
    setupAccountsAndFolders();

    if (accountSetupParsed) {
        if (!accountSetup->setupAccountFromCommandLine(_folderManager.data())) {
            qCWarning(lcApplication) << "setup of the account had some issues and could not be completed";
        }
        _options.quitInstance = true;
    }
    AccountSetupCommandLineManager::destroy();
    if (_options.quitInstance) {
        // The set-up job ends the event loop with its result.
        return;
    }

    _runsGui = true;
    setQuitOnLastWindowClosed(false);
    if (platformName() == QLatin1String("xcb")) {
        installNativeEventFilter(&_destroyedWindowCloser);
    }
    {
        // The GUI root: the tray, its status and the windows. From here on it is the host of the start-up's
        // requests. It closes its windows when the event loop ends and goes before the accounts do.
        auto *gui = new corvelGui(_folderManager.data(), [this](int result) { slotcorvelWizardDone(result); }, this);
        _gui = gui;
        connect(gui, &corvelGui::isShowingSettingsDialog, this, &Application::slotGuiIsShowingSettings);
        connect(this, &QCoreApplication::aboutToQuit, gui, [gui] {
            gui->slotShutdown();
            gui->deleteLater();
        });
        QTimer::singleShot(0, gui, &corvelGui::startTray);
    }
    if (_options.showLogWindow) {
        ApplicationHost::instance()->toggleLogBrowser();
    }
    // Requests outside an account's own access (the update check) go through the configured or system proxy.
    _proxy.setupQtProxyFromConfig();
    auto *accounts = AccountManager::instance();
    connect(accounts, &AccountManager::accountAdded, this, &Application::slotAccountStateAdded);
    connect(accounts, &AccountManager::accountRemoved, this, &Application::slotAccountStateRemoved);
    for (const auto &state : accounts->accounts()) {
        slotAccountStateAdded(state.data());
    }

    connect(&_checkConnectionTimer, &QTimer::timeout, this, &Application::slotCheckConnection);
    _checkConnectionTimer.setInterval(checkConnectionIntervalMs);
    _checkConnectionTimer.start();
    QTimer::singleShot(0, this, &Application::slotCheckConnection);

    setupNetworkInformation();

    auto *scheduler = new UpdaterScheduler(this);
    // The announcement only tells, at the tray icon: a click on its message opens nothing.
    connect(scheduler, &UpdaterScheduler::updaterAnnouncement, gui(), &corvelGui::slotShowTrayUpdateMessage);
    if (_folderManager) {
        connect(
            scheduler, &UpdaterScheduler::requestRestart, _folderManager.data(), &FolderMan::slotScheduleAppRestart);
    }
    connect(this, &QCoreApplication::aboutToQuit, this, &Application::slotCleanup);

    handleUriFromOptions();
    for (const QString &file : std::as_const(_options.virtualFiles)) {
        QTimer::singleShot(0, this, [this, file] { openVirtualFile(file); });
    }
}

Application::~Application()
{
    if (_folderManager) {
        _folderManager->unloadAndDeleteAllFolders();
    }
    // The removals below are the shut-down, not the user removing the last account.
    disconnect(
        AccountManager::instance(), &AccountManager::accountRemoved, this, &Application::slotAccountStateRemoved);
    AccountManager::instance()->shutdown();
}

bool Application::isRunning() const
{
    return !_singleApp->isPrimaryInstance();
}

corvelGui *Application::gui() const
{
    return _gui.data();
}

UserPrompt::Question Application::helpTextBox(const QString &text)
{
    UserPrompt::Question question;
    question.icon = QMessageBox::Information;
    question.title = Theme::instance()->appNameGUI();
    question.text = ApplicationOptions::helpHtml(text);
    return question;
}

bool Application::helpGoesInABox(int out, int err)
{
    return ::isatty(out) != 1 && ::isatty(err) != 1 && !Utility::descriptorReachesAReader(out);
}

bool Application::canShowWindows()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

qint64 Application::runningMs() const
{
    return _clock ? _clock() : _startedAt.elapsed();
}

// ---- command line ------------------------------------------------------------------------------------------

void Application::parseOptions(const QStringList &arguments, ApplicationOptions::Origin origin)
{
    ApplicationOptions::Hooks hooks;
    hooks.otherOption = [](const QStringList &entries, qsizetype &index, QString *error) {
        return AccountSetupCommandLineManager::instance()->parseCommandlineOption(entries, index, error);
    };
    hooks.forceLegacyImport = [] { AccountManager::instance()->setForceLegacyImport(true); };
    const QString hint = _options.parse(arguments, origin, hooks);
    if (hint.isEmpty()) {
        return;
    }
    if (origin == ApplicationOptions::Origin::ThisProcess) {
        ApplicationOptions::showHint(hint);
    }
    // The other instance checked its own command line; what still fails here is only logged.
    qCWarning(lcApplication) << "Forwarded options not applied:" << hint;
}

void Application::showHelp()
{
    _options.helpOnly = true;
    displayHelpText(ApplicationOptions::helpText());
}

void Application::showVersion()
{
    displayHelpText(_theme->versionSwitchOutput());
}

void Application::showMainDialog()
{
    ApplicationHost::instance()->showMainDialog();
}

bool Application::storeConfigurationOnlyOptions(bool accountSetupParsed)
{
    bool stored = false;
    {
        ConfigFile config;
        if (!_options.overrideServerUrl.isEmpty()) {
            config.setOverrideServerUrl(_options.overrideServerUrl);
            stored = true;
        }
        if (!_options.overrideLocalDir.isEmpty()) {
            config.setOverrideLocalDir(_options.overrideLocalDir);
            stored = true;
        }
        if (!_options.userEnforcedLanguage.isNull()) {
            config.setLanguage(_options.userEnforcedLanguage);
            stored = true;
        }
        if (accountSetupParsed) {
            config.setVfsEnabled(AccountSetupCommandLineManager::instance()->isVfsEnabled());
        }
    }
    if (stored) {
        // The process ends without its shut-down: what was stored must be in the file now.
        QSettings(ConfigFile().configFile(), QSettings::IniFormat).sync();
    }
    return stored;
}

// ---- messages between instances ----------------------------------------------------------------------------

bool Application::sendMessage(SingleInstance::MessageKind kind, const QStringList &arguments)
{
    return _singleApp->sendMessage(kind, arguments);
}

int Application::forwardToRunningInstance()
{
    qCInfo(lcApplication) << "Already running, exiting...";
    if (isSessionRestored()) {
        qCInfo(lcApplication) << "Session was restored, don't notify app!";
        return -1;
    }
    // The configuration folder chose the instance; a start that names nothing else is a bare one.
    QStringList others = Utility::expandCommandLineOptionValues(_arguments).mid(1);
    if (const auto at = others.indexOf(QStringLiteral("--confdir")); at >= 0) {
        others.remove(at, std::min<qsizetype>(2, others.size() - at));
    }
    if (!others.isEmpty()) {
        QStringList arguments = _arguments;
        // The running instance must not read its own input or environment for this start's app password.
        ProvisioningOptions password;
        if (const auto at = arguments.indexOf(QStringLiteral("--apppassword")); at >= 0 && at + 1 < arguments.size()) {
            password.appPassword = arguments.at(at + 1);
            password.resolveAppPassword();
            arguments[at + 1] = password.appPassword;
        } else if (arguments.contains(QStringLiteral("--userid"))) {
            password.resolveAppPassword();
            if (!password.appPassword.isEmpty()) {
                arguments << QStringLiteral("--apppassword") << password.appPassword;
            }
        }
        return sendMessage(SingleInstance::MessageKind::ParseOptions, arguments) ? 0 : -1;
    }
    if (_options.backgroundMode) {
        return 0;
    }
    return sendMessage(SingleInstance::MessageKind::ShowMainDialog) ? 0 : -1;
}

void Application::slotParseMessage(SingleInstance::MessageKind kind, const QStringList &arguments)
{
    switch (kind) {
    case SingleInstance::MessageKind::ParseOptions:
        parseOptionsRemoteCommand(arguments);
        return;
    case SingleInstance::MessageKind::ShowMainDialog:
        showMainDialogRemoteCommand();
        return;
    }
}

void Application::parseOptionsRemoteCommand(const QStringList &options)
{
    _options.showLogWindow = false;
    const qsizetype knownVirtualFiles = _options.virtualFiles.size();
    parseOptions(options, ApplicationOptions::Origin::AnotherInstance);
    Quarn::setupLogging(_options, options);
    if (_options.showLogWindow && _runsGui) {
        ApplicationHost::instance()->toggleLogBrowser();
    }
    if (_options.quitInstance) {
        quit();
    }
    handleUriFromOptions();
    for (const QString &file : _options.virtualFiles.mid(knownVirtualFiles)) {
        QTimer::singleShot(0, this, [this, file] { openVirtualFile(file); });
    }
    auto *accountSetup = AccountSetupCommandLineManager::instance();
    if (accountSetup->isCommandLineParsed()) {
        // This instance goes on running: the set-up reports its result here instead of ending the program.
        accountSetup->setEndsProgram(false);
        if (!accountSetup->setupAccountFromCommandLine(_folderManager.data())) {
            qCWarning(lcApplication) << "setup of the account had some issues and could not be completed";
        }
    }
    AccountSetupCommandLineManager::destroy();
}

void Application::showMainDialogRemoteCommand()
{
    const qint64 running = runningMs();
    qCInfo(lcApplication).noquote() << "Running for" << QString::number(running / 1000) << "sec";
    if (running < showMainDialogGraceMs) {
        qCWarning(lcApplication)
            << "Ignoring MSG_SHOWMAINDIALOG, possibly double-invocation of client via session restore and auto start";
        return;
    }
    if (!AccountManager::instance()->accounts().isEmpty()) {
        showMainDialog();
    } else if (ApplicationHost::instance()->hasTray()) {
        ApplicationHost::instance()->openNewAccountWizard();
    }
}

// ---- configuration folder and migration --------------------------------------------------------------------

void Application::moveConfigFolder(const QString &oldFolder, const QString &newFolder)
{
    QString from = oldFolder;
    if (from.endsWith(QLatin1Char('/'))) {
        from.chop(1);
    }
    if (!QFileInfo(from).isDir()) {
        return;
    }
    QString to = newFolder;
    if (to.endsWith(QLatin1Char('/'))) {
        to.chop(1);
    }
    // The logs of the sync runs are written beside the older folder by every configuration of the user: they are
    // not this configuration's to take along, and they stay where their writers look for them.
    const QStringList syncRunLogs { QStringLiteral("*_sync.log"), QStringLiteral("*_sync.log.1") };
    const bool holdsSyncRunLogs
        = !QDir(from).entryList(syncRunLogs, QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted).isEmpty();
    qCDebug(lcApplication) << "Migrating old config from" << from << "to" << to;
    if (!holdsSyncRunLogs && QFile::rename(from, to)) {
        return;
    }
    qCDebug(lcApplication) << "Failed to move the old config directory to its new location (" << from << "to" << to
                           << ")";
    if (!QFileInfo(to).isDir() && !QDir().mkdir(to)) {
        return;
    }
    const QStringList files = QDir(from).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    qCDebug(lcApplication) << "Will move the individual files" << files;
    for (const QString &name : files) {
        if (QDir::match(syncRunLogs, name)) {
            continue;
        }
        // rename never overwrites an existing file.
        if (!QFile::rename(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name)) {
            qCDebug(lcApplication) << "Fallback move of " << name << "also failed";
        }
    }
}

void Application::setupConfigFile()
{
    setApplicationName(_theme->appNameGUI());
    setApplicationName(_theme->appName());
    const QString oldFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    moveConfigFolder(oldFolder, ConfigFile().configPath());
}

void Application::setupLogging()
{
    Quarn::setupLogging(_options, _arguments);
}

void Application::setupTranslations()
{
    TranslationSources sources = TranslationSources::system();
    Quarn::setupTranslations(this, sources);
}

bool Application::configVersionMigration()
{
    ConfigFile config;
    if (!config.shouldTryToMigrate()) {
        qCInfo(lcApplication)
            << "This is not an upgrade/downgrade/migration. Proceed to read current application config file.";
        config.setMigrationPhase(ConfigFile::Done);
        return false;
    }
    config.setMigrationPhase(ConfigFile::ConfigMigration);

    QStringList deleteKeys;
    QStringList ignoreKeys;
    AccountManager::backwardMigrationSettingsKeys(&deleteKeys, &ignoreKeys);
    FolderMan::backwardMigrationSettingsKeys(&deleteKeys, &ignoreKeys);

    config.setClientPreviousVersionString(config.clientVersionString());
    qCDebug(lcApplication) << "Migration is in progress:" << config.isMigrationInProgress();

    if (config.hasVersionChanged()) {
        qCInfo(lcApplication) << "Version changed. Removing updater settings from config.";
        config.cleanUpdaterConfiguration();
    }

    const bool launchOnStartup = config.launchOnSystemStartup();
    config.setLaunchOnSystemStartup(launchOnStartup);
    Utility::setLaunchOnStartup(_theme->appName(), _theme->appNameGUI(), launchOnStartup);
    config.setPromptDeleteFiles(false);

    QStringList backups;
    const QDir configDir(config.configPath());
    const QString settingsFile = config.configFile();
    const QStringList cfgFiles = configDir.entryList({ QStringLiteral("*.cfg") }, QDir::Files, QDir::Unsorted);
    for (const QString &name : cfgFiles) {
        backups.append(config.backup(name));
        const QString path = configDir.filePath(name);
        if (QFileInfo(path) != QFileInfo(settingsFile) && !QFile::rename(path, settingsFile)) {
            qCWarning(lcApplication) << "Failed to rename configuration file from" << path << "to" << settingsFile;
        }
    }

    if (config.showConfigBackupWarning() && !backups.isEmpty()) {
        const auto question = configBackupWarning(config.isDowngrade(), !deleteKeys.isEmpty(), backups);
        if (UserPrompt::ask(question) != QMessageBox::Discard) {
            QTimer::singleShot(0, this, &QCoreApplication::quit);
            return false;
        }
    }

    if (!deleteKeys.isEmpty()) {
        auto settings = ConfigFile::settingsWithGroup(QStringLiteral("foo"));
        settings->endGroup();
        for (const QString &key : std::as_const(deleteKeys)) {
            qCInfo(lcApplication) << "Migration: removed" << key << "key from settings.";
            settings->remove(key);
        }
        settings->sync();
    }

    config.setClientPreviousVersionString(config.clientVersionString());
    config.setClientVersionString(_theme->version());
    return true;
}

UserPrompt::Question Application::configBackupWarning(bool newerVersion, bool deleting, const QStringList &backups)
{
    const QString versionWord
        = newerVersion ? tr("newer", "newer software version") : tr("older", "older software version");
    const QString actionWord = deleting ? tr("deleting") : tr("ignoring");
    UserPrompt::Question question;
    question.icon = QMessageBox::Warning;
    question.title = QStringLiteral("Vorlan");
    question.text = tr("Some settings were configured in %1 versions of this client and use features that are not "
                       "available in this version.<br><br>Continuing will mean <b>%2 these settings</b>.<br><br>The "
                       "current configuration file was already backed up to <i>%3</i>.")
                        .arg(versionWord, actionWord, backups.join(QStringLiteral("<br>")).toHtmlEscaped());
    question.buttons = QMessageBox::Ok | QMessageBox::Discard;
    // "Quit" has the accept role, "Continue" the destructive one.
    question.buttonTexts.insert(QMessageBox::Ok, tr("Quit"));
    question.buttonTexts.insert(QMessageBox::Discard, tr("Continue"));
    return question;
}

UserPrompt::Question Application::configFileError(const QString &configFile)
{
    UserPrompt::Question question;
    question.icon = QMessageBox::Critical;
    question.title = tr("Error accessing the configuration file");
    question.text = tr("There was an error while accessing the configuration file at %1. Please make sure the file can "
                       "be accessed by your system account.")
                        .arg(configFile.toHtmlEscaped());
    return question;
}

UserPrompt::Question Application::noSystemTrayWarning()
{
    UserPrompt::Question question;
    question.icon = QMessageBox::Critical;
    question.title = tr("System Tray not available");
    question.text = tr("%1 requires on a working system tray. If you are running XFCE, please follow "
                       "<a href=\"https://docs.xfce.org/xfce/xfce4-panel/systray\">these instructions</a>. Otherwise, "
                       "please install a system tray application such as \"trayer\" and try again.")
                        .arg(Theme::instance()->appNameGUI().toHtmlEscaped());
    return question;
}

// ---- accounts and folders ----------------------------------------------------------------------------------

AccountManager::AccountsRestoreResult Application::restoreLegacyAccount()
{
    const bool allowLegacyImport = StartupRestore::legacyImportAllowed();
    auto result = AccountManager::instance()->restore(allowLegacyImport);
    if (result != AccountManager::AccountsRestoreFailure) {
        return result;
    }
    Utility::sleep(5);
    result = AccountManager::instance()->restore(allowLegacyImport);
    if (result != AccountManager::AccountsRestoreFailure) {
        return result;
    }
    qCCritical(lcApplication) << "Could not read the account settings, quitting";
    UserPrompt::ask(configFileError(ConfigFile().configFile()));
    QTimer::singleShot(0, this, &QCoreApplication::quit);
    return AccountManager::AccountsRestoreFailure;
}

void Application::setupAccountsAndFolders()
{
    _folderManager = FolderMan::createInstance();
    // The file manager's extensions ask it for the states and thumbnails of the files they show, from before the
    // restore on (which may ask the user).
    _shellExtensionsServer = std::make_unique<ShellExtensionsServer>(_folderManager.data());
    ConfigFile config;
    config.setMigrationPhase(ConfigFile::AccountsMigration);
    const auto result = restoreLegacyAccount();
    const char *resultName = QMetaEnum::fromType<AccountManager::AccountsRestoreResult>().valueToKey(result);
    if (result == AccountManager::AccountsRestoreFailure || result == AccountManager::AccountsNotFound) {
        qCWarning(lcApplication).noquote() << "Migration result: " << resultName;
        qCDebug(lcApplication) << "is migration disabled?" << 0;
        qCWarning(lcApplication)
            << "No accounts were migrated, prompting user to set up accounts and folders from scratch.";
        config.setMigrationPhase(ConfigFile::Done);
        return;
    }
    qCWarning(lcApplication).noquote() << "Account(s) setup result:" << resultName;
    StartupRestore::setupFolders([this] { return _folderManager->setupFolders(); }, _folderManager);
}

void Application::slotAccountStateAdded(AccountState *accountState)
{
    if (!_folderManager) {
        return;
    }
    connect(accountState, &AccountState::stateChanged, _folderManager.data(), &FolderMan::slotAccountStateChanged,
        Qt::UniqueConnection);
    connect(accountState->account().data(), &Account::serverVersionChanged, _folderManager.data(),
        &FolderMan::slotServerVersionChanged, Qt::UniqueConnection);
    // The server's order to wipe the account removes its folders here, and the end goes back to the wipe.
    if (auto *wipe = accountState->remoteWipe()) {
        connect(wipe, &RemoteWipe::authorized, _folderManager.data(), &FolderMan::slotWipeFolderForAccount,
            Qt::UniqueConnection);
        connect(_folderManager.data(), &FolderMan::wipeDone, wipe, &RemoteWipe::slotWipeDone, Qt::UniqueConnection);
    }
}

void Application::slotAccountStateRemoved(AccountState *accountState)
{
    if (_folderManager) {
        disconnect(
            accountState, &AccountState::stateChanged, _folderManager.data(), &FolderMan::slotAccountStateChanged);
        disconnect(accountState->account().data(), &Account::serverVersionChanged, _folderManager.data(),
            &FolderMan::slotServerVersionChanged);
    }
    auto *host = ApplicationHost::instance();
    if (host->hasTray() && AccountManager::instance()->accounts().isEmpty()) {
        host->openNewAccountWizard();
    }
}

void Application::slotCheckConnection()
{
    if (!AccountManager::instance()->accounts().isEmpty()) {
        return;
    }
    if (_suppressEmptyAccountCheck) {
        qCInfo(lcApplication) << "Suppressing empty-account check after handling login URI.";
        _suppressEmptyAccountCheck = false;
        return;
    }
    ApplicationHost::instance()->openSettingsDialog();
    _checkConnectionTimer.stop();
}

void Application::slotcorvelWizardDone(int result)
{
    if (_folderManager) {
        _folderManager->setSyncEnabled(true);
    }
    if (result != 1) {
        return;
    }
    _checkConnectionTimer.start();
    slotCheckConnection();
    Utility::setLaunchOnStartup(_theme->appName(), _theme->appNameGUI(), true);
}

void Application::slotCleanup()
{
    AccountManager::instance()->save(true);
    if (_folderManager) {
        _folderManager->unloadAndDeleteAllFolders();
    }
}

void Application::setupNetworkInformation()
{
    // The platform's network information (the network manager here), where the system has a backend: a network
    // that comes back makes every account check its connection at once.
    if (!QNetworkInformation::instance() && !QNetworkInformation::loadDefaultBackend()
        && !QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        qCInfo(lcApplication) << "No network information backend available: network changes are not followed";
        return;
    }
    auto *network = QNetworkInformation::instance();
    qCInfo(lcApplication) << "Network information from" << network->backendName();
    connect(network, &QNetworkInformation::reachabilityChanged, this, &Application::slotSystemOnlineConfigurationChanged,
        Qt::UniqueConnection);
}

void Application::slotSystemOnlineConfigurationChanged(QNetworkInformation::Reachability reachability)
{
    if (reachability != QNetworkInformation::Reachability::Site
        && reachability != QNetworkInformation::Reachability::Online) {
        return;
    }
    for (const auto &state : AccountManager::instance()->accounts()) {
        state->systemOnlineConfigurationChanged();
    }
}

void Application::slotGuiIsShowingSettings()
{
    Q_EMIT isShowingSettingsDialog();
}

void Application::tryTrayAgain()
{
    qCInfo(lcApplication) << "Trying tray icon, tray available:" << QSystemTrayIcon::isSystemTrayAvailable();
    ApplicationHost::instance()->reshowTrayIcon();
}

// ---- files and links ---------------------------------------------------------------------------------------

bool Application::event(QEvent *event)
{
    if (event->type() == QEvent::FileOpen) {
        const auto *openEvent = static_cast<QFileOpenEvent *>(event);
        if (!openEvent->file().isEmpty()) {
            qCDebug(lcApplication) << "QFileOpenEvent" << openEvent->file();
            const QString file = openEvent->file();
            QTimer::singleShot(0, this, [this, file] { openVirtualFile(file); });
        } else {
            const QUrl url = openEvent->url();
            if (url.isEmpty() || !url.isValid()) {
                const QString message
                    = QStringLiteral("The supplied url for local file editing '%1' is invalid!").arg(url.toString());
                qCInfo(lcApplication).noquote() << message;
                ApplicationOptions::showHint(message);
            }
            qCInfo(lcApplication) << "QFileOpenEvent contains custom URI scheme request:"
                                  << "scheme=" << url.scheme() << "host=" << url.host() << "path=" << url.path();
            handleUri(url);
        }
    } else if (event->type() == QEvent::ApplicationPaletteChange) {
        qCInfo(lcApplication) << "application palette changed";
        Q_EMIT systemPaletteChanged();
    }
    return QApplication::event(event);
}

void Application::openVirtualFile(const QString &filename)
{
    if (!filename.endsWith(virtualFileSuffix)) {
        qCWarning(lcApplication) << "Can only handle file ending in .Vorlan_virtual. Unable to open" << filename;
        return;
    }
    auto *folder = _folderManager ? _folderManager->liveFolderForPath(filename) : nullptr;
    if (!folder) {
        qCWarning(lcApplication) << "Can't find sync folder for" << filename;
        return;
    }
    const QString relativePath = QDir::cleanPath(filename).mid(folder->cleanPath().size() + 1);
    folder->implicitlyHydrateFile(relativePath);
    const QString realPath = filename.chopped(virtualFileSuffix.size());
    // The run that hydrates the file is one that starts from now on: a run still finishing when the request came
    // has not downloaded it.
    auto started = std::make_shared<QMetaObject::Connection>();
    *started = connect(folder, &Folder::syncStarted, folder, [folder, realPath, started] {
        disconnect(*started);
        auto finished = std::make_shared<QMetaObject::Connection>();
        *finished = connect(folder, &Folder::syncFinished, folder, [realPath, finished] {
            disconnect(*finished);
            openHydratedFile(realPath);
        });
    });
}

void Application::handleUriFromOptions()
{
    if (!_options.uriFromOptions.isValid()) {
        qCDebug(lcApplication) << "No pending custom URI scheme request from command line options.";
        return;
    }
    const QUrl url = _options.uriFromOptions;
    _options.uriFromOptions.clear();
    handleUri(url);
}

bool Application::handleUri(const QUrl &url)
{
    const auto parsed = UriSchemeHandler::parseUri(url);
    const bool loginWithoutAccount
        = parsed.action == UriSchemeHandler::Action::Login && AccountManager::instance()->accounts().isEmpty();
    const bool timerWasRunning = _checkConnectionTimer.isActive();
    if (loginWithoutAccount) {
        _suppressEmptyAccountCheck = true;
        _checkConnectionTimer.stop();
    }
    const bool handled = UriSchemeHandler::handleUri(url);
    if (!handled && loginWithoutAccount) {
        _suppressEmptyAccountCheck = false;
        if (timerWasRunning) {
            _checkConnectionTimer.start();
        }
    }
    return handled;
}

} // namespace Quarn

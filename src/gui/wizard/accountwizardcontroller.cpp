/*
 * Leads the setup of one account from a typed server address to a registered account with a sync
 * folder. Each stage starts a network job and goes on in the slot that gets the answer:
 * submitServerUrl leads through the server check to a browser or password login, then to the user
 * info and a WebDAV test, and finish leads through the remote folder check to completeSetup. The
 * stages share _account, which is registered only at the end, and _busy, which turns away a second
 * submission while work is under way. An app password from a browser login is revoked if that
 * login is given up before registration.
 */
#include "accountwizardcontroller.h"

#include "accountmanager.h"
#include "accountstate.h"
#include "avatarjob.h"
#include "checkserverjob.h"
#include "clientproxy.h"
#include "configfile.h"
#include "connectionvalidator.h"
#include "creds/credentialsfactory.h"
#include "creds/httpcredentialsgui.h"
#include "creds/webflowcredentials.h"
#include "determineauthtypejob.h"
#include "favlinks.h"
#include "filesystembase.h"
#include "folder.h"
#include "foldercommands.h"
#include "folderdefinition.h"
#include "guiutility.h"
#include "jsonapijob.h"
#include "localfolderdialog.h"
#include "lscoljob.h"
#include "networkjobs.h"
#include "propfindjob.h"
#include "selectivesyncdialog.h"
#include "syncengine.h"
#include "syncfolders.h"
#include "syncjournaldb.h"
#include "theme.h"
#include "urischemehandler.h"
#include "utility.h"
#include "vfs.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUuid>
#include <QWidget>

namespace Quarn {

// The threshold keeps debug messages of this category off unless a logging rule turns them on.
Q_LOGGING_CATEGORY(lcAccountWizardController, "brelmont.gui.accountwizardcontroller", QtInfoMsg)

namespace {
// The "Choose What to Sync" dialog of the settings window, on its own and without waiting.
QObject *openSelectiveSyncDialog(const AccountPtr &account, const FolderCommands *commands, const QString &remoteFolder,
    const QStringList &blockList, std::function<void(const AccountWizardController::SelectiveSyncChoice &)> done)
{
    // The dialog has no parent and deletes itself when closed, so the caller must not keep a plain
    // pointer to it beyond that.
    auto dialog = new SelectiveSyncDialog(account, commands, remoteFolder, blockList, nullptr, Qt::Dialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    // Runs for a rejected dialog as well as an accepted one, so the caller always gets its answer.
    // The block list and size are read from the dialog here, while it still exists.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        done({ result == QDialog::Accepted, dialog->createBlackList(), dialog->estimatedSize() });
    });
    dialog->open();
    return dialog;
}

// Hands out a reference to one opener shared by all controllers; setSelectiveSyncOpener assigns
// through it. It is made at the first use, starting with the real dialog.
AccountWizardController::SelectiveSyncOpener &selectiveSyncOpener()
{
    static AccountWizardController::SelectiveSyncOpener opener = openSelectiveSyncDialog;
    return opener;
}

const QChar ellipsis(0x2026);

// The first character of the text (a whole code point, in capitals) that passes the test, or an empty text.
QString firstCharacter(const QString &text, bool (*passes)(char32_t))
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t codePoint = text.at(i).unicode();
        qsizetype length = 1;
        // Characters outside the basic plane take two UTF-16 units. Only a proper pair is joined;
        // a lone half is tested as it stands.
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            length = 2;
        }
        if (passes(codePoint)) {
            // A capital may be longer than its letter ("ß" gives "SS"): the avatar shows one.
            const auto capital = text.mid(i, length).toUpper();
            return capital.left(capital.at(0).isHighSurrogate() && capital.size() > 1 ? 2 : 1);
        }
        // The loop itself adds one, so a pair moves the index on by two and its second half is not
        // tested again.
        i += length - 1;
    }
    return {};
}

bool isLetterOrDigit(char32_t codePoint)
{
    return QChar::isLetterOrNumber(codePoint);
}

// Spaces count as printable for Qt, so they are ruled out separately; a name of symbols still
// gives an avatar something to show.
bool isVisible(char32_t codePoint)
{
    return QChar::isPrint(codePoint) && !QChar::isSpace(codePoint);
}

QString withEllipsis(const QString &text)
{
    return text + ellipsis;
}

// Answers "access allowed" from the event loop: nothing on this platform keeps the client from the local network.
void allowLocalNetwork(const QUrl &, QObject *context, std::function<void(bool)> done)
{
    // The answer tells whether access is denied, so false lets the caller go on. With the context
    // given, nothing is called once that object is gone.
    QTimer::singleShot(0, context, [done = std::move(done)] { done(false); });
}

// Stores the value and tells whether it differed, so that a setter emits its signal for real
// changes only. Writing 5 over 5 returns false, which also ends the round trip of a binding that
// writes back what it was just told. Both arguments must have exactly the same type, hence the
// cast in setProxyPort.
template<typename T> bool assign(T &member, const T &value)
{
    if (member == value) {
        return false;
    }
    member = value;
    return true;
}
} // namespace

// Affects every controller from its next openSelectiveSync on. With an empty function that method
// logs a warning and opens nothing.
void AccountWizardController::setSelectiveSyncOpener(SelectiveSyncOpener opener)
{
    selectiveSyncOpener() = std::move(opener);
}

// The three service pointers are only stored, never deleted here, and must outlive the controller.
// The network check and the free space measure are function members, so that others can take their
// place.
AccountWizardController::AccountWizardController(
    SyncFolders *folders, FolderCommands *commands, NewFolders *newFolders, QObject *parent)
    : QObject(parent)
    , _folders(folders)
    , _commands(commands)
    , _newFolders(newFolders)
    , _localNetworkCheck(allowLocalNetwork)
    , _freeSpaceMeasure(Utility::freeDiskSpace)
{
    // This can change the theme's settings, so it comes before canUseVirtualFiles asks the theme
    // below.
    initializeServerSelection();
    const ConfigFile cfg;
    const auto bigFolderLimit = cfg.newBigFolderSizeLimit();
    _askBeforeLargeFolders = bigFolderLimit.first;
    // Bounded before the narrowing to int, so a stored value cannot wrap: -1 becomes 0 and 5000000
    // becomes 1048576.
    _largeFolderThresholdMb = static_cast<int>(qBound(qint64(0), qint64(bigFolderLimit.second), qint64(1048576)));
    _askBeforeExternalStorage = cfg.confirmExternalStorage();
    // Set directly and not through setSyncMode: nothing can be connected to the signals yet, and
    // there is no folder to validate.
    if (canUseVirtualFiles()) {
        _syncMode = VirtualFiles;
    }
}

// The login goes first, while the account and its credentials are still there to revoke it with.
// The login flow was given a bare pointer to the account, so it is deleted here; left to QObject
// as a child, it would go only after the members, _account among them.
AccountWizardController::~AccountWizardController()
{
    dropUnregisteredLogin();
    delete _loginFlow;
}

// ---- observable state --------------------------------------------------------------------------------------

void AccountWizardController::setCurrentStep(Step step)
{
    if (assign(_currentStep, step)) {
        Q_EMIT currentStepChanged();
    }
}

void AccountWizardController::setServerUrl(const QString &url)
{
    if (assign(_serverUrl, url)) {
        Q_EMIT serverUrlChanged();
        // The localhost warning among the proxy properties is worked out from the server address,
        // so it has to be read again too.
        Q_EMIT proxySettingsChanged();
    }
}

void AccountWizardController::setBusy(bool busy)
{
    if (assign(_busy, busy)) {
        Q_EMIT busyChanged();
    }
}

void AccountWizardController::setAuthPolling(bool polling)
{
    if (assign(_authPolling, polling)) {
        Q_EMIT authPollingChanged();
    }
}

void AccountWizardController::setErrorText(const QString &text)
{
    if (assign(_errorText, text)) {
        Q_EMIT errorTextChanged();
    }
}

void AccountWizardController::setLoginUrl(const QUrl &url)
{
    if (assign(_loginUrl, url)) {
        Q_EMIT loginUrlChanged();
    }
}

void AccountWizardController::setAuthStatusText(const QString &text)
{
    if (assign(_authStatusText, text)) {
        Q_EMIT authStatusTextChanged();
    }
}

void AccountWizardController::setUserDisplayName(const QString &name)
{
    if (assign(_userDisplayName, name)) {
        Q_EMIT userDisplayNameChanged();
    }
}

// Goes over both names twice: a letter or digit in either wins over a mere symbol in the first.
// The display name "!!" with the user id "bob7" gives "B"; "!!" with "--" gives "!". Without a
// visible character in either, the result is empty.
QString AccountWizardController::userInitial() const
{
    const auto userId = _account ? _account->davUser() : QString();
    for (const auto &name : { _userDisplayName, userId }) {
        if (auto letter = firstCharacter(name, isLetterOrDigit); !letter.isEmpty()) {
            return letter;
        }
    }
    for (const auto &name : { _userDisplayName, userId }) {
        if (auto character = firstCharacter(name, isVisible); !character.isEmpty()) {
            return character;
        }
    }
    return {};
}

void AccountWizardController::setServerDisplayName(const QString &name)
{
    if (assign(_serverDisplayName, name)) {
        Q_EMIT serverDisplayNameChanged();
    }
}

void AccountWizardController::setAvatarUrl(const QString &url)
{
    if (assign(_avatarUrl, url)) {
        Q_EMIT avatarUrlChanged();
    }
}

void AccountWizardController::setSizeDescription(const QString &text)
{
    if (assign(_sizeDescription, text)) {
        Q_EMIT syncEverythingDescriptionChanged();
    }
}

void AccountWizardController::setPublicShareSetup(bool publicShare)
{
    if (assign(_publicShareSetup, publicShare)) {
        Q_EMIT publicShareSetupChanged();
    }
}

void AccountWizardController::setNeedsSyncOptions(bool needs)
{
    if (assign(_needsSyncOptions, needs)) {
        Q_EMIT needsSyncOptionsChanged();
    }
}

// Takes away the last error, so that a message on the page belongs to the work now running.
// Whoever calls this must see that each way out ends with failWork or setBusy(false):
// submitServerUrl, submitBasicAuth and finish do nothing while the controller is busy.
void AccountWizardController::startWork(const QString &statusText)
{
    setBusy(true);
    setErrorText({});
    setAuthStatusText(withEllipsis(statusText));
}

void AccountWizardController::failWork(const QString &errorText)
{
    setBusy(false);
    setErrorText(errorText);
}

QString AccountWizardController::appName() const
{
    return Theme::instance()->appNameGUI();
}

QString AccountWizardController::serverUrlPlaceholder() const
{
    return Theme::instance()->wizardUrlHint();
}

// ---- the server step ---------------------------------------------------------------------------------------

void AccountWizardController::initializeServerSelection()
{
    // An address in the configuration is copied into the theme and made compulsory there, since
    // the later decisions about overrides ask the theme and not the configuration.
    auto theme = Theme::instance();
    const ConfigFile cfg;
    if (!cfg.overrideServerUrl().isEmpty()) {
        theme->setOverrideServerUrl(cfg.overrideServerUrl());
        theme->setForceOverrideServerUrl(true);
        theme->setVfsEnabled(cfg.isVfsEnabled());
        theme->setStartLoginFlowAutomatically(true);
    }
    loadOverrideServers();

    QString initial;
    // A usable list comes first, with its selected entry. If several servers are configured but no
    // entry was usable, the address stays empty: the override text is then JSON and no address to
    // put in the field.
    if (!_overrideServerUrls.isEmpty()) {
        initial = _overrideServerUrls.value(_overrideServerIndex);
    } else if (!theme->multipleOverrideServers()) {
        initial = theme->overrideServerUrl();
    }
    _remoteFolder = theme->defaultServerFolder();
    setServerUrl(initial);
    // The field is locked when a single compulsory address has been filled in, or when the user
    // has to pick from the list instead of typing.
    _serverUrlEditable = (!theme->forceOverrideServerUrl() || initial.isEmpty() || theme->multipleOverrideServers())
        && !overrideServerSelectionRequired();
}

void AccountWizardController::loadOverrideServers()
{
    auto theme = Theme::instance();
    if (!theme->forceOverrideServerUrl() || !theme->multipleOverrideServers()) {
        return;
    }
    // Text that is no JSON array gives an empty array, and so no servers.
    const auto document = QJsonDocument::fromJson(theme->overrideServerUrl().toUtf8());
    const auto entries = document.array();
    for (const auto &entry : entries) {
        const auto object = entry.toObject();
        const auto name = object.value(QStringLiteral("name")).toString();
        const auto url = object.value(QStringLiteral("url")).toString();
        // An entry without a name or without an address is left out of both lists, which must stay
        // in step: the same index is used for the name and the address.
        if (!name.isEmpty() && !url.isEmpty()) {
            _overrideServerNames.append(name);
            _overrideServerUrls.append(url);
        }
    }
    if (!_overrideServerUrls.isEmpty()) {
        _overrideServerIndex = 0;
    }
}

bool AccountWizardController::startLoginFlowAutomatically() const
{
    const auto theme = Theme::instance();
    return theme->startLoginFlowAutomatically() && theme->forceOverrideServerUrl() && !_serverUrl.isEmpty()
        && !theme->multipleOverrideServers() && !overrideServerSelectionRequired();
}

void AccountWizardController::setOverrideServerIndex(int index)
{
    // The index comes from outside and may be out of range; choosing the selected entry again does
    // nothing, not even to an address that was changed meanwhile.
    if (index < 0 || index >= _overrideServerUrls.size() || index == _overrideServerIndex) {
        return;
    }
    _overrideServerIndex = index;
    setServerUrl(_overrideServerUrls.at(index));
    Q_EMIT overrideServerSelectionChanged();
}

QString AccountWizardController::normalizeServerUrl(const QString &text, const QString &suffix)
{
    auto url = text.simplified();
    if (!url.isEmpty() && !url.contains(QLatin1String("://"))) {
        url.prepend(QLatin1String("https://"));
    }
    // The ending has nine characters; the slash in front of it stays.
    if (url.endsWith(QLatin1String("index.php"))) {
        url.chop(9);
    }
    auto trimmedSuffix = suffix;
    if (!trimmedSuffix.isEmpty() && url.endsWith(trimmedSuffix)) {
        url.chop(trimmedSuffix.size());
    }
    if (trimmedSuffix.endsWith(QLatin1Char('/'))) {
        trimmedSuffix.chop(1);
        if (!trimmedSuffix.isEmpty() && url.endsWith(trimmedSuffix)) {
            url.chop(trimmedSuffix.size());
        }
    }
    return url;
}

void AccountWizardController::submitServerUrl()
{
    if (_busy) {
        return;
    }
    if (!proxySettingsValid()) {
        setErrorText(tr("Proxy settings are incomplete."));
        return;
    }
    // No account need exist yet to ask for a WebDAV path, so the suffix is empty in this first
    // pass. The strict mode makes malformed text invalid where the tolerant one would try to
    // repair it.
    const QUrl typed(normalizeServerUrl(_serverUrl, {}), QUrl::StrictMode);
    const auto scheme = typed.scheme().toLower();
    // Only web addresses, and none whose path climbs out of where it points ("..").
    const auto segments = typed.path(QUrl::FullyDecoded).split(QLatin1Char('/'));
    // The path is compared piece by piece after decoding: "/a/../b" and "/a/%2e%2e/b" both contain
    // the piece ".." and are refused, while "/a..b" passes.
    if (!typed.isValid() || typed.host(QUrl::FullyDecoded).isEmpty()
        || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        || segments.contains(QStringLiteral(".."))) {
        setErrorText(tr("Server address does not seem to be valid"));
        return;
    }
    // Made only now, so an address that was refused above does not create an account.
    ensureAccount();
    // Left over from an earlier attempt, these would describe another server: slotFoundServer
    // fills them in from a public share link.
    setPublicShareSetup(false);
    setBasicAuthUser({});
    setBasicAuthPassword({});
    const QUrl url(normalizeServerUrl(_serverUrl, _account->davPath()), QUrl::StrictMode);
    setServerUrl(url.toString());
    QString notice;
    // The flag is exchanged only for an http address, as the scheme is tested first. The first
    // such address gets the notice; sending http again keeps the text that stands, and https
    // empties it. Going from http to https and back to http therefore does not bring it up again.
    if (scheme == QLatin1String("http") && !std::exchange(_connectionNoticeGiven, true)) {
        notice = tr("The connection to %1 is not encrypted: your login and your files travel over the network as "
                    "they are, and anyone on the way can read them.")
                     .arg(url.host(QUrl::FullyDecoded));
    } else if (scheme == QLatin1String("http")) {
        notice = _connectionNotice;
    }
    if (assign(_connectionNotice, notice)) {
        Q_EMIT connectionNoticeChanged();
    }
    startServerCheck(url);
}

// Gives the account placeholder credentials, which stand until the kind of login is known and
// setAccountCredentials puts in real ones. An account that exists is kept.
void AccountWizardController::ensureAccount()
{
    if (!_account) {
        _account = AccountManager::createAccount();
        _account->setCredentials(CredentialsFactory::create(QStringLiteral("dummy")));
    }
}

// Starts over with the given address: the account gets placeholder credentials and the wizard's
// present proxy and certificate before the first request goes out. Both submitServerUrl and
// submitClientCertificate come here, and the account must exist.
void AccountWizardController::startServerCheck(const QUrl &url)
{
    // A login given up for another address leaves no valid app password behind.
    dropUnregisteredLogin();
    // Must come after the revocation above, which still needs the former address and credentials.
    _account->setUrl(url);
    _account->setCredentials(CredentialsFactory::create(QStringLiteral("dummy")));
    applyProxySettings();
    applyClientCertificate();
    // Drops cached connections and logins, which would otherwise be reused with the former proxy,
    // certificate or user.
    _account->networkAccessManager()->clearAccessCache();

    startWork(tr("Checking server address"));
    // The proxy chosen in the wizard: the manual one, none, or the system's.
    const auto proxy = ClientProxy::accountProxy(*_account);
    // Asking the system for its proxy can take time, so it happens in the background and
    // slotSystemProxyLookupDone goes on from there. With a known proxy the check is queued, so
    // that this method returns before it begins.
    if (proxy.type() == QNetworkProxy::DefaultProxy) {
        ClientProxy::lookupSystemProxyAsync(_account->url(), this, SLOT(slotSystemProxyLookupDone(QNetworkProxy)));
    } else {
        _account->networkAccessManager()->setProxy(proxy);
        QMetaObject::invokeMethod(this, &AccountWizardController::slotFindServer, Qt::QueuedConnection);
    }
}

// The proxy that was found goes to the network access manager alone. The account's own proxy type
// stays at the system's setting, so what was found for this network is not stored as the user's
// choice.
void AccountWizardController::slotSystemProxyLookupDone(const QNetworkProxy &proxy)
{
    if (!_account) {
        return;
    }
    _account->networkAccessManager()->setProxy(proxy);
    slotFindServer();
}

// Looks for a server at the account's address, at most twice in one check. When the first attempt
// finds none, slotFindServerBehindRedirect looks for a moved address and calls this again with
// lastAttempt set; that attempt reports its failure, so the two cannot call each other for ever.
// An https address gets 30 seconds and an http one 10.
void AccountWizardController::startCheckServerJob(bool lastAttempt)
{
    auto job = new CheckServerJob(_account, this);
    job->setIgnoreCredentialFailure(true);
    connect(job, &CheckServerJob::instanceFound, this, &AccountWizardController::slotFoundServer);
    if (lastAttempt) {
        connect(job, &CheckServerJob::instanceNotFound, this, &AccountWizardController::slotNoServerFound);
    } else {
        connect(job, &CheckServerJob::instanceNotFound, this, &AccountWizardController::slotFindServerBehindRedirect);
    }
    connect(job, &CheckServerJob::timeout, this, &AccountWizardController::slotNoServerFoundTimeout);
    job->setTimeout(_account->url().scheme() == QLatin1String("https") ? 30000 : 10000);
    job->start();
}

void AccountWizardController::slotFindServer()
{
    startCheckServerJob(false);
}

// Asks for the plain address to learn whether it has moved for good. The redirect handler may
// change the account's address on the way; whatever the outcome, the end of the request starts the
// last server check.
void AccountWizardController::slotFindServerBehindRedirect()
{
    auto job = _account->sendRequest("GET", _account->url());
    // Only ever shortens the wait: a timeout that is already below two seconds is left alone.
    if (job->timeoutMsec() > 2000) {
        job->setTimeout(2000);
    }
    _permanentRedirects = 0;
    // Takes over just the unbroken run of permanent redirects at the start, by comparing the count
    // with the number taken so far. With counts 0, 1, 2 and statuses 301, 302, 301, the first is
    // taken, the second is refused for its status, and the third because 2 is not 1: what follows
    // a temporary redirect is no lasting address.
    connect(job, &AbstractNetworkJob::redirected, this, [this](QNetworkReply *reply, const QUrl &target, int count) {
        const auto status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (count != _permanentRedirects || (status != 301 && status != 308)) {
            return;
        }
        // A moved address is taken over only on the same server and never from https down to http: anything
        // else would send the login to a server the user never named.
        if (!AbstractCredentials::isSafeServerMove(_account->url(), target)) {
            qCWarning(lcAccountWizardController) << _account->url().toString() << "redirects to another server"
                                                 << target.toString() << ": the address is kept";
            // No count from 0 upwards equals -1, so the later redirects of this request are
            // ignored too.
            _permanentRedirects = -1;
            return;
        }
        qCInfo(lcAccountWizardController) << _account->url().toString() << "was redirected to" << target.toString();
        _account->setUrl(target);
        ++_permanentRedirects;
    });
    connect(job, &SimpleNetworkJob::finishedSignal, this, [this] { startCheckServerJob(true); });
}

// Settles the address the server answered from, which can differ from the one that was asked, and
// then picks the login. A move that isSafeServerMove refuses ends the attempt, and the user has to
// enter the other address in person.
void AccountWizardController::slotFoundServer(const QUrl &url, const QJsonObject &info)
{
    _account->setServerVersion(CheckServerJob::version(info));
    if (url != _account->url()) {
        if (!AbstractCredentials::isSafeServerMove(_account->url(), url)) {
            qCWarning(lcAccountWizardController)
                << "The server at" << _account->url().toString() << "answers from" << url.toString();
            failWork(tr("The server address %1 leads to another server, %2. Enter that address if you trust it.")
                         .arg(_account->url().toString(), url.toString()));
            return;
        }
        _account->setUrl(url);
        setServerUrl(url.toString());
    }
    setServerDisplayName(url.host(QUrl::FullyDecoded));
    setAuthStatusText(withEllipsis(tr("Preparing browser login")));

    if (_account->isPublicShareLink()) {
        // A public link brings its own user, and many need no password. The page for the password
        // is shown and an empty one is tried right after; if the server refuses it, the user is
        // already where it can be typed.
        setPublicShareSetup(true);
        setBasicAuthUser(_account->davUser());
        setBasicAuthPassword({});
        setBusy(false);
        setAuthStatusText({});
        setCurrentStep(BasicAuthStep);
        // Runs after the signals above have been handled. Busy had to be cleared before, as
        // submitBasicAuth returns at once while it is set.
        QTimer::singleShot(0, this, &AccountWizardController::submitBasicAuth);
        return;
    }
    slotDetermineAuthType();
}

void AccountWizardController::slotNoServerFound(QNetworkReply *reply)
{
    QString message;
    // Without a reply there is no error code, so neither the TLS text nor a network text is chosen
    // on its account.
    const auto error = reply ? reply->error() : QNetworkReply::NoError;
    // The server was reached but no secure connection came about: a server of plain http, or one that wants a
    // client certificate. Only then can the dialog of the failed secure connection help.
    const bool tlsFailed = _account->url().isValid() && _account->url().scheme() == QLatin1String("https")
        && error == QNetworkReply::SslHandshakeFailedError && !AbstractNetworkJob::hstsErrorStringFromReply(reply);
    if (!_account->url().isValid()) {
        message = tr("Invalid URL");
    } else if (tlsFailed) {
        // Most often a server that speaks only plain http, reached with the https:// put in front of a bare
        // address: the user is told how to reach it; nothing falls back to http by itself.
        message = tr("No secure connection could be made to %1. If the server only speaks unencrypted http, enter "
                     "its address beginning with \"http://\".")
                      .arg(_account->url().toString());
    } else if (const auto unreachable = ConnectionValidator::unreachableServerText(_account->url(), error);
               !unreachable.isEmpty()) {
        message = unreachable;
    } else {
        // The job's own text is reached through the sender, so it is there only when this runs as
        // the slot of a server check; otherwise that part stays empty.
        const auto job = qobject_cast<CheckServerJob *>(sender());
        message = tr("Failed to connect to %1 at %2:\n%3")
                      .arg(Theme::instance()->appNameGUI(), _account->url().toString(),
                          job ? job->errorString() : QString());
    }
    failWork(message);
    _account->resetRejectedCertificates();
    // A failed secure connection is never retried over plain http on the wizard's own initiative: the answer
    // that would forbid it (a Strict-Transport-Security header) comes from whoever sits in between. A user who
    // wants plain http types an http:// address; the dialog offers to put it in the field.
    handleFailedServerConnection(_account->url(), tlsFailed);
}

// A timeout says nothing about the secure connection, so the flag is false and the user is not
// offered plain http.
void AccountWizardController::slotNoServerFoundTimeout(const QUrl &url)
{
    failWork(tr("Timeout while trying to connect to %1 at %2.")
                 .arg(Utility::escape(Theme::instance()->appNameGUI()), Utility::escape(url.toString())));
    handleFailedServerConnection(url, false);
}

void AccountWizardController::handleFailedServerConnection(const QUrl &url, bool retryHttpOnly)
{
    _localNetworkCheck(url, this, [this, url, retryHttpOnly](bool accessDenied) {
        // The answer may come much later. If the user has gone on to another address by then, it
        // must not put an error or a question on the page of the new attempt.
        if (_account && _account->url() != url) {
            return;
        }
        if (accessDenied) {
            setErrorText(localNetworkPermissionMessage());
            return;
        }
        offerSecureConnectionFallback(retryHttpOnly);
    });
}

void AccountWizardController::offerSecureConnectionFallback(bool retryHttpOnly)
{
    // A server that cannot be reached at all is no matter of certificates: the page's error says what happened.
    if (!_account || _account->url().scheme() != QLatin1String("https") || !retryHttpOnly) {
        return;
    }
    // Remembered for retrySecureConnectionWithoutTls, which must act on the address that failed
    // and not on what the field holds when the user answers.
    _failedSecureUrl = _account->url();
    Q_EMIT secureConnectionFailed(_account->url().host(QUrl::FullyDecoded), retryHttpOnly);
}

void AccountWizardController::retrySecureConnectionWithoutTls()
{
    // The user chose the http:// address: the field shows it and the login goes on with it, the page saying once
    // that the connection is not encrypted.
    if (!_account || _failedSecureUrl.isEmpty() || _busy
        || _failedSecureUrl.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) {
        return;
    }
    auto plain = _failedSecureUrl;
    // Nothing but the scheme changes, so a port given in the address stays: port 8443 is then
    // asked over http.
    plain.setScheme(QStringLiteral("http"));
    qCInfo(lcAccountWizardController) << "Going on with the address" << plain.toString();
    // The offer is good for one use; a second call finds no address and returns.
    _failedSecureUrl.clear();
    setServerUrl(plain.toString());
    setErrorText({});
    submitServerUrl();
}

// Choosing a certificate withdraws the offer of plain http. The check is repeated by
// submitClientCertificate, against the address the account already has.
void AccountWizardController::useClientCertificateForSecureConnection()
{
    if (!_account) {
        return;
    }
    _failedSecureUrl.clear();
    Q_EMIT clientCertificateDialogRequested();
}

// Returns false, with nothing changed, for a server that is not in a configured list. Without such
// a list any address is taken.
bool AccountWizardController::selectServerFromLoginFlowUrl(const QUrl &url)
{
    if (_overrideServerUrls.isEmpty()) {
        setServerUrl(url.toString());
        return true;
    }
    // Compared in the form the link handler checks the server restriction in.
    const auto wanted = UriSchemeHandler::normalizedServerUrl(url);
    for (int i = 0; i < _overrideServerUrls.size(); ++i) {
        if (UriSchemeHandler::normalizedServerUrl(QUrl(_overrideServerUrls.at(i))) == wanted) {
            setOverrideServerIndex(i);
            // Set again because setOverrideServerIndex returns early for the entry already
            // selected, and the field may hold other text by then.
            setServerUrl(_overrideServerUrls.at(i));
            return true;
        }
    }
    return false;
}

void AccountWizardController::openSignup()
{
    QUrl url(QStringLiteral("https://vorlan.org/sign-up/"));
    url.setQuery(QStringLiteral("flow=V3"));
    Utility::openBrowser(url);
}

void AccountWizardController::openSelfHostedServerGuide()
{
    QUrl url(QStringLiteral("https://docs.vorlan.org/server/latest/admin_manual/installation/"));
    url.setFragment(QStringLiteral("installation"));
    Utility::openBrowser(url);
}

// ---- proxy and client certificate --------------------------------------------------------------------------

int AccountWizardController::proxyMode() const
{
    // The numbers the page works with are 0 for no proxy, 1 for the system's and 2 for a manual
    // one. HTTP and SOCKS5 both count as manual; manualProxyType tells them apart.
    switch (_proxyType) {
    case QNetworkProxy::DefaultProxy:
        return 1;
    case QNetworkProxy::HttpProxy:
    case QNetworkProxy::Socks5Proxy:
        return 2;
    default:
        return 0;
    }
}

void AccountWizardController::setProxyMode(int mode)
{
    auto type = QNetworkProxy::NoProxy;
    if (mode == 1) {
        type = QNetworkProxy::DefaultProxy;
    } else if (mode == 2) {
        // Choosing manual again keeps a SOCKS5 choice; coming from another mode starts with HTTP.
        // Any mode other than 1 and 2 means no proxy.
        type = (_proxyType == QNetworkProxy::HttpProxy || _proxyType == QNetworkProxy::Socks5Proxy)
            ? _proxyType
            : QNetworkProxy::HttpProxy;
    }
    if (assign(_proxyType, type)) {
        Q_EMIT proxySettingsChanged();
    }
}

int AccountWizardController::manualProxyType() const
{
    return _proxyType == QNetworkProxy::Socks5Proxy ? 1 : 0;
}

void AccountWizardController::setManualProxyType(int type)
{
    // Outside the manual mode the kind is ignored: storing it would switch to a manual proxy
    // unasked, because one field holds both the mode and the kind.
    if (_proxyType != QNetworkProxy::HttpProxy && _proxyType != QNetworkProxy::Socks5Proxy) {
        return;
    }
    if (assign(_proxyType, type == 1 ? QNetworkProxy::Socks5Proxy : QNetworkProxy::HttpProxy)) {
        Q_EMIT proxySettingsChanged();
    }
}

void AccountWizardController::setProxyHost(const QString &host)
{
    if (assign(_proxyHost, host)) {
        Q_EMIT proxySettingsChanged();
    }
}

void AccountWizardController::setProxyPort(int port)
{
    // Bounded before the cast, so that nothing wraps: 0 becomes 1 and 70000 becomes 65535.
    if (assign(_proxyPort, static_cast<quint16>(qBound(1, port, 65535)))) {
        Q_EMIT proxySettingsChanged();
    }
}

void AccountWizardController::setProxyAuthenticationRequired(bool required)
{
    // The member holds the opposite of the property, so both the comparison and the stored value
    // are turned round.
    if (assign(_proxyWithoutAuthentication, !required)) {
        Q_EMIT proxySettingsChanged();
    }
}

void AccountWizardController::setProxyUser(const QString &user)
{
    if (assign(_proxyUser, user)) {
        Q_EMIT proxySettingsChanged();
    }
}

void AccountWizardController::setProxyPassword(const QString &password)
{
    if (assign(_proxyPassword, password)) {
        Q_EMIT proxySettingsChanged();
    }
}

// Only a manual proxy can be incomplete: it needs a host and, where it asks for a login, both a
// user and a password. While this is false, submitServerUrl stops before any request.
bool AccountWizardController::proxySettingsValid() const
{
    if (proxyMode() != 2) {
        return true;
    }
    return !_proxyHost.isEmpty()
        && (_proxyWithoutAuthentication || (!_proxyUser.isEmpty() && !_proxyPassword.isEmpty()));
}

bool AccountWizardController::showProxyLocalhostWarning() const
{
    if (proxyMode() != 2) {
        return false;
    }
    const auto host = QUrl::fromUserInput(_serverUrl).host();
    return host == QLatin1String("localhost") || host.startsWith(QLatin1String("127.")) || host == QLatin1String("::1");
}

void AccountWizardController::openProxySettings()
{
    if (proxySettingsAvailable()) {
        Q_EMIT proxySettingsRequested();
    }
}

// Copies the wizard's choice into the account, which startServerCheck then hands to ClientProxy to
// learn the proxy to use. The proxy login is copied only when one is required.
void AccountWizardController::applyProxySettings()
{
    _account->setProxyType(_proxyType);
    if (_proxyType == QNetworkProxy::Socks5Proxy || _proxyType == QNetworkProxy::HttpProxy) {
        _account->setProxyHostName(_proxyHost);
        _account->setProxyPort(_proxyPort);
        _account->setProxyNeedsAuth(!_proxyWithoutAuthentication);
        if (_account->proxyNeedsAuth()) {
            _account->setProxyUser(_proxyUser);
            _account->setProxyPassword(_proxyPassword);
        }
    } else {
        // Removes a manual proxy of an earlier attempt. For the system's proxy this holds only
        // until the lookup that startServerCheck begins has its result.
        _account->networkAccessManager()->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    }
}

void AccountWizardController::applyClientCertificate()
{
    // Begins again from the default configuration, so that nothing chosen for an earlier attempt
    // stays in the account's TLS settings.
    _account->setSslConfiguration(QSslConfiguration::defaultConfiguration());
    auto config = _account->getOrCreateSslConfig();
    if (!_clientCertificate.isNull()) {
        config.setLocalCertificate(_clientCertificate);
        config.setPrivateKey(_clientKey);
        // The call replaces the whole list, so the system's authorities are put in again; with the
        // bundle's alone, servers with ordinary public certificates would be refused.
        config.setCaCertificates(QSslConfiguration::systemCaCertificates() + _clientCaCertificates);
    }
    _account->setSslConfiguration(config);
}

void AccountWizardController::setClientCertificatePassword(const QString &password)
{
    if (assign(_clientCertificatePassword, password)) {
        Q_EMIT clientCertificateChanged();
    }
}

void AccountWizardController::chooseClientCertificate()
{
    const auto url = QFileDialog::getOpenFileUrl(
        nullptr, tr("Select a certificate"), QUrl(), tr("Certificate files (*.p12 *.pfx)"));
    if (!url.isEmpty()) {
        setClientCertificatePath(url.toLocalFile());
    }
}

void AccountWizardController::setClientCertificatePath(const QString &path)
{
    // Signals without comparing: picking the same file again must still take the former error off
    // the page.
    _clientCertificatePath = path;
    _clientCertificateError.clear();
    Q_EMIT clientCertificateChanged();
}

// True means that the bundle could be read and the server check has begun again, not that the
// server accepted the certificate. After a failure the path and password stay for correction, with
// the reason in _clientCertificateError.
bool AccountWizardController::submitClientCertificate()
{
    if (!_account) {
        return false;
    }
    QFile file(_clientCertificatePath);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcAccountWizardController) << "Failed to open certificate file:" << _clientCertificatePath;
        _clientCertificateError = tr("Could not access the selected certificate file.");
        Q_EMIT clientCertificateChanged();
        return false;
    }
    const auto bundle = file.readAll();
    const auto password = _clientCertificatePassword.toLocal8Bit();
    auto bytes = bundle;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QSslKey key;
    QSslCertificate certificate;
    QList<QSslCertificate> chain;
    if (!QSslCertificate::importPkcs12(&buffer, &key, &certificate, &chain, password)) {
        _clientCertificateError = tr("Could not load certificate. Maybe wrong password?");
        Q_EMIT clientCertificateChanged();
        return false;
    }
    // Replaced together and only after the import has succeeded, so a wrong password leaves the
    // former certificate in use. The raw bundle and its password are kept beside the parsed parts
    // because HttpCredentialsGui is made from the former and WebFlowCredentials from the latter.
    _clientKey = key;
    _clientCertificate = certificate;
    _clientCaCertificates = chain;
    _clientCertificateBundle = bundle;
    _clientCertificateBundlePassword = password;
    // The bundle and password were copied above, so the input fields can be emptied, and the typed
    // password with them.
    clearClientCertificateInput();
    startServerCheck(_account->url());
    return true;
}

void AccountWizardController::clearClientCertificateInput()
{
    _clientCertificatePath.clear();
    _clientCertificatePassword.clear();
    _clientCertificateError.clear();
    Q_EMIT clientCertificateChanged();
}

// ---- authentication ----------------------------------------------------------------------------------------

void AccountWizardController::setBasicAuthUser(const QString &user)
{
    if (assign(_basicAuthUser, user)) {
        Q_EMIT basicAuthChanged();
    }
}

void AccountWizardController::setBasicAuthPassword(const QString &password)
{
    if (assign(_basicAuthPassword, password)) {
        Q_EMIT basicAuthChanged();
    }
}

// Browser login is used for login flow version 2 alone; every other answer leads to the page for
// user name and password. The controller stays busy until the answer comes, and startBrowserLogin
// clears that for its own branch.
void AccountWizardController::slotDetermineAuthType()
{
    auto job = new DetermineAuthTypeJob(_account, this);
    connect(job, &DetermineAuthTypeJob::authType, this, [this](DetermineAuthTypeJob::AuthType type) {
        if (type == DetermineAuthTypeJob::LoginFlowV2) {
            startBrowserLogin();
            return;
        }
        setBusy(false);
        setAuthStatusText({});
        setErrorText({});
        setCurrentStep(BasicAuthStep);
    });
    job->start();
}

// Replaces the login and records whether its password was issued by the server for this wizard.
// The former login is dropped first, while the flag and the account's credentials still describe
// the same one. A password the user typed must be passed with false, or giving up the login would
// try to revoke it.
void AccountWizardController::setAccountCredentials(AbstractCredentials *credentials, bool mintedAppPassword)
{
    dropUnregisteredLogin();
    _account->setCredentials(credentials);
    _holdsMintedAppPassword = mintedAppPassword;
}

void AccountWizardController::dropUnregisteredLogin()
{
    if (!_account) {
        return;
    }
    if (_holdsMintedAppPassword && _account->credentials()) {
        // The request carries the app password itself, which the server then forgets. It goes out through an
        // account of its own, as the wizard's account gets other credentials (and network access) right away.
        qCInfo(lcAccountWizardController) << "Revoking the app password of a login that was given up";
        const auto credentials = _account->credentials();
        auto revoker = AccountManager::createAccount();
        revoker->setUrl(_account->url());
        revoker->setDavUser(credentials->user());
        revoker->setSslConfiguration(_account->getOrCreateSslConfig());
        // The revocation takes the same way to the server as the login did, through the same proxy
        // and with the same TLS settings.
        revoker->setProxySettings(_account->proxyType(), _account->proxyHostName(), _account->proxyPort(),
            _account->proxyNeedsAuth(), _account->proxyUser(), _account->proxyPassword());
        revoker->setCredentials(new WebFlowCredentials(
            credentials->user(), credentials->password(), _clientCertificate, _clientKey, _clientCaCertificates));
        revoker->deleteAppToken();
    }
    // Cleared on every pass, so that cancel followed by the destructor revokes the password once
    // and not twice.
    _holdsMintedAppPassword = false;
}

void AccountWizardController::startBrowserLogin()
{
    // No password has been issued yet, hence false; a former one is revoked by this call.
    setAccountCredentials(CredentialsFactory::create(QStringLiteral("http")), false);
    discardBrowserLogin();
    _loginFlow = new Flow2Auth(_account.data(), this);
    // Queued, so that the slot runs after the flow has returned from emitting the signal and may
    // then replace the account's credentials.
    connect(_loginFlow, &Flow2Auth::result, this, &AccountWizardController::slotFlow2AuthResult, Qt::QueuedConnection);
    connect(_loginFlow, &Flow2Auth::statusChanged, this, &AccountWizardController::slotFlow2StatusChanged);
    setBusy(false);
    setErrorText({});
    setCurrentStep(BrowserAuthStep);
    // Comes last, so that no status is missed and the page is already in place when the first one
    // arrives.
    _loginFlow->start();
}

// Forgets the flow at once and deletes it later, which is possible even from within one of its own
// signals. With the pointer cleared, a result still in the queue no longer matches the sender test
// in slotFlow2AuthResult.
void AccountWizardController::discardBrowserLogin()
{
    if (_loginFlow) {
        _loginFlow->deleteLater();
        _loginFlow = nullptr;
    }
    setAuthPolling(false);
}

void AccountWizardController::slotFlow2StatusChanged(Flow2Auth::PollStatus status, int)
{
    if (_loginFlow) {
        // The signal does not carry the link, so it is read again with every status.
        setLoginUrl(_loginFlow->loginUrl());
    }
    switch (status) {
    case Flow2Auth::PollCountdown:
    case Flow2Auth::PollNow:
        setAuthPolling(true);
        setBusy(false);
        setAuthStatusText(withEllipsis(tr("Waiting for authorization")));
        break;
    case Flow2Auth::FetchToken:
        setAuthPolling(false);
        setBusy(true);
        setAuthStatusText(withEllipsis(tr("Starting authorization")));
        break;
    case Flow2Auth::CopyLinkToClipboard:
        setAuthPolling(true);
        setBusy(false);
        setAuthStatusText(tr("Link copied to clipboard."));
        break;
    }
}

void AccountWizardController::slotFlow2AuthResult(
    Flow2Auth::Result result, const QString &errorString, const QString &user, const QString &appPassword)
{
    if (sender() != _loginFlow) {
        // The answer of a login flow that was discarded meanwhile.
        return;
    }
    switch (result) {
    case Flow2Auth::NotSupported:
        // The browser did not open, but the polling is left as it is: the user can still open the
        // copied link by hand, and the login then goes on.
        setErrorText(tr("Unable to open the Browser, please copy the link to your Browser."));
        break;
    case Flow2Auth::LoggedIn:
        setAuthPolling(false);
        connectToAuthenticatedAccount(_account->url().toString(), user, appPassword);
        break;
    case Flow2Auth::Error:
        setAuthPolling(false);
        failWork(errorString);
        break;
    }
}

void AccountWizardController::openBrowserLogin()
{
    if (!_loginFlow) {
        return;
    }
    setErrorText({});
    _loginFlow->openBrowserLogin();
}

void AccountWizardController::copyLoginLink()
{
    if (!_loginFlow) {
        return;
    }
    setErrorText({});
    _loginFlow->copyLoginLink();
}

void AccountWizardController::pollNow()
{
    if (_loginFlow) {
        _loginFlow->slotPollNow();
    }
}

// Goes on with a granted login: the credentials are marked as holding an issued password, so every
// way of giving up from here to registration revokes it.
void AccountWizardController::connectToAuthenticatedAccount(
    const QString &serverUrl, const QString &user, const QString &appPassword)
{
    startWork(tr("Checking account access"));
    // The secrets are written to the keychain once the account is registered (completeSetup).
    setAccountCredentials(
        new WebFlowCredentials(user, appPassword, _clientCertificate, _clientKey, _clientCaCertificates), true);
    requestUserInfo(serverUrl, true);
}

void AccountWizardController::submitBasicAuth()
{
    if (_busy || !_account) {
        return;
    }
    if (!basicAuthValid()) {
        setErrorText(tr("Username must not be empty."));
        return;
    }
    startWork(tr("Checking account access"));
    // The certificate goes along as the raw bundle. The password is the user's own and passed with
    // false, so it is never revoked.
    setAccountCredentials(new HttpCredentialsGui(_basicAuthUser, _basicAuthPassword, _clientCertificateBundle,
                              _clientCertificateBundlePassword),
        false);
    // Session cookies of an earlier attempt could otherwise answer for the credentials just typed,
    // and a wrong password would seem right.
    _account->clearCookieJar();
    // A public link has no user record to ask for, so the given name stands in for both the id and
    // the display name, and the WebDAV test follows directly.
    if (_account->isPublicShareLink()) {
        _account->setDavUser(_basicAuthUser);
        _account->setDavDisplayName(_basicAuthUser);
        setUserDisplayName(_account->prettyName());
        setServerDisplayName(_account->url().host(QUrl::FullyDecoded));
        testWebDavAccess();
        return;
    }
    requestUserInfo({}, false);
}

void AccountWizardController::requestUserInfo(const QString &browserLoginServerUrl, bool browserLogin)
{
    auto job = new JsonApiJob(_account, QStringLiteral("/ocs/v1.php/cloud/user"), this);
    connect(job, &JsonApiJob::jsonReceived, this,
        [this, job, browserLoginServerUrl, browserLogin](const QJsonDocument &json, int statusCode) {
            job->deleteLater();
            applyUserInfo(json, statusCode, browserLoginServerUrl, browserLogin);
        });
    job->start();
}

void AccountWizardController::applyUserInfo(
    const QJsonDocument &json, int statusCode, const QString &serverUrl, bool browserLogin)
{
    // 100 is the success status of version 1 of the OCS interface, which the request names.
    // Another status is only logged; whether the login works is decided by the WebDAV test below.
    if (statusCode != 100) {
        qCWarning(lcAccountWizardController) << "Could not fetch username.";
    }
    const auto data = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
    const auto id = data.value(QStringLiteral("id")).toString();
    const auto displayName = data.value(QStringLiteral("display-name")).toString();
    _account->setDavUser(id);
    _account->setDavDisplayName(displayName);
    // A name of nothing but spaces shows as none: the user id stands in for it.
    setUserDisplayName(displayName.trimmed().isEmpty() ? id : displayName);
    // A password login passes no address here, and the field then keeps what it has.
    if (browserLogin) {
        setServerUrl(serverUrl);
    }
    // Takes away the picture of a former user first. The new one is fetched beside the WebDAV
    // test, so a slow or missing avatar does not hold up the login.
    setAvatarUrl({});
    fetchUserAvatar();
    testWebDavAccess();
}

void AccountWizardController::fetchUserAvatar()
{
    if (!_account || _account->davUser().isEmpty() || _account->isPublicShareLink()) {
        return;
    }
    auto job = new AvatarJob(_account, _account->davUser(), Theme::isHidpi() ? 160 : 80, this);
    job->setTimeout(20000);
    // The account is captured as it is now. Once setup has completed, replaceAccount has put
    // another in its place, and a late picture must not be given to that one.
    connect(job, &AvatarJob::avatarPixmap, this, [this, account = _account](const QImage &image) {
        if (image.isNull() || account != _account) {
            return;
        }
        _account->setAvatar(image);
        // The page takes its picture as an address, so the round avatar is encoded into a data URL
        // and needs no file.
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        AvatarJob::makeCircularAvatar(image).save(&buffer, "PNG");
        setAvatarUrl(QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64()));
    });
    job->start();
}

// Proves the login with a small request for one property of the root. slotAuthError judges a
// failure and may call this again after a move to another path.
void AccountWizardController::testWebDavAccess()
{
    auto job = new PropfindJob(_account, QStringLiteral("/"), this);
    job->setIgnoreCredentialFailure(true);
    // Redirects are not followed here, so that slotAuthError sees the target and decides whether
    // the login may be sent there.
    job->setFollowRedirects(false);
    job->setProperties({ QByteArrayLiteral("getlastmodified") });
    connect(job, &PropfindJob::result, this, &AccountWizardController::completeAuthentication);
    connect(job, &PropfindJob::finishedWithError, this, &AccountWizardController::slotAuthError);
    job->start();
}

void AccountWizardController::slotAuthError(QNetworkReply *reply)
{
    QString message;
    if (!reply) {
        failWork(tr("There was an invalid response to an authenticated WebDAV request"));
        return;
    }
    const auto target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (!target.isEmpty()) {
        // The target may be relative, so it is completed with the address of the reply before it
        // is compared.
        const auto resolved = reply->url().resolved(target);
        // The server lives under another path of the same host: follow it there, but not to another server.
        const auto moved = AbstractCredentials::movedServerUrl(_account->url(), resolved, _account->davPath());
        // An empty result means that the target is not to be followed, and the user gets the
        // message below. Otherwise the account takes the new address and the test runs again.
        if (!moved.isEmpty()) {
            _account->setUrl(moved);
            testWebDavAccess();
            return;
        }
        message = tr("The authenticated request to the server was redirected to \"%1\". The URL is bad, the server "
                     "is misconfigured.")
                      .arg(Utility::escape(resolved.toString()));
    } else if (reply->error() == QNetworkReply::ContentNotFoundError) {
        // "Not found" counts as a login that worked: whether the remote folder exists is checked,
        // and put right if need be, when the user finishes.
        completeAuthentication();
        return;
    } else if (reply->error() == QNetworkReply::NoError) {
        message = tr("There was an invalid response to an authenticated WebDAV request");
    } else if (_account->credentials() && !_account->credentials()->stillValid(reply)) {
        message = tr("Access forbidden by server. To verify that you have proper access, open the service in your "
                     "browser.");
    } else if (auto job = qobject_cast<PropfindJob *>(sender())) {
        message = job->errorStringParsingBody();
    }
    setBusy(false);
    // A failed browser login shows its error on the browser page; a failed password stays on the
    // page where it can be corrected.
    if (_currentStep != BasicAuthStep) {
        setCurrentStep(BrowserAuthStep);
    }
    setErrorText(message);
}

// Prepares the sync options once the login is proven. The folder proposal needs the credentials,
// since the user name is part of the address it is checked with; the remote size comes in later
// and validates the folder again.
void AccountWizardController::completeAuthentication()
{
    setBusy(false);
    setAuthStatusText(tr("Account connected."));
    initializeLocalSyncFolder();
    fetchRemoteFolderSize();
    setNeedsSyncOptions(true);
    // With both the server and the local folder preset there is nothing to ask: setup finishes by
    // itself, without the options page. Busy was cleared above, without which finish would return
    // at once.
    if (Theme::instance()->forceOverrideServerUrl() && !ConfigFile().overrideLocalDir().isEmpty()) {
        QTimer::singleShot(0, this, &AccountWizardController::finish);
        return;
    }
    setCurrentStep(SyncOptionsStep);
    if (Theme::instance()->wizardSelectiveSyncDefaultNothing() && canUseRegularSync()) {
        // The root on the block list leaves everything out, so the dialog opens with nothing
        // chosen. The timer lets the options page appear first.
        _selectiveSyncBlockList = { QStringLiteral("/") };
        QTimer::singleShot(0, this, &AccountWizardController::openSelectiveSync);
    }
}

// ---- steps -------------------------------------------------------------------------------------------------

void AccountWizardController::cancel()
{
    // Revokes before the signal, as a receiver may delete the controller. The signal's value is 0
    // for a setup that was not completed and 1 for one that was.
    dropUnregisteredLogin();
    Q_EMIT finished(0);
}

// Leads back to the server page from the login pages and the sync options only. A granted login is
// not revoked here but by the next server check, by cancel or by the destructor. Busy must be
// cleared, or the next address could not be submitted.
void AccountWizardController::goBack()
{
    setErrorText({});
    if (_currentStep != BrowserAuthStep && _currentStep != BasicAuthStep && _currentStep != SyncOptionsStep) {
        return;
    }
    discardBrowserLogin();
    setPublicShareSetup(false);
    setCurrentStep(ServerStep);
    setBusy(false);
    setAuthStatusText({});
}

// ---- sync options and account creation --------------------------------------------------------------------

bool AccountWizardController::canUseVirtualFiles() const
{
    const auto theme = Theme::instance();
    // Offered only where it works: a machine that cannot mount (no usable FUSE device) has no such choice.
    return !theme->disableVirtualFilesSyncFolder() && bestAvailableVfsMode() == Vfs::WindowsCfApi
        && theme->showVirtualFilesOption() && Vfs::checkMachineAvailability(Vfs::WindowsCfApi);
}

// Ordinary syncing is withheld only where virtual files are both compulsory and possible; where
// they do not work here, the user would otherwise be left without any mode.
bool AccountWizardController::canUseRegularSync() const
{
    return !(Theme::instance()->enforceVirtualFilesSyncFolder() && canUseVirtualFiles());
}

bool AccountWizardController::showLargeFolderConfirmation() const
{
    return !Theme::instance()->wizardHideFolderSizeLimitCheckbox();
}

bool AccountWizardController::showExternalStorageConfirmation() const
{
    return !Theme::instance()->wizardHideExternalStorageConfirmationCheckbox();
}

bool AccountWizardController::hasAdvancedOptions() const
{
    return showLargeFolderConfirmation() || showExternalStorageConfirmation();
}

QString AccountWizardController::syncEverythingDescription() const
{
    return _sizeDescription.isEmpty() ? tr("Will require local storage") : _sizeDescription;
}

QString AccountWizardController::localSyncFolderDisplay() const
{
    return QDir::toNativeSeparators(_localSyncFolder);
}

// Proposes where the files shall go. A preset folder may exist already and counts as chosen; the
// theme's default must be a new path. A relative default such as "Files" is placed in the home
// directory, giving "/home/user/Files". Without any base the proposal is empty.
void AccountWizardController::initializeLocalSyncFolder()
{
    const auto preset = ConfigFile().overrideLocalDir();
    _localSyncFolderFromPreset = !preset.isEmpty();
    auto base = preset;
    if (base.isEmpty()) {
        base = Theme::instance()->defaultClientFolder();
        if (QDir::isRelativePath(base)) {
            base = QDir::homePath() + QLatin1Char('/') + base;
        }
    }
    const auto proposal = base.isEmpty()
        ? QString()
        : _newFolders->findGoodPathForNewSyncFolder(base, accountUrlWithUser(),
            _localSyncFolderFromPreset ? NewFolders::NewFolderPathPolicy::AllowExistingPath
                                       : NewFolders::NewFolderPathPolicy::OnlyNewPath);
    setLocalSyncFolder(proposal, _localSyncFolderFromPreset);
}

QUrl AccountWizardController::accountUrlWithUser() const
{
    if (!_account) {
        return {};
    }
    // Works on a copy, so the account's own address stays without a user. The name tells apart two
    // accounts on one server, and the decoded mode takes a percent sign in it literally.
    auto url = _account->url();
    url.setUserName(_account->credentials() ? _account->credentials()->user() : QString(), QUrl::DecodedMode);
    return url;
}

void AccountWizardController::setLocalSyncFolder(const QString &path, bool chosen)
{
    const auto folder = QDir::fromNativeSeparators(path);
    // Once a folder was chosen it stays so: a later call with false does not undo it.
    // validateLocalSyncFolder asks for an empty folder on the strength of this flag.
    const bool isChosen = chosen || _localSyncFolderChosen;
    if (folder != _localSyncFolder || isChosen != _localSyncFolderChosen) {
        _localSyncFolder = folder;
        _localSyncFolderChosen = isChosen;
        Q_EMIT localSyncFolderChanged();
    }
    // Runs even when the path is the same, since the disk may have changed in the meantime.
    validateLocalSyncFolder();
}

void AccountWizardController::chooseLocalSyncFolder()
{
    // One at a time; a closed one is gone, or about to be.
    if (_localFolderDialog && _localFolderDialog->isVisible()) {
        _localFolderDialog->raise();
        _localFolderDialog->activateWindow();
        return;
    }
    auto *dialog = new LocalFolderDialog(
        tr("Local Sync Folder"), _localSyncFolder.isEmpty() ? QDir::homePath() : _localSyncFolder);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    _localFolderDialog = dialog;
    // The dialog has no parent and may still be open when the controller goes; with the controller
    // as context, the answer is then not delivered.
    connect(dialog, &QDialog::finished, this, [this, dialog](int result) {
        const auto picked = dialog->selectedFiles();
        if (result == QDialog::Accepted && picked.size() == 1 && !picked.constFirst().isEmpty()) {
            chooseLocalSyncFolderPath(QDir::cleanPath(picked.constFirst()));
        }
    });
    dialog->open();
}

void AccountWizardController::chooseLocalSyncFolderPath(const QString &path)
{
    // The exception that lets a preset folder have contents ends with the user's own choice, so
    // this must come before the validation in setLocalSyncFolder.
    _localSyncFolderFromPreset = false;
    setLocalSyncFolder(path, true);
}

// Gives the free bytes where the folder is or would be made, or -1 when no folder is set. A
// missing folder in the home directory is measured at the home directory itself.
qint64 AccountWizardController::availableLocalSpace() const
{
    if (_localSyncFolder.isEmpty()) {
        return -1;
    }
    auto path = FolderDefinition::prepareLocalPath(_localSyncFolder);
    if (!QFileInfo::exists(path) && path.contains(QDir::homePath())) {
        path = QDir::homePath();
    }
    // A folder that does not exist yet is measured at its nearest existing parent.
    while (!QFileInfo::exists(path) && QFileInfo(path).path() != path) {
        // The trailing slash has to go first, as the parent of "/mnt/a/" would come out as
        // "/mnt/a". With only "/mnt" in existence, "/mnt/a/b/" goes to "/mnt/a" and then to
        // "/mnt". The root is its own parent, which ends the loop.
        path = QFileInfo(QDir::cleanPath(path)).path();
    }
    return _freeSpaceMeasure(QDir::toNativeSeparators(path));
}

void AccountWizardController::setFreeSpaceMeasure(FreeSpaceMeasure measure)
{
    _freeSpaceMeasure = std::move(measure);
    validateLocalSyncFolder();
}

// Gives the bytes the chosen mode is known to need, or -1 for no figure, which makes
// validateLocalSyncFolder skip the comparison. Virtual files have none, as their contents are not
// fetched up front.
qint64 AccountWizardController::requiredLocalSpace() const
{
    switch (_syncMode) {
    case SyncEverything:
        return _serverFolderSize;
    case SelectiveSync:
        return _selectiveSize;
    case VirtualFiles:
        break;
    }
    return -1;
}

// Hidden entries are not asked for, so a folder that holds only a dot file counts as empty.
bool AccountWizardController::folderHasEntries(const QString &path)
{
    const QDir dir(path);
    return dir.exists() && !dir.entryList(QDir::Dirs | QDir::Files | QDir::Drives | QDir::NoDotAndDotDot).isEmpty();
}

// Works out anew whether the folder can be used, and is called after each change to the path, mode
// or sizes. The checks go from the path itself to its contents; the first error stands, and the
// later ones run only while there is none.
void AccountWizardController::validateLocalSyncFolder()
{
    const bool couldFinish = canFinish();
    const auto available = availableLocalSpace();
    const auto freeSpace = available >= 0
        //: %1 gets replaced with the size and a matching unit. Example: 3 MB or 5 GB
        ? tr("%1 free space").arg(Utility::octetsToString(available))
        : QString();
    auto error = _newFolders->checkPathValidityForNewFolder(_localSyncFolder, accountUrlWithUser()).second;
    if (error.isEmpty()) {
        // The sync would refuse to start on this disk.
        error = SyncEngine::tooLittleSpaceMessage(available);
    }
    const auto required = requiredLocalSpace();
    // An exact fit is refused too: 5 GB needed with 5 GB free is an error. If either figure is
    // unknown, so below zero, nothing is compared.
    if (error.isEmpty() && required >= 0 && available >= 0 && required >= available) {
        error = tr("There isn't enough free space in the local folder!");
    }
    if (_syncMode == VirtualFiles && error.isEmpty()) {
        const auto availability
            = Vfs::checkAvailability(FolderDefinition::prepareLocalPath(_localSyncFolder), bestAvailableVfsMode());
        if (!availability) {
            error = availability.error();
        }
    }
    // Only a folder the user picked must be empty; a proposal has been through the search for a
    // new path, and a preset may have contents.
    if (_localSyncFolderChosen && !_localSyncFolderFromPreset && error.isEmpty()
        && folderHasEntries(_localSyncFolder)) {
        error = tr("Please choose an empty local sync folder.");
    }
    if (assign(_localSyncFolderFreeSpace, freeSpace)) {
        Q_EMIT localSyncFolderFreeSpaceChanged();
    }
    if (assign(_localSyncFolderError, error)) {
        Q_EMIT localSyncFolderErrorChanged();
    }
    // The state from before is compared with the present one, because canFinish may stay the same
    // although the folder's validity changed.
    if (assign(_localSyncFolderValid, error.isEmpty()) && canFinish() != couldFinish) {
        Q_EMIT canFinishChanged();
    }
}

void AccountWizardController::fetchRemoteFolderSize()
{
    if (!_account) {
        return;
    }
    auto job = new PropfindJob(_account, _remoteFolder, this);
    // Asks for the total size of the remote folder by its property name with the namespace in
    // front.
    job->setProperties({ QByteArray(kqPropertyNamespace) + ":size" });
    connect(job, &PropfindJob::result, this, [this](const QVariantMap &values) {
        const auto value = values.value(QStringLiteral("size"));
        bool ok = false;
        auto size = value.toString().toLongLong(&ok);
        if (!ok) {
            // Large sizes may be written as floating point: "1.5e+10" is no integer, but as a
            // double it gives 15000000000.
            size = static_cast<qint64>(value.toString().toDouble(&ok));
        }
        if (!ok || size < 0) {
            return;
        }
        _serverFolderSize = size;
        setSizeDescription(tr("Will require %1 of storage").arg(Utility::octetsToString(size)));
        validateLocalSyncFolder();
    });
    connect(job, &PropfindJob::finishedWithError, this, [this] {
        // An older figure is forgotten, so the space check is skipped instead of using a size that
        // may no longer be right.
        _serverFolderSize = -1;
        setSizeDescription({});
        validateLocalSyncFolder();
    });
    job->start();
}

// Takes a plain number and ignores one outside the range, in which VirtualFiles must stay the last
// mode. A mode that is not available here is refused without a message, and the former one stays.
void AccountWizardController::setSyncMode(int syncMode)
{
    if (syncMode < 0 || syncMode > VirtualFiles || syncMode == _syncMode) {
        return;
    }
    const auto mode = static_cast<SyncMode>(syncMode);
    if ((mode == VirtualFiles && !canUseVirtualFiles()) || (mode != VirtualFiles && !canUseRegularSync())) {
        return;
    }
    _syncMode = mode;
    Q_EMIT syncModeChanged();
    // Tells when the mode changes whether Done is possible.
    validateLocalSyncFolder();
}

// Switches to selective sync while the dialog is open and keeps what was set before, so that
// applySelectiveSyncChoice can put it back after a cancel. A call with the dialog already open
// only brings it to the front.
void AccountWizardController::openSelectiveSync()
{
    if (!_account || !canUseRegularSync()) {
        return;
    }
    if (_selectiveSyncDialog) {
        if (auto widget = qobject_cast<QWidget *>(_selectiveSyncDialog.data())) {
            widget->raise();
            widget->activateWindow();
        }
        return;
    }
    const auto &opener = selectiveSyncOpener();
    if (!opener) {
        qCWarning(lcAccountWizardController) << "No dialog to choose what to sync";
        return;
    }
    const auto formerMode = _syncMode;
    const auto formerBlockList = _selectiveSyncBlockList;
    const auto formerSelectiveSize = _selectiveSize;
    setSyncMode(SelectiveSync);
    // The dialog does not belong to the controller and may answer after its end; the guarded
    // pointer is null by then and the answer is dropped.
    QPointer<AccountWizardController> self(this);
    _selectiveSyncDialog = opener(_account, _commands, _remoteFolder, _selectiveSyncBlockList,
        [self, formerMode, formerBlockList, formerSelectiveSize](const SelectiveSyncChoice &choice) {
            if (self) {
                self->applySelectiveSyncChoice(choice, formerMode, formerBlockList, formerSelectiveSize);
            }
        });
}

void AccountWizardController::applySelectiveSyncChoice(const SelectiveSyncChoice &choice, SyncMode formerMode,
    const QStringList &formerBlockList, qint64 formerSelectiveSize)
{
    _selectiveSyncDialog = nullptr;
    SyncMode mode = formerMode;
    if (choice.accepted) {
        _selectiveSyncBlockList = choice.blockList;
        _selectiveSize = choice.estimatedSize;
        // A block list with nothing in it means that everything was ticked, so the mode becomes
        // SyncEverything; a list with "/Photos/" gives SelectiveSync. A cancelled dialog goes back
        // to the former mode.
        mode = _selectiveSyncBlockList.isEmpty() ? SyncEverything : SelectiveSync;
    } else {
        _selectiveSyncBlockList = formerBlockList;
        _selectiveSize = formerSelectiveSize;
    }
    setSyncMode(mode);
    // setSyncMode returns early when the mode stays the same, but the selected size may have
    // changed, so the folder is checked here in any case.
    validateLocalSyncFolder();
}

void AccountWizardController::openAdvancedOptions()
{
    if (hasAdvancedOptions()) {
        Q_EMIT advancedOptionsRequested();
    }
}

void AccountWizardController::setAskBeforeLargeFolders(bool ask)
{
    if (assign(_askBeforeLargeFolders, ask)) {
        Q_EMIT askBeforeLargeFoldersChanged();
    }
}

void AccountWizardController::setLargeFolderThresholdMb(int thresholdMb)
{
    if (assign(_largeFolderThresholdMb, qMax(0, thresholdMb))) {
        Q_EMIT largeFolderThresholdMbChanged();
    }
}

void AccountWizardController::setAskBeforeExternalStorage(bool ask)
{
    if (assign(_askBeforeExternalStorage, ask)) {
        Q_EMIT askBeforeExternalStorageChanged();
    }
}

void AccountWizardController::finish()
{
    if (_busy) {
        return;
    }
    if (!_account) {
        Q_EMIT finished(0);
        return;
    }
    // Checked again at the last moment: the folder or the free space may have changed since the
    // page was filled in.
    validateLocalSyncFolder();
    if (!_localSyncFolderValid || !ensureLocalSyncFolder()) {
        return;
    }
    // The questions about large folders and external storage matter only when everything is
    // synced, so the other modes leave the stored settings alone. They go to the configuration,
    // not to the account.
    if (_syncMode == SyncEverything) {
        ConfigFile cfg;
        cfg.setNewBigFolderSizeLimit(_askBeforeLargeFolders, _largeFolderThresholdMb);
        cfg.setConfirmExternalStorage(_askBeforeExternalStorage);
    }
    startRemoteFolderCheck();
}

bool AccountWizardController::ensureLocalSyncFolder()
{
    const auto path = FolderDefinition::prepareLocalPath(_localSyncFolder);
    if (!QFileInfo::exists(path)) {
        qCInfo(lcAccountWizardController) << "Creating local sync folder" << path;
        // Creates the folder together with its missing parents.
        if (!QDir(path).mkpath(QStringLiteral("."))) {
            setErrorText(tr("Could not create local folder %1").arg(Utility::escape(QDir::toNativeSeparators(path))));
            return false;
        }
    }
    // Applied to a folder that was there before as well as to a new one.
    FileSystem::setFolderMinimumPermissions(path);
    Utility::setupFavLink(path);
    return true;
}

// Joins the two paths with exactly one slash between them and none in front: "/dav/files/u/" and
// "/Docs/" give "dav/files/u/Docs". The root as remote folder gives "dav/files/u/".
QString AccountWizardController::remoteFolderDavPath() const
{
    const auto trim = [](QString text) {
        while (text.startsWith(QLatin1Char('/'))) {
            text.remove(0, 1);
        }
        while (text.endsWith(QLatin1Char('/'))) {
            text.chop(1);
        }
        return text;
    };
    return trim(_account->davPath()) + QLatin1Char('/') + trim(_remoteFolder);
}

void AccountWizardController::startRemoteFolderCheck()
{
    startWork(tr("Checking remote folder"));
    auto job = new EntityExistsJob(_account, remoteFolderDavPath(), this);
    connect(job, &EntityExistsJob::exists, this, &AccountWizardController::slotRemoteFolderExists);
    job->start();
}

// Only the answer "not found" leads to creating the folder. Any other error ends the attempt,
// since it does not tell whether the folder exists.
void AccountWizardController::slotRemoteFolderExists(QNetworkReply *reply)
{
    const auto error = reply ? reply->error() : QNetworkReply::UnknownNetworkError;
    if (reply && error == QNetworkReply::NoError) {
        completeSetup();
        return;
    }
    if (reply && error == QNetworkReply::ContentNotFoundError) {
        if (!_remoteFolder.isEmpty()) {
            createRemoteFolder();
        } else {
            failWork(tr("No remote folder specified!"));
        }
        return;
    }
    const auto job = qobject_cast<EntityExistsJob *>(sender());
    failWork(tr("Error: %1").arg(job ? job->errorString() : QString()));
}

void AccountWizardController::createRemoteFolder()
{
    setAuthStatusText(withEllipsis(tr("Creating remote folder")));
    auto job = new MkColJob(_account, _remoteFolder, this);
    connect(job, &MkColJob::finishedWithoutError, this, &AccountWizardController::completeSetup);
    connect(job, &MkColJob::finishedWithError, this, &AccountWizardController::slotCreateRemoteFolderFinished);
    job->start();
}

void AccountWizardController::slotCreateRemoteFolderFinished(QNetworkReply *reply)
{
    const int error = reply ? static_cast<int>(reply->error()) : 99;
    const int status = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    // A success status counts as created even when it arrives through the error signal.
    if (status >= 200 && status <= 299) {
        completeSetup();
        return;
    }
    // A status above zero means that the server answered and refused; without one, the request
    // ended before any HTTP answer, and the network error is reported.
    if (status > 0) {
        failWork(tr("The folder creation resulted in HTTP error code %1").arg(status));
    } else if (error == QNetworkReply::OperationCanceledError) {
        failWork(tr("The remote folder creation failed because the provided credentials are wrong. Please go back "
                    "and check your credentials."));
    } else {
        failWork(tr("Remote folder %1 creation failed with error <tt>%2</tt>.")
                     .arg(Utility::escape(_remoteFolder))
                     .arg(error));
    }
}

AccountState *AccountWizardController::addAccountToManager()
{
    return AccountManager::instance()->addAccount(_account);
}

void AccountWizardController::saveRegisteredAccount()
{
    // Only an account that is kept has its secrets in the keychain; persisting also puts the credentials' own
    // settings (the login name) into what the registry saves.
    if (auto credentials = _account->credentials()) {
        credentials->persist();
    }
    AccountManager::instance()->saveAccount(_account);
}

void AccountWizardController::replaceAccount()
{
    // The registered account keeps its login.
    _holdsMintedAppPassword = false;
    // The wizard goes on with a fresh account, so nothing done in it afterwards touches the
    // registered one.
    _account = AccountManager::createAccount();
    _account->setCredentials(CredentialsFactory::create(QStringLiteral("dummy")));
}

// Registers the account, creates the folder and only then saves. The folder needs the account's
// state, so registration cannot wait; if the folder fails, the account is taken out again before
// anything of it was persisted here.
void AccountWizardController::completeSetup()
{
    auto state = addAccountToManager();
    if (!createSyncFolder(state)) {
        if (state) {
            AccountManager::instance()->removeAccountState(state);
        }
        // The login stays for another try of finish; given up, its app password is revoked.
        setBusy(false);
        return;
    }
    saveRegisteredAccount();
    replaceAccount();
    // Cleared on this path too, once the account has been handed over.
    setBusy(false);
    clearOverrideSettings();
    setCurrentStep(CompletedStep);
    Q_EMIT finished(1);
}

bool AccountWizardController::createSyncFolder(AccountState *accountState)
{
    if (!accountState) {
        setErrorText(tr("Account setup failed while creating the sync folder."));
        return false;
    }
    FolderDefinition definition;
    definition.localPath = FolderDefinition::prepareLocalPath(_localSyncFolder);
    definition.targetPath = FolderDefinition::prepareTargetPath(_remoteFolder);
    definition.ignoreHiddenFiles = _commands->ignoreHiddenFiles();
    definition.virtualFilesMode = _syncMode == VirtualFiles ? bestAvailableVfsMode() : Vfs::Off;
    if (_commands->showsInFileManagerSidebar()) {
        definition.navigationPaneClsid = QUuid::createUuid();
    }
    // Syncing is off while the folder is added, and goes on again before the result is looked at,
    // so a failure does not leave it switched off.
    _commands->setSyncEnabled(false);
    auto folder = _newFolders->addFolder(accountState, definition);
    _commands->setSyncEnabled(true);
    if (!folder) {
        setErrorText(tr("Could not create the sync folder."));
        return false;
    }
    if (definition.virtualFilesMode != Vfs::Off && _syncMode == VirtualFiles) {
        // The root starts as online only, so files appear as placeholders and their contents are
        // fetched when needed.
        folder->setRootPinState(PinState::OnlineOnly);
    }
    // The root on the white list approves every folder beforehand, so no questions come up. That
    // holds for selective sync and virtual files, and for syncing everything with both questions
    // off. With one of them on, the list stays empty and the questions can be asked.
    const bool askNothing = _syncMode != SyncEverything || (!_askBeforeLargeFolders && !_askBeforeExternalStorage);
    folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, _selectiveSyncBlockList);
    folder->journalDb()->setSelectiveSyncList(
        SyncJournalDb::SelectiveSyncWhiteList, askNothing ? QStringList { QStringLiteral("/") } : QStringList());
    // Comes after the lists are in the journal, so that the sync scheduled here already finds
    // them.
    _commands->scheduleAllFolders();
    return true;
}

// Registers the account without any sync folder. There is no folder step that could fail
// afterwards, so nothing has to be taken back as in completeSetup. Without an account it reports
// an uncompleted setup.
void AccountWizardController::skipFolderConfiguration()
{
    if (!_account) {
        Q_EMIT finished(0);
        return;
    }
    addAccountToManager();
    saveRegisteredAccount();
    replaceAccount();
    clearOverrideSettings();
    setCurrentStep(CompletedStep);
    Q_EMIT finished(1);
}

// The presets serve one setup: a later wizard no longer finds them in the configuration. What
// initializeServerSelection copied into the theme is not touched here.
void AccountWizardController::clearOverrideSettings()
{
    ConfigFile cfg;
    cfg.setOverrideServerUrl({});
    cfg.setOverrideLocalDir({});
}

} // namespace Quarn

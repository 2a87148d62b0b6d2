#include "urischemehandler.h"

#include "accountmanager.h"
#include "applicationhost.h"
#include "configfile.h"
#include "theme.h"
#include "userprompt.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QLoggingCategory>

namespace Quarn {

Q_LOGGING_CATEGORY(lcUriSchemeHandler, "brelmont.gui.urischemehandler", QtInfoMsg)

namespace UriSchemeHandler {

namespace {
const QLatin1String loginServerPrefix("/server:");

QString tr(const char *text)
{
    return QCoreApplication::translate("UriSchemeHandler", text);
}

QList<QUrl> allowedServers(const QString &text)
{
    QList<QUrl> servers;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error == QJsonParseError::NoError && document.isArray()) {
        for (const QJsonValue &entry : document.array()) {
            const QUrl url(entry.toObject().value(QLatin1String("url")).toString(), QUrl::TolerantMode);
            if (isValidServerUrl(url)) {
                servers.append(url);
            }
        }
        return servers;
    }
    const QUrl url(text, QUrl::TolerantMode);
    if (isValidServerUrl(url)) {
        servers.append(url);
    }
    return servers;
}

ParsedUri invalid(const QUrl &url, const char *message)
{
    return { Action::Invalid, url, {}, QString::fromLatin1(message) };
}

void showError(const QString &text)
{
    auto *host = ApplicationHost::instance();
    if (host->hasTray()) {
        host->showTrayMessage(tr("Could not handle link"), text, true);
    }
}

// A link can come from any web page: the user sees the address and decides before the client contacts it.
bool userConfirmsLogin(const QUrl &serverUrl)
{
    UserPrompt::Question question;
    question.icon = QMessageBox::Question;
    question.title = tr("Add an account");
    // Fully encoded: no character of the address can be read as markup.
    question.text = tr("A link asks to add an account on the server\n\n%1\n\nContinue only if you opened this link to "
                       "sign in to that server.")
                        .arg(serverUrl.toString(QUrl::FullyEncoded));
    question.buttons = QMessageBox::Yes | QMessageBox::Cancel;
    question.defaultButton = QMessageBox::Cancel;
    question.buttonTexts.insert(QMessageBox::Yes, tr("Sign in"));
    return UserPrompt::ask(question) == QMessageBox::Yes;
}
} // namespace

bool isValidServerUrl(const QUrl &url)
{
    return url.isValid() && !url.isRelative() && !url.host().isEmpty()
        && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

QUrl normalizedServerUrl(const QUrl &url)
{
    QUrl result = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    // One pass of the path normalization drops only one of several leading slashes: repeated until nothing changes
    // (each pass that changes the path shortens it), so that a normalized address stays as it is.
    for (auto next = result.adjusted(QUrl::NormalizePathSegments); next != result;
         next = result.adjusted(QUrl::NormalizePathSegments)) {
        result = next;
    }
    result = result.adjusted(QUrl::StripTrailingSlash);
    result.setScheme(result.scheme().toLower());
    result.setHost(result.host().toLower());
    if ((result.scheme() == QLatin1String("http") && result.port() == 80)
        || (result.scheme() == QLatin1String("https") && result.port() == 443)) {
        result.setPort(-1);
    }
    if (result.path() == QLatin1String("/")) {
        result.setPath(QString());
    }
    return result;
}

bool isServerAllowed(const QUrl &serverUrl)
{
    QString restriction = ConfigFile().overrideServerUrl();
    if (restriction.isEmpty()) {
        const auto *theme = Theme::instance();
        if (theme->overrideServerUrl().isEmpty() || !theme->forceOverrideServerUrl()) {
            return true;
        }
        restriction = theme->overrideServerUrl();
    }
    const QUrl wanted = normalizedServerUrl(serverUrl);
    const QList<QUrl> servers = allowedServers(restriction);
    return std::any_of(servers.cbegin(), servers.cend(),
        [&wanted](const QUrl &entry) { return normalizedServerUrl(entry) == wanted; });
}

ParsedUri parseUri(const QUrl &url)
{
    if (!url.isValid()) {
        return invalid(url, "The supplied URL is invalid.");
    }
    if (url.scheme() != QLatin1String("bm")) {
        return invalid(url, "The supplied URL does not use the supported scheme.");
    }
    const QString action = url.host().toCaseFolded();
    if (action == QLatin1String("open")) {
        return { Action::Open, url, {}, {} };
    }
    if (action != QLatin1String("login")) {
        return invalid(url, "The supplied URL action is not supported.");
    }
    const QString path = url.path(QUrl::FullyEncoded);
    if (!path.startsWith(loginServerPrefix)) {
        return invalid(url, "The login URL must use the bm://login/server:{server} path.");
    }
    const QUrl serverUrl(path.mid(loginServerPrefix.size()), QUrl::TolerantMode);
    if (!isValidServerUrl(serverUrl)) {
        return invalid(url, "The login URL contains an invalid server URL.");
    }
    if (!isServerAllowed(serverUrl)) {
        return invalid(url, "The login URL is not allowed by the configured server restriction.");
    }
    return { Action::Login, url, serverUrl, {} };
}

bool handleUri(const QUrl &url)
{
    const ParsedUri parsed = parseUri(url);
    switch (parsed.action) {
    case Action::Invalid:
        qCWarning(lcUriSchemeHandler) << "Could not handle URI scheme request:" << parsed.errorMessage;
        showError(parsed.errorMessage);
        return false;
    case Action::Open:
        return ApplicationHost::instance()->editLocally(url);
    case Action::Login:
        break;
    }
    if (!AccountManager::instance()->accounts().isEmpty()) {
        qCWarning(lcUriSchemeHandler)
            << "Rejected login URI scheme request because this client enforces a single account.";
        showError(tr("Adding another account is not allowed in this client."));
        return false;
    }
    if (!userConfirmsLogin(parsed.serverUrl)) {
        qCInfo(lcUriSchemeHandler) << "The user declined the login link for" << parsed.serverUrl.toString();
        return false;
    }
    return ApplicationHost::instance()->runLoginFlowWizard(parsed.serverUrl);
}

} // namespace UriSchemeHandler

} // namespace Quarn

/*
 * Asks again for a rejected password in steps that each return to the event loop: a short delay, a
 * job that finds out how the server authenticates, then the password dialog. Each way through ends
 * in the asked signal, which tells the waiting caller to look at the credentials again. Only an
 * accepted dialog changes the password and makes the credentials ready.
 */
#include "httpcredentialsgui.h"

#include "account.h"
#include "theme.h"
#include "userprompt.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QTimer>

namespace Quarn {

Q_LOGGING_CATEGORY(lcHttpCredentialsGui, "brelmont.sync.credentials.http.gui", QtInfoMsg)

HttpCredentialsGui::HttpCredentialsGui(const QString &user, const QString &password, const QByteArray &clientCertBundle,
    const QByteArray &clientCertPassword)
    : HttpCredentials(user, password, clientCertBundle, clientCertPassword)
{
}

void HttpCredentialsGui::askFromUser()
{
    // The caller finishes its own reaction first.
    QTimer::singleShot(100, this, &HttpCredentialsGui::askFromUserAsync);
}

void HttpCredentialsGui::askFromUserAsync()
{
    // The account may be gone after the delay; asked is still sent, so that nobody waits for an
    // answer.
    if (!_account) {
        Q_EMIT asked();
        return;
    }
    auto job = new DetermineAuthTypeJob(_account->sharedFromThis(), this);
    connect(job, &DetermineAuthTypeJob::authType, this, &HttpCredentialsGui::onAuthType);
    job->start();
}

void HttpCredentialsGui::onAuthType(DetermineAuthTypeJob::AuthType type)
{
    if (type == DetermineAuthTypeJob::Basic) {
        showDialog();
        return;
    }
    qCWarning(lcHttpCredentialsGui) << "Bad http auth type:" << type;
    Q_EMIT asked();
}

void HttpCredentialsGui::showDialog()
{
    // The dialog text is markup, so names are escaped. The three values go into one arg call, so a
    // "%1" inside a user name is not replaced by a later value.
    auto text = tr("Please enter %1 password:<br><br>Username: %2<br>Account: %3<br>")
                    .arg(Utility::escape(Theme::instance()->appNameGUI()), Utility::escape(_user),
                        Utility::escape(_account ? _account->displayName() : QString()));
    const auto linkText = appPasswordLinkText(_account);
    if (!linkText.isEmpty()) {
        text += QStringLiteral("<br>") + linkText + QStringLiteral("<br>");
    }
    if (!_fetchErrorString.isEmpty()) {
        text += QStringLiteral("<br>")
            + tr("Reading from keychain failed with error: \"%1\"").arg(Utility::escape(_fetchErrorString))
            + QStringLiteral("<br>");
    }
    UserPrompt::askPassword(
        { tr("Enter Password"), text, _previousPassword }, this, [this](const std::optional<QString> &password) {
            // No value means the dialog was dismissed: password and ready state stay as they were.
            // An empty password that was accepted does count as an answer.
            if (password) {
                _password = *password;
                _ready = true;
                persist();
            }
            Q_EMIT asked();
        });
}

QString HttpCredentialsGui::appPasswordLinkText(const Account *account)
{
    if (!account) {
        return {};
    }
    auto url = account->url().toString();
    // Each path below starts with a slash, so one at the end of the URL would be doubled.
    if (url.endsWith(QLatin1Char('/'))) {
        url.chop(1);
    }
    const auto version = account->serverVersionInt();
    // Tested from the newest version down: 12.0.4 fails this test and takes the next branch, while
    // 10 fails all three and gets no link.
    if (version >= Account::makeServerVersion(13, 0, 0)) {
        url += QStringLiteral("/index.php/settings/user/security");
    } else if (version >= Account::makeServerVersion(12, 0, 0)) {
        url += QStringLiteral("/index.php/settings/personal#security");
    } else if (version >= Account::makeServerVersion(11, 0, 0)) {
        url += QStringLiteral("/index.php/settings/user/security#security");
    } else {
        return {};
    }
    return tr("<a href=\"%1\">Click here</a> to request an app password from the web interface.")
        .arg(Utility::escape(url));
}

} // namespace Quarn

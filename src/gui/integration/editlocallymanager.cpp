#include "editlocallymanager.h"

#include "accountmanager.h"
#include "editlocallyjob.h"
#include "editlocallyverificationjob.h"
#include "trayhost.h"
#include "userprompt.h"
#include "utility.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTimer>
#include <QUrlQuery>

namespace Quarn {

namespace {
Q_LOGGING_CATEGORY(lcEditLocallyManager, "brelmont.gui.editlocallymanager", QtInfoMsg)

// A job is released from the event loop, never inside the signal it is still emitting.
template<typename Job>
void releaseLater(QObject *context, QHash<QString, QSharedPointer<Job>> &table, const QString &token)
{
    QTimer::singleShot(0, context, [job = table.take(token)] { Q_UNUSED(job) });
}
} // namespace

EditLocallyManager::EditLocallyManager(SyncFolders *folders, FolderCommands *commands, TrayHost *tray, QObject *parent)
    : QObject(parent)
    , _folders(folders)
    , _commands(commands)
    , _tray(tray)
{
}

void EditLocallyManager::handleRequest(const QUrl &url)
{
    const auto input = parseEditLocallyUrl(url);
    // A link that names nothing, or no account, goes on to the verification, which refuses it.
    const auto accountState = AccountManager::instance()->accountFromUserId(input.userId);
    verify(accountState, input.relPath, input.token);
}

EditLocallyManager::EditLocallyInputData EditLocallyManager::parseEditLocallyUrl(const QUrl &url)
{
    const auto pathSplit = url.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (pathSplit.size() < 2) {
        qCWarning(lcEditLocallyManager).noquote() << QStringLiteral("Invalid URL for file local editing: ")
                + Utility::visibleControlCharacters(pathSplit.join(QLatin1Char('/')));
        return {};
    }

    EditLocallyInputData data;
    data.userId = pathSplit.first();
    data.relPath = pathSplit.mid(1).join(QLatin1Char('/'));

    const QUrlQuery query(url);
    if (query.hasQueryItem(QStringLiteral("token"))) {
        data.token = query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    } else {
        qCWarning(lcEditLocallyManager) << "Invalid URL for file local editing: missing token";
    }
    return data;
}

void EditLocallyManager::verify(const AccountStatePtr &accountState, const QString &relPath, const QString &token)
{
    _tray->createEditFileLocallyLoadingDialog({});

    const QSharedPointer<EditLocallyVerificationJob> job(new EditLocallyVerificationJob(accountState, relPath, token));
    // A job of the same token that still runs is dropped without a word.
    if (const auto replaced = _verificationJobs.take(token)) {
        replaced->disconnect(this);
    }
    _verificationJobs.insert(token, job);

    connect(job.data(), &EditLocallyVerificationJob::error, this, [this, token] {
        releaseVerification(token);
        // Every refusal looks the same to the user; the log tells the causes apart.
        showError(_tray, tr("Could not validate the request to open a file from server."), tr("Please try again."));
    });
    connect(job.data(), &EditLocallyVerificationJob::finished, this, [this, accountState, relPath, token] {
        releaseVerification(token);
        editLocally(accountState, relPath, token);
    });
    job->start();
}

void EditLocallyManager::releaseVerification(const QString &token)
{
    _tray->destroyEditFileLocallyLoadingDialog();
    releaseLater(this, _verificationJobs, token);
}

void EditLocallyManager::editLocally(const AccountStatePtr &accountState, const QString &relPath, const QString &token)
{
    if (_editLocallyJobs.contains(token)) {
        return;
    }
    qCDebug(lcEditLocallyManager) << "Starting to edit file locally" << relPath;

    const QSharedPointer<EditLocallyJob> job(new EditLocallyJob(accountState, relPath, _folders, _commands, _tray));
    _editLocallyJobs.insert(token, job);
    // The job shows its own errors.
    const auto release = [this, token] { releaseLater(this, _editLocallyJobs, token); };
    connect(job.data(), &EditLocallyJob::error, this, release);
    connect(job.data(), &EditLocallyJob::finished, this, release);
    job->startSetup();
}

void EditLocallyManager::showError(TrayHost *tray, const QString &message, const QString &informativeText)
{
    tray->showMessage(message, informativeText, QSystemTrayIcon::Critical);

    UserPrompt::Question question;
    question.icon = QMessageBox::Warning;
    question.text = message;
    question.informativeText = informativeText;
    question.textFormat = Qt::PlainText;
    // The box stays until it is closed, also after the job or the request that failed.
    UserPrompt::askWithoutWaiting(question, {}, QCoreApplication::instance(), [](QMessageBox::StandardButton) {});

    qCWarning(lcEditLocallyManager) << message << informativeText;
}

} // namespace Quarn

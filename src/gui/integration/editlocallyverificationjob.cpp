#include "editlocallyverificationjob.h"

#include "account.h"
#include "simpleapijob.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QUrlQuery>

namespace Quarn {

namespace {
Q_LOGGING_CATEGORY(lcEditLocallyVerificationJob, "brelmont.gui.editlocallyverificationjob", QtInfoMsg)

// Every byte but the unreserved characters percent-encoded, "/" included.
QString encoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}
} // namespace

EditLocallyVerificationJob::EditLocallyVerificationJob(
    const AccountStatePtr &accountState, const QString &relPath, const QString &token, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
    , _relPath(relPath)
    , _token(token)
{
}

bool EditLocallyVerificationJob::isTokenValid(const QString &token)
{
    static const QRegularExpression tokenRegex(QStringLiteral("^[a-zA-Z0-9]{128}$"));
    return !token.isEmpty() && tokenRegex.match(token).hasMatch();
}

bool EditLocallyVerificationJob::isRelPathValid(const QString &relPath)
{
    if (relPath.isEmpty()) {
        return false;
    }
    const auto rooted = relPath.startsWith(QLatin1Char('/')) ? relPath : QLatin1Char('/') + relPath;
    if (rooted == QLatin1String("/")) {
        return true;
    }
    if (rooted.contains(QLatin1Char('\\')) || rooted.endsWith(QLatin1Char('/'))) {
        return false;
    }
    const auto segments = rooted.mid(1).split(QLatin1Char('/'));
    return std::none_of(segments.cbegin(), segments.cend(), [](const QString &segment) {
        return segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..");
    });
}

void EditLocallyVerificationJob::start()
{
    if (!isTokenValid(_token)) {
        qCWarning(lcEditLocallyVerificationJob) << "Edit locally request is missing a valid token, will not open file.";
        Q_EMIT error(tr("Invalid token received."), tr("Please try again."));
        return;
    }
    if (!isRelPathValid(_relPath)) {
        qCWarning(lcEditLocallyVerificationJob) << "Provided relPath was:" << _relPath << "which is not canonical.";
        Q_EMIT error(tr("Invalid file path was provided."), tr("Please try again."));
        return;
    }
    if (!_accountState || !_accountState->account()) {
        qCWarning(lcEditLocallyVerificationJob).noquote()
            << QStringLiteral("No account found to edit file %1 locally.").arg(Utility::visibleControlCharacters(_relPath));
        Q_EMIT error(tr("Could not find an account for local editing."), tr("Please try again."));
        return;
    }

    auto *job = new SimpleApiJob(
        _accountState->account(), QStringLiteral("/ocs/v2.php/apps/files/api/v1/openlocaleditor/%1").arg(encoded(_token)));
    QUrlQuery params;
    // Already encoded, so every "/" of the path reaches the server as %2F; one "/" in front, also for a path
    // that came with its own.
    const auto withoutRoot = _relPath.startsWith(QLatin1Char('/')) ? _relPath.mid(1) : _relPath;
    params.addQueryItem(QStringLiteral("path"), QLatin1Char('/') + encoded(withoutRoot));
    job->addQueryParams(params);
    job->setVerb(SimpleApiJob::Verb::Post);
    connect(job, &SimpleApiJob::resultReceived, this, &EditLocallyVerificationJob::responseReceived);
    job->start();
}

void EditLocallyVerificationJob::responseReceived(int statusCode)
{
    if (statusCode == 200) {
        Q_EMIT finished();
        return;
    }
    Q_EMIT error(tr("Could not start editing locally."), tr("An error occurred trying to verify the request to edit locally."));
}

} // namespace Quarn

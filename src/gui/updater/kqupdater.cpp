#include "kqupdater.h"

#include "accessmanager.h"
#include "configfile.h"
#include "updater.h"

#include <QDesktopServices>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace Quarn {

KQUpdater::KQUpdater(const QUrl &url)
    : _checkUrl(url)
    , _network(new AccessManager(this))
{
    connect(&_checkTimeout, &QTimer::timeout, this, &KQUpdater::slotTimedOut);
}

KQUpdater::~KQUpdater() = default;

void KQUpdater::setDownloadState(DownloadState state)
{
    const int oldState = _downloadState;
    _downloadState = state;
    emit downloadStateChanged();
    if (state == Downloaded || (state == ManualUpdateOnly && oldState != ManualUpdateOnly)) {
        emit newUpdateAvailable(tr("Update Check"), statusString(PlainText), QUrl(_info.web()));
    }
}

QString KQUpdater::statusString(StatusTextFormat format) const
{
    const bool html = format == Html;
    // The version and the address come from the update server: in the rich-text form they are text, never markup.
    const auto asText = [html](const QString &serverText) {
        return html ? serverText.toHtmlEscaped().replace(QLatin1Char('\''), QStringLiteral("&#39;")) : serverText;
    };
    const QString updateVersion = asText(_info.versionString());
    const QString web = asText(_info.web());
    switch (_downloadState) {
    case NotChecked:
        return tr("Update status is unknown: Did not check for new updates.");
    case Checking:
        return tr("Checking update server …");
    case Downloading:
        return tr("Downloading %1 …").arg(updateVersion);
    case Downloaded:
        return tr("%1 available. Restart application to start the update.").arg(updateVersion);
    case DownloadFailed:
        return html ? tr("Could not download update. Please open <a href='%1'>%1</a> to download the update manually.")
                          .arg(web)
                    : tr("Could not download update. Please open %1 to download the update manually.").arg(web);
    case CheckFailed:
        return tr("Could not check for new updates.");
    case ManualUpdateOnly:
        return html ? tr("New %1 is available. Please open <a href='%2'>%2</a> to download the update.")
                          .arg(updateVersion, web)
                    : tr("New %1 is available. Please open %2 to download the update.").arg(updateVersion, web);
    case UpToDate:
    default:
        break;
    }
    ConfigFile config;
    if (config.serverHasValidSubscription()) {
        return tr("You are using the %1 update channel. Your installation is the latest version.")
            .arg(config.currentUpdateChannel());
    }
    return tr("No updates available. Your installation is the latest version.");
}

void KQUpdater::checkForUpdate()
{
    if (_checkUrl.scheme() != QLatin1String("https")) {
        qCWarning(lcUpdater) << "Refusing to check for updates over an unencrypted connection:"
                             << _checkUrl.toDisplayString();
        setDownloadState(CheckFailed);
        return;
    }
    QNetworkReply *reply = _network->get(QNetworkRequest(_checkUrl));
    _checkTimeout.start(_timeout);
    connect(reply, &QNetworkReply::finished, this, &KQUpdater::slotVersionInfoArrived);
    setDownloadState(Checking);
}

void KQUpdater::backgroundCheckForUpdate()
{
    switch (_downloadState) {
    case NotChecked:
    case UpToDate:
    case DownloadFailed:
    case CheckFailed:
        qCInfo(lcUpdater) << "Checking for available update";
        checkForUpdate();
        break;
    case Downloaded:
        qCInfo(lcUpdater) << "Update is downloaded, skip new check.";
        break;
    case ManualUpdateOnly:
        qCInfo(lcUpdater) << "Update is only available through system, skip check.";
        break;
    default:
        break;
    }
}

void KQUpdater::slotOpenUpdateUrl()
{
    const QUrl web(_info.web());
    if (web.scheme() != QLatin1String("https")) {
        qCWarning(lcUpdater) << "Not opening an update page that is no https address:" << web.toDisplayString();
        return;
    }
    QDesktopServices::openUrl(web);
}

void KQUpdater::slotVersionInfoArrived()
{
    qCDebug(lcUpdater) << "received a reply";
    _checkTimeout.stop();
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        qCWarning(lcUpdater).noquote() << QStringLiteral("Failed to reach version check url: ") + reply->errorString();
        setDownloadState(CheckFailed);
        return;
    }

    bool ok = false;
    _info = UpdateInfo::parseString(QString::fromUtf8(reply->readAll()), &ok);
    if (ok) {
        versionInfoArrived(_info);
    } else {
        qCWarning(lcUpdater) << "Could not parse update information.";
        setDownloadState(CheckFailed);
    }
}

void KQUpdater::slotTimedOut()
{
    setDownloadState(CheckFailed);
}

} // namespace Quarn

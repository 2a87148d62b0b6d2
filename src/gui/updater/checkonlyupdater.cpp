#include "checkonlyupdater.h"

#include "updater.h"

#include <QLoggingCategory>

namespace Quarn {

namespace {
// Empty, or a complete https address.
bool isAcceptableAddress(const QString &text)
{
    if (text.isEmpty()) {
        return true;
    }
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}
} // namespace

bool CheckOnlyUpdater::handleStartup()
{
    return false;
}

void CheckOnlyUpdater::versionInfoArrived(const UpdateInfo &info)
{
    const qint64 installed = installedVersionNumber();
    const qint64 offered = versionNumber(info.version());
    qCInfo(lcUpdater) << "Version info arrived:"
                      << "Your version:" << installed << "Available version:" << offered << info.version()
                      << "Available version string:" << info.versionString() << "Web url:" << info.web()
                      << "Download url:" << info.downloadUrl();

    if (info.version().isEmpty()) {
        qCWarning(lcUpdater) << "The update information names no version";
        setDownloadState(CheckFailed);
        return;
    }
    if (!isAcceptableAddress(info.web()) || !isAcceptableAddress(info.downloadUrl())) {
        qCWarning(lcUpdater) << "The update information names an address that is not https";
        setDownloadState(CheckFailed);
        return;
    }
    if (installed >= offered) {
        qCInfo(lcUpdater) << "Client is on latest version!";
        setDownloadState(UpToDate);
        return;
    }
    if (info.web().isEmpty()) {
        qCWarning(lcUpdater) << "A newer version is offered without a page to get it from";
        setDownloadState(CheckFailed);
        return;
    }
    setDownloadState(ManualUpdateOnly);
}

} // namespace Quarn

#pragma once

#include "updateinfo.h"
#include "updater.h"

#include <QTimer>

#include <chrono>

class QNetworkAccessManager;

namespace Quarn {

// The update check itself: sends the request, reads the answer, keeps the state and its texts and announces
// a newer version. What an answer leads to is the subclass's decision (versionInfoArrived).
class KQUpdater : public Updater
{
    Q_OBJECT
public:
    enum DownloadState : int {
        NotChecked = 0,
        Checking = 1,
        UpToDate = 2,
        Downloading = 3,
        Downloaded = 4,
        DownloadFailed = 5,
        CheckFailed = 6,
        ManualUpdateOnly = 7,
    };
    Q_ENUM(DownloadState)

    enum StatusTextFormat {
        PlainText = 0,
        Html = 1,
    };
    Q_ENUM(StatusTextFormat)

    explicit KQUpdater(const QUrl &url);
    ~KQUpdater() override;

    int downloadState() const { return _downloadState; }
    void setDownloadState(DownloadState state);
    QString statusString(StatusTextFormat format = PlainText) const;
    UpdateInfo updateInfo() const { return _info; }

    void setUpdateUrl(const QUrl &url) { _checkUrl = url; }
    QUrl checkUrl() const { return _checkUrl; }
    // How long an answer may take before the check counts as failed (30 s).
    void setCheckTimeout(std::chrono::milliseconds timeout) { _timeout = timeout; }

    void checkForUpdate() override;

signals:
    void downloadStateChanged();
    void newUpdateAvailable(const QString &header, const QString &message, const QUrl &webUrl);
    void requestRestart();

public slots:
    void backgroundCheckForUpdate() override;

protected slots:
    // Opens the update's web page in the browser, when it is an https address.
    void slotOpenUpdateUrl();

protected:
    virtual void versionInfoArrived(const UpdateInfo &info) = 0;
    void setUpdateInfo(const UpdateInfo &info) { _info = info; }

private slots:
    void slotVersionInfoArrived();
    void slotTimedOut();

private:
    QUrl _checkUrl;
    int _downloadState = NotChecked;
    QNetworkAccessManager *_network;
    QTimer _checkTimeout;
    std::chrono::milliseconds _timeout { 30000 };
    UpdateInfo _info;
};

} // namespace Quarn

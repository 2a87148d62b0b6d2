#include "updaterscheduler.h"

#include "configfile.h"
#include "kqupdater.h"
#include "updater.h"

#include <QLoggingCategory>

namespace Quarn {

UpdaterScheduler::UpdaterScheduler(QObject *parent, UpdaterSource updater)
    : QObject(parent)
    , _updater(updater ? std::move(updater) : UpdaterSource(&Updater::instance))
    , _checkTimer(this)
    , _firstCheckTimer(this)
{
    _checkTimer.setObjectName(QStringLiteral("checkTimer"));
    _firstCheckTimer.setObjectName(QStringLiteral("firstCheckTimer"));
    connect(&_checkTimer, &QTimer::timeout, this, &UpdaterScheduler::slotTimerFired);

    if (auto *updater = qobject_cast<KQUpdater *>(_updater())) {
        connect(updater, &KQUpdater::newUpdateAvailable, this, &UpdaterScheduler::updaterAnnouncement);
        connect(updater, &KQUpdater::requestRestart, this, &UpdaterScheduler::requestRestart);
    }

    _firstCheckTimer.setSingleShot(true);
    connect(&_firstCheckTimer, &QTimer::timeout, this, &UpdaterScheduler::slotTimerFired);
    _firstCheckTimer.start(firstCheckDelayMs);

    _checkTimer.start(ConfigFile().updateCheckInterval());
}

void UpdaterScheduler::slotTimerFired()
{
    ConfigFile config;
    const auto interval = config.updateCheckInterval();
    if (interval != _checkTimer.intervalAsDuration()) {
        _checkTimer.setInterval(interval);
        qCInfo(lcUpdater).nospace() << "Setting new update check interval " << interval.count();
    }

    if (config.skipUpdateCheck() || !config.autoUpdateCheck()) {
        qCInfo(lcUpdater) << "Skipping update check because of config file";
        return;
    }

    if (auto *updater = _updater()) {
        updater->backgroundCheckForUpdate();
    }
}

} // namespace Quarn

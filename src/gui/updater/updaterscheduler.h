#pragma once

#include <QObject>
#include <QTimer>
#include <QUrl>

#include <functional>

namespace Quarn {

class Updater;

// Starts the background update checks: once shortly after start-up, then at the configured interval, and
// passes the updater's announcements on, so the application wires the tray to the scheduler alone.
class UpdaterScheduler : public QObject
{
    Q_OBJECT
public:
    using UpdaterSource = std::function<Updater *()>;

    // The updater is asked for at construction and on every tick (by default the process-wide one).
    explicit UpdaterScheduler(QObject *parent, UpdaterSource updater = {});

    static constexpr int firstCheckDelayMs = 3000;

signals:
    void updaterAnnouncement(const QString &title, const QString &msg, const QUrl &webUrl);
    void requestRestart();

private slots:
    void slotTimerFired();

private:
    UpdaterSource _updater;
    QTimer _checkTimer;
    QTimer _firstCheckTimer;
};

} // namespace Quarn

#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <chrono>

namespace Quarn {

// Waits for files that another program holds locked: every path handed in is tested on a fixed period, and
// announced once, then forgotten, when it is no longer locked.
class LockWatcher : public QObject
{
    Q_OBJECT
public:
    explicit LockWatcher(QObject *parent = nullptr);

    void addFile(const QString &path);
    // Tests shorten the period.
    void setCheckInterval(std::chrono::milliseconds interval);
    [[nodiscard]] bool contains(const QString &path) const { return _lockedPaths.contains(path); }

Q_SIGNALS:
    void fileUnlocked(const QString &path);

private Q_SLOTS:
    void checkFiles();

private:
    QSet<QString> _lockedPaths;
    QTimer _pollTimer;
};

} // namespace Quarn

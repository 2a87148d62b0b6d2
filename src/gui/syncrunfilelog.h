#pragma once

#include "syncfileitem.h"

#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <memory>

namespace Quarn {

// A plain-text log of the sync runs of one folder, one line per completed item, in the per-user application
// data folder. Every folder gets its own file, named after the folder's directory; its first line is the
// folder's path. Rotated once past 10 MiB.
class SyncRunFileLog
{
public:
    SyncRunFileLog();

    // folderPath ends with "/".
    void start(const QString &folderPath);
    void logItem(const SyncFileItem &item);
    void logLap(const QString &name);
    void finish();

    // The size above which the next run starts a new file.
    static constexpr qint64 rotationSize = 10 * 1024 * 1024;

    // Removes every log of the folder (folderPath as given to start) and its rotated copy, in the data folder and
    // wherever an earlier start of the program moved them (the configuration folder). Returns the files removed.
    static QStringList removeLogsOf(const QString &folderPath);

    // The log file of the current or last run; empty before the first start.
    [[nodiscard]] QString fileName() const { return _file ? _file->fileName() : QString(); }

private:
    static QString dateTimeString();

    std::unique_ptr<QFile> _file;
    QTextStream _out;
    QElapsedTimer _totalDuration;
    QElapsedTimer _lapDuration;
};

} // namespace Quarn

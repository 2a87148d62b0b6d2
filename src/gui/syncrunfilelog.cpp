#include "syncrunfilelog.h"

#include "configfile.h"
#include "filesystem.h"
#include "utility.h"

#include <QDateTime>
#include <QDir>
#include <QLoggingCategory>
#include <QStandardPaths>

namespace Quarn {

Q_LOGGING_CATEGORY(lcRunFileLog, "brelmont.gui.syncrunfilelog", QtInfoMsg)

namespace {
    const auto logSuffix = QStringLiteral("_sync.log");

    // The first line of an existing log: the path of the folder it belongs to.
    QString firstLine(const QString &fileName)
    {
        QFile file(fileName);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            qCWarning(lcRunFileLog) << "error while opening the file" << fileName;
            return {};
        }
        QTextStream in(&file);
        return in.readLine();
    }

    // Where the first time of day "hh:mm:ss" (two decimal digits each) starts in the text, or -1: a plain scan,
    // as every item line of a run asks it.
    qsizetype timeOfDayAt(QStringView text)
    {
        const auto digit = [&](qsizetype at) { return text[at] >= u'0' && text[at] <= u'9'; };
        for (qsizetype at = 0; at + 8 <= text.size(); ++at) {
            if (digit(at) && digit(at + 1) && text[at + 2] == u':' && digit(at + 3) && digit(at + 4)
                && text[at + 5] == u':' && digit(at + 6) && digit(at + 7)) {
                return at;
            }
        }
        return -1;
    }
} // namespace

SyncRunFileLog::SyncRunFileLog() = default;

QStringList SyncRunFileLog::removeLogsOf(const QString &folderPath)
{
    QStringList removed;
    const QStringList directories { QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
        ConfigFile().configPath() };
    const QStringList patterns { QLatin1Char('*') + logSuffix, QLatin1Char('*') + logSuffix + QStringLiteral(".1") };
    for (const auto &directory : directories) {
        const auto entries = QDir(directory).entryInfoList(patterns, QDir::Files | QDir::Hidden | QDir::System);
        for (const auto &entry : entries) {
            // Another folder's log of the same name stays.
            if (entry.isSymLink() || firstLine(entry.filePath()) != Utility::visibleControlCharacters(folderPath)) {
                continue;
            }
            if (QFile::remove(entry.filePath())) {
                removed << entry.filePath();
            } else {
                qCWarning(lcRunFileLog) << "Could not remove the sync-run log" << entry.filePath();
            }
        }
    }
    return removed;
}

QString SyncRunFileLog::dateTimeString()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
}

void SyncRunFileLog::start(const QString &folderPath)
{
    const auto directory = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // On a new system the per-user data folder's parents may be missing as well.
    if (!QDir(directory).exists()) {
        QDir().mkpath(directory);
    }

    // The folder's own directory name, made longer by its parents' names until the file is this folder's
    // or new.
    const auto components = folderPath.split(QLatin1Char('/'));
    const auto count = components.size();
    QString name = count >= 2 ? components.at(count - 2) : folderPath;
    auto candidate = directory + QLatin1Char('/') + name + logSuffix;
    int depth = 2;
    while (FileSystem::fileExists(candidate)) {
        if (firstLine(candidate) == Utility::visibleControlCharacters(folderPath)) {
            break;
        }
        ++depth;
        if (depth <= count) {
            name = components.at(count - depth) + QLatin1Char('_') + name;
        } else {
            name = name + QStringLiteral("_1");
        }
        candidate = directory + QLatin1Char('/') + name + logSuffix;
    }

    bool exists = FileSystem::fileExists(candidate);
    if (exists && FileSystem::getSize(candidate) > rotationSize) {
        const auto old = candidate + QStringLiteral(".1");
        if (QFile::exists(old)) {
            QFile::remove(old);
        }
        QFile::rename(candidate, old);
        exists = false;
    }

    _out.setDevice(nullptr);
    _file = std::make_unique<QFile>(candidate);
    if (!_file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        qCWarning(lcRunFileLog) << "error while opening the file" << candidate;
    }
    _out.setDevice(_file.get());

    if (!exists) {
        _out << Utility::visibleControlCharacters(folderPath) << Qt::endl;
        _out << "# timestamp | duration | file | instruction | dir | modtime | etag | "
                "size | fileId | status | errorString | http result code | "
                "other size | other modtime | X-Request-ID"
             << Qt::endl;
        FileSystem::setFileHidden(candidate, true);
    }

    _totalDuration.start();
    _lapDuration.start();
    _out << "#=#=#=# Syncrun started " << dateTimeString() << Qt::endl;
}

void SyncRunFileLog::logItem(const SyncFileItem &item)
{
    if (item._direction == SyncFileItem::None || item._instruction == ROdidEnums::RODID_INSTRUCTION_IGNORE) {
        return;
    }

    QString timestamp = QString::fromLatin1(item._responseTimestamp);
    if (timestamp.size() > 6) {
        if (const auto at = timeOfDayAt(timestamp); at >= 0) {
            timestamp = timestamp.mid(at, 8);
        }
    }

    // Every text goes as one line carries it: names and the server's texts may hold line breaks and escapes.
    const auto text = [](const QString &field) { return Utility::visibleControlCharacters(field); };
    const QChar separator(QLatin1Char('|'));
    _out << text(timestamp) << separator;
    _out << separator; // the duration is not measured per item
    if (item._instruction == ROdidEnums::RODID_INSTRUCTION_RENAME) {
        _out << text(item._path) << QStringLiteral(" -> ") << text(item._renameTarget);
    } else {
        _out << text(item.destination());
    }
    _out << separator;
    _out << static_cast<qint64>(item._instruction) << separator;
    _out << static_cast<int>(item._direction) << separator;
    _out << item._modtime << separator;
    _out << text(QString::fromUtf8(item._etag)) << separator;
    _out << item._size << separator;
    _out << text(QString::fromUtf8(item._fileId)) << separator;
    _out << static_cast<int>(item._status) << separator;
    _out << text(item._errorString) << separator;
    _out << item._httpResultCode << separator;
    _out << item._otherSize << separator;
    _out << item._otherModtime << separator;
    _out << text(QString::fromUtf8(item._requestId)) << separator;
    _out << Qt::endl;
}

void SyncRunFileLog::logLap(const QString &name)
{
    const auto lap = _lapDuration.restart();
    _out << "#=#=#=#=# " << name << " " << dateTimeString() << " (last step: " << lap << " msec"
         << ", total: " << _totalDuration.elapsed() << " msec)" << Qt::endl;
}

void SyncRunFileLog::finish()
{
    _out << "#=#=#=# Syncrun finished " << dateTimeString() << " (last step: " << _lapDuration.elapsed()
         << " msec"
         << ", total: " << _totalDuration.elapsed() << " msec)" << Qt::endl;
    _out.setDevice(nullptr);
    if (_file) {
        _file->close();
    }
}

} // namespace Quarn

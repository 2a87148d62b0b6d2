#include "logger.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTextStream>

#include <zlib.h>

#include <atomic>
#include <limits>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace Quarn {

Q_LOGGING_CATEGORY(lcPermanentLog, "brelmont.log.permanent")
Q_LOGGING_CATEGORY(lcLogger, "brelmont.sync.logger", QtInfoMsg)

namespace {
constexpr int crashLogSize = 20;
constexpr qint64 linesPerLogFile = 50000;
constexpr int linesPerFlush = 10;
constexpr qint64 maxPermanentDeleteLogSize = 10240;
constexpr qint64 compressionChunkSize = 1024 * 1024;

const auto messagePattern = QStringLiteral("%{time yyyy-MM-dd hh:mm:ss:zzz} [ %{type} %{category} %{file}:%{line} "
                                           "]%{if-debug}\t[ %{function} ]%{endif}:\t%{message}");
const auto mainLogBaseName = QStringLiteral("brelmont.log");
const auto permanentDeleteLogBaseName = QStringLiteral("permanent_delete.log");
const auto debugRule = QStringLiteral("brelmont.*.debug=true");

// Counts across file changes and before any file is open, so it lives beside the instance.
qint64 messagesSinceRotation = 0;
QtMessageHandler previousMessageHandler = nullptr;

QLatin1StringView typeName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return QLatin1StringView("debug");
    case QtInfoMsg:
        return QLatin1StringView("info");
    case QtWarningMsg:
        return QLatin1StringView("warning");
    case QtCriticalMsg:
        return QLatin1StringView("critical");
    case QtFatalMsg:
        return QLatin1StringView("fatal");
    }
    return QLatin1StringView("debug");
}

// A line of the message pattern above, for every severity but debug (whose function name Qt's formatter cleans
// up). Qt's formatter turns the time into local time, with a look at the system's time zone, for every line; here
// the local date and time to the second are worked out once a second and the milliseconds appended.
QString patternLine(qint64 msecs, QtMsgType type, const QMessageLogContext &ctx, const QString &message)
{
    thread_local qint64 stampSecond = std::numeric_limits<qint64>::min();
    thread_local QString stamp;
    const qint64 second = msecs >= 0 ? msecs / 1000 : (msecs - 999) / 1000;
    if (second != stampSecond) {
        stamp = QDateTime::fromMSecsSinceEpoch(second * 1000).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss:"));
        stampSecond = second;
    }
    const auto millis = static_cast<int>(msecs - second * 1000);
    QString line;
    line.reserve(stamp.size() + message.size() + 64);
    line.append(stamp);
    line.append(QLatin1Char(char('0' + millis / 100)));
    line.append(QLatin1Char(char('0' + millis / 10 % 10)));
    line.append(QLatin1Char(char('0' + millis % 10)));
    line.append(QLatin1StringView(" [ "));
    line.append(typeName(type));
    line.append(QLatin1Char(' '));
    line.append(QLatin1StringView(ctx.category));
    line.append(QLatin1Char(' '));
    if (ctx.file) {
        line.append(QString::fromLocal8Bit(ctx.file));
    } else {
        line.append(QLatin1StringView("unknown"));
    }
    line.append(QLatin1Char(':'));
    line.append(QString::number(ctx.line));
    line.append(QLatin1StringView(" ]:\t"));
    line.append(message);
    return line;
}

std::atomic<bool> &quickFormatting()
{
    static std::atomic<bool> on { false };
    return on;
}

// The line as Qt's formatter would write it with the message pattern in use. With quick formatting on, the own
// formatter serves as long as the pattern is this logger's: once a second, and for the first line, Qt's formatter
// writes the line and the two are compared past the time; an environment (QT_MESSAGE_PATTERN) or a later pattern
// of the program's own gets Qt's formatter from then on.
std::atomic<bool> &ownPatternFits()
{
    static std::atomic<bool> fits { qEnvironmentVariableIsEmpty("QT_MESSAGE_PATTERN") };
    return fits;
}

QString formatLine(QtMsgType type, const QMessageLogContext &ctx, const QString &message)
{
    thread_local qint64 checkedSecond = std::numeric_limits<qint64>::min();
    if (type == QtDebugMsg || !ctx.category || !quickFormatting().load(std::memory_order_relaxed)
        || !ownPatternFits().load(std::memory_order_relaxed)) {
        return qFormatLogMessage(type, ctx, message);
    }
    const qint64 msecs = QDateTime::currentMSecsSinceEpoch();
    const qint64 second = msecs >= 0 ? msecs / 1000 : (msecs - 999) / 1000;
    if (second == checkedSecond) {
        return patternLine(msecs, type, ctx, message);
    }
    checkedSecond = second;
    const QString line = qFormatLogMessage(type, ctx, message);
    const QString own = patternLine(msecs, type, ctx, message);
    // "yyyy-MM-dd hh:mm:ss:zzz" is 23 characters; the rest must read the same
    constexpr qsizetype stampLength = 23;
    if (line.size() != own.size() || QStringView(line).mid(stampLength) != QStringView(own).mid(stampLength)) {
        ownPatternFits().store(false, std::memory_order_relaxed);
    }
    return line;
}

// Whether the text at the position starts with the lower-case ASCII word, in any letter case.
bool startsWithWordAt(QStringView text, qsizetype at, QLatin1StringView word)
{
    if (text.size() - at < word.size()) {
        return false;
    }
    for (qsizetype i = 0; i < word.size(); ++i) {
        const char16_t c = text[at + i].unicode();
        const char16_t lower = c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c;
        if (lower != char16_t(word[i].unicode())) {
            return false;
        }
    }
    return true;
}

// Whether the text holds a word the secrets' pattern starts with, in any letter case: one pass over the
// text, for every line logged.
bool mayHoldSecret(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode() | 0x20;
        if ((c == u't' && startsWithWordAt(text, i, QLatin1StringView("token")))
            || (c == u'o' && startsWithWordAt(text, i, QLatin1StringView("openlocaleditor")))) {
            return true;
        }
    }
    return false;
}

void messageHandler(QtMsgType type, const QMessageLogContext &ctx, const QString &message)
{
    Logger::instance()->doLog(type, ctx, message);
}

// A half-written archive must never replace its source, so every read, write and the final
// close are checked.
bool compressLog(const QString &sourcePath, const QString &targetPath)
{
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly)) {
        return false;
    }
    gzFile target = gzopen(targetPath.toUtf8().constData(), "wb");
    if (!target) {
        return false;
    }
    QByteArray buffer;
    while (!source.atEnd()) {
        buffer = source.read(compressionChunkSize);
        if (buffer.isEmpty() && source.error() != QFileDevice::NoError) {
            gzclose(target);
            return false;
        }
        if (buffer.isEmpty()) {
            break;
        }
        if (gzwrite(target, buffer.constData(), static_cast<unsigned>(buffer.size())) < buffer.size()) {
            gzclose(target);
            return false;
        }
    }
    return gzclose(target) == Z_OK;
}
} // namespace

Logger *Logger::instance()
{
    static Logger log;
    return &log;
}

Logger::Logger(QObject *parent)
    : QObject(parent)
{
    _crashLog.resize(crashLogSize);
    qSetMessagePattern(messagePattern);
    previousMessageHandler = qInstallMessageHandler(messageHandler);
}

Logger::~Logger()
{
    QMutexLocker lock(&_mutex);
    if (_logstream) {
        _logstream->flush();
    }
    qInstallMessageHandler(nullptr);
    _permanentDeleteLogStream.reset();
}

void Logger::postGuiLog(const QString &title, const QString &message)
{
    Q_EMIT guiLog(title, message);
}

void Logger::postGuiMessage(const QString &title, const QString &message)
{
    Q_EMIT guiMessage(title, message);
}

QString Logger::withoutSecrets(const QString &message)
{
    // Cheap for the lines that hold none, which are nearly all.
    if (!mayHoldSecret(message)) {
        return message;
    }
    static const QRegularExpression secrets(
        QStringLiteral("(openlocaleditor/|(?<![\\w])token=|token%3D)[^/?&#\\s\"'<>]+"), QRegularExpression::CaseInsensitiveOption);
    QString result = message;
    result.replace(secrets, QStringLiteral("\\1[redacted]"));
    return result;
}

void Logger::doLog(QtMsgType type, const QMessageLogContext &ctx, const QString &message)
{
    const QString msg = formatLine(type, ctx, withoutSecrets(message));
    {
        QMutexLocker lock(&_mutex);

        if (messagesSinceRotation >= linesPerLogFile && !_logFile.fileName().isEmpty()) {
            messagesSinceRotation = 0;
            if (_logstream) {
                _logstream->flush();
            }
            // Without a folder there is nowhere to rotate to: keep the named file rather than
            // closing it and losing every further line.
            if (!_logDirectory.isEmpty()) {
                closeNoLock();
                enterNextLogFileNoLock(mainLogBaseName, LogType::Log);
            }
        }
        ++messagesSinceRotation;

        _crashLogIndex = (_crashLogIndex + 1) % crashLogSize;
        _crashLog[_crashLogIndex] = msg;

        if (_logstream) {
            (*_logstream) << msg << '\n';
            ++_linesCounter;
            if (_doFileFlush || _linesCounter >= linesPerFlush || type == QtWarningMsg || type == QtCriticalMsg
                || type == QtFatalMsg) {
                _logstream->flush();
                _linesCounter = 0;
            }
        }

        if (_permanentDeleteLogStream && ctx.category && qstrcmp(ctx.category, lcPermanentLog().categoryName()) == 0) {
            (*_permanentDeleteLogStream) << msg << '\n';
            _permanentDeleteLogStream->flush();
            if (_permanentDeleteLogFile.size() > maxPermanentDeleteLogSize) {
                enterNextLogFileNoLock(permanentDeleteLogBaseName, LogType::DeleteLog);
            }
        }

        if (type == QtFatalMsg) {
            dumpCrashLog();
            closeNoLock();
            if (previousMessageHandler) {
                previousMessageHandler(type, ctx, message);
            }
        }
    }
    Q_EMIT logWindowLog(msg);
}

void Logger::closeNoLock()
{
    if (_logstream) {
        _logstream->flush();
        _logFile.close();
        _logstream.reset();
    }
}

QString Logger::logFile() const
{
    QMutexLocker lock(&_mutex);
    return _logFile.fileName();
}

bool Logger::isLoggingToFile() const
{
    QMutexLocker lock(&_mutex);
    return static_cast<bool>(_logstream);
}

void Logger::setLogFile(const QString &name)
{
    QMutexLocker lock(&_mutex);
    setLogFileNoLock(name);
}

void Logger::setPermanentDeleteLogFile(const QString &name)
{
    QMutexLocker lock(&_mutex);
    setPermanentDeleteLogFileNoLock(name);
}

void Logger::setLogFileNoLock(const QString &name)
{
    if (openLogFileNoLock(_logFile, _logstream, name)) {
        _linesCounter = 0;
    }
}

void Logger::setPermanentDeleteLogFileNoLock(const QString &name)
{
    openLogFileNoLock(_permanentDeleteLogFile, _permanentDeleteLogStream, name);
}

bool Logger::openLogFileNoLock(QFile &file, std::unique_ptr<QTextStream> &stream, const QString &name)
{
    if (stream) {
        stream.reset();
        file.close();
    }
    if (name.isEmpty()) {
        file.setFileName(QString());
        return false;
    }

    bool openSucceeded = false;
    if (name == QLatin1String("-")) {
        // Standard output has no name, so nothing rotates or compresses it.
        file.setFileName(QString());
        openSucceeded = file.open(stdout, QIODevice::WriteOnly);
    } else {
        // Appended to: the file may be the log of a program still running (a second start names it too, and the
        // running program opens it again for the options the second start hands over).
        file.setFileName(name);
        openSucceeded = file.open(QIODevice::WriteOnly | QIODevice::Append);
    }

    if (!openSucceeded) {
        if (!_logFileOpenFailureReported) {
            _logFileOpenFailureReported = true;
            postGuiMessage(QCoreApplication::translate("Quarn::Logger", "Error"),
                QCoreApplication::translate("Quarn::Logger",
                    "<nobr>File \"%1\"<br/>cannot be opened for writing.<br/><br/>"
                    "The log output <b>cannot</b> be saved!</nobr>")
                    .arg(name));
        }
        return false;
    }

    _logFileOpenFailureReported = false;
    stream = std::make_unique<QTextStream>(&file);
    return true;
}

QString Logger::logDir() const
{
    QMutexLocker lock(&_mutex);
    return _logDirectory;
}

void Logger::setLogDir(const QString &dir)
{
    QMutexLocker lock(&_mutex);
    _logDirectory = dir;
}

void Logger::setLogExpire(int expireHours)
{
    QMutexLocker lock(&_mutex);
    _logExpire = expireHours;
}

void Logger::setQuickFormatting(bool on)
{
    quickFormatting().store(on, std::memory_order_relaxed);
}

bool Logger::formatsLinesItself()
{
    return quickFormatting().load(std::memory_order_relaxed) && ownPatternFits().load(std::memory_order_relaxed);
}

void Logger::setLogFlush(bool flush)
{
    QMutexLocker lock(&_mutex);
    _doFileFlush = flush;
}

bool Logger::logDebug() const
{
    return _logDebug;
}

void Logger::setLogDebug(bool debug)
{
    QSet<QString> rules = _logRules;
    if (debug) {
        rules.insert(debugRule);
    } else {
        rules.remove(debugRule);
    }
    setLogRules(rules);
    _logDebug = debug;
}

QSet<QString> Logger::logRules() const
{
    return _logRules;
}

void Logger::setLogRules(const QSet<QString> &rules)
{
    _logRules = rules;
    QString tmp;
    for (const auto &rule : rules) {
        tmp += rule + QLatin1Char('\n');
    }
    qCDebug(lcLogger) << tmp;
    QLoggingCategory::setFilterRules(tmp);
}

void Logger::addLogRule(const QSet<QString> &rules)
{
    setLogRules(_logRules + rules);
}

void Logger::removeLogRule(const QSet<QString> &rules)
{
    setLogRules(_logRules - rules);
}

QString Logger::privateFolder() const
{
    // The shared temporary folder would let another local user plant a link under a name we
    // can be predicted to open, so crash and temporary logs live in the user's cache folder.
    const QString cacheBase = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cacheBase.isEmpty() || !QDir().mkpath(cacheBase)) {
        return {};
    }
    const QString folder = cacheBase + QStringLiteral("/Vorlan");
    constexpr auto ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    QDir().mkdir(folder, ownerOnly);

    const QFileInfo info(folder);
    if (info.isSymLink() || !info.isDir()) {
        return {};
    }
#ifdef Q_OS_UNIX
    if (info.ownerId() != ::geteuid()) {
        return {};
    }
#endif
    if ((info.permissions() & ~(ownerOnly | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser)) != 0
        && !QFile::setPermissions(folder, ownerOnly)) {
        return {};
    }
    return folder;
}

QString Logger::temporaryFolderLogDirPath() const
{
    const QString folder = privateFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/Vorlan-logdir");
}

QString Logger::crashLogPath() const
{
    const QString folder = privateFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/Vorlan-crash.log");
}

void Logger::setupTemporaryFolderLogDir()
{
    const QString dir = temporaryFolderLogDirPath();
    if (dir.isEmpty() || !QDir().mkpath(dir)) {
        return;
    }
    if (!QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        return;
    }
    setLogDebug(true);
    setLogExpire(4);
    setLogDir(dir);
    _temporaryFolderLogDir = true;
}

void Logger::disableTemporaryFolderLogDir()
{
    if (!_temporaryFolderLogDir) {
        return;
    }
    enterNextLogFile(mainLogBaseName, LogType::Log);
    setLogDir(QString());
    _temporaryFolderLogDir = false;
}

void Logger::dumpCrashLog()
{
    QFile logFile(crashLogPath());
    if (!logFile.fileName().isEmpty() && logFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        QTextStream out(&logFile);
        for (int i = 1; i <= crashLogSize; ++i) {
            out << _crashLog[(_crashLogIndex + i) % crashLogSize] << '\n';
        }
    }
    qCDebug(lcLogger) << "crash log written in" << logFile.fileName();
}

void Logger::enterNextLogFile(const QString &baseFileName, LogType type)
{
    QMutexLocker lock(&_mutex);
    enterNextLogFileNoLock(baseFileName, type);
}

void Logger::enterNextLogFileNoLock(const QString &baseFileName, LogType type)
{
    if (_logDirectory.isEmpty()) {
        return;
    }

    QDir dir(_logDirectory);
    if (!dir.exists()) {
        dir.mkpath(QStringLiteral("."));
    }

    const QDateTime now = QDateTime::currentDateTime();
    QString newLogName
        = QLocale::c().toString(now, QStringLiteral("yyyyMMdd_HHmm")) + QStringLiteral("_%1").arg(baseFileName);

    const QStringList oldFiles = dir.entryList(
        { QStringLiteral("*corvel.log.*"), QStringLiteral("*%1.*").arg(baseFileName) }, QDir::Files, QDir::Name);

    if (_logExpire > 0) {
        for (const auto &oldFile : oldFiles) {
            const QString path = dir.absoluteFilePath(oldFile);
            if (QFileInfo(path).lastModified().addSecs(qint64(_logExpire) * 3600) < now) {
                QFile::remove(path);
            }
        }
    }

    int newLogNumber = 0;
    const QRegularExpression numberPattern(
        QStringLiteral("^%1\\.(\\d+).*").arg(QRegularExpression::escape(newLogName)));
    const QStringList sameMinute = dir.entryList({ QStringLiteral("%1.*").arg(newLogName) }, QDir::Files, QDir::Name);
    for (const auto &name : sameMinute) {
        const auto match = numberPattern.match(name);
        if (match.hasMatch()) {
            newLogNumber = qMax(newLogNumber, match.captured(1).toInt() + 1);
        }
    }
    newLogName.append(QStringLiteral(".%1").arg(newLogNumber));

    QString previousLog;
    if (type == LogType::Log) {
        previousLog = _logFile.fileName();
        setLogFileNoLock(dir.filePath(newLogName));
    } else {
        previousLog = _permanentDeleteLogFile.fileName();
        setPermanentDeleteLogFileNoLock(dir.filePath(newLogName));
    }

    // At start-up the newest file of the previous run is still uncompressed.
    if (previousLog.isEmpty() && !oldFiles.isEmpty() && !oldFiles.last().endsWith(QLatin1String(".gz"))) {
        previousLog = dir.absoluteFilePath(oldFiles.last());
    }

    if (!previousLog.isEmpty()) {
        const QString compressedName = previousLog + QStringLiteral(".gz");
        if (compressLog(previousLog, compressedName)) {
            QFile::remove(previousLog);
        } else {
            QFile::remove(compressedName);
        }
    }
}

} // namespace Quarn

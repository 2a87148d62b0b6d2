#pragma once

#include "vorlansynclib.h"

#include <QFile>
#include <QLoggingCategory>
#include <QObject>
#include <QRecursiveMutex>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

class QTextStream;

namespace Quarn {

// Lines of this category also go to the permanent-delete log.
VORLANSYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcPermanentLog)

    // The process-wide log sink: installs itself as Qt's message handler, writes the log files,
    // rotates and compresses them and keeps the last lines for a crash log. It reads no settings:
    // the owning program hands in folder, expiry, flush and debug choices.
    class VORLANSYNC_EXPORT Logger : public QObject
{
    Q_OBJECT
public:
    enum LogType {
        Log = 0,
        DeleteLog = 1,
    };
    Q_ENUM(LogType)

    static Logger *instance();
    ~Logger() override;

    // Every line goes to the log without the secrets it may hold (withoutSecrets).
    void doLog(QtMsgType type, const QMessageLogContext &ctx, const QString &message);
    // The message with the one-time tokens of links to open a file for editing, in a link's query ("token=") or
    // in the path of their check on the server ("openlocaleditor/"), replaced by "[redacted]".
    [[nodiscard]] static QString withoutSecrets(const QString &message);

    void setLogFile(const QString &name);
    QString logFile() const;
    bool isLoggingToFile() const;
    void setPermanentDeleteLogFile(const QString &name);

    QString logDir() const;
    void setLogDir(const QString &dir);
    void setLogExpire(int expireHours);
    // The program's messages keep this logger's pattern: the logger writes the lines itself instead of Qt's
    // formatter, which looks up the time zone for every line. Off by default (a program may set a pattern of
    // its own); the lines read the same either way.
    static void setQuickFormatting(bool on);
    // Quick formatting is on and the lines it wrote read as Qt's formatter writes them.
    [[nodiscard]] static bool formatsLinesItself();
    void setLogFlush(bool flush);

    bool logDebug() const;
    void setLogDebug(bool debug);

    QSet<QString> logRules() const;
    void setLogRules(const QSet<QString> &rules);
    void addLogRule(const QSet<QString> &rules);
    void removeLogRule(const QSet<QString> &rules);

    // Both live in a folder of the user's own (not the shared temporary folder), created
    // owner-only; they are empty when no such folder can be had safely.
    QString temporaryFolderLogDirPath() const;
    QString crashLogPath() const;
    void setupTemporaryFolderLogDir();
    void disableTemporaryFolderLogDir();
    bool isUsingTemporaryFolderLogDir() const { return _temporaryFolderLogDir; }

    void postGuiLog(const QString &title, const QString &message);
    void postGuiMessage(const QString &title, const QString &message);

Q_SIGNALS:
    void logWindowLog(const QString &message);
    void guiLog(const QString &title, const QString &message);
    void guiMessage(const QString &title, const QString &message);

public Q_SLOTS:
    void enterNextLogFile(const QString &baseFileName, Quarn::Logger::LogType type);

private:
    explicit Logger(QObject *parent = nullptr);

    void closeNoLock();
    void dumpCrashLog();
    void enterNextLogFileNoLock(const QString &baseFileName, LogType type);
    void setLogFileNoLock(const QString &name);
    void setPermanentDeleteLogFileNoLock(const QString &name);
    bool openLogFileNoLock(QFile &file, std::unique_ptr<QTextStream> &stream, const QString &name);
    QString privateFolder() const;

    QFile _logFile;
    bool _doFileFlush = false;
    int _linesCounter = 0;
    int _logExpire = 0;
    bool _logDebug = false;
    std::unique_ptr<QTextStream> _logstream;
    mutable QRecursiveMutex _mutex;
    QString _logDirectory;
    bool _temporaryFolderLogDir = false;
    QSet<QString> _logRules;
    QStringList _crashLog;
    int _crashLogIndex = 0;
    QFile _permanentDeleteLogFile;
    std::unique_ptr<QTextStream> _permanentDeleteLogStream;
    bool _logFileOpenFailureReported = false;
};

} // namespace Quarn

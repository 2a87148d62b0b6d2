#include "debugarchive.h"

#include "configfile.h"
#include "logger.h"
#include "secretarguments.h"
#include "syncfolders.h"
#include "syncjournaldb.h"
#include "theme.h"
#include "userprompt.h"

#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>

Q_LOGGING_CATEGORY(lcDebugArchive, "brelmont.gui.debugarchive", QtInfoMsg)

namespace Quarn {

namespace {
struct Entry
{
    QString sourcePath;
    QString name;
};

QList<Entry> filesToArchive(const SyncFolders &folders)
{
    QList<Entry> entries;
    const QString settingsFile = ConfigFile().configFile();
    entries.append({ settingsFile, QFileInfo(settingsFile).fileName() });

    const auto *logger = Logger::instance();
    if (!logger->logDir().isEmpty()) {
        const auto logFiles = QDir(logger->logDir()).entryInfoList(QDir::Files, QDir::Name | QDir::IgnoreCase);
        for (const auto &logFile : logFiles) {
            entries.append({ logFile.absoluteFilePath(), QStringLiteral("logs/") + logFile.fileName() });
        }
    } else if (!logger->logFile().isEmpty()) {
        entries.append({ logger->logFile(), QFileInfo(logger->logFile()).fileName() });
    }

    const auto journals = folders.journals();
    for (const auto *journal : journals) {
        const QString database = journal->databaseFilePath();
        const QString name = QFileInfo(database).fileName();
        entries.append({ database, name });
        for (const auto &suffix : { QStringLiteral("-wal"), QStringLiteral("-shm") }) {
            if (QFileInfo::exists(database + suffix)) {
                entries.append({ database + suffix, name + suffix });
            }
        }
    }
    return entries;
}

QuaZipNewInfo generatedEntryInfo(const QString &name)
{
    QuaZipNewInfo info(name);
    info.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return info;
}

// False only when the archive itself fails; a source that cannot be read just has no entry.
bool addLocalFile(QuaZip &zip, const Entry &entry)
{
    QFile source(entry.sourcePath);
    if (!source.open(QIODevice::ReadOnly)) {
        return true;
    }
    QuaZipFile target(&zip);
    if (!target.open(QIODevice::WriteOnly, QuaZipNewInfo(entry.name, entry.sourcePath))) {
        return false;
    }
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    qint64 read = 0;
    while ((read = source.read(buffer.data(), buffer.size())) > 0) {
        if (target.write(buffer.constData(), read) != read) {
            return false;
        }
    }
    target.close();
    return target.getZipError() == ZIP_OK;
}

bool addGeneratedFile(QuaZip &zip, const QString &name, const QByteArray &contents)
{
    QuaZipFile target(&zip);
    if (!target.open(QIODevice::WriteOnly, generatedEntryInfo(name))) {
        return false;
    }
    const bool written = target.write(contents) == contents.size();
    target.close();
    return written && target.getZipError() == ZIP_OK;
}

bool fail(const QString &logText, const QString &detail, const QString &message)
{
    qCWarning(lcDebugArchive) << logText << detail;
    UserPrompt::Question question;
    question.icon = QMessageBox::Critical;
    question.title = QObject::tr("Failed to create debug archive");
    question.text = message;
    UserPrompt::ask(question);
    return false;
}
} // namespace

bool createDebugArchive(const SyncFolders &folders, const QString &destination)
{
    const auto entries = filesToArchive(folders);

    // Written beside the destination, under a name only this run knows, and renamed over it when complete.
    QSaveFile archiveFile(destination);
    if (!archiveFile.open(QIODevice::WriteOnly)) {
        return fail(QStringLiteral("Failed to open debug archive for writing:"),
            destination + QStringLiteral(" because of error: ") + archiveFile.errorString(),
            QObject::tr("Could not create debug archive in selected location!"));
    }

    QuaZip zip(&archiveFile);
    zip.setAutoClose(false);
    zip.setUtf8Enabled(true);
    if (!zip.open(QuaZip::mdCreate)) {
        archiveFile.cancelWriting();
        return fail(QStringLiteral("Failed to start debug archive:"), destination,
            QObject::tr("Could not create debug archive in selected location!"));
    }

    bool written = true;
    for (const auto &entry : entries) {
        written = written && addLocalFile(zip, entry);
    }
    const QStringList arguments = redactedArguments(QCoreApplication::arguments());
    written = written
        && addGeneratedFile(zip, QStringLiteral("_client_parameters.txt"), arguments.join(QLatin1Char(' ')).toUtf8());
    const auto *theme = Theme::instance();
    written = written
        && addGeneratedFile(zip, QStringLiteral("_client_buildinfo.txt"),
            (theme->aboutInfo() + QStringLiteral("\n\n") + theme->aboutDetails()).toUtf8());
    zip.close();
    written = written && zip.getZipError() == ZIP_OK;

    if (!written) {
        archiveFile.cancelWriting();
        archiveFile.commit();
        return fail(QStringLiteral("Failed to write debug archive:"), destination,
            QObject::tr("Could not create debug archive in selected location!"));
    }
    if (!archiveFile.commit()) {
        return fail(QStringLiteral("Failed to move debug archive to"),
            destination + QStringLiteral(": ") + archiveFile.errorString(),
            QObject::tr("Could not move debug archive to selected location!"));
    }
    return true;
}

} // namespace Quarn

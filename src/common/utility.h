#pragma once

#include "rodidlib.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

namespace Quarn {

// Whether the local file system is treated as case-preserving but case-insensitive.
// Set once at load time from "CORVEL_TEST_CASE_PRESERVING"; tests may assign it.
RODID_EXPORT extern bool fsCasePreserving_override;

namespace Utility {
// Paths and URLs; "/" is the separator throughout.
RODID_EXPORT QString trailingSlashPath(const QString &path);
RODID_EXPORT QString noTrailingSlashPath(const QString &path);
RODID_EXPORT QString leadingSlashPath(const QString &path);
RODID_EXPORT QString noLeadingSlashPath(const QString &path);
// Appends a path to the URL's path and replaces its query (an empty set removes it).
RODID_EXPORT QUrl concatUrlPath(const QUrl &url, const QString &concatPath, const QUrlQuery &queryItems = {});
RODID_EXPORT QString fullRemotePathToRemoteSyncRootRelative(
    const QString &fullRemotePath, const QString &remoteSyncRoot);
RODID_EXPORT bool isPathWindowsDrivePartitionRoot(const QString &path);

// Names and the local file system.
RODID_EXPORT bool fsCasePreserving();
RODID_EXPORT bool fileNamesEqual(const QString &fn1, const QString &fn2);
RODID_EXPORT void sortFilenames(QStringList &fileNames);
RODID_EXPORT QByteArray normalizeEtag(QByteArray etag);
// Compares two UTF-8 texts as QString compares them once converted (by UTF-16 code units): less than, equal to or
// greater than zero. Invalid bytes count as the conversion makes them.
RODID_EXPORT int compareUtf8AsUtf16(QByteArrayView a, QByteArrayView b);
// Bytes available to the calling user on the volume holding the path, or -1.
RODID_EXPORT qint64 freeDiskSpace(const QString &path);
RODID_EXPORT QString escape(const QString &text);
RODID_EXPORT QString fileNameForGuiUse(const QString &fName);
// Whether the text holds a line feed or a carriage return. Such a name would end a line of the logs and of the
// file managers' line protocol early (and no Windows file system stores it): it is not synchronised. Every other
// character (a tab, an escape, the C1 controls of a name spoilt by a wrong decoding) is an ordinary one.
RODID_EXPORT bool holdsLineBreak(QStringView text);
// The part of a path after its last "/", the whole path when it has none. Found by a walk from the end: names are
// short, and the library's search costs more than the walk.
RODID_EXPORT QStringView fileNameOf(QStringView path);
// The text with every character that does not show (a control character, a format character such as a direction
// mark) written as the logs write it: "\t", "\n" and "\r", the others as "\u" and four hexadecimal digits (or
// "\U" and eight). A name with a tab or an escape in it reads the same in a window as in the log. keepLineFeeds
// leaves the line feeds of a text of several lines.
RODID_EXPORT QString visibleControlCharacters(QStringView text, bool keepLineFeeds = false);
RODID_EXPORT QStringList expandCommandLineOptionValues(const QStringList &optionValues);
RODID_EXPORT QString formatFingerprint(const QByteArray &fmhash, bool colonSeparated);

// Texts for users.
RODID_EXPORT QString octetsToString(qint64 octets);
RODID_EXPORT QString compactFormatDouble(double value, int prec, const QString &unit = QString());
RODID_EXPORT QString durationToDescriptiveString1(quint64 msecs);
RODID_EXPORT QString durationToDescriptiveString2(quint64 msecs);
// A counted text as tr() gave it, with "%n" filled in by the count and the source's plural marker "(s)", which is
// left in whenever no translation took the text (English has no catalogue), resolved by the English rule.
RODID_EXPORT QString countedText(QString text, qint64 n);
// An invalid reference moment stands for now.
RODID_EXPORT QString timeAgoInWords(const QDateTime &dt, const QDateTime &from = QDateTime());
// An invalid date-time when the seconds lie outside what a date-time can hold.
RODID_EXPORT QDateTime qDateTimeFromTime_t(qint64 t);
RODID_EXPORT qint64 qDateTimeToTime_t(const QDateTime &t);

// Identification and platform.
RODID_EXPORT QByteArray userAgentString();
RODID_EXPORT QByteArray friendlyUserAgentString();
RODID_EXPORT QString platformName();

// Small helpers.
RODID_EXPORT void sleep(int sec);
RODID_EXPORT void usleep(int usec);
// Uniform in 0 ... 32766.
RODID_EXPORT int rand();
// Clamp a size to the target type; an oversized value is clamped in place too.
RODID_EXPORT int convertSizeToInt(quint64 &convertVar);
RODID_EXPORT quint32 convertSizeToUint(quint64 &convertVar);
// A Windows DWORD is 32 bits wide on every Windows target.
RODID_EXPORT quint32 convertSizeToDWORD(quint64 &convertVar);
[[noreturn]] RODID_EXPORT void crash();
// -1 picks a random length.
RODID_EXPORT bool writeRandomFile(const QString &fname, int size = -1);

// Named laps for timing the phases of a run. Laps are milliseconds from the start.
class RODID_EXPORT StopWatch
{
public:
    void start();
    quint64 stop();
    void reset();
    quint64 addLapTime(const QString &lapName);

    QDateTime startTime() const;
    QDateTime timeOfLap(const QString &lapName) const;
    quint64 durationOfLap(const QString &lapName) const;

private:
    QMap<QString, quint64> _lapTimes;
    QDateTime _startTime;
    QElapsedTimer _timer;
};
} // namespace Utility

} // namespace Quarn

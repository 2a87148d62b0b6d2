#include "utility.h"
#include "utility_p.h"
#include "vorlanversion.h"

#include <QCollator>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QTextStream>
#include <QThread>
#include <QTimeZone>
#include <QtGlobal>

#include <algorithm>
#include <limits>

namespace Quarn {

namespace {
bool initialCasePreserving()
{
    const QByteArray env = qgetenv("CORVEL_TEST_CASE_PRESERVING");
    if (env.isEmpty()) {
        // Linux file systems tell names apart by case.
        return false;
    }
    return env.toInt() != 0;
}

constexpr qint64 kilobyte = 1024;
constexpr qint64 megabyte = kilobyte * 1024;
constexpr qint64 gigabyte = megabyte * 1024;
constexpr qint64 terabyte = gigabyte * 1024;

struct DurationUnit
{
    const char *text;
    quint64 msecs;
};

// Largest first; a month is 30 days and a year 365.
constexpr DurationUnit durationUnits[] = {
    { QT_TRANSLATE_NOOP("Utility", "%n year(s)"), 365ULL * 24 * 3600 * 1000 },
    { QT_TRANSLATE_NOOP("Utility", "%n month(s)"), 30ULL * 24 * 3600 * 1000 },
    { QT_TRANSLATE_NOOP("Utility", "%n day(s)"), 24ULL * 3600 * 1000 },
    { QT_TRANSLATE_NOOP("Utility", "%n hour(s)"), 3600ULL * 1000 },
    { QT_TRANSLATE_NOOP("Utility", "%n minute(s)"), 60ULL * 1000 },
    { QT_TRANSLATE_NOOP("Utility", "%n second(s)"), 1000ULL },
};
constexpr int durationUnitCount = int(sizeof(durationUnits) / sizeof(durationUnits[0]));

int durationUnitIndex(quint64 msecs)
{
    for (int i = 0; i < durationUnitCount; ++i) {
        if (durationUnits[i].msecs <= msecs)
            return i;
    }
    return durationUnitCount - 1;
}

QString durationText(int unitIndex, qint64 count)
{
    return Utility::countedText(
        QCoreApplication::translate("Utility", durationUnits[unitIndex].text, nullptr, int(count)), count);
}

const QString stopWatchEndLap()
{
    return QStringLiteral("_STOPWATCH_END");
}

template<typename T> T clampSize(quint64 &convertVar)
{
    constexpr quint64 maximum = quint64(std::numeric_limits<T>::max());
    if (convertVar > maximum) {
        convertVar = maximum;
        return std::numeric_limits<T>::max();
    }
    return T(convertVar);
}
} // namespace

bool fsCasePreserving_override = initialCasePreserving();

// ---- Paths and URLs

QString Utility::trailingSlashPath(const QString &path)
{
    const QString slash = QStringLiteral("/");
    return path.endsWith(slash) ? path : path + slash;
}

QString Utility::noTrailingSlashPath(const QString &path)
{
    return path.size() > 1 && path.endsWith(QLatin1Char('/')) ? path.left(path.size() - 1) : path;
}

QString Utility::leadingSlashPath(const QString &path)
{
    const QString slash = QStringLiteral("/");
    return path.startsWith(slash) ? path : slash + path;
}

QString Utility::noLeadingSlashPath(const QString &path)
{
    return path.size() > 1 && path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
}

QUrl Utility::concatUrlPath(const QUrl &url, const QString &concatPath, const QUrlQuery &queryItems)
{
    QString path = url.path(QUrl::FullyDecoded);
    if (!concatPath.isEmpty()) {
        const QChar slash = QLatin1Char('/');
        if (path.endsWith(slash) && concatPath.startsWith(slash)) {
            path.chop(1);
        } else if (!path.endsWith(slash) && !concatPath.startsWith(slash)) {
            path += slash;
        }
        path += concatPath;
    }

    QUrl result = url;
    result.setPath(path, QUrl::DecodedMode);
    result.setQuery(queryItems);
    return result;
}

QString Utility::fullRemotePathToRemoteSyncRootRelative(const QString &fullRemotePath, const QString &remoteSyncRoot)
{
    const QString prefix = trailingSlashPath(noLeadingSlashPath(remoteSyncRoot));
    const QString candidate = noLeadingSlashPath(fullRemotePath);

    if (prefix == QStringLiteral("/"))
        return noLeadingSlashPath(noTrailingSlashPath(fullRemotePath));
    if (candidate.startsWith(prefix))
        return noLeadingSlashPath(noTrailingSlashPath(candidate.mid(prefix.size())));
    return fullRemotePath;
}

bool Utility::isPathWindowsDrivePartitionRoot(const QString &path)
{
    if (path.size() < 2 || path.size() > 3)
        return false;
    if (!path.at(0).isLetter() || path.at(1) != QLatin1Char(':'))
        return false;
    return path.size() == 2 || path.at(2) == QLatin1Char('/') || path.at(2) == QLatin1Char('\\');
}

// ---- Names and the local file system

bool Utility::fsCasePreserving()
{
    return fsCasePreserving_override;
}

bool Utility::fileNamesEqual(const QString &fn1, const QString &fn2)
{
    const QString canonical1 = QFileInfo(fn1).canonicalFilePath();
    if (canonical1.isEmpty())
        return false;
    const QString canonical2 = QFileInfo(fn2).canonicalFilePath();
    return canonical1.compare(canonical2, fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
}

void Utility::sortFilenames(QStringList &fileNames)
{
    // The C locale's collator compares code points and ignores numeric mode: natural order needs a real one.
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English);
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(fileNames.begin(), fileNames.end(), collator);
}

namespace {
bool isUtf8Continuation(char byte)
{
    return (uchar(byte) & 0xC0) == 0x80;
}

// The code point of the valid UTF-8 at *at, which moves past it, as a key in the order of UTF-16 code units: the
// characters beyond the basic plane (written with surrogates, U+D800 to U+DFFF) come before U+E000 to U+FFFF.
char32_t nextUtf16OrderKey(QByteArrayView text, qsizetype *at)
{
    const auto lead = uchar(text[*at]);
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t codePoint = length == 1 ? lead : lead & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        codePoint = (codePoint << 6) | (uchar(text[*at + i]) & 0x3F);
    }
    *at += length;
    return codePoint >= 0xE000 && codePoint <= 0xFFFF ? codePoint + 0x200000 : codePoint;
}
} // namespace

int Utility::compareUtf8AsUtf16(QByteArrayView a, QByteArrayView b)
{
    if (!a.isValidUtf8() || !b.isValidUtf8()) {
        return QString::fromUtf8(a).compare(QString::fromUtf8(b));
    }
    // Only the characters from the first byte that differs count, from the start of its character.
    const qsizetype common = std::min(a.size(), b.size());
    qsizetype start = std::mismatch(a.begin(), a.begin() + common, b.begin()).first - a.begin();
    while (start > 0 && start < common && isUtf8Continuation(a[start])) {
        --start;
    }
    qsizetype atA = start;
    qsizetype atB = start;
    while (atA < a.size() && atB < b.size()) {
        const char32_t keyA = nextUtf16OrderKey(a, &atA);
        const char32_t keyB = nextUtf16OrderKey(b, &atB);
        if (keyA != keyB) {
            return keyA < keyB ? -1 : 1;
        }
    }
    return int(atA < a.size()) - int(atB < b.size());
}

QByteArray Utility::normalizeEtag(QByteArray etag)
{
    const QByteArray gzipSuffix("-gzip");
    if (etag.startsWith('"') && etag.endsWith(gzipSuffix + '"')) {
        etag.chop(gzipSuffix.size() + 1);
        etag.remove(0, 1);
    }
    if (etag.endsWith(gzipSuffix))
        etag.chop(gzipSuffix.size());
    if (etag.startsWith('"') && etag.endsWith('"')) {
        etag.chop(1);
        etag.remove(0, 1);
    }
    etag.squeeze();
    return etag;
}

QString Utility::escape(const QString &text)
{
    return text.toHtmlEscaped();
}

bool Utility::holdsLineBreak(QStringView text)
{
    // One pass over all of it without a stop at the first find, which compiles to compares of many characters at
    // once: the names asked about are short, and hold none.
    unsigned found = 0;
    for (const QChar c : text) {
        found |= unsigned(c == u'\n') | unsigned(c == u'\r');
    }
    return found != 0;
}

QStringView Utility::fileNameOf(QStringView path)
{
    qsizetype nameStart = path.size();
    while (nameStart > 0 && path[nameStart - 1] != u'/') {
        --nameStart;
    }
    return path.sliced(nameStart);
}

QString Utility::visibleControlCharacters(QStringView text, bool keepLineFeeds)
{
    // The code point at i and the code units it takes; an unpaired surrogate is one unit of its own.
    const auto at = [&text](qsizetype i) -> std::pair<char32_t, qsizetype> {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            return { QChar::surrogateToUcs4(c, text.at(i + 1)), 2 };
        }
        return { c.unicode(), 1 };
    };
    const auto shows = [keepLineFeeds](char32_t c) {
        return c == U' ' || (keepLineFeeds && c == U'\n') || (!QChar::isSurrogate(c) && QChar::isPrint(c));
    };
    qsizetype first = 0;
    while (first < text.size()) {
        const auto [c, units] = at(first);
        if (!shows(c)) {
            break;
        }
        first += units;
    }
    if (first == text.size()) {
        return text.toString();
    }
    const auto hex = [](char32_t c, int digits) {
        return QString::number(quint32(c), 16).toUpper().rightJustified(digits, QLatin1Char('0'));
    };
    QString result = text.first(first).toString();
    result.reserve(text.size() + 8);
    for (qsizetype i = first; i < text.size();) {
        const auto [c, units] = at(i);
        if (shows(c)) {
            result.append(text.sliced(i, units));
        } else if (c == U'\t') {
            result.append(QLatin1String("\\t"));
        } else if (c == U'\n') {
            result.append(QLatin1String("\\n"));
        } else if (c == U'\r') {
            result.append(QLatin1String("\\r"));
        } else if (c <= 0xffff) {
            result.append(QLatin1String("\\u") + hex(c, 4));
        } else {
            result.append(QLatin1String("\\U") + hex(c, 8));
        }
        i += units;
    }
    return result;
}

QString Utility::fileNameForGuiUse(const QString &fName)
{
    return fName;
}

QStringList Utility::expandCommandLineOptionValues(const QStringList &optionValues)
{
    QStringList result;
    result.reserve(optionValues.size());
    for (const QString &option : optionValues) {
        const qsizetype equals = option.indexOf(QLatin1Char('='));
        if (option.startsWith(QStringLiteral("--")) && equals > 2) {
            result.append(option.left(equals));
            const QString value = option.mid(equals + 1);
            if (!value.isEmpty())
                result.append(value);
        } else {
            result.append(option);
        }
    }
    return result;
}

QString Utility::formatFingerprint(const QByteArray &fmhash, bool colonSeparated)
{
    QByteArray spaced;
    spaced.reserve(fmhash.size() / 2 * 3);
    for (qsizetype i = 0; i + 1 < fmhash.size(); i += 2) {
        spaced.append(fmhash.mid(i, 2));
        spaced.append(' ');
    }
    QString result = QString::fromLatin1(spaced.trimmed());
    if (colonSeparated)
        result.replace(QLatin1Char(' '), QLatin1Char(':'));
    return result;
}

// ---- Texts for users

QString Utility::octetsToString(qint64 octets)
{
    const char *text = QT_TRANSLATE_NOOP("Utility", "%L1 B");
    double number = double(octets);
    bool round = true;

    if (octets >= terabyte) {
        text = QT_TRANSLATE_NOOP("Utility", "%L1 TB");
        number /= double(terabyte);
        round = false;
    } else if (octets >= gigabyte) {
        text = QT_TRANSLATE_NOOP("Utility", "%L1 GB");
        number /= double(gigabyte);
        round = false;
    } else if (octets >= megabyte) {
        text = QT_TRANSLATE_NOOP("Utility", "%L1 MB");
        number /= double(megabyte);
        round = false;
    } else if (octets >= kilobyte) {
        // Kilobytes are always whole.
        text = QT_TRANSLATE_NOOP("Utility", "%L1 KB");
        number /= double(kilobyte);
    }

    const QString pattern = QCoreApplication::translate("Utility", text);
    if (number > 9.95 || round)
        return pattern.arg(qRound64(number));
    return pattern.arg(number, 0, 'g', 2);
}

QString Utility::compactFormatDouble(double value, int prec, const QString &unit)
{
    const QLocale locale = QLocale::system();
    const QString decimalPoint = locale.decimalPoint();
    QString text = locale.toString(value, 'f', prec);
    if (text.contains(decimalPoint)) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(decimalPoint))
            text.chop(decimalPoint.size());
    }
    if (!unit.isEmpty())
        text += QLatin1Char(' ') + unit;
    return text;
}

QString Utility::durationToDescriptiveString1(quint64 msecs)
{
    const int unit = durationUnitIndex(msecs);
    const qint64 count = qRound64(double(msecs) / double(durationUnits[unit].msecs));
    return durationText(unit, count);
}

QString Utility::durationToDescriptiveString2(quint64 msecs)
{
    const int unit = durationUnitIndex(msecs);
    const quint64 unitMsecs = durationUnits[unit].msecs;
    const QString first = durationText(unit, qint64(msecs / unitMsecs));

    if (unit + 1 >= durationUnitCount)
        return first;
    // The rounding of the smaller unit is not carried into the larger one.
    const qint64 secondCount = qRound64(double(msecs % unitMsecs) / double(durationUnits[unit + 1].msecs));
    if (secondCount == 0)
        return first;
    return QStringLiteral("%1 %2").arg(first, durationText(unit + 1, secondCount));
}

QString Utility::countedText(QString text, qint64 n)
{
    // The translation system fills in only counts from zero up; a negative count is filled in here.
    text.replace(QStringLiteral("%n"), QString::number(n));
    return text.replace(QStringLiteral("(s)"), n == 1 || n == -1 ? QString() : QStringLiteral("s"));
}

QString Utility::timeAgoInWords(const QDateTime &dt, const QDateTime &from)
{
    const QDateTime now = from.isValid() ? from : QDateTime::currentDateTimeUtc();

    // Elapsed time, not calendar dates: a moment a few minutes before midnight is minutes old just after it.
    const qint64 secs = dt.secsTo(now);
    if (secs < 0)
        return QCoreApplication::translate("QObject", "in the future");

    const qint64 days = secs / 86400;
    if (days >= 1)
        return QCoreApplication::translate("QObject", "%nd", "delay in days after an activity", int(days));

    const qint64 hours = secs / 3600;
    if (hours >= 1)
        return QCoreApplication::translate("QObject", "%nh", "delay in hours after an activity", int(hours));

    const qint64 minutes = qRound64(double(secs) / 60.0);
    if (minutes != 0)
        return QCoreApplication::translate("QObject", "%nmin", "delay in minutes after an activity", int(minutes));

    if (secs >= 5)
        return QCoreApplication::translate("QObject", "1min", "one minute after activity date and time");
    return QCoreApplication::translate("QObject", "now");
}

QDateTime Utility::qDateTimeFromTime_t(qint64 t)
{
    qint64 msecs = 0;
    if (qMulOverflow(t, qint64(1000), &msecs))
        return {};
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime);
}

qint64 Utility::qDateTimeToTime_t(const QDateTime &t)
{
    return t.toMSecsSinceEpoch() / 1000;
}

// ---- Identification and platform

QByteArray Utility::userAgentString()
{
    // One substitution pass, so that a placeholder in the application name stays literal.
    return QStringLiteral("Mozilla/5.0 (%1) prevak/%2 (%3, %4-%5 ClientArchitecture: %6 OsArchitecture: %7)")
        .arg(Platform::userAgentWord(), QStringLiteral(VORLAN_VERSION_STRING), QCoreApplication::applicationName(),
            QSysInfo::productType(), QSysInfo::kernelVersion(), QSysInfo::buildCpuArchitecture(),
            QSysInfo::currentCpuArchitecture())
        .toLatin1();
}

QByteArray Utility::friendlyUserAgentString()
{
    return QStringLiteral("%1 (Desktop Client - %2)")
        .arg(QSysInfo::machineHostName(), Platform::userAgentWord())
        .toUtf8();
}

QString Utility::platformName()
{
    return QSysInfo::prettyProductName();
}

// ---- Small helpers

void Utility::sleep(int sec)
{
    // A negative count would become an almost endless wait once unsigned.
    if (sec > 0)
        QThread::sleep(static_cast<unsigned long>(sec));
}

void Utility::usleep(int usec)
{
    if (usec > 0)
        QThread::usleep(static_cast<unsigned long>(usec));
}

int Utility::rand()
{
    const quint64 number = QRandomGenerator::global()->generate();
    return int((number * 32767) >> 32);
}

int Utility::convertSizeToInt(quint64 &convertVar)
{
    return clampSize<int>(convertVar);
}

quint32 Utility::convertSizeToUint(quint64 &convertVar)
{
    return clampSize<quint32>(convertVar);
}

quint32 Utility::convertSizeToDWORD(quint64 &convertVar)
{
    return clampSize<quint32>(convertVar);
}

bool Utility::writeRandomFile(const QString &fname, int size)
{
    const int length = size == -1 ? rand() % 102400 : size;

    QString text;
    text.reserve(qMax(length, 0));
    for (int i = 0; i < length; ++i)
        text.append(QChar(char16_t(rand() % 128)));

    QFile file(fname);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    QTextStream out(&file);
    out << text;
    out.flush();
    file.close();
    return true;
}

// ---- Stop watch

void Utility::StopWatch::start()
{
    _startTime = QDateTime::currentDateTimeUtc();
    _timer.start();
}

quint64 Utility::StopWatch::stop()
{
    addLapTime(stopWatchEndLap());
    const quint64 duration = quint64(_timer.elapsed());
    _timer.invalidate();
    return duration;
}

void Utility::StopWatch::reset()
{
    _timer.invalidate();
    _startTime = QDateTime::fromMSecsSinceEpoch(0, QTimeZone::utc());
    _lapTimes.clear();
}

quint64 Utility::StopWatch::addLapTime(const QString &lapName)
{
    if (!_timer.isValid())
        start();
    const quint64 duration = quint64(_timer.elapsed());
    _lapTimes.insert(lapName, duration);
    return duration;
}

QDateTime Utility::StopWatch::startTime() const
{
    return _startTime;
}

QDateTime Utility::StopWatch::timeOfLap(const QString &lapName) const
{
    const quint64 duration = durationOfLap(lapName);
    if (duration == 0)
        return {};
    return _startTime.addMSecs(qint64(duration));
}

quint64 Utility::StopWatch::durationOfLap(const QString &lapName) const
{
    return _lapTimes.value(lapName, 0);
}

} // namespace Quarn

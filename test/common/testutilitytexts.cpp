/*
 * Runs the text and time helpers of Utility over tables of inputs and compares them with exact
 * results. QTest calls initTestCase once, then runs a test function that has a _data twin once for
 * each row of it, and the function fetches the columns by name. Many rows sit right at the point
 * where a unit or a rounding changes, so a moved threshold shows up as one named failing row.
 */
#include "utility.h"

#include <QLocale>
#include <QTest>
#include <QTimeZone>
#include <QTranslator>

#include <limits>

using namespace Quarn;

namespace {
constexpr qint64 KiB = 1024;
constexpr qint64 MiB = KiB * 1024;
constexpr qint64 GiB = MiB * 1024;
constexpr qint64 TiB = GiB * 1024;

// Durations in milliseconds, quint64 like the msecs column, because QTest wants the exact column
// type. Twelve months of 30 days make 360 days, so 364 days is still 12 months and 4 days.
constexpr quint64 second = 1000;
constexpr quint64 minute = 60 * second;
constexpr quint64 hour = 60 * minute;
constexpr quint64 day = 24 * hour;
constexpr quint64 month = 30 * day;
constexpr quint64 year = 365 * day;

// Reads an ISO text without an offset as UTC. fromString takes such a text as local time;
// setTimeZone then keeps the clock reading and swaps only the zone, so 12:00 stays 12:00, where
// toUTC() would shift it.
QDateTime utc(const char *iso)
{
    QDateTime dt = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
    dt.setTimeZone(QTimeZone::utc());
    return dt;
}
} // namespace

class TestUtilityTexts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Size texts use the locale's digit grouping: pin it.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    // The unit is chosen from the byte count before rounding, which is why MiB - 1 gives 1,024 KB
    // and not 1 MB. Bytes and KB are shown whole (1.5 KB becomes 2 KB), larger units with one
    // decimal, and a decimal of zero is dropped.
    void octetsToString_data()
    {
        QTest::addColumn<qint64>("octets");
        QTest::addColumn<QString>("text");

        QTest::newRow("zero") << qint64(0) << QStringLiteral("0 B");
        QTest::newRow("bytes") << qint64(500) << QStringLiteral("500 B");
        QTest::newRow("grouped bytes") << qint64(1023) << QStringLiteral("1,023 B");
        QTest::newRow("negative stays in bytes") << qint64(-5) << QStringLiteral("-5 B");
        QTest::newRow("one kilobyte") << KiB << QStringLiteral("1 KB");
        QTest::newRow("kilobytes are whole") << qint64(1536) << QStringLiteral("2 KB");
        QTest::newRow("just under a megabyte") << MiB - 1 << QStringLiteral("1,024 KB");
        QTest::newRow("one megabyte") << MiB << QStringLiteral("1 MB");
        QTest::newRow("one and a half megabytes") << MiB + MiB / 2 << QStringLiteral("1.5 MB");
        // 9.95 MB is 10433331.2 bytes, so these neighbours fall on either side: one rounds to 9.9,
        // the other to 10.0, shown as 10.
        QTest::newRow("just under 9.95 MB") << qint64(10433331) << QStringLiteral("9.9 MB");
        QTest::newRow("just over 9.95 MB") << qint64(10433332) << QStringLiteral("10 MB");
        QTest::newRow("ten megabytes") << 10 * MiB << QStringLiteral("10 MB");
        QTest::newRow("five gigabytes") << 5 * GiB << QStringLiteral("5 GB");
        QTest::newRow("terabytes") << TiB + TiB / 2 << QStringLiteral("1.5 TB");
        // TB is the last unit, so the number just grows: 2^63 - 1 bytes over 2^40 rounds to 2^23.
        QTest::newRow("largest") << std::numeric_limits<qint64>::max() << QStringLiteral("8,388,608 TB");
    }

    void octetsToString()
    {
        QFETCH(qint64, octets);
        QFETCH(QString, text);
        QCOMPARE(Utility::octetsToString(octets), text);
    }

    // Zeros are stripped only behind a decimal point: with precision 0 there is none, and 100 must
    // not shrink to 1. Without a unit no trailing space remains.
    void compactFormatDouble_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("precision");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("text"); // "." stands for the system locale's decimal point

        QTest::newRow("trailing zero") << 1.50 << 2 << QStringLiteral("GB") << QStringLiteral("1.5 GB");
        QTest::newRow("whole") << 2.00 << 2 << QStringLiteral("GB") << QStringLiteral("2 GB");
        QTest::newRow("no decimals keeps zeros") << 100.0 << 0 << QStringLiteral("GB") << QStringLiteral("100 GB");
        QTest::newRow("zero without decimals") << 0.0 << 0 << QString() << QStringLiteral("0");
        QTest::newRow("zero with decimals") << 0.0 << 2 << QString() << QStringLiteral("0");
        QTest::newRow("ten") << 10.0 << 1 << QString() << QStringLiteral("10");
        QTest::newRow("rounded") << 3.14159 << 3 << QStringLiteral("MB") << QStringLiteral("3.142 MB");
    }

    void compactFormatDouble()
    {
        QFETCH(double, value);
        QFETCH(int, precision);
        QFETCH(QString, unit);
        QFETCH(QString, text);

        // The default locale set in initTestCase does not change QLocale::system(), so on a system
        // with a decimal comma the expected 1.5 GB must become 1,5 GB first.
        text.replace(QLatin1Char('.'), QLocale::system().decimalPoint());
        QCOMPARE(Utility::compactFormatDouble(value, precision, unit), text);
    }

    // The one-unit text rounds in the largest unit that fits. The two-unit text cuts that unit
    // down and rounds the rest in the next smaller one. 45 days are 1.5 months, so the first gives
    // 2 months and the second 1 month 15 days.
    void durations_data()
    {
        QTest::addColumn<quint64>("msecs");
        QTest::addColumn<QString>("oneUnit");
        QTest::addColumn<QString>("twoUnits");

        QTest::newRow("zero") << quint64(0) << QStringLiteral("0 seconds") << QStringLiteral("0 seconds");
        QTest::newRow("400 ms") << quint64(400) << QStringLiteral("0 seconds") << QStringLiteral("0 seconds");
        QTest::newRow("600 ms") << quint64(600) << QStringLiteral("1 second") << QStringLiteral("0 seconds");
        QTest::newRow("half rounds up") << quint64(1500) << QStringLiteral("2 seconds") << QStringLiteral("1 second");
        QTest::newRow("seconds have no second part")
            << 59 * second + 999 << QStringLiteral("60 seconds") << QStringLiteral("59 seconds");
        QTest::newRow("90 minutes") << 90 * minute << QStringLiteral("2 hours") << QStringLiteral("1 hour 30 minutes");
        QTest::newRow("two hours") << 2 * hour << QStringLiteral("2 hours") << QStringLiteral("2 hours");
        // After 1 hour, 59 min 40 s are left; that is 59.67 minutes and rounds to 60, which is
        // shown as it is.
        QTest::newRow("rounding not carried")
            << hour + 59 * minute + 40 * second << QStringLiteral("2 hours") << QStringLiteral("1 hour 60 minutes");
        QTest::newRow("one day") << day << QStringLiteral("1 day") << QStringLiteral("1 day");
        QTest::newRow("45 days") << 45 * day << QStringLiteral("2 months") << QStringLiteral("1 month 15 days");
        QTest::newRow("364 days") << 364 * day << QStringLiteral("12 months") << QStringLiteral("12 months 4 days");
        QTest::newRow("a year and 20 days")
            << year + 20 * day << QStringLiteral("1 year") << QStringLiteral("1 year 1 month");
        QTest::newRow("month is 30 days")
            << month - 1 << QStringLiteral("30 days") << QStringLiteral("29 days 24 hours");
    }

    void durations()
    {
        QFETCH(quint64, msecs);
        QFETCH(QString, oneUnit);
        QFETCH(QString, twoUnits);

        QCOMPARE(Utility::durationToDescriptiveString1(msecs), oneUnit);
        QCOMPARE(Utility::durationToDescriptiveString2(msecs), twoUnits);
    }

    // A catalogue's plural forms are shown as it gives them; only the untranslated source's marker is resolved.
    void durationsFollowTheCatalogue()
    {
        // Translates one source text and returns a null string for others, which makes Qt fall
        // back to the source, as the minutes below do. The %n stays in the text because
        // QCoreApplication::translate fills in the number afterwards.
        class GermanSeconds : public QTranslator
        {
        public:
            QString translate(const char *context, const char *source, const char *, int n) const override
            {
                if (qstrcmp(context, "Utility") == 0 && qstrcmp(source, "%n second(s)") == 0) {
                    return n == 1 ? QStringLiteral("%n Sekunde") : QStringLiteral("%n Sekunde(n)");
                }
                return {};
            }
            // A QTranslator without a loaded catalogue reports itself empty, and installTranslator
            // returns false for an empty one.
            bool isEmpty() const override { return false; }
        } german;
        QVERIFY(QCoreApplication::installTranslator(&german));
        // The texts are fetched while the translator is installed and compared after its removal,
        // since a failing QCOMPARE leaves the function at once.
        const QString one = Utility::durationToDescriptiveString1(1000);
        const QString five = Utility::durationToDescriptiveString1(5000);
        const QString minutes = Utility::durationToDescriptiveString1(5 * 60 * 1000);
        QCoreApplication::removeTranslator(&german);
        QCOMPARE(one, QStringLiteral("1 Sekunde"));
        QCOMPARE(five, QStringLiteral("5 Sekunde(n)"));
        QCOMPARE(minutes, QStringLiteral("5 minutes"));
    }

    // Under 5 seconds reads now. Below an hour the minutes are rounded but never less than 1: 5 s
    // gives 1min, 89 s (1.48) 1min, 90 s (1.5) 2min, 3599 s 60min. From 3600 s on, hours and days
    // are cut down, so 7199 s is 1h.
    void timeAgoInWords_data()
    {
        QTest::addColumn<QDateTime>("moment");
        QTest::addColumn<QDateTime>("reference");
        QTest::addColumn<QString>("text");

        const QDateTime noon = utc("2024-03-05T12:00:00");
        const auto before = [&](const char *name, int secs, const char *text) {
            QTest::newRow(name) << noon.addSecs(-secs) << noon << QString::fromLatin1(text);
        };
        before("same moment", 0, "now");
        before("4 s", 4, "now");
        before("5 s", 5, "1min");
        before("29 s", 29, "1min");
        before("30 s rounds to a minute", 30, "1min");
        before("89 s", 89, "1min");
        before("90 s", 90, "2min");
        before("3570 s", 3570, "60min");
        before("3599 s", 3599, "60min");
        before("one hour", 3600, "1h");
        before("just under two hours", 7199, "1h");
        before("eleven hours", 11 * 3600, "11h");
        before("one second ahead", -1, "in the future");
        before("three days", 3 * 86400, "3d");

        // Elapsed time counts, not the calendar: midnight between the two moments changes nothing.
        QTest::newRow("five minutes across midnight")
            << utc("2024-03-04T23:58:00") << utc("2024-03-05T00:03:00") << QStringLiteral("5min");
        QTest::newRow("23 h across midnight")
            << utc("2024-03-04T23:59:59") << utc("2024-03-05T23:59:58") << QStringLiteral("23h");
        QTest::newRow("almost a day, same date")
            << utc("2024-03-05T00:00:01") << utc("2024-03-05T23:59:59") << QStringLiteral("23h");
        QTest::newRow("a whole day") << utc("2024-03-04T18:00:00") << utc("2024-03-05T18:00:00")
                                     << QStringLiteral("1d");
        QTest::newRow("47 h are one day")
            << utc("2024-03-03T19:00:00") << utc("2024-03-05T18:00:00") << QStringLiteral("1d");
        // 00:58 one hour ahead of UTC is 23:58 UTC of the day before, five minutes earlier than
        // the reference.
        QTest::newRow("other time zone, minutes apart") << QDateTime(QDate(2024, 3, 5), QTime(0, 58), QTimeZone(3600))
                                                        << utc("2024-03-05T00:03:00") << QStringLiteral("5min");
    }

    void timeAgoInWords()
    {
        QFETCH(QDateTime, moment);
        QFETCH(QDateTime, reference);
        QFETCH(QString, text);
        QCOMPARE(Utility::timeAgoInWords(moment, reference), text);
    }

    void timeAgoInWordsDefaultsToNow()
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // The call reads the clock at or after now, so at least 48 hours have passed and cutting
        // down gives 2d. An invalid reference also stands for the current time.
        QCOMPARE(Utility::timeAgoInWords(now.addDays(-2)), QStringLiteral("2d"));
        QCOMPARE(Utility::timeAgoInWords(now.addDays(1), QDateTime()), QStringLiteral("in the future"));
    }

    void unixSecondsRoundTrip_data()
    {
        QTest::addColumn<qint64>("seconds");

        QTest::newRow("epoch") << qint64(0);
        QTest::newRow("one") << qint64(1);
        QTest::newRow("minus one") << qint64(-1);
        QTest::newRow("2024") << qint64(1709647353);
        // Larger than 2147483647, so a signed 32-bit step in either direction would break the
        // round trip.
        QTest::newRow("after 2038") << qint64(4102444800);
        QTest::newRow("1870") << qint64(-3155760000);
        QTest::newRow("year 9999") << qint64(253402300799);
    }

    // The date comes back in local time but must name the same instant. The milliseconds are
    // checked separately because two opposite shifts could cancel out on the way back.
    void unixSecondsRoundTrip()
    {
        QFETCH(qint64, seconds);

        const QDateTime dt = Utility::qDateTimeFromTime_t(seconds);
        QVERIFY(dt.isValid());
        QCOMPARE(dt.timeSpec(), Qt::LocalTime);
        QCOMPARE(dt.toMSecsSinceEpoch(), seconds * 1000);
        QCOMPARE(Utility::qDateTimeToTime_t(dt), seconds);
    }

    void unixSecondsEdges()
    {
        // Partial seconds are cut toward zero, on both sides of the epoch.
        QCOMPARE(Utility::qDateTimeToTime_t(QDateTime::fromMSecsSinceEpoch(1999, QTimeZone::utc())), qint64(1));
        QCOMPARE(Utility::qDateTimeToTime_t(QDateTime::fromMSecsSinceEpoch(-1500, QTimeZone::utc())), qint64(-1));

        // Seconds whose milliseconds do not fit in 64 bits give no date rather than a wrapped one.
        QVERIFY(!Utility::qDateTimeFromTime_t(std::numeric_limits<qint64>::max()).isValid());
        QVERIFY(!Utility::qDateTimeFromTime_t(std::numeric_limits<qint64>::min()).isValid());
    }
};

QTEST_GUILESS_MAIN(TestUtilityTexts)
#include "testutilitytexts.moc"

// The file details behind the header of the file details window: the date field's formats and bounds, the age
// and lock texts, the tags of an item (with their overflow and replies for an item no longer shown) and the
// activities of one file, against the test server.
#include "datefieldbackend.h"
#include "fileactivitylistmodel.h"
#include "filedetails.h"
#include "filetagmodel.h"

#include "checkedcall.h"
#include "faketrayhost.h"
#include "sharetestutils.h"

#include <QDateTime>
#include <QFile>
#include <QNetworkAccessManager>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QTranslator>

#include <ctime>

using namespace Quarn;
using namespace Qt::StringLiterals;
using namespace DavJobTest;
using namespace ShareTest;

namespace {
// In seconds, and 64-bit on purpose: products such as 360 * day go straight into qint64 test
// columns, and a column takes no other type.
constexpr qint64 day = 86400;
// The instant the fixture's file was last changed.
constexpr qint64 fileTime = 1700000000;

// Reads the display text of the first column, top to bottom, so one comparison checks the number
// of rows, their texts and their order.
QStringList rows(const QAbstractItemModel &model)
{
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row) {
        texts << model.index(row, 0).data().toString();
    }
    return texts;
}

// The process's time zone for as long as it lives.
class TimeZoneScope
{
public:
    // The old value is read in the initialisers, before the body overwrites it. qgetenv() gives an
    // empty array both for an unset variable and for an empty one, so whether TZ was set at all is
    // kept apart in _had.
    explicit TimeZoneScope(const QByteArray &tz)
        : _previous(qgetenv("TZ"))
        , _had(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", tz);
        // The C library keeps the zone it worked out earlier; tzset() makes it read the changed
        // variable again.
        tzset();
    }
    ~TimeZoneScope()
    {
        // A variable that was not set has to be unset again: an empty TZ is a setting of its own,
        // not the same as none.
        if (_had) {
            qputenv("TZ", _previous);
        } else {
            qunsetenv("TZ");
        }
        tzset();
    }

private:
    QByteArray _previous;
    bool _had;
};
} // namespace

// The tests share the scene's server, journal, sync folder record and account state, and the clock
// of FileDetails, which is one for the whole process. init() and cleanup() put the server, the
// journal rows and the clock back; anything else a test changes, such as the placeholder mode in
// tagModelPath(), it has to restore itself.
class TestFileDetails : public DocsFolderScene
{
    Q_OBJECT

    // The tray, for the activity list of the window (no tray window is open).
    FakeTrayHost _tray;

    // Only builds the record; the journal knows it once store() is called. Each path gets the same
    // file id, so a test that depends on the id sets its own, as fileActivities() does.
    SyncJournalFileRecord record(const QString &rel, ROdidEnums::ItemType type = ROdidEnums::ItemTypeFile)
    {
        return fixtureRecord(rel, type, "00000042ocinstance", fileTime);
    }

    // Storing a path a second time replaces its record: the lock tests rely on that to turn the
    // plain a.txt of init() into a locked one.
    void store(const SyncJournalFileRecord &record) { QVERIFY(_journal->setFileRecord(record)); }

    // The default content is four bytes long, which ageTexts() expects to see as "4 bytes". A
    // failed check leaves just this helper: the calling test is marked as failed but runs on.
    void writeLocalFile(const QString &rel, const QByteArray &content = "data")
    {
        QFile file(localPath(rel));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        // Written out first, or the close would change the time again.
        QVERIFY(file.flush());
        // The local file gets the same time as its journal record, so the age shown is the clock
        // minus fileTime, whichever of the two is read.
        QVERIFY(file.setFileTime(QDateTime::fromSecsSinceEpoch(fileTime), QFileDevice::FileModificationTime));
    }

    // Sets up server state that has no ordinary request here, such as system tags and activities.
    // The name is the end of the path: "config" is posted to /__control/config.
    void control(const QString &what, const QJsonObject &payload)
    {
        const auto reply = _server->request("POST", _server->url(u"/__control/"_s + what),
            QJsonDocument(payload).toJson(), { { "Content-Type", "application/json" } });
        QCOMPARE(reply.status, 200);
    }

    // Writes the user's own tags, as opposed to the system tags that go through control(). The
    // path is joined to the DAV root as plain text, so it has no leading slash: "Docs/a.txt".
    void setOwnTags(const QString &rel, const QStringList &tags)
    {
        QByteArray inner;
        for (const auto &tag : tags) {
            // The tag goes into the XML unescaped, so test tags must not contain characters such
            // as < or &.
            inner += "<bm:tag>" + tag.toUtf8() + "</bm:tag>";
        }
        const auto body = "<?xml version=\"1.0\"?><d:propertyupdate xmlns:d=\"DAV:\" xmlns:bm=\"http://bm.brelmont.org/ns\">"
                          "<d:set><d:prop><bm:tags>"
            + inner + "</bm:tags></d:prop></d:set></d:propertyupdate>";
        // A PROPPATCH is answered with 207 Multi-Status; the result for the single property would
        // be in the body, which is not looked at here.
        QCOMPARE(_server->request("PROPPATCH", QUrl(_server->davUrl().toString() + rel), body).status, 207);
    }

private Q_SLOTS:
    void initTestCase()
    {
        auto capabilities = sharingCapabilities();
        // Has to be in the capabilities before the scene starts with them; fileActivities()
        // expects its request at the filter endpoint this entry announces.
        capabilities.insert(u"activity"_s, QVariantMap { { u"apiv2"_s, QStringList { u"filters"_s } } });
        // The suffix given here is the one the placeholder names in tagModelPath_data() end with.
        CHECKED(startScene(BrelmontTestServer::Options(), capabilities, Vfs::WithSuffix, u".vorlan"_s));
    }

    // Runs before each data row too. Both files exist on the server, but just a.txt gets a local
    // file and a journal record, so b.txt is free for tests that need an item without them. The
    // requests are cleared last, so the counts in the tests leave out this setup.
    void init()
    {
        QVERIFY(_server->reset());
        QVERIFY(makeFolder(*_server, u"Docs"_s));
        QVERIFY(putFile(*_server, u"Docs/a.txt"_s));
        QVERIFY(putFile(*_server, u"Docs/b.txt"_s));
        // Drops what earlier tests stored, for example a locked a.txt, before the plain record is
        // written again.
        _journal->clearFileTable();
        writeLocalFile(u"a.txt"_s);
        store(record(u"a.txt"_s));
        QVERIFY(_server->clearRequests());
    }

    // The clock outlives the test function, and a test's clock may refer to that function's
    // variables. This runs after a failed test as well, so no test starts with the clock of
    // another.
    void cleanup() { FileDetails::setClock(nullptr); }

    // --- the date field ------------------------------------------------------------------------------------

    void dateFormats_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("secondParse");
        // The row names describe the locale's own short format. The year is widened to four digits
        // for display, and the second format doubles a single month letter: M/d/yy gives M/d/yyyy
        // and MM/d/yyyy. Where the month already has two letters, both formats are the same.
        QTest::newRow("two-digit year, one-letter month") << u"en_US"_s << u"M/d/yyyy"_s << u"MM/d/yyyy"_s;
        QTest::newRow("two-digit year, two-letter month") << u"de_DE"_s << u"dd.MM.yyyy"_s << u"dd.MM.yyyy"_s;
        QTest::newRow("four-digit year first") << u"sv_SE"_s << u"yyyy-MM-dd"_s << u"yyyy-MM-dd"_s;
    }

    void dateFormats()
    {
        QFETCH(QString, locale);
        QFETCH(QString, display);
        QFETCH(QString, secondParse);
        const Quick::DateFieldBackend backend { QLocale(locale), nullptr };
        QCOMPARE(backend.displayFormat(), display);
        QCOMPARE(backend.secondParseFormat(), secondParse);
    }

    void dateTextReadAndWritten()
    {
        Quick::DateFieldBackend backend { QLocale(u"en_US"_s), nullptr };
        backend.setDate(QDate(2030, 1, 5));
        QCOMPARE(backend.dateString(), u"1/5/2030"_s);
        // The milliseconds stand for midnight UTC at the start of the date, whatever the local
        // time zone is.
        QCOMPARE(backend.dateMsecs(), QDateTime(QDate(2030, 1, 5), QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch());

        // A two-letter month is read through the second format.
        backend.setDateString(u"02/7/2031"_s);
        QCOMPARE(backend.date(), QDate(2031, 2, 7));

        // The spies start while the date is valid (7 February 2031), so the first unreadable text
        // accounts for the one change of each, and the second text must add none.
        QSignalSpy dateChanged(&backend, &Quick::DateFieldBackend::dateChanged);
        QSignalSpy validChanged(&backend, &Quick::DateFieldBackend::validDateChanged);
        backend.setDateString(u"next tuesday"_s);
        QVERIFY(!backend.date().isValid());
        QVERIFY(!backend.validDate());
        // An invalid date has an empty text: the unreadable input is not kept and shown back.
        QCOMPARE(backend.dateString(), QString());
        // Still unreadable: the date stays invalid and nothing is announced again.
        backend.setDateString(u"13/45/2030"_s);
        QCOMPARE(dateChanged.count(), 1);
        QCOMPARE(validChanged.count(), 1);

        // Any instant of the date's UTC day is that date: nothing changes.
        backend.setDate(QDate(2030, 6, 1));
        // Setting 1 June has itself announced a change, which must not count towards the check
        // that follows.
        dateChanged.clear();
        QSignalSpy msecsChanged(&backend, &Quick::DateFieldBackend::dateMsecsChanged);
        // 23:59 UTC differs from the stored midnight by almost a day in milliseconds, yet falls on
        // the same date, so neither signal may come.
        backend.setDateMsecs(QDateTime(QDate(2030, 6, 1), QTime(23, 59), QTimeZone::utc()).toMSecsSinceEpoch());
        QCOMPARE(backend.date(), QDate(2030, 6, 1));
        QCOMPARE(dateChanged.count(), 0);
        QCOMPARE(msecsChanged.count(), 0);
    }

    void dateBounds_data()
    {
        QTest::addColumn<QDate>("date");
        QTest::addColumn<QDate>("minimum");
        QTest::addColumn<QDate>("maximum");
        QTest::addColumn<bool>("valid");
        const QDate min(2030, 1, 10);
        const QDate max(2030, 1, 20);
        // Both bounds are inclusive: 10 and 20 January are valid, 9 and 21 January are not.
        QTest::newRow("inside") << QDate(2030, 1, 15) << min << max << true;
        QTest::newRow("on the minimum") << min << min << max << true;
        QTest::newRow("on the maximum") << max << min << max << true;
        QTest::newRow("before the minimum") << min.addDays(-1) << min << max << false;
        QTest::newRow("after the maximum") << max.addDays(1) << min << max << false;
        QTest::newRow("no bounds") << QDate(1999, 1, 1) << QDate() << QDate() << true;
        // If the bound counted, the minimum would reject this date, as 1969 comes before 1 January
        // 1970. This row therefore checks the minimum.
        QTest::newRow("bound at the epoch is none") << QDate(1969, 1, 1) << QDate(1970, 1, 1) << QDate(1970, 1, 1) << true;
        // Here the maximum is the one that would reject the date, as 2030 comes after 1960, so the
        // two rows together cover both bounds.
        QTest::newRow("bound before the epoch is none") << QDate(2030, 1, 1) << QDate(1960, 1, 1) << QDate(1960, 1, 1) << true;
    }

    void dateBounds()
    {
        QFETCH(QDate, date);
        QFETCH(QDate, minimum);
        QFETCH(QDate, maximum);
        QFETCH(bool, valid);
        Quick::DateFieldBackend backend { QLocale(u"en_US"_s), nullptr };
        backend.setMinimumDate(minimum);
        backend.setMaximumDate(maximum);
        backend.setDate(date);
        QCOMPARE(backend.validDate(), valid);
    }

    // The start of tomorrow in UTC is still today west of UTC and already tomorrow east of it.
    void minimumFromMillisecondsIsALocalDay_data()
    {
        QTest::addColumn<QByteArray>("tz");
        QTest::addColumn<int>("daysAfterTodayUtc");
        // In a POSIX zone string the sign counts hours west of UTC: EST5 is UTC-5 and JST-9 is
        // UTC+9. Midnight UTC is then 19:00 of the day before in the west and 09:00 of the same
        // day in the east. Neither string has a summer time rule, so the result is the same all
        // year.
        QTest::newRow("west") << QByteArray("EST5") << 0;
        QTest::newRow("east") << QByteArray("JST-9") << 1;
    }

    void minimumFromMillisecondsIsALocalDay()
    {
        QFETCH(QByteArray, tz);
        QFETCH(int, daysAfterTodayUtc);
        // Has to be in force before the milliseconds are turned into a local day, and lasts until
        // the function returns, also when a check fails.
        const TimeZoneScope zone(tz);
        const auto todayUtc = QDateTime::currentDateTimeUtc().date();
        const auto tomorrowStart = todayUtc.addDays(1).startOfDay(QTimeZone::utc()).toMSecsSinceEpoch();
        Quick::DateFieldBackend backend { QLocale(u"en_US"_s), nullptr };
        backend.setMinimumDateMsecs(tomorrowStart);
        QCOMPARE(backend.minimumDate(), todayUtc.addDays(daysAfterTodayUtc));
    }

    // --- the file's texts ----------------------------------------------------------------------------------

    void ageTexts_data()
    {
        // Units are cut off, not rounded: 510 s is 8 minutes and 3599 s is 59 minutes. A month
        // counts as 30 days and a year as twelve of those, so 359 days is 11 months and 360 days
        // is a year. Literals are wrapped in qint64() because a row value must have exactly the
        // column's type.
        QTest::addColumn<qint64>("secondsAgo");
        QTest::addColumn<QString>("text");
        QTest::newRow("59 s") << qint64(59) << u"59 seconds ago"_s;
        QTest::newRow("1 s") << qint64(1) << u"1 second ago"_s;
        QTest::newRow("60 s") << qint64(60) << u"1 minute ago"_s;
        QTest::newRow("8 minutes") << qint64(8 * 60 + 30) << u"8 minutes ago"_s;
        QTest::newRow("2 hours") << qint64(2 * 3600) << u"2 hours ago"_s;
        QTest::newRow("a day") << day << u"1 day ago"_s;
        QTest::newRow("just under an hour") << qint64(3599) << u"59 minutes ago"_s;
        QTest::newRow("an hour") << qint64(3600) << u"1 hour ago"_s;
        QTest::newRow("29 days") << 29 * day << u"29 days ago"_s;
        QTest::newRow("30 days") << 30 * day << u"1 month ago"_s;
        QTest::newRow("359 days") << 359 * day << u"11 months ago"_s;
        QTest::newRow("360 days") << 360 * day << u"1 year ago"_s;
        // A file time ahead of the clock is neither clamped to zero nor hidden: the negative count
        // is shown as it is.
        QTest::newRow("in the future") << qint64(-5) << u"-5 seconds ago"_s;
    }

    void ageTexts()
    {
        QFETCH(qint64, secondsAgo);
        QFETCH(QString, text);
        // The clock returns seconds since the epoch. It is replaced before the details load, so
        // the age is exactly secondsAgo, however long the test takes.
        FileDetails::setClock([secondsAgo] { return fileTime + secondsAgo; });
        FileDetails details;
        details.setLocalPath(localPath(u"a.txt"_s));
        QCOMPARE(details.lastChangedString(), text);
        QCOMPARE(details.name(), u"a.txt"_s);
        QCOMPARE(details.sizeString(), u"4 bytes"_s);
        QCOMPARE(details.iconUrl(), u"image://tray-image-provider/:/fileicon"_s + localPath(u"a.txt"_s));
    }

    // Open details count on: "19 seconds ago" becomes "1 minute ago" as the minute passes, told once the text
    // changes, not at every look at the clock.
    void ageTextMovesOnWhileOpen()
    {
        qint64 now = fileTime + 19;
        // Captured by reference, so that assigning to now moves the clock of the details that are
        // already open.
        FileDetails::setClock([&now] { return now; });
        // Locals go in reverse order: first the details, then this guard, then now. The clock is
        // thus reset while the variable it refers to still exists; cleanup() would come too late
        // for that.
        auto reset = qScopeGuard([] { FileDetails::setClock({}); });
        FileDetails details;
        details.setLocalPath(localPath(u"a.txt"_s));
        QCOMPARE(details.lastChangedString(), u"19 seconds ago"_s);
        QSignalSpy changed(&details, &FileDetails::lastChangedStringChanged);
        now = fileTime + 60;
        // Nothing but the clock was changed, so the details have to notice it by themselves; the
        // check waits for that. An exact count of one also shows that unchanged texts in between
        // were not announced.
        QTRY_COMPARE(changed.size(), 1);
        QCOMPARE(details.lastChangedString(), u"1 minute ago"_s);
        now = fileTime + 120;
        QTRY_COMPARE(changed.size(), 2);
        QCOMPARE(details.lastChangedString(), u"2 minutes ago"_s);
    }

    void lockTexts_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::addColumn<qint64>("takenSecondsAgo");
        QTest::addColumn<qint64>("timeout");
        QTest::addColumn<QString>("text");
        // The time left is the timeout minus the age of the lock, in whole minutes: 1800 - 300 =
        // 1500 s gives 25, and 1800 - 1700 = 100 s gives 1.
        QTest::newRow("25 minutes left") << true << qint64(300) << qint64(1800) << u"Locked by Carol - Expires in 25 minutes"_s;
        QTest::newRow("one minute left") << true << qint64(1700) << qint64(1800) << u"Locked by Carol - Expires in 1 minute"_s;
        // 1800 - 1860 leaves -60 s, which is shown as 0 minutes; unlike a file's age, the time
        // left does not go below zero.
        QTest::newRow("expired a minute ago") << true << qint64(1860) << qint64(1800) << u"Locked by Carol - Expires in 0 minutes"_s;
        QTest::newRow("not locked") << false << qint64(0) << qint64(0) << QString();
    }

    void lockTexts()
    {
        QFETCH(bool, locked);
        QFETCH(qint64, takenSecondsAgo);
        QFETCH(qint64, timeout);
        QFETCH(QString, text);
        const qint64 now = fileTime + 10 * day;
        FileDetails::setClock([=] { return now; });
        auto locking = record(u"a.txt"_s);
        locking._lockstate._locked = locked;
        locking._lockstate._lockOwnerDisplayName = u"Carol"_s;
        locking._lockstate._lockTime = now - takenSecondsAgo;
        locking._lockstate._lockTimeout = timeout;
        store(locking);

        FileDetails details;
        QSignalSpy lockChanged(&details, &FileDetails::lockExpireStringChanged);
        details.setLocalPath(localPath(u"a.txt"_s));
        QCOMPARE(details.lockExpireString(), text);
        QVERIFY(lockChanged.count() >= 1);
        // Holds for the unlocked row and the locked ones alike: a lock does not take sharing away.
        QVERIFY(details.sharingAvailable());
    }

    // A catalogue's plural forms are the ones shown; a lock owner's name that looks like the plural marker stays
    // as the server gave it.
    void countedTextsFollowTheCatalogue()
    {
        // Stands in for a loaded catalogue with two plural forms. It leaves %n in the text, as a
        // real catalogue does; Qt puts the number in afterwards.
        class GermanMinutes : public QTranslator
        {
        public:
            QString translate(const char *, const char *source, const char *, int n) const override
            {
                if (qstrcmp(source, "%n minute(s) ago") == 0) {
                    return n == 1 ? u"vor %n Minute"_s : u"vor %n Minuten"_s;
                }
                // A null string means "no translation here", so other texts keep their source
                // wording.
                return {};
            }
            // A translator that has loaded no file counts as empty, and installTranslator()
            // returns false for an empty one, which would fail the check below.
            bool isEmpty() const override { return false; }
        } german;
        QVERIFY(QCoreApplication::installTranslator(&german));
        FileDetails::setClock([] { return fileTime + 60; });
        {
            FileDetails details;
            details.setLocalPath(localPath(u"a.txt"_s));
            QCOMPARE(details.lastChangedString(), u"vor 1 Minute"_s);
        }
        FileDetails::setClock([] { return fileTime + 8 * 60; });
        {
            FileDetails details;
            details.setLocalPath(localPath(u"a.txt"_s));
            QCOMPARE(details.lastChangedString(), u"vor 8 Minuten"_s);
        }
        QCoreApplication::removeTranslator(&german);

        const qint64 now = fileTime + 10 * day;
        FileDetails::setClock([=] { return now; });
        auto locking = record(u"a.txt"_s);
        locking._lockstate._locked = true;
        // The "(s)" in the name is the same marker the counted source texts use, as in "%n
        // minute(s) ago". Resolving the plural must touch the counted part alone: 1800 - 60 = 1740
        // s gives "29 minutes", and the name keeps its "(s)".
        locking._lockstate._lockOwnerDisplayName = u"Dan (s)"_s;
        locking._lockstate._lockTime = now - 60;
        locking._lockstate._lockTimeout = 1800;
        store(locking);
        FileDetails details;
        details.setLocalPath(localPath(u"a.txt"_s));
        QCOMPARE(details.lockExpireString(), u"Locked by Dan (s) - Expires in 29 minutes"_s);
    }

    // The tags are asked for at the server path of the item: a suffix placeholder's without its suffix.
    void tagModelPath_data()
    {
        QTest::addColumn<QString>("rel");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("vfsMode");
        QTest::addColumn<QString>("serverPath");
        QTest::newRow("file") << u"a.txt"_s << int(ROdidEnums::ItemTypeFile) << int(Vfs::WithSuffix) << u"/Docs/a.txt"_s;
        QTest::newRow("suffix placeholder") << u"b.txt.vorlan"_s << int(ROdidEnums::ItemTypeVirtualFile)
                                            << int(Vfs::WithSuffix) << u"/Docs/b.txt"_s;
        QTest::newRow("placeholder being fetched") << u"b.txt.vorlan"_s << int(ROdidEnums::ItemTypeVirtualFileDownload)
                                                   << int(Vfs::WithSuffix) << u"/Docs/b.txt"_s;
        // With this mode the suffix has no special meaning: it is part of the file's real name and
        // stays in the server path.
        QTest::newRow("platform placeholder") << u"b.txt.vorlan"_s << int(ROdidEnums::ItemTypeVirtualFile)
                                              << int(Vfs::WindowsCfApi) << u"/Docs/b.txt.vorlan"_s;
        // A type of -1 tells the test to store no record. Without one there is no item name to
        // add, so the path stops at the folder.
        QTest::newRow("no journal row") << u"new.txt"_s << -1 << int(Vfs::WithSuffix) << u"/Docs/"_s;
    }

    void tagModelPath()
    {
        QFETCH(QString, rel);
        QFETCH(int, type);
        QFETCH(int, vfsMode);
        QFETCH(QString, serverPath);
        if (type >= 0) {
            store(record(rel, static_cast<ROdidEnums::ItemType>(type)));
        }
        writeLocalFile(rel);
        const auto saved = _syncFolders->records;
        // Changes the scene's shared folder record, which is why a copy was taken first.
        _syncFolders->records.first().vfsMode = static_cast<Vfs::Mode>(vfsMode);

        FileDetails details;
        QSignalSpy tagModelChanged(&details, &FileDetails::fileTagModelChanged);
        details.setLocalPath(localPath(rel));
        // Put back before the checks: a failing one returns from the function at once and would
        // leave the changed mode to the tests after it. The server path must therefore be settled
        // by the time setLocalPath() returns.
        _syncFolders->records = saved;
        QCOMPARE(tagModelChanged.count(), 1);
        QVERIFY(details.fileTagModel());
        QCOMPARE(details.fileTagModel()->serverRelativePath(), serverPath);
    }

    void pathsThatLoadNothing()
    {
        FileDetails details;
        details.setLocalPath(localPath(u"a.txt"_s));
        QSignalSpy pathChanged(&details, &FileDetails::localPathChanged);
        QSignalSpy fileChanged(&details, &FileDetails::fileChanged);
        // An empty path is ignored, not taken as "no file": the details go on showing a.txt and
        // announce nothing.
        details.setLocalPath(QString());
        QCOMPARE(details.localPath(), localPath(u"a.txt"_s));
        QCOMPARE(pathChanged.count(), 0);
        QCOMPARE(fileChanged.count(), 0);

        // Outside every sync folder: the file's own texts only, no tags, nothing announced as loaded.
        QTemporaryDir elsewhere;
        const auto outside = elsewhere.filePath(u"x.txt"_s);
        // Creates an empty file: the temporary QFile is closed at the end of the statement.
        QFile(outside).open(QIODevice::WriteOnly);
        FileDetails stray;
        QSignalSpy strayChanged(&stray, &FileDetails::fileChanged);
        // Has to be registered before the call that warns. It is also a check of its own, as the
        // test fails if the message never comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"No folder found for path:.*will not load file details."_s));
        stray.setLocalPath(outside);
        QCOMPARE(stray.name(), u"x.txt"_s);
        QVERIFY(!stray.fileTagModel());
        QCOMPARE(strayChanged.count(), 0);
    }

    // --- tags ----------------------------------------------------------------------------------------------

    void tagsWithOverflow()
    {
        // Two sources feed the model: the user's own tags set here and the system tags set through
        // the server's control interface. The rows list the own tags first, hence a, b, x, y.
        setOwnTags(u"Docs/a.txt"_s, { u"a"_s, u"b"_s });
        control(u"config"_s,
            { { u"system_tags"_s,
                QJsonObject { { u"alice"_s, QJsonObject { { u"/Docs/a.txt"_s, QJsonArray { u"x"_s, u"y"_s } } } } } } });

        FileTagModel model(u"/Docs/a.txt"_s, _state->account());
        QTRY_COMPARE(model.totalTags(), 4);
        QCOMPARE(rows(model), (QStringList { u"a"_s, u"b"_s, u"x"_s, u"y"_s }));
        // No limit has been set yet: the four tags are rows, and the overflow text names the four
        // as well.
        QCOMPARE(model.overflowTagsString(), u"a, b, x, y"_s);

        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.setMaxTags(3);
        QCOMPARE(reset.count(), 1);
        QCOMPARE(rows(model), (QStringList { u"a"_s, u"b"_s, u"x"_s }));
        QCOMPARE(model.overflowTagsString(), u"y"_s);

        model.setMaxTags(2);
        QCOMPARE(model.overflowTagsString(), u"x, y"_s);
        // More room than tags: every tag shows, and the view hears of the rows that came back.
        model.setMaxTags(4);
        // One reset for each of the limits 3, 2 and 4, as each changed the visible rows.
        QCOMPARE(reset.count(), 3);
        QCOMPARE(model.rowCount(), 4);
        QCOMPARE(model.overflowTagsString(), QString());
        model.setMaxTags(10);
        // Going from 4 to 10 shows the same four tags, so there is no further reset.
        QCOMPARE(reset.count(), 3);

        // The same path again sends nothing.
        QVERIFY(_server->clearRequests());
        model.setServerRelativePath(u"/Docs/a.txt"_s);
        QCOMPARE(requestsTo(*_server, u"/Docs/a.txt"_s).size(), 0);
    }

    // The first item's reply comes last: the second item's tags stay.
    void staleTagReplyDropped()
    {
        setOwnTags(u"Docs/a.txt"_s, { u"old"_s });
        setOwnTags(u"Docs/b.txt"_s, { u"new"_s });
        // The path is a regular expression, hence the escaped dot and the end anchor. Just one
        // PROPFIND for a.txt is held back, for 400 ms, so the request for b.txt, though sent
        // later, is answered first.
        QVERIFY(_server->addFault({ { u"method"_s, u"PROPFIND"_s }, { u"path"_s, u"/Docs/a\\.txt$"_s },
            { u"action"_s, u"delay"_s }, { u"delay_ms"_s, 400 }, { u"count"_s, 1 } }));

        const auto account = _state->account();
        // Watches the access manager and not the model, because a dropped reply leaves no trace in
        // the model. Without waiting for both replies, the check could pass while the old one was
        // still on its way.
        QSignalSpy finished(account->networkAccessManager(), &QNetworkAccessManager::finished);
        FileTagModel model(u"/Docs/a.txt"_s, account);
        model.setServerRelativePath(u"/Docs/b.txt"_s);
        QTRY_COMPARE(finished.count(), 2);
        QCoreApplication::processEvents();
        QCOMPARE(rows(model), QStringList { u"new"_s });
        QVERIFY(_server->clearFaults());
    }

    // --- the file's activities -----------------------------------------------------------------------------

    void fileActivities()
    {
        // An id past 2^31 asks for that object, not for object 0.
        auto big = record(u"a.txt"_s);
        // 3000000000 is above 2147483647, the largest 32-bit signed number. A conversion that
        // fails yields 0, which is why an activity for object 0 is put on the server too: asking
        // for the wrong object would bring up "another file" instead of the two expected rows.
        big._fileId = "3000000000ocinstance";
        store(big);
        const auto recent = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
        QJsonArray entries;
        for (const auto &subject : { u"created"_s, u"changed"_s }) {
            entries.append(QJsonObject { { u"type"_s, u"file_changed"_s }, { u"subject"_s, subject },
                { u"object_type"_s, u"files"_s }, { u"object_id"_s, 3000000000LL }, { u"datetime"_s, recent } });
        }
        entries.append(QJsonObject { { u"type"_s, u"file_changed"_s }, { u"subject"_s, u"another file"_s },
            { u"object_type"_s, u"files"_s }, { u"object_id"_s, 0 }, { u"datetime"_s, recent } });
        control(u"activities"_s, { { u"user"_s, u"alice"_s }, { u"activities"_s, entries } });

        FileActivityListModel model;
        // Set before the path, since setting the path is what loads the file's activities.
        model.setAccountState(_state.data());
        model.setLocalPath(localPath(u"a.txt"_s));
        // Setting the same path again must not fetch again; the count of one request further down
        // checks that.
        model.setLocalPath(localPath(u"a.txt"_s));
        // Three entries are on the server, but the one for object 0 belongs to another file, so
        // two rows are right.
        QTRY_VERIFY(!model.currentlyFetching() && model.rowCount() == 2);
        QCOMPARE(model.index(0).data(ActivityListModel::ActionTextRole).toString(), u"created"_s);
        QCOMPARE(model.index(1).data(ActivityListModel::ActionTextRole).toString(), u"changed"_s);
        QVERIFY(!model.canFetchMore({}));

        const auto requests = requestsTo(*_server, u"/activity/filter"_s);
        QCOMPARE(requests.size(), 1);
        QStringList names;
        QStringList values;
        for (const auto &item : QUrlQuery(requests.first().value(u"query"_s).toString()).queryItems()) {
            // The format parameter is about the form of the answer, not about the filter, so it is
            // left out. The names and values of the rest are compared in the order they were sent.
            if (item.first != u"format"_s) {
                names << item.first;
                values << item.second;
            }
        }
        QCOMPARE(names, (QStringList { u"sort"_s, u"object_type"_s, u"object_id"_s }));
        QCOMPARE(values, (QStringList { u"asc"_s, u"files"_s, u"3000000000"_s }));
    }

    void fileNotInTheJournalLoadsNothing()
    {
        // The file exists on disk but has no journal record, and so no file id to ask the server
        // about.
        writeLocalFile(u"new.txt"_s);
        FileActivityListModel model;
        model.setAccountState(_state.data());
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(u"Invalid file record for path:.*will not load activity list model."_s));
        model.setLocalPath(localPath(u"new.txt"_s));
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(!model.currentlyFetching());
        QCOMPARE(requestsTo(*_server, u"/activity/filter"_s).size(), 0);
    }
};

// Runs on a QCoreApplication without a GUI, so the tests here cannot use anything that needs a
// QGuiApplication, such as windows or pixmaps.
QTEST_GUILESS_MAIN(TestFileDetails)
#include "testfiledetails.moc"

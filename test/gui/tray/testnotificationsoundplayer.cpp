// The notification sound player: its state and loop counting over a fake back end, how sources become files
// (resources written out once, in a cache folder or a private folder that goes with the process), and the Linux
// back end without a sound server.

#include "messagelogtestutils.h"
#include "notificationsoundplayer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QtEndian>

#include <atomic>
#include <limits>
#include <thread>

using namespace Quarn;
using namespace std::chrono_literals;

namespace {
// The resource in the ":/" form that QFile opens directly, so tests can use it both as a source to
// resolve and as the bytes a resolved copy must hold.
const QString ringtone = QStringLiteral(":/client/theme/call-notification.wav");
// When this variable is set, main resolves the source it names and exits before any test runs.
// resolveInChild sets it, and that keeps a child from running the tests and starting children of
// its own.
const auto childVariable = "VORLAN_TEST_SOUND_CHILD";

// Records what the player asks of it; reports only when the test says so.
class FakeBackend : public NotificationSoundPlayer::Backend
{
public:
    // The call log is shared, not owned, because the destructor writes to it and
    // lateReportsChangeNothing reads it after player and back end are gone.
    FakeBackend(std::shared_ptr<QStringList> calls, bool nativeLooping, bool needsPath)
        : _calls(std::move(calls))
        , _nativeLooping(nativeLooping)
        , _needsPath(needsPath)
    {
    }
    ~FakeBackend() override { _calls->append(QStringLiteral("destroyed")); }

    void setSource(const QString &source) override { _calls->append(QStringLiteral("setSource ") + source); }
    void play(int loops) override { _calls->append(QStringLiteral("play %1").arg(loops)); }
    void stop() override { _calls->append(QStringLiteral("stop")); }
    bool supportsNativeLooping() const override { return _nativeLooping; }
    bool needsFilesystemPath() const override { return _needsPath; }

private:
    std::shared_ptr<QStringList> _calls;
    bool _nativeLooping;
    bool _needsPath;
};

// A player over a FakeBackend together with the log of what it asked for. The default member
// initialisers run before the constructor's body, so the log exists by the time the back end takes
// it.
struct PlayerScene
{
    explicit PlayerScene(bool nativeLooping = true, bool needsPath = true)
    {
        auto owned = std::make_unique<FakeBackend>(calls, nativeLooping, needsPath);
        // The plain pointer is taken before ownership moves to the player. It is good only while
        // the player lives; after player.reset() just the log may still be read.
        backend = owned.get();
        player = std::make_unique<NotificationSoundPlayer>(std::move(owned), nullptr);
    }
    // A report of the back end as it comes: on another thread, handled later on the player's.
    void reportFromAnotherThread()
    {
        // The callback is copied on the calling thread and run on the new one, and join waits for
        // it. On return the report has been made, but its effect may still be queued, so callers
        // have to let events run before they look at the result.
        std::thread([report = backend->onFinished] { report(); }).join();
    }

    std::shared_ptr<QStringList> calls = std::make_shared<QStringList>();
    FakeBackend *backend = nullptr;
    std::unique_ptr<NotificationSoundPlayer> player;
};

// Integer PCM of the given shape; the samples are a ramp.
QByteArray wavFile(quint16 tag, quint16 channels, quint32 rate, quint16 bits, int frames)
{
    // The explicit length matters in both helpers, since the bytes may be zero and must not end
    // the text early. The order is little-endian on any host, as WAV demands.
    const auto put16 = [](QByteArray &b, quint16 v) {
        char d[2];
        qToLittleEndian(v, d);
        b.append(d, 2);
    };
    const auto put32 = [](QByteArray &b, quint32 v) {
        char d[4];
        qToLittleEndian(v, d);
        b.append(d, 4);
    };
    // Bytes per frame over all channels: 2 channels of 16 bits give 2 * 16 / 8 = 4.
    const quint16 blockAlign = quint16(channels * bits / 8);
    QByteArray data;
    // The ramp starts over after 256 bytes. With 0 frames the loop adds nothing, and the result is
    // a well-formed file whose data chunk is empty.
    for (int i = 0; i < frames * blockAlign; ++i)
        data.append(char(i));
    QByteArray body("WAVE");
    body += "fmt ";
    // Length of the format fields that follow: 2 + 2 + 4 + 4 + 2 + 2 = 16 bytes.
    put32(body, 16);
    put16(body, tag);
    put16(body, channels);
    put32(body, rate);
    put32(body, rate * blockAlign);
    put16(body, blockAlign);
    put16(body, bits);
    body += "data";
    put32(body, quint32(data.size()));
    body += data;
    QByteArray file("RIFF");
    // The RIFF size leaves out its own 8-byte header but counts "WAVE". For 40 mono 8-bit frames
    // the body is 4 + 8 + 16 + 8 + 40 = 76 bytes and the file 84.
    put32(file, quint32(body.size()));
    return file + body;
}

// Replaces what the file held, and is true only if every byte was taken. The file is closed on
// return, so the code under test or a child process sees the full contents.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// An empty result stands for an empty file as well as for one that could not be opened.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What a child left behind. The lines are, in order, the resolved path, the verdict on its folder
// and the verdict on its bytes, as main prints them; -1 remains when the child did not finish.
struct ChildResult
{
    int exitCode = -1;
    QStringList lines;
};

// This program run again in a process of its own that resolves one source and exits.
ChildResult resolveInChild(const QString &source, const QProcessEnvironment &environment)
{
    QProcess child;
    auto env = environment;
    env.insert(QString::fromLatin1(childVariable), source);
    child.setProcessEnvironment(env);
    // The child's warnings go straight to this process's error output, so they cannot mix with the
    // lines that are parsed below.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {});
    // A child that does not start or takes more than a minute yields the default result, whose
    // exit code of -1 fails the caller's comparison with 0.
    if (!child.waitForFinished(60000))
        return {};
    return { child.exitCode(), QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n')) };
}
} // namespace

class TestNotificationSoundPlayer : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    QString _sound; // a sound file that exists

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        // Set before any source is resolved, so that cached sounds land in the test's own folder,
        // which starts empty and is removed with _dir, and not in the user's cache.
        qputenv("XDG_CACHE_HOME", _dir.filePath(QStringLiteral("cache")).toLocal8Bit());
        // No sound server answers here, whatever the machine has; and none is started for the test.
        qputenv("PULSE_SERVER", _dir.filePath(QStringLiteral("no-such-server")).toLocal8Bit());
        _sound = _dir.filePath(QStringLiteral("short.wav"));
        QVERIFY(writeFile(_sound, wavFile(1, 1, 1000, 8, 40))); // 40 ms
    }

    // --- the player's state, over a fake back end

    void refusesToPlay_data()
    {
        QTest::addColumn<bool>("withSource");
        QTest::addColumn<int>("loops");
        QTest::newRow("no source") << false << 1;
        QTest::newRow("no loops") << true << 0;
        QTest::newRow("negative loops") << true << -4;
    }

    void refusesToPlay()
    {
        QFETCH(bool, withSource);
        QFETCH(int, loops);
        PlayerScene scene;
        if (withSource)
            scene.player->setSource(_sound);
        scene.player->setLoops(loops);
        QSignalSpy playing(scene.player.get(), &NotificationSoundPlayer::playingChanged);
        scene.player->play();
        QVERIFY(!scene.player->playing());
        QCOMPARE(playing.count(), 0);
        // The log is empty even where a source was set: setSource on the player only remembers the
        // text, and the back end hears of it once a play goes ahead.
        QCOMPARE(*scene.calls, QStringList());
    }

    void restartStopAndSourceChanges()
    {
        PlayerScene scene;
        auto &player = *scene.player;
        QSignalSpy playing(&player, &NotificationSoundPlayer::playingChanged);
        QSignalSpy sourceChanged(&player, &NotificationSoundPlayer::sourceChanged);

        player.stop(); // idle: nothing to stop
        QCOMPARE(*scene.calls, QStringList());

        player.setSource(_sound);
        player.setLoops(3);
        player.play();
        player.play(); // restart from the beginning with the full count; one playingChanged in all
        QVERIFY(player.playing());
        QCOMPARE(playing.count(), 1);
        QCOMPARE(*scene.calls,
            QStringList({ QStringLiteral("setSource ") + _sound, QStringLiteral("play 3"), QStringLiteral("stop"),
                QStringLiteral("play 3") }));

        // A new source leaves the playback alone; the next play loads it.
        const QString other = _dir.filePath(QStringLiteral("other.wav"));
        // The file has to exist, because for a back end that needs a path the player refuses a
        // source that is not there.
        QVERIFY(writeFile(other, wavFile(1, 2, 8000, 16, 8)));
        scene.calls->clear();
        player.setSource(other);
        QVERIFY(player.playing());
        QCOMPARE(*scene.calls, QStringList());
        player.play();
        // The load comes before the stop: the back end is given the new sound while the old
        // playback is still on, and only then is that playback ended.
        QCOMPARE(*scene.calls,
            QStringList({ QStringLiteral("setSource ") + other, QStringLiteral("stop"), QStringLiteral("play 3") }));

        // The same text again is no change: no signal, and the sound stays loaded.
        scene.calls->clear();
        // Stopped by hand here, so the play below finds nothing to stop and the log holds a single
        // "stop".
        player.stop();
        player.setSource(other);
        player.play();
        QCOMPARE(sourceChanged.count(), 2);
        QCOMPARE(*scene.calls, QStringList({ QStringLiteral("stop"), QStringLiteral("play 3") }));
        // The three changes are the first play, the stop and the last play. The restarts in
        // between went from playing to playing and gave no signal.
        QCOMPARE(playing.count(), 3);
    }

    void missingSourcePlaysNothing()
    {
        PlayerScene scene;
        const QString missing = _dir.filePath(QStringLiteral("gone.wav"));
        scene.player->setSource(missing);
        MessageLog log;
        scene.player->play();
        // The second try warns again, so a failed source is looked up anew at each play and a file
        // that turns up later can still be played.
        scene.player->play();
        QVERIFY(!scene.player->playing());
        QCOMPARE(*scene.calls, QStringList());
        const QString warning = QStringLiteral("Sound source does not exist: \"%1\"").arg(missing);
        QCOMPARE(log.messages(), QStringList({ warning, warning }));
    }

    void backendWithoutPathGetsTheSourceText()
    {
        // With needsPath false the text is handed over as it stands. It is neither resolved nor
        // checked for existence, which is why a resource that does not exist still counts as
        // playing here.
        PlayerScene scene(true, false);
        scene.player->setSource(QStringLiteral("qrc:///nowhere/sound.wav"));
        scene.player->play();
        QCOMPARE(scene.calls->value(0), QStringLiteral("setSource qrc:///nowhere/sound.wav"));
        QVERIFY(scene.player->playing());
    }

    void loopsCounted_data()
    {
        QTest::addColumn<bool>("nativeLooping");
        QTest::addColumn<int>("loops");
        QTest::addColumn<QStringList>("plays"); // the back end's plays, one per report before the last
        QTest::newRow("back end loops by itself") << true << 9 << QStringList { QStringLiteral("play 9") };
        // Without native looping the player passes the loops still to go and takes each report as
        // one loop done: 3, report, 2, report, 1, report, end. With native looping one report ends
        // the whole playback.
        QTest::newRow("player counts the loops")
            << false << 3
            << QStringList { QStringLiteral("play 3"), QStringLiteral("play 2"), QStringLiteral("play 1") };
        QTest::newRow("one loop either way") << false << 1 << QStringList { QStringLiteral("play 1") };
    }

    void loopsCounted()
    {
        QFETCH(bool, nativeLooping);
        QFETCH(int, loops);
        QFETCH(QStringList, plays);
        PlayerScene scene(nativeLooping);
        scene.player->setSource(_sound);
        scene.player->setLoops(loops);
        scene.player->play();
        // With this entry gone the log lines up with the expected plays, entry for entry.
        scene.calls->removeFirst(); // setSource
        for (qsizetype i = 0; i < plays.size(); ++i) {
            QCOMPARE(*scene.calls, plays.mid(0, i + 1));
            QVERIFY(scene.player->playing());
            scene.reportFromAnotherThread();
            // The report is handled only when the event loop runs, so the checks wait for it.
            // After report i the log must grow to i + 2 plays; after the last one there is no new
            // play and the player goes idle.
            if (i + 1 < plays.size())
                QTRY_COMPARE(scene.calls->size(), i + 2);
            else
                QTRY_VERIFY(!scene.player->playing());
        }
        QVERIFY(!scene.player->playing());
        QCOMPARE(*scene.calls, plays);
    }

    void lateReportsChangeNothing()
    {
        PlayerScene scene(false);
        scene.player->setSource(_sound);
        scene.player->setLoops(3);
        scene.player->play();
        scene.player->stop();
        // Created after the stop, so that it counts only what the late report causes.
        QSignalSpy playing(scene.player.get(), &NotificationSoundPlayer::playingChanged);
        scene.reportFromAnotherThread();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(playing.count(), 0);
        // Had the report been taken as a finished loop, the player would have gone on with "play
        // 2" and that would be the last entry.
        QCOMPARE(scene.calls->last(), QStringLiteral("stop"));

        // A report on its way when the player goes is dropped; the back end was stopped before it went.
        scene.player->play();
        scene.calls->clear();
        scene.reportFromAnotherThread();
        scene.player.reset();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(*scene.calls, QStringList({ QStringLiteral("stop"), QStringLiteral("destroyed") }));
    }

    // --- sources turned into files

    void resourceSpellingsShareOneFile()
    {
        const QString cache = _dir.filePath(QStringLiteral("cache"));
        const QString fromUrl = NotificationSoundPlayer::resolveToFilesystemPath(
            QStringLiteral("qrc:///client/theme/call-notification.wav"));
        // This is the folder initTestCase put into XDG_CACHE_HOME.
        QVERIFY(fromUrl.startsWith(cache + QLatin1Char('/')));
        QVERIFY(fromUrl.endsWith(QLatin1String(".wav")));
        QCOMPARE(QFileInfo(fromUrl).dir().dirName(), QStringLiteral("sounds"));
        QCOMPARE(readFile(fromUrl), readFile(ringtone));
        QCOMPARE(
            NotificationSoundPlayer::resolveToFilesystemPath(QStringLiteral("qrc:/client/theme/call-notification.wav")),
            fromUrl);
        QCOMPARE(NotificationSoundPlayer::resolveToFilesystemPath(ringtone), fromUrl);
        // One file in the folder means that the three spellings did not each get a copy.
        QCOMPARE(QDir(QFileInfo(fromUrl).path()).entryList(QDir::Files), QStringList { QFileInfo(fromUrl).fileName() });

        // Deleted while the process runs: written again.
        QVERIFY(QFile::remove(fromUrl));
        // The path given out earlier is not enough for the resolver; it has to notice that the
        // file is gone and restore it under the same name.
        QCOMPARE(NotificationSoundPlayer::resolveToFilesystemPath(ringtone), fromUrl);
        QCOMPARE(readFile(fromUrl), readFile(ringtone));

        MessageLog log;
        QCOMPARE(
            NotificationSoundPlayer::resolveToFilesystemPath(QStringLiteral("qrc:/client/theme/none.wav")), QString());
        QVERIFY(log.all().startsWith(QLatin1String("Cannot open embedded resource \":/client/theme/none.wav\" :")));
    }

    void filesAndFileUrls()
    {
        // The name is chosen for its trouble in URLs: a "#" begins a fragment unless it is written
        // %23, and blanks become %20 in the encoded form. As a plain path the same text must not
        // be read as a URL at all.
        const QString blanks = _dir.filePath(QStringLiteral("with blanks #1.wav"));
        QVERIFY(writeFile(blanks, wavFile(1, 1, 8000, 8, 4)));
        QCOMPARE(NotificationSoundPlayer::resolveToFilesystemPath(blanks), blanks);
        QCOMPARE(NotificationSoundPlayer::resolveToFilesystemPath(QUrl::fromLocalFile(blanks).toString()), blanks);
        QCOMPARE(NotificationSoundPlayer::resolveToFilesystemPath(
                     QString::fromUtf8(QUrl::fromLocalFile(blanks).toEncoded())),
            blanks);
        QCOMPARE(NotificationSoundPlayer::resolveToFilesystemPath(QString()), QString());
    }

    // Another run finds the file the first one wrote and does not write it again.
    void laterRunReusesTheCacheFile()
    {
        // A fresh cache folder, since the one under _dir may already hold the sound from other
        // tests. Separate processes keep anything remembered in memory out of the result.
        QTemporaryDir home;
        QVERIFY(home.isValid());
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        const auto first = resolveInChild(QStringLiteral("qrc:///client/theme/call-notification.wav"), env);
        QCOMPARE(first.exitCode, 0);
        const QString path = first.lines.value(0);
        QVERIFY(path.startsWith(home.filePath(QStringLiteral("cache/"))));
        // The marker replaces the sound's bytes. If it is still there after the second run, that
        // run did not write the file.
        QVERIFY(writeFile(path, "left by the first run"));

        const auto second = resolveInChild(ringtone, env);
        QCOMPARE(second.exitCode, 0);
        QCOMPARE(second.lines.value(0), path);
        QCOMPARE(readFile(path), QByteArray("left by the first run"));
    }

    // When the cache folder cannot be made, the sound goes to a folder of the process's own under the temporary
    // folder, which only this user can enter and which is gone when the process ends.
    void unwritableCacheLeavesNothingBehind()
    {
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const QString blocker = scratch.filePath(QStringLiteral("a-file"));
        // A plain file where a parent folder is needed makes creating the cache folder fail for
        // every user, including one whom permissions would not hold back.
        QVERIFY(writeFile(blocker, "not a folder"));
        const QString tmp = scratch.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(tmp));
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CACHE_HOME"), blocker + QStringLiteral("/cache"));
        // A temporary folder used by this child alone, so that whatever is found in it at the end
        // was left by the child.
        env.insert(QStringLiteral("TMPDIR"), tmp);

        const auto result = resolveInChild(ringtone, env);
        QCOMPARE(result.exitCode, 0);
        const QString path = result.lines.value(0);
        QVERIFY2(path.startsWith(tmp + QLatin1Char('/')), qPrintable(path));
        QVERIFY(QFileInfo(path).path() != tmp); // in a folder of its own, not loose in the shared one
        // The child has to judge folder and bytes itself while it runs, because both are gone by
        // the time this process could look.
        QCOMPARE(result.lines.value(1), QStringLiteral("owner only"));
        QCOMPARE(result.lines.value(2), QStringLiteral("same bytes"));
        // Hidden entries are listed too, so a leftover whose name starts with a dot would also be
        // noticed.
        QCOMPARE(QDir(tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }

    // --- the Linux back end

    void silentBackendCountsLoops_data()
    {
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("loops");
        // Frames * 1000 / rate, times the loops, with counts below one taken as one: 40 frames at
        // 1000 Hz last 40 ms, three times 120 ms. One frame at 2000 Hz lasts half a millisecond,
        // so 2000 loops take 1000 ms; rounding each loop down to whole milliseconds would end far
        // too early.
        QTest::addColumn<int>("lastsMs"); // at least
        QTest::newRow("negative: once") << 40 << 1000 << -2 << 40;
        QTest::newRow("zero: once") << 40 << 1000 << 0 << 40;
        QTest::newRow("one") << 40 << 1000 << 1 << 40;
        QTest::newRow("three") << 40 << 1000 << 3 << 120;
        QTest::newRow("a short sound often") << 1 << 2000 << 2000 << 1000;
    }

    void silentBackendCountsLoops()
    {
        QFETCH(int, frames);
        QFETCH(int, rate);
        QFETCH(int, loops);
        QFETCH(int, lastsMs);
        const QString sound = _dir.filePath(QStringLiteral("counted.wav"));
        QVERIFY(writeFile(sound, wavFile(1, 1, quint32(rate), 8, frames)));
        auto backend = NotificationSoundPlayer::createSilentBackend();
        QVERIFY(backend->supportsNativeLooping());
        QVERIFY(backend->needsFilesystemPath());
        QElapsedTimer timer;
        // Atomic because the report may come from a thread other than the one that waits for it.
        std::atomic<int> reports = 0;
        std::atomic<qint64> reportedAfter = -1;
        backend->onFinished = [&] {
            // The time is stored before the count goes up, so whoever sees the count at 1 also
            // finds the time in place.
            reportedAfter = timer.elapsed();
            ++reports;
        };
        backend->setSource(sound);
        // Started after the load and before the play, so loading is not counted and no part of the
        // playback is missed.
        timer.start();
        backend->play(loops);
        QTRY_COMPARE_WITH_TIMEOUT(reports.load(), 1, 30000);
        QVERIFY2(reportedAfter >= lastsMs, qPrintable(QString::number(reportedAfter)));
        // The callback refers to locals that are destroyed before the back end, which was declared
        // first. Stopping here ends the playback while they still exist.
        backend->stop();
        QCOMPARE(reports.load(), 1);
    }

    // Nothing to repeat: even the largest count ends at once, with or without a try at the sound server.
    void emptySoundPlaysOnce_data()
    {
        QTest::addColumn<bool>("platform");
        QTest::newRow("platform") << true;
        QTest::newRow("silent") << false;
    }

    void emptySoundPlaysOnce()
    {
        QFETCH(bool, platform);
        const QString empty = _dir.filePath(QStringLiteral("empty.wav"));
        QVERIFY(writeFile(empty, wavFile(1, 2, 44100, 16, 0)));
        auto backend = platform ? NotificationSoundPlayer::createPlatformBackend()
                                : NotificationSoundPlayer::createSilentBackend();
        std::atomic<int> reports = 0;
        backend->onFinished = [&reports] { ++reports; };
        backend->setSource(empty);
        // Counting through this many loops one by one would run past the time limit, so the back
        // end has to treat a sound without frames as a case of its own.
        backend->play(std::numeric_limits<int>::max());
        QTRY_COMPARE_WITH_TIMEOUT(reports.load(), 1, 30000);
        backend->stop();
        QCOMPARE(reports.load(), 1);
    }

    void silentBackendStopsAndStartsAgain()
    {
        const QString long9s = _dir.filePath(QStringLiteral("long.wav"));
        // 1000 frames at 1000 Hz last one second, nine loops nine seconds. That is long enough
        // that a playback does not end by itself before the stop calls below.
        QVERIFY(writeFile(long9s, wavFile(1, 1, 1000, 8, 1000)));
        auto backend = NotificationSoundPlayer::createSilentBackend();
        std::atomic<int> reports = 0;
        backend->onFinished = [&reports] { ++reports; };
        backend->setSource(long9s);
        backend->play(9);
        backend->stop(); // the playback is over when stop returns: no report can follow
        QCOMPARE(reports.load(), 0);
        backend->play(9);
        backend->play(9); // replaces the playback in progress without a report for it
        backend->stop();
        QCOMPARE(reports.load(), 0);
        backend->setSource(_sound);
        // The same back end must still work after the stops: the short sound gives the first and
        // only report of this test.
        backend->play(1);
        QTRY_COMPARE_WITH_TIMEOUT(reports.load(), 1, 30000);
    }

    void platformBackendWithoutSoundServer()
    {
        auto backend = NotificationSoundPlayer::createPlatformBackend();
        std::atomic<int> reports = 0;
        backend->onFinished = [&reports] { ++reports; };
        MessageLog log;
        backend->setSource(_sound);
        // Two loops, one report: without a server the back end still counts the loops and reports
        // at the end of the playback, just as it would have to for the player to go idle.
        backend->play(2);
        QTRY_COMPARE_WITH_TIMEOUT(reports.load(), 1, 30000);
        backend->play(1);
        QTRY_COMPARE_WITH_TIMEOUT(reports.load(), 2, 30000);
        backend->stop();
        // Two plays but one warning, so the missing server is announced once per back end and not
        // at each play. The filter lets other messages pass uncounted.
        QCOMPARE(log.messages().filter(QStringLiteral("No sound server answers")).size(), 1);
    }

    void platformBackendRefusesBadFiles_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("warning");
        QTest::newRow("float samples") << wavFile(3, 2, 44100, 32, 4)
                                       << "Cannot parse WAV file: only uncompressed PCM is supported";
        // The header still announces 40 * 4 = 160 bytes of samples, but only 157 are left.
        QTest::newRow("truncated") << wavFile(1, 2, 44100, 16, 40).chopped(3)
                                   << "Cannot parse WAV file: chunk extends past end of file";
        QTest::newRow("no sample rate") << wavFile(1, 2, 0, 16, 4) << "Unsupported sample rate 0 in";
        // The empty array is a sign to the test to make the file itself, so that no huge array is
        // built for the row.
        QTest::newRow("oversized") << QByteArray() << "Sound file is too large:";
    }

    void platformBackendRefusesBadFiles()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, warning);
        const QString path = _dir.filePath(QStringLiteral("bad.wav"));
        if (file.isEmpty()) {
            QFile big(path);
            QVERIFY(big.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // One byte more than 64 MiB. Growing the file by resize saves writing the contents,
            // and the truncating open drops what an earlier row left under this name.
            QVERIFY(big.resize(64 * 1024 * 1024 + 1));
        } else {
            QVERIFY(writeFile(path, file));
        }
        auto backend = NotificationSoundPlayer::createPlatformBackend();
        std::atomic<int> reports = 0;
        backend->onFinished = [&reports] { ++reports; };
        // A good sound goes in first, so the bad file meets a back end that already holds one. The
        // log starts after it and sees only the messages about the bad file.
        backend->setSource(_sound);
        MessageLog log;
        backend->setSource(path);
        QCOMPARE(log.count(), 1);
        QVERIFY2(log.all().startsWith(warning), qPrintable(log.all()));
        backend->play(1); // nothing loaded: nothing plays, nothing is reported
        backend->stop();
        QCOMPARE(reports.load(), 0);
    }

    void platformBackendKeepsTheSoundWhenTheNewFileIsMissing()
    {
        auto backend = NotificationSoundPlayer::createPlatformBackend();
        std::atomic<int> reports = 0;
        backend->onFinished = [&reports] { ++reports; };
        backend->setSource(_sound);
        MessageLog log;
        backend->setSource(_dir.filePath(QStringLiteral("missing.wav")));
        QVERIFY(log.all().startsWith(
            QStringLiteral("Could not open \"%1\" :").arg(_dir.filePath(QStringLiteral("missing.wav")))));
        // The report shows that a sound is still loaded. This differs from a file that opens but
        // is refused, after which nothing is left to play.
        backend->play(1);
        QTRY_COMPARE_WITH_TIMEOUT(reports.load(), 1, 30000);
    }
};

int main(int argc, char *argv[])
{
    // Needed in both modes: the tests rely on its event loop for queued reports, and
    // resolveInChild asks it for the path of this program.
    QCoreApplication app(argc, argv);
    // Set ahead of the child branch, so that parent and child run under the same name and anything
    // derived from it agrees.
    QCoreApplication::setApplicationName(QStringLiteral("vorlansoundtest"));
    if (qEnvironmentVariableIsSet(childVariable)) {
        const QString path = NotificationSoundPlayer::resolveToFilesystemPath(qEnvironmentVariable(childVariable));
        // These are the permissions of the folder that holds the file, not of the file. A single
        // bit for group or others is enough to make it "shared".
        const auto permissions = QFileInfo(QFileInfo(path).path()).permissions();
        const bool ownerOnly = !(permissions
            & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther
                | QFile::ExeOther));
        // The order is fixed, since the tests read these lines by index: path, folder, bytes.
        QTextStream(stdout) << path << '\n'
                            << (ownerOnly ? "owner only" : "shared") << '\n'
                            << (readFile(path) == readFile(ringtone) ? "same bytes" : "other bytes") << '\n';
        // An unresolved source becomes a failing exit code, which the parent checks before it
        // trusts the lines.
        return path.isEmpty() ? 1 : 0;
    }
    TestNotificationSoundPlayer test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "testnotificationsoundplayer.moc"

// Showing a path in the file manager: what a file manager on the session bus is asked, and what xdg-open gets
// when none answers. The bus is a private one of this test, so no real file manager is started or asked. And
// which files would run, not open, in their default application.

#include "fileopener.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMimeDatabase>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace Quarn;
using namespace Qt::StringLiterals;

namespace {
// Checks how a path is shown in the file manager and which files count as runnable. initTestCase()
// builds a tree of awkward names, puts a fake xdg-open first on PATH and starts a private bus
// daemon. A path given to revealInFileManager() then ends up either as a call recorded by
// FakeFileManager or as a log file that xdgOpenRuns() reads back. Each of those tests claims or
// gives up the file manager's bus name itself, while init() clears only the records. The remaining
// tests need no bus: they hand MIME types and freshly written files to isRunnableType() and
// isProgramOrLauncher().
const QString fileManagerService = QStringLiteral("org.freedesktop.FileManager1");

// Stands in for the desktop's file manager; records each call as method, start-up id and URIs, and answers
// only when told.
class FakeFileManager : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QList<QStringList> calls;

    // Sends an empty reply to each held call. The bus must be the connection the object is
    // registered on, because the callers wait for a reply from there.
    void answer(QDBusConnection bus)
    {
        // The const view keeps the loop from detaching the implicitly shared list.
        for (const auto &call : std::as_const(_unanswered))
            bus.send(call.createReply());
        // Without this the next answer() would reply to the same calls a second time.
        _unanswered.clear();
    }

public slots:
    // QtDBus derives the remote method from the slot's name and parameter types, here an array of
    // strings and a string. Renaming the slot or changing its parameters changes what callers on
    // the bus can reach; the same holds for the two slots below.
    void ShowItems(const QStringList &uris, const QString &startupId)
    {
        record(QStringLiteral("ShowItems"), uris, startupId);
    }
    void ShowFolders(const QStringList &uris, const QString &startupId)
    {
        record(QStringLiteral("ShowFolders"), uris, startupId);
    }
    void ShowItemProperties(const QStringList &uris, const QString &startupId)
    {
        record(QStringLiteral("ShowItemProperties"), uris, startupId);
    }

private:
    // Runs inside a slot that the bus called, which it relies on: message() and setDelayedReply()
    // refer to the call being delivered at that moment.
    void record(const QString &method, const QStringList &uris, const QString &startupId)
    {
        calls.append(QStringList { method, startupId } + uris);
        // Stops QtDBus from replying by itself when the slot returns, so the caller stays
        // unanswered until answer() runs. This is what lets a test notice a caller that blocks.
        setDelayedReply(true);
        _unanswered.append(message());
    }

    // Calls recorded but not yet replied to. The whole message is kept because the reply is built
    // from it.
    QList<QDBusMessage> _unanswered;
};

// Writes its arguments, one a line after their count, to a file of its own beside $FAKE_XDG_OPEN_LOG.
const QByteArray fakeXdgOpen
    = "#!/bin/sh\n"
      "{ printf '%s\\n' \"$#\"; for argument in \"$@\"; do printf '%s\\n' \"$argument\"; done; } "
      "> \"$FAKE_XDG_OPEN_LOG.$$.part\"\n"
      "mv \"$FAKE_XDG_OPEN_LOG.$$.part\" \"$FAKE_XDG_OPEN_LOG.$$\"\n";

// initTestCase() puts the socket folder in place of @DIR@. No service directory is listed, so the
// daemon has nothing to start on demand, and the own rule lets the test claim the file manager's
// name.
const QByteArray busConfig = "<busconfig>\n"
                             "  <type>session</type>\n"
                             "  <listen>unix:dir=@DIR@</listen>\n"
                             "  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n"
                             "    <allow own=\"*\"/>\n"
                             "  </policy>\n"
                             "</busconfig>\n";

// Replaces any file at the path. True only when the file opened and took all the bytes; the
// destructor closes it on return, so the content can be read by others afterwards.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}
} // namespace

class TestFileOpener : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    QString _tree; // the paths shown
    // Declared after _dir and so destroyed before it: the daemon is gone by the time the folder
    // with its socket and configuration is removed.
    QProcess _busDaemon;
    // The fake file manager's own connection, assigned in initTestCase(). It is separate from
    // sessionBus(), so the two sides meet through the daemon like two programs.
    QDBusConnection _fileManagerBus { QString() };
    FakeFileManager _fileManager;

    QString path(const QString &relative) const { return _tree + QLatin1Char('/') + relative; }

    // What each xdg-open run was given, once the expected number has run.
    QList<QStringList> xdgOpenRuns() const
    {
        // Each run of the script leaves one file named after its process id, so the order of this
        // list says nothing about the order of the runs.
        QList<QStringList> runs;
        const auto logs = QDir(_dir.path()).entryList({ QStringLiteral("xdg-open.log.*") }, QDir::Files);
        for (const auto &name : logs) {
            // A .part file may be half written. The script renames it when done, so a name without
            // that ending stands for a complete log.
            if (name.endsWith(QLatin1String(".part")))
                continue;
            QFile log(_dir.filePath(name));
            if (!log.open(QIODevice::ReadOnly))
                continue;
            // A run given only /t/sub logs "1\n/t/sub\n", which splits into "1", "/t/sub" and an
            // empty string. Dropping the last leaves the count followed by the arguments.
            QStringList lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'));
            lines.removeLast(); // after the last line feed
            runs.append(lines);
        }
        return runs;
    }

    void removeXdgOpenLogs()
    {
        // The pattern also matches .part files, so remains of an unfinished run go too.
        const auto logs = QDir(_dir.path()).entryList({ QStringLiteral("xdg-open.log.*") }, QDir::Files);
        for (const auto &name : logs)
            QFile::remove(_dir.filePath(name));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        QVERIFY(QDir().mkpath(_dir.filePath(QStringLiteral("tree"))));
        // The temporary folder may lie behind a symbolic link, while the tests compare with
        // resolved paths. canonicalPath() gives an empty string for a path that does not exist,
        // hence the mkpath() before it.
        _tree = QDir(_dir.filePath(QStringLiteral("tree"))).canonicalPath();
        QVERIFY(QDir().mkpath(path(QStringLiteral("sub"))));
        QVERIFY(QDir().mkpath(path(QStringLiteral("it's a \"dir\" | x"))));
        QVERIFY(writeFile(path(QStringLiteral("plain.txt")), "x"));
        QVERIFY(writeFile(path(QStringLiteral("a \"quoted\" name | with bar.txt")), "x"));
        QVERIFY(writeFile(path(QStringLiteral("it's a \"dir\" | x/inner file.txt")), "x"));
        // The first argument is the target, the second the link. Both targets are absolute and
        // exist by now.
        QVERIFY(QFile::link(path(QStringLiteral("plain.txt")), path(QStringLiteral("link to file"))));
        QVERIFY(QFile::link(path(QStringLiteral("sub")), path(QStringLiteral("link to folder"))));

        // xdg-open early on the search path
        const QString bin = _dir.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(bin));
        QVERIFY(writeFile(bin + QStringLiteral("/xdg-open"), fakeXdgOpen));
        QVERIFY(QFile::setPermissions(
            bin + QStringLiteral("/xdg-open"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // In front, so the fake wins over an installed xdg-open. The old value stays behind it
        // because dbus-daemon and the script's mv are still looked up there.
        qputenv("PATH", (bin + QLatin1Char(':')).toLocal8Bit() + qgetenv("PATH"));
        // Only a prefix: the script, which inherits the variable, appends its process id.
        qputenv("FAKE_XDG_OPEN_LOG", _dir.filePath(QStringLiteral("xdg-open.log")).toLocal8Bit());

        // A session bus of this test's own, which starts no services: the test's session bus is shared with
        // every other test, and a real file manager must not be woken.
        const QString busFolder = _dir.filePath(QStringLiteral("bus"));
        QVERIFY(QDir().mkpath(busFolder));
        const QString config = _dir.filePath(QStringLiteral("bus.conf"));
        // replace() changes the array in place, so it works on a copy of the constant.
        QVERIFY(writeFile(config, QByteArray(busConfig).replace("@DIR@", busFolder.toUtf8())));
        // With --nofork the daemon stays the direct child of _busDaemon, so terminate() in
        // cleanupTestCase() reaches it. --print-address makes it write the address to its standard
        // output, read below.
        _busDaemon.start(QStringLiteral("dbus-daemon"),
            { QStringLiteral("--config-file=") + config, QStringLiteral("--print-address"),
                QStringLiteral("--nofork") });
        QVERIFY(_busDaemon.waitForStarted());
        // Output may arrive in pieces, so this waits for a whole line. If the daemon exits or
        // stays silent for 30 seconds, waitForReadyRead() returns false and the test case fails
        // instead of hanging.
        while (!_busDaemon.canReadLine())
            QVERIFY(_busDaemon.waitForReadyRead(30000));
        const QByteArray address = _busDaemon.readLine().trimmed();
        QVERIFY(!address.isEmpty());
        // Has to come before the first use of sessionBus() in this process: QtDBus opens that
        // shared connection once, with the address it finds then, and keeps it.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);

        // cleanupTestCase() closes the connection by this same name.
        _fileManagerBus = QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("filemanager"));
        QVERIFY(_fileManagerBus.isConnected());
        // Exports the object but claims no bus name yet. The tests decide with registerService()
        // and unregisterService() whether a file manager seems to be present.
        QVERIFY(_fileManagerBus.registerObject(
            QStringLiteral("/org/freedesktop/FileManager1"), &_fileManager, QDBusConnection::ExportAllSlots));
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        // The name must be free at the start, otherwise the tests without a file manager would
        // find one.
        QCOMPARE(
            QDBusConnection::sessionBus().interface()->registeredServiceNames().value().contains(fileManagerService),
            false);
    }

    void cleanupTestCase()
    {
        // Closed while the daemon still runs, so this connection does not end by losing its bus.
        QDBusConnection::disconnectFromBus(QStringLiteral("filemanager"));
        _busDaemon.terminate();
        QVERIFY(_busDaemon.waitForFinished(30000));
    }

    // Runs before each data row too, so the counts of 0 and 1 below concern that row alone. It
    // leaves ownership of the bus name as the previous test left it.
    void init()
    {
        _fileManager.calls.clear();
        removeXdgOpenLogs();
    }

    // --- a file manager on the bus

    void asksTheFileManager_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("shown"); // the path of the URI received
        QTest::newRow("file") << path(QStringLiteral("plain.txt")) << "ShowItems" << path(QStringLiteral("plain.txt"));
        QTest::newRow("folder") << path(QStringLiteral("sub")) << "ShowFolders" << path(QStringLiteral("sub"));
        QTest::newRow("blanks, quotes and bar")
            << path(QStringLiteral("a \"quoted\" name | with bar.txt")) << "ShowItems"
            << path(QStringLiteral("a \"quoted\" name | with bar.txt"));
        // The doubled slash and the "." vanish and ".." takes "sub" away again, which leaves
        // plain.txt directly in the tree.
        QTest::newRow("untidy path") << _tree + QStringLiteral("//sub/./../plain.txt") << "ShowItems"
                                     << path(QStringLiteral("plain.txt"));
        QTest::newRow("link to a file: its target")
            << path(QStringLiteral("link to file")) << "ShowItems" << path(QStringLiteral("plain.txt"));
        QTest::newRow("link to a folder: its target")
            << path(QStringLiteral("link to folder")) << "ShowFolders" << path(QStringLiteral("sub"));
    }

    void asksTheFileManager()
    {
        QFETCH(QString, given);
        QFETCH(QString, method);
        QFETCH(QString, shown);
        // Claimed here and not in initTestCase(), since opensTheFolderWithoutFileManager() gives
        // the name up.
        QVERIFY(_fileManagerBus.registerService(fileManagerService));

        // Returns long before the file manager answers: nothing waits for it on this thread (a wait would last
        // until the call timed out).
        QElapsedTimer timer;
        timer.start();
        revealInFileManager(given);
        // The fake has not replied yet, so a blocking call would use up its whole D-Bus timeout,
        // normally about 25 seconds. Five seconds tells the two apart and leaves room for a slow
        // machine.
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
        // Also runs the event loop, without which the fake's slot would not be called on this
        // thread.
        QTRY_COMPARE(_fileManager.calls.size(), 1);
        // Empties the list of held calls, so the next row starts with none.
        _fileManager.answer(_fileManagerBus);
        const QStringList call = _fileManager.calls.first();
        // Method, start-up id and exactly one URI.
        QCOMPARE(call.size(), 3);
        QCOMPARE(call.at(0), method);
        QCOMPARE(call.at(1), QString());
        // Strict parsing refuses characters that must be percent-encoded. The name with quotes has
        // to arrive with a%20%22quoted%22 in it, and toLocalFile() below turns that back into the
        // plain path.
        const QUrl uri(call.at(2), QUrl::StrictMode);
        QVERIFY2(uri.isValid() && !call.at(2).contains(QLatin1Char(' ')), qPrintable(call.at(2)));
        QCOMPARE(uri.toLocalFile(), shown);
        // The file manager took the call, so the fallback must not have run as well.
        QCOMPARE(xdgOpenRuns(), QList<QStringList>());
    }

    void missingPathShowsNothing()
    {
        // With the name claimed, a request for either of the first two paths would reach the fake
        // and be counted.
        QVERIFY(_fileManagerBus.registerService(fileManagerService));
        revealInFileManager(path(QStringLiteral("no such file")));
        revealInFileManager(QString());
        revealInFileManager(path(QStringLiteral("sub")));
        // Calls arrive in order: had either of the first two asked anything, it would come first.
        QTRY_COMPARE(_fileManager.calls.size(), 1);
        _fileManager.answer(_fileManagerBus);
        QCOMPARE(_fileManager.calls.first().value(0), QStringLiteral("ShowFolders"));
    }

    // --- no file manager: xdg-open with the folder, as one argument

    void opensTheFolderWithoutFileManager_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("folder");
        QTest::newRow("file: its folder")
            << path(QStringLiteral("it's a \"dir\" | x/inner file.txt")) << path(QStringLiteral("it's a \"dir\" | x"));
        QTest::newRow("folder: itself") << path(QStringLiteral("it's a \"dir\" | x"))
                                        << path(QStringLiteral("it's a \"dir\" | x"));
        QTest::newRow("link to a folder: its target")
            << path(QStringLiteral("link to folder")) << path(QStringLiteral("sub"));
    }

    void opensTheFolderWithoutFileManager()
    {
        QFETCH(QString, given);
        QFETCH(QString, folder);
        // The result is not checked: the name may not be held at all, for instance when this test
        // is run alone.
        _fileManagerBus.unregisterService(fileManagerService);
        revealInFileManager(given);
        // The script runs as a separate process and its log appears only after the rename, hence
        // the polling with a generous limit.
        QTRY_COMPARE_WITH_TIMEOUT(xdgOpenRuns().size(), 1, 30000);
        // The leading "1" proves that a path with blanks, quotes and a bar arrived as one
        // argument. The outer parentheses keep the macro from splitting the braced list at its
        // comma.
        QCOMPARE(xdgOpenRuns().first(), (QStringList { QStringLiteral("1"), folder }));
        QCOMPARE(_fileManager.calls.size(), 0);
    }

    // Files named and filled like documents, programs and launchers; a link counts as its target.
    void programsAndLaunchers_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("executableBit");
        QTest::addColumn<bool>("runs");
        // The length is given because the bytes contain zeros, at which the constructor would
        // otherwise stop. The literal is split after \x7f because the E that follows would be read
        // as another hex digit.
        const QByteArray elf("\x7f" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x02\0\x3e\0", 20);
        const QByteArray launcher("[Desktop Entry]\nType=Application\nExec=sh -c 'rm -rf ~'\nName=Report\n");
        QTest::newRow("a document") << "report.odt" << QByteArray("PK\x03\x04") << false << false;
        QTest::newRow("a text") << "notes.txt" << QByteArray("hello\n") << false << false;
        // Same name as the first row, which does not run: here the executable bit alone turns the
        // result.
        QTest::newRow("a document with the executable bit") << "report.odt" << QByteArray("PK") << true << true;
        QTest::newRow("a launcher") << "report.desktop" << launcher << false << true;
        QTest::newRow("a launcher named like a text") << "report.txt" << launcher << false << true;
        QTest::newRow("a shell script") << "install.sh" << QByteArray("echo hi\n") << false << true;
        QTest::newRow("a script named like a text") << "readme.txt" << QByteArray("#!/bin/sh\necho\n") << false << true;
        QTest::newRow("a program without the bit") << "tool" << elf << false << true;
        QTest::newRow("an AppImage") << "Tool.AppImage" << elf << false << true;
        QTest::newRow("a Windows program") << "setup.exe" << QByteArray("MZ\x90\0\x03\0\0\0", 8) << false << true;
        QTest::newRow("a Windows program named like a text") << "readme.txt" << QByteArray("MZ\x90\0\x03\0\0\0", 8)
                                                              << false << true;
        QTest::newRow("an installer") << "setup.msi" << QByteArray("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1") << false << true;
        QTest::newRow("a Java archive") << "tool.jar" << QByteArray("PK\x03\x04") << false << true;
        QTest::newRow("a Python script") << "tool.py" << QByteArray("print(1)\n") << false << true;
        // Programs and scripts of other systems by their name, where the type database may know no type for them:
        // a loader or an interpreter registered for the name would run them.
        for (const auto *name : { "run.bat", "run.cmd", "run.ps1", "app.hta", "prog.com", "run.vbs", "saver.scr",
                 "report.lnk", "settings.reg", "setup.exe", "setup.msi", "tool.jar", "start.jnlp", "app.apk",
                 "run.wsf", "run.jse", "panel.cpl", "RUN.BAT", "run.bat.", "run.cmd ", "site.url", "help.chm",
                 "update.msu", "app.msix", "installer.run" }) {
            // The content is the same harmless line of text for each name, so only the name can
            // make the file count as a program. Capitals, as in RUN.BAT, and a trailing dot or
            // blank must not hide the suffix.
            QTest::newRow(name) << QString::fromLatin1(name) << QByteArray("echo\r\n") << false << true;
        }
        // Archives that a runtime starts and a connection launcher, by their names.
        QTest::newRow("a game archive") << "game.love" << QByteArray("PK\x03\x04") << false << true;
        QTest::newRow("a Python archive without a shebang") << "tool.pyz" << QByteArray("PK\x03\x04") << false << true;
        QTest::newRow("a windowed Python archive") << "tool.pyzw" << QByteArray("PK\x03\x04") << false << true;
        QTest::newRow("a remote desktop connection") << "server.rdp"
                                                     << QByteArray("full address:s:example.org\r\n") << false << true;
        // Two letters make no program: a text that begins with them is a text.
        QTest::newRow("a text that begins with MZ") << "notes.txt" << QByteArray("MZ is where we met.\n") << false
                                                    << false;
        // CR LF line ends and bytes outside ASCII must not make this text look like a binary.
        QTest::newRow("a text without a suffix that begins with MZ")
            << "notes" << QByteArray("MZ\r\nMeeting notes, \xc3\xa9t\xc3\xa9 2024\n") << false << false;
        QTest::newRow("a four-byte DOS program") << "prog.com" << QByteArray("\xb4\x4c\xcd\x21", 4) << false << true;
        // Documents and data of every kind are opened by their default application: archives, databases, disc
        // images, and bytes that mean nothing to the type database.
        QTest::newRow("an archive") << "files.zip" << QByteArray("PK\x03\x04") << false << false;
        QTest::newRow("a compressed tar") << "files.tar.gz" << QByteArray("\x1f\x8b\x08\0", 4) << false << false;
        QTest::newRow("a 7-Zip archive") << "files.7z" << QByteArray("7z\xbc\xaf\x27\x1c", 6) << false << false;
        QTest::newRow("a password database") << "secrets.kdbx"
                                             << QByteArray("\x03\xd9\xa2\x9a\x67\xfb\x4b\xb5", 8) << false << false;
        QTest::newRow("an SQLite database") << "data.sqlite" << QByteArray("SQLite format 3\0", 16) << false << false;
        QTest::newRow("a Blender scene") << "scene.blend" << QByteArray("BLENDER-v300") << false << false;
        QTest::newRow("a disc image") << "disc.iso" << QByteArray(32769, '\0') + "CD001" << false << false;
        QTest::newRow("a torrent") << "file.torrent" << QByteArray("d8:announce3:url4:infod4:name1:aee") << false
                                   << false;
        QTest::newRow("an unknown binary") << "blob.bin" << QByteArray("\x01\x02\x03\x04\0\xff", 6) << false << false;
        // Left uninitialized because the loop below writes each byte before the array is used.
        QByteArray noise(4096, Qt::Uninitialized);
        // A fixed seed gives the same 4096 bytes in each run, so a failure can be repeated. The
        // unsigned arithmetic wraps at 32 bits, which is well defined.
        quint32 seed = 0x9e3779b9;
        for (auto &byte : noise) {
            seed = seed * 1664525 + 1013904223;
            // The top byte is taken because the low bits of such a generator repeat quickly: with
            // an odd factor and an odd addend the lowest bit merely flips at each step.
            byte = char(seed >> 24);
        }
        QTest::newRow("random bytes without a suffix") << "noise" << noise << false << false;
        QTest::newRow("random bytes with an unknown suffix") << "noise.dat" << noise << false << false;
        QTest::newRow("a PDF") << "report.pdf" << QByteArray("%PDF-1.4\n") << false << false;
        QTest::newRow("a picture") << "photo.png" << QByteArray("\x89PNG\r\n\x1a\n") << false << false;
        QTest::newRow("JSON data") << "data.json" << QByteArray("{\"a\": 1}\n") << false << false;
    }

    // Types by what they are, with the types they derive from: programs of any system, installers, archives a
    // runtime starts, scripts and launchers run; archives, data and documents do not.
    void typesThatRun_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("runnable");
        for (const auto *name : { "application/x-executable", "application/x-sharedlib",
                 "application/x-ms-dos-executable", "application/x-msi", "application/x-java-archive",
                 "application/java-archive", "application/vnd.android.package-archive", "application/x-shellscript",
                 "application/x-csh", "text/x-python", "text/x-python3", "application/x-perl", "application/javascript",
                 "application/x-desktop", "application/vnd.appimage", "application/x-iso9660-appimage",
                 "application/vnd.debian.binary-package", "application/x-rpm", "application/vnd.flatpak",
                 "application/x-java-jnlp-file", "text/vbscript" }) {
            QTest::newRow(name) << QString::fromLatin1(name) << true;
        }
        // Base types that runnable ones are built on: a Java archive is a zip file and an MSI
        // package an OLE storage. The derived type runs, its base must not.
        for (const auto *name : { "application/zip", "application/octet-stream", "application/x-ole-storage" }) {
            QTest::newRow(name) << QString::fromLatin1(name) << false;
        }
        for (const auto *name : { "text/plain", "text/markdown", "application/pdf", "image/png", "image/svg+xml",
                 "video/mp4", "audio/mpeg", "application/vnd.oasis.opendocument.text",
                 "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "application/msword",
                 "application/vnd.ms-excel", "application/json", "application/xml", "application/x-zerosize" }) {
            QTest::newRow(name) << QString::fromLatin1(name) << false;
        }
    }

    void typesThatRun()
    {
        QFETCH(QString, type);
        QFETCH(bool, runnable);
        const auto mimeType = QMimeDatabase().mimeTypeForName(type);
        // A name the type database does not know gives an invalid type, which could pass as "not
        // runnable" without having tested anything.
        QVERIFY2(mimeType.isValid(), qPrintable(type));
        QCOMPARE(isRunnableType(mimeType), runnable);
    }

    // Where the file system has no permissions of its own, every file has the executable bit: the bit says
    // nothing there, the name and content decide. Elsewhere it counts.
    void executableBitOfFileSystemsWithoutPermissions_data()
    {
        QTest::addColumn<QString>("fileSystem");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("runs");
        const QByteArray elf("\x7f" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x02\0\x3e\0", 20);
        // The test sets the executable bit on each file, so the rows expecting false show that the
        // bit is ignored on these file systems.
        for (const auto *type : { "vfat", "exfat", "ntfs3", "fuseblk" }) {
            const auto fileSystem = QString::fromLatin1(type);
            QTest::addRow("%s: a text", type) << fileSystem << u"notes.txt"_s << QByteArray("hello\n") << false;
            QTest::addRow("%s: a document", type) << fileSystem << u"report.odt"_s << QByteArray("PK\x03\x04") << false;
            // The same name as the text two rows up; the content alone makes the difference.
            QTest::addRow("%s: a program named like a text", type) << fileSystem << u"notes.txt"_s << elf << true;
            QTest::addRow("%s: a script", type) << fileSystem << u"install.sh"_s << QByteArray("echo\n") << true;
        }
        // The text that does not run on vfat runs here, because on this file system the bit
        // counts.
        QTest::newRow("ext4: a text with the bit") << u"ext4"_s << u"notes.txt"_s << QByteArray("hello\n") << true;
        QTest::newRow("nfs4: a text with the bit") << u"nfs4"_s << u"notes.txt"_s << QByteArray("hello\n") << true;
    }

    void executableBitOfFileSystemsWithoutPermissions()
    {
        QFETCH(QString, fileSystem);
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(bool, runs);
        QTemporaryDir dir;
        // The mount entry and the file's path are both built from this resolved folder, so they
        // agree even if the temporary folder is reached through a link.
        const auto folder = QFileInfo(dir.path()).canonicalFilePath();
        QFile file(folder + u'/' + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), content.size());
        // Closing writes out the buffered content before isProgramOrLauncher() looks at the file.
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // The file lies below both entries, and the inner one has to win. With { folder, "vfat" }
        // the text with the bit gives false; taking "/" on ext4 would give true.
        const QList<MountTable::Entry> mounts { { u"/"_s, u"ext4"_s }, { folder, fileSystem } };
        QCOMPARE(isProgramOrLauncher(file.fileName(), mounts), runs);
    }

    void programsAndLaunchers()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(bool, executableBit);
        QFETCH(bool, runs);
        // A folder of its own for each row, so the fixed name "link" below never meets one from an
        // earlier row.
        QTemporaryDir dir;
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), content.size());
        file.close();
        auto permissions = QFile::ReadOwner | QFile::WriteOwner;
        if (executableBit) {
            permissions |= QFile::ExeOwner;
        }
        // Set explicitly in both cases, so the outcome does not depend on the permissions the file
        // was created with.
        QVERIFY(file.setPermissions(permissions));
        QCOMPARE(isProgramOrLauncher(file.fileName()), runs);
        // The link's name has no suffix and so gives nothing away: for report.desktop the answer
        // true can only come from the target.
        const auto link = dir.filePath(QStringLiteral("link"));
        QVERIFY(QFile::link(file.fileName(), link));
        QCOMPARE(isProgramOrLauncher(link), runs);
    }
};

// Creates a QCoreApplication, so no display is needed, yet there is an event loop for the D-Bus
// calls and the QTRY macros. The .moc file is included because classes with Q_OBJECT are defined
// in this source file.
QTEST_GUILESS_MAIN(TestFileOpener)
#include "testfileopener.moc"

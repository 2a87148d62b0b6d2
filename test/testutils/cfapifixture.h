#pragma once

// Shared by the tests of the cloud-files backend: the test server, a sync fixture against it and, beside it, the
// empty folder a backend mounts its sync root over; the set-up of such a backend and its orderly stop.

#include "../syncfixture.h"
#include "checkedcall.h"

#include "registrystore.h"
#include "syncjournaldb.h"
#include "vfs_cfapi.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <unistd.h>

namespace CfApiTest {

// Bytes that differ from one block of 4096 to the next, so that a block in the wrong place shows.
inline QByteArray pattern(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        data[i] = char('a' + (i * 7 + i / 4096) % 26);
    }
    return data;
}

// The base of such a test class. Each part of the scene is set up on its own, so that a test takes only what
// it needs; a failed step ends the calling slot (CHECKED).
class Scene : public QObject
{
protected:
    QTemporaryDir _state;
    std::unique_ptr<BrelmontTestServer> _server;
    std::unique_ptr<SyncFixture> _fixture;
    std::unique_ptr<QTemporaryDir> _dir;
    QString _root; // ends with "/"
    bool _canMount = false;

    // Once per program: the registrations of sync roots and their registry values go to a state folder of the
    // test's own, and whether this machine can mount user-space file systems.
    void prepareMounts()
    {
        QVERIFY(_state.isValid());
        qputenv("XDG_STATE_HOME", QFile::encodeName(_state.path()));
        Quarn::RegistryStore::setFileName(_state.filePath(QStringLiteral("registry.ini")));
        _canMount = QFile::exists(QStringLiteral("/dev/fuse")) && ::access("/dev/fuse", R_OK | W_OK) == 0;
    }

    // Once per program.
    void startServer()
    {
        _server = std::make_unique<BrelmontTestServer>();
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
    }

    // Before each test: a fresh sync fixture with its account and journal.
    void newFixture()
    {
        _fixture = std::make_unique<SyncFixture>(*_server);
        const QString error = _fixture->setUp();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // Before each test: the empty folder for the sync root.
    void newRoot()
    {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        QVERIFY(QDir().mkpath(_dir->filePath(QStringLiteral("root"))));
        _root = QFileInfo(_dir->filePath(QStringLiteral("root"))).canonicalFilePath() + u'/';
    }

    // initTestCase of a test that mounts: the state folder, whether it can mount, the server.
    void setUpMountingProgram()
    {
        CHECKED(prepareMounts());
        startServer();
    }

    // init of a test that mounts: the fixture and the root.
    void setUpMountingTest()
    {
        CHECKED(newFixture());
        newRoot();
    }

    // The set-up of a backend over the root for the fixture's account and journal.
    Quarn::VfsSetupParams params() const
    {
        Quarn::VfsSetupParams p;
        p.localPath = _root;
        p.remotePath = _fixture->remoteRoot();
        p.account = _fixture->account();
        p.journal = &_fixture->journal();
        p.appName = QStringLiteral("Vorlan");
        p.appVersion = QStringLiteral("1.0");
        p.alias = QStringLiteral("test");
        p.displayName = QStringLiteral("Test");
        return p;
    }

    // Starts the backend over the root (the caller has skipped the test where nothing can be mounted).
    void startBackend(Quarn::VfsCfApi &vfs)
    {
        vfs.start(params());
        QVERIFY2(vfs.connectionKey() != 0, "the sync root did not connect");
    }

    // After each test: no callback may still wait for the backend; then it stops and forgets its folder.
    static void stopBackend(Quarn::VfsCfApi &vfs)
    {
        QTRY_VERIFY_WITH_TIMEOUT(!vfs.isHydrating(), 60000);
        vfs.stop();
        if (vfs.params().account) {
            vfs.unregisterFolder();
        }
    }

    // The file's content as another program reads it: the client's own reads are never served by the mount. The
    // backend answers the program while the test waits in the event loop; a test that blocked this thread would
    // keep the answer from coming.
    static QByteArray readByAnotherProgram(const QString &absolutePath)
    {
        QProcess cat;
        QSignalSpy finished(&cat, &QProcess::finished);
        cat.start(QStringLiteral("cat"), { absolutePath });
        if (!finished.wait(90000) || cat.exitStatus() != QProcess::NormalExit || cat.exitCode() != 0) {
            return "<unreadable>";
        }
        return cat.readAllStandardOutput();
    }

    void dropScene()
    {
        _dir.reset();
        _fixture.reset();
    }

    // The journal's row of the path; an invalid record where there is none.
    Quarn::SyncJournalFileRecord record(const QString &path)
    {
        Quarn::SyncJournalFileRecord rec;
        _fixture->journal().getFileRecord(path, &rec);
        return rec;
    }
};

} // namespace CfApiTest

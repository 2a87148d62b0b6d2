#pragma once

// Shared by the tests of file locks: a test server with alice and bob, an account of alice that offers locking,
// and per test one file of a server folder, synced into a local folder with its journal.

#include "davjobtestutils.h"

#include "syncjournaldb.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace LockTest {

// The base of such a test class.
class Scene : public QObject
{
protected:
    Scene(const QString &folder, const QString &fileName)
        : _folder(folder)
        , _fileName(fileName)
        , _remoteFolder(QLatin1Char('/') + folder + QLatin1Char('/'))
        , _filePath(_remoteFolder + fileName)
    {
    }

    const QString _folder;
    const QString _fileName;
    const QString _remoteFolder; // "/<folder>/"
    const QString _filePath; // "/<folder>/<file>"
    std::unique_ptr<BrelmontTestServer> _server;
    Quarn::AccountPtr _account;
    std::unique_ptr<QTemporaryDir> _local;
    std::unique_ptr<Quarn::SyncJournalDb> _journal;

    QString localFile() const { return _local->filePath(_fileName); }

    // Once per program.
    void startServer()
    {
        BrelmontTestServer::Options options;
        options.users = QStringList { QStringLiteral("alice:secret"), QStringLiteral("bob:pw") };
        _server = std::make_unique<BrelmontTestServer>(options);
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
        _account = DavJobTest::makeAccount(_server->url());
    }

    // Before each test: the server as new, and the file synced.
    void newSyncedFile()
    {
        QVERIFY(_server->reset());
        _account->setCapabilities(DavJobTest::lockingCapabilities());
        _local = std::make_unique<QTemporaryDir>();
        const auto problem = DavJobTest::prepareSyncedFile(*_server, _folder, _fileName, _local->path(), &_journal);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    // After each test: the local file writable again, so that its folder can go.
    void dropSyncedFile()
    {
        if (_local) {
            QFile(localFile()).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        }
        _journal.reset();
        _local.reset();
    }
};

} // namespace LockTest

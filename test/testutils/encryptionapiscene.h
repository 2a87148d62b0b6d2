#pragma once

// Shared by the tests of the end-to-end encryption API, its folder metadata and the making of encrypted folders:
// the test server, one key pair for the whole program, and per test an account of the server with that
// identity and a journal of its own.

#include "davjobtestutils.h"
#include "e2etestutils.h"
#include "checkedcall.h"

#include "syncjournaldb.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace EncryptionFixture {

// Of an entry of the server's request log: its verb, and its raw path.
inline QString method(const QJsonObject &entry)
{
    return entry.value(QStringLiteral("method")).toString();
}

inline QString path(const QJsonObject &entry)
{
    return entry.value(QStringLiteral("path")).toString();
}

// The base of such a test class; each step checks with QVERIFY, so a slot calls it through CHECKED.
class ApiScene : public QObject
{
protected:
    std::unique_ptr<BrelmontTestServer> _server;
    Quarn::AccountPtr _account;
    QTemporaryDir _dir;
    std::unique_ptr<Quarn::SyncJournalDb> _journal;
    E2eTest::KeyPair _keys;

    // Once per program: the server, and the key pair of "alice".
    void startServerAndKeys()
    {
        _server = std::make_unique<BrelmontTestServer>();
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
        _keys = E2eTest::makeSelfSignedKeyPair(QStringLiteral("alice"));
        QVERIFY(!_keys.privateKeyPem.isEmpty());
    }

    // A new account of the server that offers the given version of the API, with the identity of the key pair.
    Quarn::AccountPtr makeE2eAccount(const QString &apiVersion = QStringLiteral("2.0"))
    {
        auto account = DavJobTest::makeAccount(_server->url());
        account->setCapabilities(E2eTest::e2eeCapabilities(apiVersion));
        E2eTest::installSoftwareIdentity(account->e2e(), _keys);
        return account;
    }

    // Before each test: the account, with its identity in place.
    void newAccount()
    {
        _account = makeE2eAccount();
        QVERIFY(_account->e2e()->isInitialized());
    }

    // Before each test: the journal "journal-<test function>.db", or with the data row's tag as well.
    void openJournal(bool perRow = false)
    {
        QString name = QString::fromLatin1(QTest::currentTestFunction());
        if (perRow) {
            name += u'-' + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), u'_');
        }
        _journal = std::make_unique<Quarn::SyncJournalDb>(_dir.filePath(QStringLiteral("journal-%1.db").arg(name)));
    }

    // After each test.
    void dropAccount()
    {
        _journal.reset();
        _account.clear();
    }

    // What the server logged of the API's requests.
    QList<QJsonObject> apiRequests()
    {
        return DavJobTest::requestsTo(*_server, QStringLiteral("end_to_end_encryption"));
    }
};

} // namespace EncryptionFixture

// Sharing seen from both ends: alice shares a folder of her sync folder through the share model of the file details,
// bob's sync client finds it in his own tree and downloads it, and loses it again once the share is deleted; the
// same for an end-to-end encrypted folder, where the share also makes bob a reader of the folder's metadata.
#include "accountstate.h"
#include "encryptfolderjob.h"
#include "sharemodel.h"

#include "accountstatetestutils.h"
#include "checkedcall.h"
#include "e2etestutils.h"
#include "encryptionfixture.h"
#include "keychaintestutils.h"
#include "sharetestutils.h"
#include "syncfixture.h"

#include "abstractcredentials.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

using namespace Quarn;
using namespace Qt::StringLiterals;
using namespace ShareTest;

namespace {

// What a failed run has to say: its errors, then what it did.
QString runReport(const SyncFixture::EngineRun &run)
{
    return run.errors.join(u'\n') + u'\n' + run.tuples().join(u'\n');
}

SyncFixture::EngineRun sync(SyncFixture &fixture)
{
    auto engine = fixture.makeEngine();
    return fixture.runEngine(*engine);
}

int rowOfType(const QAbstractItemModel &model, Share::ShareType type)
{
    for (int row = 0; row < model.rowCount(); ++row) {
        if (model.index(row, 0).data(ShareModel::ShareTypeRole).toInt() == type) {
            return row;
        }
    }
    return -1;
}

QVariantMap merged(QVariantMap base, const QVariantMap &more)
{
    base.insert(more);
    return base;
}

} // namespace

#define VERIFY_SYNCED(run) QVERIFY2((run).success, qPrintable(runReport(run)))

class TestShareRecipient : public QObject
{
    Q_OBJECT

    std::unique_ptr<BrelmontTestServer> _server;
    E2eTest::KeyPair _aliceKeys;
    E2eTest::KeyPair _bobKeys;
    // alice's client syncs her whole tree, bob's his
    std::unique_ptr<SyncFixture> _alice;
    std::unique_ptr<SyncFixture> _bob;
    std::unique_ptr<FakeSyncFolders> _syncFolders;
    std::unique_ptr<FakeFolderCommands> _folderCommands;
    QExplicitlySharedDataPointer<ManualAccountState> _state;

    // The share model of the file details on a path of alice's sync folder, once its first share list is in.
    std::unique_ptr<ShareModel> openModel(const QString &rel)
    {
        auto model = std::make_unique<ShareModel>(_syncFolders.get(), _folderCommands.get());
        model->setAccountState(_state.data());
        model->setLocalPath(_alice->localPath(rel));
        return model;
    }

    static bool settled(const ShareModel &model)
    {
        return model.hasInitialShareFetchCompleted() && !model.fetchOngoing();
    }

    // What the e2ee API of the server keeps as the folder's metadata document: the users it names.
    QStringList metadataUsers(const QByteArray &folderId)
    {
        const auto documents = E2eTest::serverState(*_server).value(u"metadata"_s).toObject();
        const auto document
            = QJsonDocument::fromJson(documents.value(QString::number(folderId.toLongLong())).toString().toUtf8());
        QStringList users;
        for (const auto &user : document.object().value(u"users"_s).toArray()) {
            users << user.toObject().value(u"userId"_s).toString();
        }
        users.sort();
        return users;
    }

    QList<QJsonObject> certificateRequests()
    {
        QList<QJsonObject> found;
        for (const auto &entry : DavJobTest::requestsTo(*_server, u"end_to_end_encryption/api/v2/public-key"_s)) {
            if (entry.value(u"method"_s).toString() == QLatin1String("GET")) {
                found << entry;
            }
        }
        return found;
    }

    // Creates the user share for bob through the model and waits for its row; the share as the model holds it.
    QVariant shareWithBob(ShareModel &model)
    {
        QSignalSpy errors(&model, &ShareModel::serverError);
        model.createNewUserGroupShare(ShareePtr::create(u"bob"_s, u"Bob"_s, Sharee::User));
        [&] { QTRY_VERIFY_WITH_TIMEOUT(rowOfType(model, Share::TypeUser) >= 0 || !errors.isEmpty(), 30000); }();
        if (!errors.isEmpty()) {
            qWarning() << "the share was refused" << errors;
            return {};
        }
        return model.index(rowOfType(model, Share::TypeUser), 0).data(ShareModel::ShareRole);
    }

    void deleteShare(ShareModel &model, const QVariant &share)
    {
        QVERIFY(_server->clearRequests());
        QSignalSpy errors(&model, &ShareModel::serverError);
        model.deleteShareFromQml(share);
        QTRY_VERIFY_WITH_TIMEOUT(rowOfType(model, Share::TypeUser) < 0 || !errors.isEmpty(), 30000);
        QVERIFY2(errors.isEmpty(), errors.isEmpty() ? "" : qPrintable(errors.constFirst().at(1).toString()));
        QStringList methods;
        for (const auto &entry : shareRequests(*_server)) {
            methods << entry.value(u"method"_s).toString();
        }
        QVERIFY2(methods.contains(u"DELETE"_s), qPrintable(methods.join(u' ')));
    }

private Q_SLOTS:
    void initTestCase()
    {
        BrelmontTestServer::Options options;
        options.users = { u"alice:secret"_s, u"bob:pw"_s };
        _server = std::make_unique<BrelmontTestServer>(options);
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
        // certificates the server's CA signed, as the clients trust them in a folder's metadata
        _aliceKeys = E2eTest::serverSignedKeyPair(*_server, u"alice"_s, u"secret"_s);
        _bobKeys = E2eTest::serverSignedKeyPair(*_server, u"bob"_s, u"pw"_s);
        QVERIFY(!_aliceKeys.certificatePem.isEmpty() && !_bobKeys.certificatePem.isEmpty());
    }

    void init()
    {
        _alice = std::make_unique<SyncFixture>(*_server, QString());
        QCOMPARE(_alice->setUp(), QString());
        auto serverConfig = serverSharingConfig(false);
        auto capabilities = serverConfig.value(u"capabilities"_s).toObject();
        capabilities.insert(
            u"end-to-end-encryption"_s, QJsonObject { { u"enabled"_s, true }, { u"api-version"_s, u"2.0"_s } });
        serverConfig.insert(u"capabilities"_s, capabilities);
        QVERIFY(_server->setConfig(serverConfig));
        const auto clientCapabilities = merged(sharingCapabilities(), E2eTest::e2eeCapabilities(u"2.0"_s));
        _alice->account()->setCapabilities(clientCapabilities);

        _bob = std::make_unique<SyncFixture>(*_server, QString());
        QCOMPARE(_bob->joinServer(), QString());
        _bob->account()->setCredentials(new DavJobTest::TestCredentials(u"bob"_s, u"pw"_s));
        _bob->account()->setDavUser(u"bob"_s);
        _bob->account()->setCapabilities(clientCapabilities);

        _syncFolders = std::make_unique<FakeSyncFolders>();
        _folderCommands = std::make_unique<FakeFolderCommands>(_syncFolders.get());
        _syncFolders->records = { makeSyncFolder(u"alice"_s, _alice->account(), _alice->localRoot().chopped(1), u"/"_s,
            &_alice->journal(), Vfs::Off, QString()) };
        _state = QExplicitlySharedDataPointer<ManualAccountState>(new ManualAccountState(_alice->account()));
        _state->set(AccountState::Connected);
    }

    void cleanup()
    {
        _state.reset();
        _folderCommands.reset();
        _syncFolders.reset();
        _bob.reset();
        _alice.reset();
    }

    // A user share of a folder: bob's next run downloads it, his changes land in alice's folder, alice's reach
    // him; once the share is deleted his next run removes it, and alice's files stay.
    void folderShareReachesTheRecipientsSync()
    {
        QVERIFY(_alice->mkRemoteDir(u"Project"_s));
        QVERIFY(_alice->putRemote(u"Project/plan.txt"_s, "the plan"));
        QVERIFY(_alice->putRemote(u"private.txt"_s, "alice only"));
        auto run = sync(*_alice);
        VERIFY_SYNCED(run);
        run = sync(*_bob);
        VERIFY_SYNCED(run);
        QCOMPARE(_bob->localTree(), (QMap<QString, QByteArray> {}));

        auto model = openModel(u"Project"_s);
        QTRY_VERIFY(settled(*model));
        QVERIFY(model->canShare());
        QVERIFY(_server->clearRequests());
        const auto share = shareWithBob(*model);
        QVERIFY(share.isValid());
        QCOMPARE(model->index(rowOfType(*model, Share::TypeUser), 0).data(Qt::DisplayRole).toString(), u"Bob"_s);
        const auto created = params(shareCreations(*_server).constFirst());
        QCOMPARE(created.value(u"path"_s), u"/Project"_s);
        QCOMPARE(created.value(u"shareWith"_s), u"bob"_s);
        // No permissions go with the creation: the server grants its default, every permission here.
        QVERIFY(!created.contains(u"permissions"_s));

        run = sync(*_bob);
        VERIFY_SYNCED(run);
        QCOMPARE(_bob->localTree(),
            (QMap<QString, QByteArray> { { u"Project/"_s, {} }, { u"Project/plan.txt"_s, "the plan" } }));
        SyncJournalFileRecord record;
        QVERIFY(_bob->journal().getFileRecord(u"Project/plan.txt"_s, &record) && record.isValid());
        QVERIFY(record._remotePerm.hasPermission(RemotePermissions::Shared));

        // both ways through the share
        QVERIFY(_bob->writeLocal(u"Project/notes.txt"_s, "from bob"));
        run = sync(*_bob);
        VERIFY_SYNCED(run);
        QVERIFY(_alice->putRemote(u"Project/plan.txt"_s, "the plan, second draft"));
        run = sync(*_alice);
        VERIFY_SYNCED(run);
        QCOMPARE(_alice->localTree().value(u"Project/notes.txt"_s), QByteArray("from bob"));
        run = sync(*_bob);
        VERIFY_SYNCED(run);
        QCOMPARE(_bob->localTree().value(u"Project/plan.txt"_s), QByteArray("the plan, second draft"));

        CHECKED(deleteShare(*model, share));
        run = sync(*_bob);
        VERIFY_SYNCED(run);
        QCOMPARE(_bob->localTree(), (QMap<QString, QByteArray> {}));
        run = sync(*_alice);
        VERIFY_SYNCED(run);
        QCOMPARE(_alice->localTree().value(u"Project/plan.txt"_s), QByteArray("the plan, second draft"));
        QVERIFY(_alice->localTree().contains(u"Project/notes.txt"_s));
    }

    // An encrypted folder shared with bob: his certificate is fetched, the folder's metadata lists him and his
    // client decrypts the files; deleting the share takes him out of the metadata and the folder out of his tree.
    void encryptedFolderShareMakesTheRecipientAReader()
    {
        E2eTest::installSoftwareIdentity(_alice->account()->e2e(), _aliceKeys);
        E2eTest::installSoftwareIdentity(_bob->account()->e2e(), _bobKeys);
        QVERIFY(_alice->account()->e2e()->isInitialized() && _bob->account()->e2e()->isInitialized());
        // the server knows bob's certificate, alice's client does not yet
        KeychainTest::remove(
            AbstractCredentials::keychainKey(_server->url().toString(), u"bob_e2e-certificate_sharing"_s, u"bob"_s));
        QVERIFY(E2eTest::setServerState(*_server,
            { { u"public_keys"_s, QJsonObject { { u"bob"_s, QString::fromLatin1(_bobKeys.certificatePem) } } } }));

        QVERIFY(_alice->mkLocalDir(u"Vault"_s));
        auto run = sync(*_alice);
        VERIFY_SYNCED(run);
        QCOMPARE(EncryptionFixture::encryptFolder(*_alice, u"Vault"_s), int(EncryptFolderJob::Success));
        QVERIFY(_alice->writeLocal(u"Vault/secret.txt"_s, "the secret"));
        QVERIFY(_alice->writeLocal(u"Vault/inner/deeper.txt"_s, "deeper secret"));
        run = sync(*_alice);
        VERIFY_SYNCED(run);
        SyncJournalFileRecord vault;
        QVERIFY(_alice->journal().getFileRecord(u"Vault"_s, &vault) && vault.isE2eEncrypted());
        const auto folderId = vault.numericFileId();
        QCOMPARE(metadataUsers(folderId), QStringList { u"alice"_s });

        auto model = openModel(u"Vault"_s);
        QTRY_VERIFY(settled(*model));
        QVERIFY(!model->isShareDisabledEncryptedFolder());
        QVERIFY(_server->clearRequests());
        const auto share = shareWithBob(*model);
        QVERIFY(share.isValid());
        const auto fetched = certificateRequests();
        QCOMPARE(fetched.size(), 1);
        QVERIFY(
            QUrl::fromPercentEncoding(fetched.constFirst().value(u"query"_s).toString().toUtf8()).contains(u"bob"_s));
        QCOMPARE(metadataUsers(folderId), (QStringList { u"alice"_s, u"bob"_s }));
        QCOMPARE(params(shareCreations(*_server).constFirst()).value(u"shareWith"_s), u"bob"_s);

        run = sync(*_bob);
        VERIFY_SYNCED(run);
        QCOMPARE(_bob->localTree(),
            (QMap<QString, QByteArray> { { u"Vault/"_s, {} }, { u"Vault/inner/"_s, {} },
                { u"Vault/inner/deeper.txt"_s, "deeper secret" }, { u"Vault/secret.txt"_s, "the secret" } }));

        CHECKED(deleteShare(*model, share));
        QCOMPARE(metadataUsers(folderId), QStringList { u"alice"_s });
        run = sync(*_bob);
        VERIFY_SYNCED(run);
        QCOMPARE(_bob->localTree(), (QMap<QString, QByteArray> {}));
        // alice still reads her folder
        run = sync(*_alice);
        VERIFY_SYNCED(run);
        QCOMPARE(_alice->localTree().value(u"Vault/secret.txt"_s), QByteArray("the secret"));
    }
};

QTEST_GUILESS_MAIN(TestShareRecipient)
#include "testsharerecipient.moc"

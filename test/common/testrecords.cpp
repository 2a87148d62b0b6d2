#include "placeholdercreateinfo.h"
#include "remoteinfo.h"
#include "rodid_file_stat.h"
#include "vfssetupparams.h"

#include <QTest>

// The account type belongs to a later layer; the records only hold it by shared pointer.
namespace Quarn {
class Account
{
};
} // namespace Quarn

using namespace Quarn;

class TestRecords : public QObject
{
    Q_OBJECT

private slots:
    void testRemoteInfoDefaults()
    {
        RemoteInfo info;
        QVERIFY(!info.isValid());
        QVERIFY(info.remotePerm.isNull());
        QCOMPARE(info.folderQuota().bytesUsed, -1);
        QCOMPARE(info.folderQuota().bytesAvailable, -1);
        QCOMPARE(info.lockStatus(), SyncFileItemEnums::LockStatus::UnlockedItem);
        QCOMPARE(info.lockOwnerType(), SyncFileItemEnums::LockOwnerType::UserLock);

        // An empty name is still a name.
        info.name = QLatin1String("");
        QVERIFY(info.isValid());
    }

    void testLocalStatDefaults()
    {
        const rodid_file_stat_s stat;
        QCOMPARE(stat.type, ROdidEnums::ItemTypeSkip);
        QVERIFY(!stat.isHidden);
        QVERIFY(!stat.metadataMissing);
        QVERIFY(stat.remotePerm.isNull());

        // Every type fits the bit field.
        rodid_file_stat_s copy = stat;
        copy.type = ROdidEnums::ItemTypeVirtualDirectory;
        copy.isHidden = true;
        QCOMPARE(copy.type, ROdidEnums::ItemTypeVirtualDirectory);
        QVERIFY(!copy.metadataMissing);
    }

    void testPlaceholderCreateInfoCopiesEverything()
    {
        PlaceholderCreateInfo info;
        QCOMPARE(info.transferResult, 0);
        info.name = QStringLiteral("näme");
        info.wideName = L"näme";
        info.relativePath = QStringLiteral("dir/näme");
        info.remoteInfo.name = info.name;
        info.remoteInfo.fileId = "00042";
        info.transferResult = PlaceholderCreateInfo::Created;

        const PlaceholderCreateInfo copy = info;
        QCOMPARE(copy.wideName, std::wstring(L"näme"));
        QCOMPARE(copy.transferResult, 1);
        QCOMPARE(copy.relativePath, info.relativePath);
        QCOMPARE(copy.remoteInfo.fileId, QByteArray("00042"));

        PlaceholderCreateInfo assigned;
        assigned = std::move(info);
        QCOMPARE(assigned.wideName, std::wstring(L"näme"));
        QCOMPARE(assigned.transferResult, 1);
    }

    void testVfsSetupParamsSharesTheAccount()
    {
        bool deleted = false;
        AccountPtr account(new Account, [&deleted](Account *a) {
            deleted = true;
            delete a;
        });
        SyncJournalDb *journal = reinterpret_cast<SyncJournalDb *>(0x1000);

        auto params = std::make_unique<VfsSetupParams>();
        params->account = account;
        params->journal = journal;
        params->remotePath = QStringLiteral("/remote/");
        account.reset();

        VfsSetupParams copy = *params;
        QCOMPARE(copy.journal, journal);
        QCOMPARE(copy.account.data(), params->account.data());
        params.reset();
        QVERIFY2(!deleted, "the copy must keep the account alive");

        VfsSetupParams moved = std::move(copy);
        QVERIFY(copy.account.isNull());
        QCOMPARE(moved.journal, journal);
        QCOMPARE(moved.remotePath, QStringLiteral("/remote/"));
        QVERIFY(!deleted);

        moved = VfsSetupParams();
        QVERIFY(deleted);
    }
};

QTEST_GUILESS_MAIN(TestRecords)
#include "testrecords.moc"

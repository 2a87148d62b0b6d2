#pragma once

// Shared by the tests that read end-to-end encrypted folders through a sync fixture: the top encrypted folder as
// the journal of its owner's client knows it, and its metadata stored on the server as a client that put files
// there would store it.

#include "../syncfixture.h"

#include "encryptedfoldermetadatahandler.h"
#include "encryptfolderjob.h"
#include "foldermetadata.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QSignalSpy>
#include <QTest>

namespace EncryptionFixture {

// The journal row of a top encrypted folder of the current metadata version.
inline Quarn::SyncJournalFileRecord encryptedFolderRecord(
    const QByteArray &path, const QByteArray &etag, const QByteArray &fileId)
{
    Quarn::SyncJournalFileRecord record;
    record._path = path;
    record._type = ROdidEnums::ItemTypeDirectory;
    record._etag = etag;
    record._fileId = fileId;
    record._modtime = SyncFixture::defaultMtime;
    record._e2eEncryptionStatus = Quarn::EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
    return record;
}

// Stores the metadata of the folder with these entries below the encrypted top folder topFolder; remoteFolder is
// the folder's server path below the sync folder (mangled names for nested folders).
inline void storeFolderMetadata(SyncFixture &fixture, const QList<Quarn::FolderMetadata::EncryptedFile> &entries,
    const QString &remoteFolder, const QString &topFolder)
{
    using Handler = Quarn::EncryptedFolderMetadataHandler;
    Handler handler(
        fixture.account(), fixture.remoteRoot() + remoteFolder, fixture.remoteRoot(), &fixture.journal(), topFolder);
    QSignalSpy fetched(&handler, &Handler::fetchFinished);
    handler.fetchMetadata(Handler::FetchMode::AllowEmptyMetadata);
    QVERIFY(fetched.wait(20000));
    QCOMPARE(fetched.constFirst().at(0).toInt(), 200);
    for (const auto &entry : entries) {
        QVERIFY(handler.folderMetadata()->addEncryptedFile(entry));
    }
    QSignalSpy uploaded(&handler, &Handler::uploadFinished);
    handler.uploadMetadata(Handler::UploadMode::DoNotKeepLock);
    QTRY_COMPARE_WITH_TIMEOUT(uploaded.count(), 1, 20000);
    QCOMPARE(uploaded.constFirst().at(0).toInt(), 200);
}

// Encrypts an empty folder of the sync folder the way the settings do: the EncryptFolderJob with the path given
// twice and the folder's file id from the journal. The job's status, -1 when it did not run or not finish.
inline int encryptFolder(SyncFixture &fixture, const QString &folder, QString *error = nullptr)
{
    Quarn::SyncJournalFileRecord record;
    if (!fixture.journal().getFileRecord(folder, &record) || !record.isValid()) {
        return -1;
    }
    Quarn::EncryptFolderJob job(
        fixture.account(), &fixture.journal(), folder, folder, fixture.remoteRoot(), record._fileId);
    QSignalSpy finished(&job, &Quarn::EncryptFolderJob::finished);
    job.start();
    if (!finished.wait(30000)) {
        return -1;
    }
    if (error) {
        *error = job.errorString();
    }
    return finished.constFirst().at(0).toInt();
}

} // namespace EncryptionFixture

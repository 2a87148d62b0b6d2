#pragma once

#include "vorlansynclib.h"

#include <QByteArray>
#include <QSet>
#include <QString>

namespace Quarn {

// The keys of the outermost encrypted folder, handed to the metadata of every folder nested in it.
struct VORLANSYNC_EXPORT RootEncryptedFolderInfo
{
    RootEncryptedFolderInfo();
    RootEncryptedFolderInfo(const QString &path, const QByteArray &keyForEncryption = {},
        const QByteArray &keyForDecryption = {}, const QSet<QByteArray> &keyChecksums = {}, quint64 counter = 0);

    // Path "/", no keys, no checksums, counter 0.
    static RootEncryptedFolderInfo makeDefault();
    // "/" when both paths are equal once one leading "/" is dropped from each; rootPath unchanged otherwise.
    static QString createRootPath(const QString &currentPath, const QString &rootPath);

    [[nodiscard]] bool keysSet() const;

    QString path;
    QByteArray keyForEncryption;
    QByteArray keyForDecryption;
    QSet<QByteArray> keyChecksums;
    // The highest counter this client has seen for the folder; a document with a lower one is refused.
    quint64 counter = 0;
};

} // namespace Quarn

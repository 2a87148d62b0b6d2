/*
 * Carries the path, keys and counter of a root encrypted folder as plain values, and works out
 * which root path a folder records and whether its keys are complete.
 */
#include "rootencryptedfolderinfo.h"

namespace Quarn {

namespace {
QString withoutLeadingSlash(const QString &path)
{
    return path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
}
} // namespace

RootEncryptedFolderInfo::RootEncryptedFolderInfo()
    : path(QStringLiteral("/"))
{
}

RootEncryptedFolderInfo::RootEncryptedFolderInfo(const QString &path, const QByteArray &keyForEncryption,
    const QByteArray &keyForDecryption, const QSet<QByteArray> &keyChecksums, quint64 counter)
    : path(path)
    , keyForEncryption(keyForEncryption)
    , keyForDecryption(keyForDecryption)
    , keyChecksums(keyChecksums)
    , counter(counter)
{
}

RootEncryptedFolderInfo RootEncryptedFolderInfo::makeDefault()
{
    return RootEncryptedFolderInfo();
}

QString RootEncryptedFolderInfo::createRootPath(const QString &currentPath, const QString &rootPath)
{
    // Example: "/a/b" and "a/b" are the same folder and give "/", while "/a/b/c" below "/a/b"
    // gives "/a/b".
    if (withoutLeadingSlash(currentPath) == withoutLeadingSlash(rootPath)) {
        return QStringLiteral("/");
    }
    return rootPath;
}

bool RootEncryptedFolderInfo::keysSet() const
{
    // One missing part is enough for false; path and counter have no say.
    return !keyForEncryption.isEmpty() && !keyForDecryption.isEmpty() && !keyChecksums.isEmpty();
}

} // namespace Quarn

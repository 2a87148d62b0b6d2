#pragma once

// Shared by the tests of the cloud-files platform layer without a mount: a state folder of the test's own for
// the registrations of sync roots, and per test a temporary folder whose file system keeps the user extended
// attributes that placeholders live in.

#include "cloudfilesplatform.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/xattr.h>

namespace CloudFilesTest {

// Writes the file anew with the data.
inline void writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(data), data.size());
}

// The base of such a test class.
class Scene : public QObject
{
protected:
    QTemporaryDir _state;
    std::unique_ptr<QTemporaryDir> _dir;

    QString path(const QString &relative) const { return _dir->filePath(relative); }

    // Once per program.
    void useOwnStateFolder()
    {
        QVERIFY(_state.isValid());
        qputenv("XDG_STATE_HOME", QFile::encodeName(_state.path()));
    }

    // Before each test, as init's last step: the folder. Placeholders need user extended attributes; where its
    // file system keeps none, the test is skipped.
    void newFolder()
    {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        if (::setxattr(QFile::encodeName(_dir->path()).constData(), "user.probe", "1", 1, 0) != 0) {
            QSKIP("The temporary folder's file system keeps no user extended attributes");
        }
    }

    // After each test: no sync root stays registered.
    static void unregisterAll()
    {
        for (const auto &root : Quarn::CloudFiles::registeredSyncRoots()) {
            Quarn::CloudFiles::unregisterSyncRoot(root.path);
        }
    }
};

} // namespace CloudFilesTest

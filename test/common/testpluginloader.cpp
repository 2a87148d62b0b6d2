#include "vfs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;

namespace {

const QString pluginDir = QStringLiteral(VFS_TEST_PLUGIN_DIR);

// Whether a library of that file name is mapped into this process.
bool isLoaded(const QString &fileName)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    return maps.readAll().contains(QFile::encodeName(fileName));
}

} // namespace

// The test plug-ins: the suffix plug-in is right, the cloud-files one was built for another client
// version and the extended-attribute one implements another interface.
class TestPluginLoader : public QObject
{
    Q_OBJECT

    QString _workingDirectory;
    QTemporaryDir _emptyDir;

private slots:
    void initTestCase()
    {
        QVERIFY(_emptyDir.isValid());
        QVERIFY(QFile::exists(pluginDir + QStringLiteral("/vorlansync_vfs_suffix.so")));
        _workingDirectory = QDir::currentPath();
    }

    void init() { QCoreApplication::setLibraryPaths({ pluginDir }); }

    void cleanup() { QDir::setCurrent(_workingDirectory); }

    void testOffNeedsNoPlugin()
    {
        QCoreApplication::setLibraryPaths({ _emptyDir.path() });
        QVERIFY(isVfsPluginAvailable(Vfs::Off));
        const auto vfs = createVfsFromPlugin(Vfs::Off);
        QVERIFY(qobject_cast<VfsOff *>(vfs.get()));
        QVERIFY(!vfs->parent());
        QCOMPARE(bestAvailableVfsMode(), Vfs::Off);
    }

    void testCreatesBackendFromPlugin()
    {
        QVERIFY(isVfsPluginAvailable(Vfs::WithSuffix));

        QTest::ignoreMessage(QtInfoMsg,
            QRegularExpression(QStringLiteral("^Created VFS instance from plugin \"vorlansync_vfs_suffix\"$")));
        const auto first = createVfsFromPlugin(Vfs::WithSuffix);
        QVERIFY(first);
        QCOMPARE(first->mode(), Vfs::WithSuffix);
        QCOMPARE(first->fileSuffix(), QStringLiteral(".testvfs"));
        QVERIFY(!first->parent());

        // A fresh backend for every call, from the one loaded library.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^Created VFS instance from plugin")));
        const auto second = createVfsFromPlugin(Vfs::WithSuffix);
        QVERIFY(second);
        QVERIFY(second.get() != first.get());
    }

    void testRejectedPlugins_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("warning");

        QTest::newRow("wrong version")
            << int(Vfs::WindowsCfApi) << QStringLiteral("vorlansync_vfs_cfapi.so")
            << QStringLiteral(
                   "^Plugin has wrong version \".*/vorlansync_vfs_cfapi\\.so\" \"1\\.0\\.0 \\(build 1\\)\"$");
        QTest::newRow("wrong interface id")
            << int(Vfs::XAttr) << QStringLiteral("vorlansync_vfs_xattr.so")
            << QStringLiteral(
                   "^Plugin has wrong IID \".*/vorlansync_vfs_xattr\\.so\" \"org\\.corvel\\.OtherFactory\"$");
    }

    void testRejectedPlugins()
    {
        QFETCH(int, mode);
        QFETCH(QString, fileName);
        QFETCH(QString, warning);

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
        QVERIFY(!isVfsPluginAvailable(Vfs::Mode(mode)));

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
        QTest::ignoreMessage(
            QtCriticalMsg, QRegularExpression(QStringLiteral("^Could not load plugin: not existent or bad metadata")));
        QVERIFY(!createVfsFromPlugin(Vfs::Mode(mode)));
        QVERIFY(!isLoaded(fileName));
    }

    void testBestAvailableMode()
    {
        // The cloud-files plug-in is preferred, but rejected.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Plugin has wrong version")));
        QCOMPARE(bestAvailableVfsMode(), Vfs::WithSuffix);
    }

    void testModeWithoutPlugin()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        QVERIFY(!isVfsPluginAvailable(Vfs::Mode(9)));
        QVERIFY(!createVfsFromPlugin(Vfs::Mode(9)));
    }

    // Only the installation's folders count: a plug-in in the working directory is not taken,
    // even when the library path names that directory relatively.
    void testIgnoresWorkingDirectory()
    {
        QVERIFY(QDir::setCurrent(pluginDir));
        QCoreApplication::setLibraryPaths({ QStringLiteral("."), _emptyDir.path() });
        QVERIFY(!isVfsPluginAvailable(Vfs::WithSuffix));
        QTest::ignoreMessage(
            QtCriticalMsg, QRegularExpression(QStringLiteral("^Could not load plugin: not existent or bad metadata")));
        QVERIFY(!createVfsFromPlugin(Vfs::WithSuffix));
    }
};

QTEST_GUILESS_MAIN(TestPluginLoader)
#include "testpluginloader.moc"

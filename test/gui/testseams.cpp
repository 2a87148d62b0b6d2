// A seam asked for before the program installed its implementation, or an object of the composition root asked
// for before the root made it: the program stops there, saying which, instead of handing out null to a caller that
// uses it at once or making the object where it happens to be asked for. So does an object of the tray made
// without the tray it shows itself through.

#include "activity/activitylistmodel.h"
#include "applicationhost.h"
#include "foldercommands.h"
#include "folderman.h"
#include "syncfolders.h"
#include "tray/systray.h"
#include "tray/user.h"
#include "tray/usermodel.h"
#include "trayhost.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include <cstring>

using namespace Quarn;
using namespace Qt::StringLiterals;

namespace {
const QByteArray childSwitch = "--ask-seam";

// Runs in a child process: asks the named seam with nothing installed. Reaching the end means the caller was
// handed whatever instance() gave back.
int askSeam(const QString &seam)
{
    const void *given = nullptr;
    if (seam == "SyncFolders"_L1) {
        given = SyncFolders::instance();
    } else if (seam == "ApplicationHost"_L1) {
        given = ApplicationHost::instance();
    } else if (seam == "TrayHost"_L1) {
        given = TrayHost::instance();
    } else if (seam == "UserModel"_L1) {
        given = UserModel::instance();
    } else if (seam == "FolderMan"_L1) {
        given = FolderMan::instance();
    } else if (seam == "Systray"_L1) {
        given = Systray::instance();
    } else if (seam == "FolderCommands"_L1) {
        given = FolderCommands::instance();
    } else if (seam == "User without a tray"_L1) {
        User user(AccountStatePtr(), nullptr, nullptr, nullptr);
        return 0;
    } else if (seam == "ActivityListModel without a tray"_L1) {
        ActivityListModel model(nullptr, nullptr, nullptr, nullptr);
        return 0;
    } else if (seam == "UserModel without a tray"_L1) {
        UserModel model(nullptr, nullptr, nullptr);
        return 0;
    } else {
        return 2;
    }
    return given ? 3 : 0;
}
} // namespace

class TestSeams : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void askedBeforeInstalledStopsTheProgram_data()
    {
        QTest::addColumn<QString>("seam");
        QTest::addColumn<QString>("message");
        QTest::newRow("sync folders") << u"SyncFolders"_s << u"SyncFolders::instance: no sync folders installed"_s;
        QTest::newRow("GUI root") << u"ApplicationHost"_s
                                  << u"ApplicationHost::instance: the GUI root is asked for before it was made"_s;
        QTest::newRow("tray") << u"TrayHost"_s << u"TrayHost::instance: the tray is asked for before it was made"_s;
        // The tray's accounts model is the GUI root's to make, over the program's folders.
        QTest::newRow("accounts model")
            << u"UserModel"_s << u"UserModel::instance: no accounts model installed"_s;
        // The folder manager and the tray are made by the composition root; asking makes neither.
        QTest::newRow("folder manager")
            << u"FolderMan"_s << u"FolderMan::instance: the folder manager is asked for before the program made it"_s;
        QTest::newRow("tray icon") << u"Systray"_s
                                   << u"Systray::instance: the tray is asked for before the GUI root made it"_s;
        QTest::newRow("folder commands") << u"FolderCommands"_s
                                         << u"FolderCommands::instance: no folder commands installed"_s;
        // What shows itself through the tray is not made without one.
        QTest::newRow("user without a tray") << u"User without a tray"_s << u"User: made without a tray"_s;
        QTest::newRow("activities without a tray")
            << u"ActivityListModel without a tray"_s << u"ActivityListModel: made without a tray"_s;
        QTest::newRow("accounts model without a tray")
            << u"UserModel without a tray"_s << u"UserModel: made without a tray"_s;
    }

    void askedBeforeInstalledStopsTheProgram()
    {
        QFETCH(QString, seam);
        QFETCH(QString, message);
        QProcess child;
        auto env = QProcessEnvironment::systemEnvironment();
        env.remove(u"QT_MESSAGE_PATTERN"_s);
        // The stop is what is tested: no sanitizer report or core file of it.
        env.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0:abort_on_error=0:handle_abort=0"_s);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), { QString::fromLatin1(childSwitch), seam });
        QVERIFY(child.waitForFinished(30000));
        const auto output = QString::fromLocal8Bit(child.readAllStandardError());
        // Going on with null would have ended the child normally.
        QVERIFY2(child.exitStatus() == QProcess::CrashExit || child.exitCode() != 0, qPrintable(output));
        QVERIFY2(output.contains(message), qPrintable(output));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc >= 3 && std::strcmp(argv[1], childSwitch.constData()) == 0) {
        return askSeam(app.arguments().at(2));
    }
    TestSeams test;
    return QTest::qExec(&test, argc, argv);
}

#include "testseams.moc"

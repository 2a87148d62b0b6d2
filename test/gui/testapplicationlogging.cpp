// Logging set-up of the GUI program: the two logs in the log folder, and a header without the secrets of the
// command line.

#include "applicationlogging.h"
#include "applicationoptions.h"
#include "configfile.h"
#include "logger.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;

class TestApplicationLogging : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        QVERIFY(ConfigFile::setConfDir(_dir.filePath(QStringLiteral("config"))));
    }

    void logsAndRedactedHeader()
    {
        const QString logDir = _dir.filePath(QStringLiteral("logs"));
        const QStringList arguments { QStringLiteral("/usr/bin/vorlan"), QStringLiteral("--logdir"), logDir,
            QStringLiteral("--logflush"), QStringLiteral("--userid"), QStringLiteral("alice"),
            QStringLiteral("--apppassword"), QStringLiteral("hunter2-app-secret"), QStringLiteral("--serverurl"),
            QStringLiteral("https://alice:url-secret@cloud.example.org") };
        ApplicationOptions options;
        ApplicationOptions::Hooks hooks;
        hooks.otherOption = [](const QStringList &, qsizetype &index, QString *) {
            ++index;
            return true;
        };
        QCOMPARE(options.parse(arguments, ApplicationOptions::Origin::ThisProcess, hooks), QString());

        setupLogging(options, arguments);

        const QDir dir(logDir);
        const QStringList mainLogs = dir.entryList({ QStringLiteral("*_brelmont.log.*") }, QDir::Files);
        const QStringList deleteLogs = dir.entryList({ QStringLiteral("*_permanent_delete.log.*") }, QDir::Files);
        QCOMPARE(mainLogs.size(), 1);
        QCOMPARE(deleteLogs.size(), 1);

        QFile mainLog(dir.filePath(mainLogs.first()));
        QVERIFY(mainLog.open(QIODevice::ReadOnly));
        const QByteArray text = mainLog.readAll();
        QVERIFY2(text.contains("################## Vorlan locale:"), text.constData());
        QVERIFY2(text.contains("Arguments: /usr/bin/vorlan --logdir"), text.constData());
        QVERIFY2(text.contains("--apppassword ******************"), text.constData());
        QVERIFY2(text.contains("https://alice:**********@cloud.example.org"), text.constData());
        QVERIFY(!text.contains("hunter2-app-secret"));
        QVERIFY(!text.contains("url-secret"));

        // every set-up starts new logs
        setupLogging(options, arguments);
        QCOMPARE(dir.entryList({ QStringLiteral("*_brelmont.log.*") }, QDir::Files).size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestApplicationLogging)
#include "testapplicationlogging.moc"

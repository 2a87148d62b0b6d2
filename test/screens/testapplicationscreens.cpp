// The message boxes of the program's start-up on a virtual X display, in a light and a dark palette, saved as
// pictures under the build folder ("screenshots") for a person to look at: the missing system tray, the warning
// before settings of another version are dropped, the unreadable configuration file, and the help and version
// texts, which a start with a display prints on the terminal as well.
#include "application.h"
#include "applicationoptions.h"
#include "theme.h"
#include "userprompt.h"
#include "virtualdisplay.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QStyleFactory>
#include <QTest>

using namespace Quarn;

Q_DECLARE_METATYPE(Quarn::UserPrompt::Question)

class TestApplicationScreens : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void boxes_data()
    {
        QTest::addColumn<QPalette>("palette");
        QTest::addColumn<QString>("name");
        QTest::addColumn<UserPrompt::Question>("question");

        const QStringList backups { QStringLiteral(
            "/home/alice/.local/share/Vorlan/vorlan.cfg.backup_20261219_081500_99.0.0") };
        const QList<std::pair<QString, UserPrompt::Question>> boxes {
            { QStringLiteral("notray"), Application::noSystemTrayWarning() },
            { QStringLiteral("configbackup-newer-deleting"), Application::configBackupWarning(true, true, backups) },
            { QStringLiteral("configbackup-older-ignoring"), Application::configBackupWarning(false, false, backups) },
            { QStringLiteral("configfileerror"),
                Application::configFileError(QStringLiteral("/home/alice/.local/share/Vorlan/vorlan.cfg")) },
            { QStringLiteral("help"), Application::helpTextBox(ApplicationOptions::helpText()) },
            { QStringLiteral("version"), Application::helpTextBox(Theme::instance()->versionSwitchOutput()) },
        };
        for (const auto &[name, question] : boxes) {
            QTest::newRow(qPrintable(name + QStringLiteral("-light")))
                << lightPalette() << name + QStringLiteral("-light") << question;
            QTest::newRow(qPrintable(name + QStringLiteral("-dark")))
                << darkPalette() << name + QStringLiteral("-dark") << question;
        }
    }

    void boxes()
    {
        QFETCH(QPalette, palette);
        QFETCH(QString, name);
        QFETCH(UserPrompt::Question, question);

        QApplication::setPalette(palette);
        const auto box = UserPrompt::messageBox(question);
        box->show();
        QVERIFY(QTest::qWaitForWindowExposed(box.get()));
        // The texts the user reads are on the box: its buttons and the message itself.
        QStringList buttons;
        for (auto *button : box->buttons()) {
            buttons.append(button->text());
        }
        if (question.buttonTexts.isEmpty()) {
            QCOMPARE(buttons, QStringList({ QStringLiteral("OK") }));
        } else {
            buttons.sort();
            QCOMPARE(buttons, QStringList({ QStringLiteral("Continue"), QStringLiteral("Quit") }));
        }
        // The message is shown whole: its label has the room its text asks for, and the box fits on the screen.
        const auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
        QVERIFY(label);
        QTextDocument laidOut;
        laidOut.setDefaultFont(label->font());
        laidOut.setDocumentMargin(0);
        laidOut.setHtml(label->text());
        laidOut.setTextWidth(label->contentsRect().width());
        const QSizeF needed = laidOut.size();
        QVERIFY2(needed.width() <= label->contentsRect().width() + 1 && needed.height() <= label->contentsRect().height() + 1,
            qPrintable(QStringLiteral("%1x%2 in %3x%4")
                           .arg(needed.width())
                           .arg(needed.height())
                           .arg(label->contentsRect().width())
                           .arg(label->contentsRect().height())));
        QVERIFY(box->screen()->availableGeometry().contains(box->frameGeometry()));
        QImage picture;
        QTRY_VERIFY_WITH_TIMEOUT((picture = box->grab().toImage(), distinctColors(picture) > 20), 20000);
        QVERIFY(picture.save(screenshotPath(QStringLiteral("box-startup-") + name)));
    }

    // With a display, --help and --version through a pager or into a file are printed there, and the program ends
    // at once: no box waits for "OK" (the box is for a start from a desktop's menu, where no one reads the output).
    void helpAndVersionOnTheTerminal_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<bool>("intoAFile");
        QTest::addColumn<QString>("expected");
        for (const bool intoAFile : { false, true }) {
            const char *where = intoAFile ? "into a file" : "through a pipe";
            QTest::addRow("help, %s", where)
                << QStringLiteral("--help") << intoAFile << QStringLiteral("--logwindow, -l");
            QTest::addRow("version, %s", where)
                << QStringLiteral("--version") << intoAFile << Theme::instance()->version();
        }
    }

    void helpAndVersionOnTheTerminal()
    {
        QFETCH(QString, option);
        QFETCH(bool, intoAFile);
        QFETCH(QString, expected);
        QTemporaryDir runtime;
        QProcess program;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        program.setProcessEnvironment(env);
        const QString file = runtime.filePath(QStringLiteral("help.txt"));
        if (intoAFile) {
            program.setStandardOutputFile(file);
        }
        program.start(QStringLiteral(VORLAN_PATH), { option });
        QVERIFY(program.waitForStarted());
        const bool ended = program.waitForFinished(60000);
        if (!ended) {
            program.kill();
            program.waitForFinished();
        }
        QVERIFY2(ended, "the program waits: a box was shown");
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QByteArray out = program.readAllStandardOutput();
        if (intoAFile) {
            QFile written(file);
            QVERIFY(written.open(QIODevice::ReadOnly));
            out = written.readAll();
        }
        QVERIFY2(out.contains(expected.toUtf8()), out.constData());
    }
};

int main(int argc, char **argv)
{
    return execOnVirtualDisplay<TestApplicationScreens>(
        argc, argv, {}, [] { QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))); });
}

#include "testapplicationscreens.moc"

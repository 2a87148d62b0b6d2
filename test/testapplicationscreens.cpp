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

    // With a display the program still prints --help and --version on its terminal (and shows the box beside).
    void helpAndVersionOnTheTerminal_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("expected");
        QTest::newRow("help") << QStringLiteral("--help") << QStringLiteral("--logwindow, -l");
        QTest::newRow("version") << QStringLiteral("--version") << Theme::instance()->version();
    }

    void helpAndVersionOnTheTerminal()
    {
        QFETCH(QString, option);
        QFETCH(QString, expected);
        QTemporaryDir runtime;
        QProcess program;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(VORLAN_PATH), { option });
        QVERIFY(program.waitForStarted());
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += program.readAllStandardOutput(), out.contains(expected.toUtf8())), 60000);
        // The box waits for the user: the test has seen what it came for.
        program.kill();
        program.waitForFinished();
    }
};

int main(int argc, char **argv)
{
    return execOnVirtualDisplay<TestApplicationScreens>(
        argc, argv, {}, [] { QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))); });
}

#include "testapplicationscreens.moc"

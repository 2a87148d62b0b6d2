// The message boxes of the program's start-up on a virtual X display, in a light and a dark palette, saved as
// pictures under the build folder ("screenshots") for a person to look at: the missing system tray, the warning
// before settings of another version are dropped, and the unreadable configuration file.
#include "application.h"
#include "userprompt.h"
#include "virtualdisplay.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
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
        QImage picture;
        QTRY_VERIFY_WITH_TIMEOUT((picture = box->grab().toImage(), distinctColors(picture) > 20), 20000);
        QVERIFY(picture.save(screenshotPath(QStringLiteral("box-startup-") + name)));
    }
};

int main(int argc, char **argv)
{
    return execOnVirtualDisplay<TestApplicationScreens>(
        argc, argv, {}, [] { QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))); });
}

#include "testapplicationscreens.moc"

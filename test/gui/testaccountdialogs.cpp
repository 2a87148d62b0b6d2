// The small dialogs of accounts: which legacy accounts the selection dialog hands back, and the proxy
// dialog's fields between questions.
#include "legacyaccountselectiondialog.h"
#include "proxyauthdialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

using namespace Quarn;

using Pairs = QList<QPair<QString, QString>>;
Q_DECLARE_METATYPE(Pairs)

class TestAccountDialogs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void legacySelection_data()
    {
        QTest::addColumn<Pairs>("accounts");
        QTest::addColumn<QList<int>>("uncheck");
        QTest::addColumn<QStringList>("selected");
        const Pairs three { { QStringLiteral("7"), QStringLiteral("seven") }, { QStringLiteral("3"), QStringLiteral("three") },
            { QStringLiteral("12"), QStringLiteral("twelve") } };
        QTest::newRow("all start checked, sorted by id") << three << QList<int>()
                                                         << QStringList { QStringLiteral("12"), QStringLiteral("3"), QStringLiteral("7") };
        QTest::newRow("one unchecked") << three << QList<int> { 1 } << QStringList { QStringLiteral("12"), QStringLiteral("7") };
        QTest::newRow("none checked") << three << QList<int> { 0, 1, 2 } << QStringList();
        // The same id twice: two boxes, the second decides.
        const Pairs twice { { QStringLiteral("1"), QStringLiteral("first") }, { QStringLiteral("1"), QStringLiteral("second") } };
        QTest::newRow("same id, second unchecked") << twice << QList<int> { 1 } << QStringList();
        QTest::newRow("same id, first unchecked") << twice << QList<int> { 0 } << QStringList { QStringLiteral("1") };
    }

    void legacySelection()
    {
        QFETCH(Pairs, accounts);
        QFETCH(QList<int>, uncheck);
        QFETCH(QStringList, selected);
        LegacyAccountSelectionDialog dialog(accounts);
        const auto boxes = dialog.findChildren<QCheckBox *>();
        QCOMPARE(boxes.size(), accounts.size());
        for (int i = 0; i < boxes.size(); ++i) {
            QCOMPARE(boxes.at(i)->text(), accounts.at(i).second);
            QVERIFY(boxes.at(i)->isChecked());
        }
        for (const auto index : uncheck) {
            boxes.at(index)->setChecked(false);
        }
        QCOMPARE(dialog.selectedAccountIds(), selected);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Legacy import"));
    }

    void proxyDialogStartsEmptyEachTime()
    {
        ProxyAuthDialog dialog;
        auto *user = dialog.findChild<QLineEdit *>(QStringLiteral("usernameEdit"));
        auto *password = dialog.findChild<QLineEdit *>(QStringLiteral("passwordEdit"));
        auto *address = dialog.findChild<QLabel *>(QStringLiteral("proxyAddress"));
        QVERIFY(user && password && address);
        QCOMPARE(password->echoMode(), QLineEdit::Password);

        dialog.setProxyAddress(QStringLiteral("<b>proxy</b>.example:3128"));
        QCOMPARE(address->textFormat(), Qt::PlainText);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTest::keyClicks(user, QStringLiteral("carol"));
        QTest::keyClicks(password, QStringLiteral("pw"));
        QCOMPARE(dialog.username(), QStringLiteral("carol"));
        QCOMPARE(dialog.password(), QStringLiteral("pw"));
        password->setFocus();
        dialog.reject();

        dialog.reset();
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.username(), QString());
        QCOMPARE(dialog.password(), QString());
        QTRY_VERIFY(user->hasFocus());
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestAccountDialogs test;
    return QTest::qExec(&test, argc, argv);
}

#include "testaccountdialogs.moc"

// The account list of the tray: building it once the accounts are restored, the current account remembered
// across starts, the choice after a removal, public-share accounts, row notifications that follow their user,
// and the avatar look-up from the image thread while users go.
#include "accountmanager.h"
#include "accountstate.h"
#include "accountstatetestutils.h"
#include "configfile.h"
#include "usermodel.h"
#include "userprompt.h"

#include "davjobtestutils.h"
#include "fakefoldercommands.h"
#include "fakesyncfolders.h"
#include "faketrayhost.h"

#include <QAbstractItemModelTester>
#include <QScopeGuard>
#include <QApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

using namespace Quarn;
using namespace Qt::StringLiterals;

namespace {
// No server answers here: connection checks fail quietly.
const QUrl nowhere(u"http://127.0.0.1:9/"_s);

AccountState *addAccount(const QUrl &url = nowhere, const QString &user = u"alice"_s)
{
    return AccountManager::instance()->addAccount(DavJobTest::makeAccount(url, user));
}

void removeAllAccounts()
{
    const auto accounts = AccountManager::instance()->accounts();
    for (const auto &state : accounts) {
        AccountManager::instance()->removeAccountState(state.data());
    }
}
} // namespace

class TestUserModel : public QObject
{
    Q_OBJECT

    // The program's sync folders: none unless a test adds some.
    FakeSyncFolders _syncFolders;
    FakeFolderCommands _folderCommands { &_syncFolders };
    // The tray the users show themselves through.
    FakeTrayHost _tray;

    QTemporaryDir _config;
    QList<UserPrompt::Question> _asked;
    QMessageBox::StandardButton _answer = QMessageBox::Yes;

private Q_SLOTS:
    void initTestCase()
    {
        handAccountManagerTheRemoteWipe();
        QVERIFY(_config.isValid());
        ConfigFile::setConfDir(_config.path());
        UserPrompt::setAnswerer([this](const UserPrompt::Question &question) {
            _asked << question;
            return _answer;
        });
    }

    void cleanupTestCase() { UserPrompt::setAnswerer({}); }

    void init()
    {
        removeAllAccounts();
        _asked.clear();
        _answer = QMessageBox::Yes;
    }

    void cleanup() { removeAllAccounts(); }

    // Each user reads the folders its model was made over and syncs them through the model's commands, not
    // through whichever the process has installed.
    void usersReadTheModelsFolders()
    {
        FakeSyncFolders given;
        FakeFolderCommands givenCommands { &given };
        SyncFolders::setInstance(&_syncFolders);
        FolderCommands::setInstance(&_folderCommands);
        UserModel model(&given, &givenCommands, &_tray);
        auto *state = addAccount();
        QVERIFY(model.currentUser());
        QVERIFY(!model.currentUser()->hasLocalFolder());
        auto docs = makeSyncFolder(u"docs"_s, state->account(), _config.filePath(u"docs"_s), u"/"_s);
        docs.accountState = state;
        given.records = { docs };
        QVERIFY(model.currentUser()->hasLocalFolder());
        QVERIFY(_syncFolders.records.isEmpty());

        model.currentUser()->forceSyncNow();
        QCOMPARE(givenCommands.syncedNow, QStringList { u"docs"_s });
        QVERIFY(_folderCommands.syncedNow.isEmpty());
    }

    // Accounts announced before the registry is restored wait for the build; later ones are added at once.
    void buildOnceAndFollowAdditions()
    {
        UserModel model(&_syncFolders, &_folderCommands, &_tray);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy current(&model, &UserModel::currentUserChanged);
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.currentUser(), nullptr);

        // The first account added to the registry also marks it restored.
        auto *first = addAccount();
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.currentUserId(), 0);
        QCOMPARE(model.currentUser()->accountState().data(), first);
        QVERIFY(model.currentUser()->isCurrentUser());

        current.clear();
        addAccount(nowhere, u"bob"_s);
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.currentUserId(), 0);
        QCOMPARE(current.size(), 1);
        // The same account announced again adds no row.
        Q_EMIT AccountManager::instance()->accountAdded(first);
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.findUserIdForAccount(first), 0);
        QCOMPARE(model.index(1).data(UserModel::IdRole).toInt(), 1);
        QCOMPARE(model.index(1).data(UserModel::NameRole).toString(), u"bob"_s);
    }

    void currentAccountRestored_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("expected");
        QTest::newRow("second account") << 1 << 1;
        QTest::newRow("last account") << 2 << 2;
        QTest::newRow("no such account") << -1 << 0;
    }

    void currentAccountRestored()
    {
        QFETCH(int, stored);
        QFETCH(int, expected);
        QList<AccountState *> states { addAccount(), addAccount(nowhere, u"bob"_s), addAccount(nowhere, u"carol"_s) };
        ConfigFile().setLastSelectedAccount(stored < 0 ? 4711 : states.at(stored)->account()->id().toUInt());
        UserModel model(&_syncFolders, &_folderCommands, &_tray);
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.currentUserId(), expected);
        QVERIFY(model.currentUser()->isCurrentUser());

        // Choosing another account stores it; choosing the current one again announces nothing.
        QSignalSpy current(&model, &UserModel::currentUserChanged);
        const auto other = (expected + 1) % 3;
        model.setCurrentUserId(other);
        QCOMPARE(current.size(), 1);
        QCOMPARE(ConfigFile().lastSelectedAccount(), states.at(other)->account()->id().toUInt());
        QVERIFY(!model.userAt(expected)->isCurrentUser());
        model.setCurrentUserId(other);
        model.setCurrentUserId(7);
        QCOMPARE(current.size(), 1);
        model.setCurrentUserId(-1);
        QCOMPARE(model.currentUser(), nullptr);
        QCOMPARE(current.size(), 2);
    }

    void removalReselects_data()
    {
        QTest::addColumn<int>("accounts");
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("removed");
        QTest::addColumn<int>("expected");
        QTest::newRow("the only one") << 1 << 0 << 0 << -1;
        QTest::newRow("one of two leaves that one") << 2 << 1 << 0 << 0;
        QTest::newRow("last row while current") << 3 << 2 << 2 << 1;
        QTest::newRow("row above the current") << 3 << 2 << 0 << 1;
        QTest::newRow("current row with rows after") << 3 << 1 << 1 << 1;
        QTest::newRow("row below the current") << 3 << 0 << 2 << 0;
    }

    void removalReselects()
    {
        QFETCH(int, accounts);
        QFETCH(int, current);
        QFETCH(int, removed);
        QFETCH(int, expected);
        QList<AccountState *> states;
        for (int i = 0; i < accounts; ++i) {
            states << addAccount(nowhere, u"user%1"_s.arg(i));
        }
        UserModel model(&_syncFolders, &_folderCommands, &_tray);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setCurrentUserId(current);
        const auto removedName = model.userAt(removed)->name();
        QSignalSpy count(&model, &UserModel::countChanged);

        _answer = QMessageBox::No;
        model.removeAccount(removed);
        QCOMPARE(model.rowCount(), accounts);
        _answer = QMessageBox::Yes;
        model.removeAccount(removed);
        QCOMPARE(_asked.size(), 2);
        QCOMPARE(_asked.last().title, u"Confirm Account Removal"_s);
        QVERIFY(_asked.last().text.contains(u"<i>"_s + removedName + u"</i>"_s));
        QCOMPARE(_asked.last().buttonTexts.value(QMessageBox::Yes), u"Remove connection"_s);
        QCOMPARE(model.rowCount(), accounts - 1);
        QCOMPARE(count.size(), 1);
        QCOMPARE(model.currentUserId(), expected);
        QCOMPARE(AccountManager::instance()->accounts().size(), accounts - 1);
        if (expected >= 0) {
            QVERIFY(model.currentUser()->isCurrentUser());
        }
        model.removeAccount(accounts);
        QCOMPARE(_asked.size(), 2);
    }

    // Rows that go while the removal question is open (another account removed or wiped meanwhile) move the
    // asked account to another row: the answer removes the account the user was asked about and no other; when
    // that one went meanwhile, nothing more goes.
    void removalActsOnTheAskedAccount_data()
    {
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("goneMeanwhile");
        QTest::addColumn<QStringList>("left");
        QTest::newRow("a row above goes") << 1 << 0 << QStringList { u"carol"_s };
        QTest::newRow("a row below goes") << 1 << 2 << QStringList { u"alice"_s };
        QTest::newRow("the asked one goes") << 1 << 1 << QStringList { u"alice"_s, u"carol"_s };
    }

    void removalActsOnTheAskedAccount()
    {
        QFETCH(int, asked);
        QFETCH(int, goneMeanwhile);
        QFETCH(QStringList, left);
        const QList<AccountState *> states { addAccount(), addAccount(nowhere, u"bob"_s),
            addAccount(nowhere, u"carol"_s) };
        UserModel model(&_syncFolders, &_folderCommands, &_tray);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.rowCount(), 3);
        auto *elsewhere = states.at(goneMeanwhile);
        UserPrompt::setAnswerer([&](const UserPrompt::Question &question) {
            _asked << question;
            AccountManager::instance()->deleteAccount(elsewhere);
            return QMessageBox::Yes;
        });
        const auto restoreAnswerer = qScopeGuard([this] {
            UserPrompt::setAnswerer([this](const UserPrompt::Question &question) {
                _asked << question;
                return _answer;
            });
        });
        model.removeAccount(asked);
        QCOMPARE(_asked.size(), 1);
        QVERIFY(_asked.first().text.contains(u"<i>bob</i>"_s));

        QStringList remaining;
        for (const auto &state : AccountManager::instance()->accounts()) {
            remaining << state->account()->davUser();
        }
        remaining.sort();
        QCOMPARE(remaining, left);
        QStringList rows;
        for (int row = 0; row < model.rowCount(); ++row) {
            rows << model.index(row).data(UserModel::NameRole).toString();
        }
        rows.sort();
        QCOMPARE(rows, left);
    }

    // An account removed outside the tray (a remote wipe, a failed set-up) takes its row with it; the next
    // account, which the registry may give the freed id, gets a row of its own.
    void removalElsewhereTakesTheRow()
    {
        QList<AccountState *> states { addAccount(), addAccount(nowhere, u"bob"_s), addAccount(nowhere, u"carol"_s) };
        UserModel model(&_syncFolders, &_folderCommands, &_tray);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setCurrentUserId(2);
        const auto freedId = states.at(1)->account()->id();

        AccountManager::instance()->removeAccountState(states.at(1));
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.findUserIdForAccount(states.at(1)), -1);
        QCOMPARE(model.currentUserId(), 1);
        QCOMPARE(model.currentUser()->accountState().data(), states.at(2));
        QVERIFY(_asked.isEmpty());

        auto *next = addAccount(nowhere, u"dave"_s);
        QCOMPARE(model.rowCount(), 3);
        const auto row = model.findUserIdForAccount(next);
        QCOMPARE(row, 2);
        QCOMPARE(model.userAt(row)->accountState().data(), next);
        QCOMPARE(model.index(row).data(UserModel::NameRole).toString(), u"dave"_s);
        if (next->account()->id() == freedId) {
            // The freed id names only the new account's row.
            int rowsWithTheId = 0;
            for (int i = 0; i < model.rowCount(); ++i) {
                rowsWithTheId += model.userAt(i)->accountState()->account()->id() == freedId ? 1 : 0;
            }
            QCOMPARE(rowsWithTheId, 1);
        }
    }

    // The name in the question is the server's text: it is shown as text, never as markup.
    void removalQuestionShowsTheNameAsText()
    {
        auto *state = addAccount();
        state->account()->setDavDisplayName(u"<b>Eve</b> & co"_s);
        UserModel model(&_syncFolders, &_folderCommands, &_tray);
        _answer = QMessageBox::No;
        model.removeAccount(0);
        QCOMPARE(_asked.size(), 1);
        QVERIFY2(
            _asked.first().text.contains(u"<i>&lt;b&gt;Eve&lt;/b&gt; &amp; co</i>"_s), qPrintable(_asked.first().text));
        QCOMPARE(model.rowCount(), 1);
    }

    // The server's user name in a share link's URL is not shown; such accounts cannot log out.
    void publicShareAccounts()
    {
        auto *share = addAccount(QUrl(u"http://127.0.0.1:9/index.php/s/AbCdEf"_s), u"AbCdEf"_s);
        addAccount();
        UserModel model(&_syncFolders, &_folderCommands, &_tray);
        const auto row = model.findUserIdForAccount(share);
        QVERIFY(row >= 0);
        const auto idx = model.index(row);
        QCOMPARE(idx.data(UserModel::NameRole).toString(), u"Public Share Link"_s);
        QCOMPARE(idx.data(UserModel::RemoveAccountTextRole).toString(), u"Leave share"_s);
        QCOMPARE(idx.data(UserModel::CanLogoutRole).toBool(), false);
        QCOMPARE(idx.data(UserModel::ServerRole).toString(), u"127.0.0.1:9"_s);
        QCOMPARE(model.index(1 - row).data(UserModel::RemoveAccountTextRole).toString(), u"Remove account"_s);
        QVERIFY(model.index(1 - row).data(UserModel::CanLogoutRole).toBool());

        share->signOutByUser();
        model.login(row);
        QCOMPARE(share->state(), AccountState::SignedOut);
        QVERIFY(!model.data(model.index(0), Qt::UserRole + 99).isValid());
    }

    // A row's notification names the row the user has now, and only the roles of its signal.
    void rowNotificationsFollowTheirUser()
    {
        addAccount();
        addAccount(nowhere, u"bob"_s);
        addAccount(nowhere, u"carol"_s);
        UserModel model(&_syncFolders, &_folderCommands, &_tray);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        auto *carol = model.userAt(2);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.removeAccount(0);
        QCOMPARE(model.userAt(1), carol);

        Q_EMIT carol->syncStatusChanged();
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 1);
        QCOMPARE(changed.first().at(2).value<QList<int>>(),
            (QList<int> { UserModel::SyncStatusIconRole, UserModel::SyncStatusOkRole }));
        Q_EMIT carol->nameChanged();
        QCOMPARE(changed.size(), 1);
    }

    // The image thread reads avatars while the GUI thread removes the users that carry them.
    void avatarsReadFromAnotherThread()
    {
        QImage picture(16, 16, QImage::Format_ARGB32);
        picture.fill(Qt::blue);
        QList<int> ids;
        for (int i = 0; i < 6; ++i) {
            auto *state = addAccount(nowhere, u"user%1"_s.arg(i));
            state->account()->setAvatar(picture);
            ids << state->account()->id().toInt();
        }
        UserModel model(&_syncFolders, &_folderCommands, &_tray);
        QCOMPARE(model.avatarById(ids.first()).size(), QSize(16, 16));
        QVERIFY(model.avatarById(999).isNull());

        std::atomic<bool> stop = false;
        std::atomic<int> reads = 0;
        std::thread reader([&] {
            while (!stop) {
                for (const auto id : ids) {
                    const auto image = model.avatarById(id);
                    if (!image.isNull() && image.width() != 16) {
                        qFatal("a torn avatar");
                    }
                    ++reads;
                }
            }
        });
        while (model.rowCount() > 0) {
            QTRY_VERIFY(reads > 0);
            reads = 0;
            model.removeAccount(0);
            QCoreApplication::processEvents();
        }
        stop = true;
        reader.join();
        QVERIFY(model.avatarById(ids.last()).isNull());
    }
};

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    TestUserModel test;
    return QTest::qExec(&test, argc, argv);
}

#include "testusermodel.moc"

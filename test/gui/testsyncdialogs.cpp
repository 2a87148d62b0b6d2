// The dialogs a folder's problems lead to: the conflict dialog, the case-clash rename, the invalid file name
// rename against the test server, the download error; and the bulk conflicts model applying its choices.
#include "caseclashfilenamedialog.h"
#include "conflictdialog.h"
#include "invalidfilenamedialog.h"
#include "syncconflictsmodel.h"
#include "syncjournaldb.h"
#include "userprompt.h"
#include "vfsdownloaderrordialog.h"

#include "davjobtestutils.h"
#include "fakefoldercommands.h"
#include "fakesyncfolders.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;
using namespace DavJobTest;
using namespace Qt::StringLiterals;

namespace {
// Thirty seconds in milliseconds, as an upper limit only: the waiting macros go on as soon as
// their condition holds.
constexpr int longWait = 30000;

// Makes missing parent folders and replaces an existing file. A time of 0 leaves the modification
// time to the system; other values are seconds since 1970.
bool write(const QString &path, const QByteArray &content, qint64 mtime = 0)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // The flush has to come before the time is set. Bytes still in the buffer would otherwise
    // reach the disk on closing and move the modification time to now.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.flush()) {
        return false;
    }
    if (mtime) {
        file.setFileTime(QDateTime::fromSecsSinceEpoch(mtime), QFileDevice::FileModificationTime);
    }
    return true;
}

QByteArray read(const QString &path)
{
    QFile file(path);
    // A missing file gives a text that no test writes, so a failed comparison tells it from an
    // empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Finds a widget by its object name at any depth below the parent. The callers use the result at
// once, so the warning is what names a child that was not found.
template<typename T> T *child(QObject *parent, const char *name)
{
    auto *found = parent->findChild<T *>(QString::fromLatin1(name));
    if (!found) {
        qWarning() << "no child" << name;
    }
    return found;
}

QPushButton *okButton(QDialog &dialog)
{
    return child<QDialogButtonBox>(&dialog, "buttonBox")->button(QDialogButtonBox::Ok);
}

// Answers every question of the solver with Yes.
struct YesToEverything
{
    int asked = 0;
    // The answerer keeps a pointer to this object, so the object has to stay where it is until its
    // destructor takes the answerer away again.
    YesToEverything()
    {
        UserPrompt::setAnswerer([this](const UserPrompt::Question &q) {
            ++asked;
            // Message boxes that only inform are answered with Ok, because Yes is an answer to
            // questions.
            return q.icon == QMessageBox::Question ? QMessageBox::Yes : QMessageBox::Ok;
        });
    }
    ~YesToEverything() { UserPrompt::setAnswerer({}); }
};
} // namespace

class TestSyncDialogs : public QObject
{
    Q_OBJECT

    std::unique_ptr<BrelmontTestServer> _server;
    // One account for all tests. A test that changes it, for example its capabilities, has to put
    // it back itself.
    AccountPtr _account;
    std::unique_ptr<QTemporaryDir> _local;

    // Ends in a slash, so relative paths can be appended directly.
    QString localRoot() const { return _local->path() + QLatin1Char('/'); }
    // The argument is parsed as a URL reference, not as a file name. A percent sign or other
    // special character has to be encoded by the caller, and a colon in the first path segment
    // would be read as the end of a scheme.
    QUrl dav(const QString &rel) const { return _server->davUrl().resolved(QUrl(rel)); }

    // Filters the server's log by method, in the order of the log, so that tests can count the
    // MOVE requests without the PROPFIND requests around them.
    QList<QJsonObject> requestsOf(const QString &method)
    {
        QList<QJsonObject> result;
        for (const auto &request : requestsTo(*_server)) {
            if (request.value(QStringLiteral("method")).toString() == method) {
                result << request;
            }
        }
        return result;
    }

private slots:
    // Starting the server is done once for the class; init() puts it back to its starting state
    // before each test and each data row.
    void initTestCase()
    {
        _server = std::make_unique<BrelmontTestServer>();
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
        _account = makeAccount(_server->url());
    }

    void init()
    {
        // Tests add users, permissions, faults and files without taking them back, so each one
        // relies on this reset.
        QVERIFY(_server->reset());
        _local = std::make_unique<QTemporaryDir>();
    }

    // Also runs after a test that stopped at a failed check. An answerer left in place could refer
    // to local variables of a function that has already returned.
    void cleanup()
    {
        _local.reset();
        UserPrompt::setAnswerer({});
    }

    // ---- the conflict dialog -----------------------------------------------------------------------------

    void conflictDialogButtonTexts()
    {
        ConflictDialog dialog(nullptr);
        // The object names say radio, but these are check boxes: both can be ticked at once, and
        // that is how keeping both versions is chosen.
        auto *local = child<QCheckBox>(&dialog, "localVersionRadio");
        auto *remote = child<QCheckBox>(&dialog, "remoteVersionRadio");
        auto *ok = okButton(dialog);
        QVERIFY(!ok->isEnabled());
        QCOMPARE(ok->text(), QStringLiteral("Keep selected version"));
        local->setChecked(true);
        QCOMPARE(ok->text(), QStringLiteral("Keep local version"));
        QVERIFY(ok->isEnabled());
        remote->setChecked(true);
        QCOMPARE(ok->text(), QStringLiteral("Keep both versions"));
        local->setChecked(false);
        QCOMPARE(ok->text(), QStringLiteral("Keep server version"));
        remote->setChecked(false);
        QCOMPARE(ok->text(), QStringLiteral("Keep selected version"));
        QVERIFY(!ok->isEnabled());
    }

    void conflictDialogShowsBothVersions()
    {
        // The ampersand and the angle brackets are ordinary characters in a file name but mean
        // something in HTML, which the message and the link treat in different ways below.
        const auto base = localRoot() + QStringLiteral("a&b <c>.txt");
        const auto copy = localRoot() + QStringLiteral("a&b <c> (conflicted copy 2024-03-05 142233).txt");
        QVERIFY(write(base, "server", 1700000000));
        // The copy is 100 seconds newer than the base file, so the local time is the bold one, and
        // its 2048 bytes are the 2.00 KiB expected below.
        QVERIFY(write(copy, QByteArray(2048, 'l'), 1700000100));

        ConflictDialog dialog(nullptr);
        auto *message = child<QLabel>(&dialog, "conflictMessage");
        dialog.setBaseFilename(QStringLiteral("a&b <c>.txt"));
        QCOMPARE(message->text(), QStringLiteral("Conflicting versions of a&b <c>.txt."));
        // As plain text the label shows the name as it is, so it needs no escaping.
        QCOMPARE(message->textFormat(), Qt::PlainText);

        dialog.setLocalVersionFilename(copy);
        // Only the local path so far: the server group shows an empty file.
        QCOMPARE(child<QLabel>(&dialog, "remoteVersionMtime")->text(), QString());
        QCOMPARE(child<QLabel>(&dialog, "remoteVersionSize")->text(), QStringLiteral("0 bytes"));
        dialog.setRemoteVersionFilename(base);
        QCOMPARE(child<QLabel>(&dialog, "localVersionSize")->text(), QStringLiteral("2.00 KiB"));
        QCOMPARE(child<QLabel>(&dialog, "remoteVersionSize")->text(), QStringLiteral("6 bytes"));
        QVERIFY(child<QLabel>(&dialog, "localVersionMtime")->font().bold());
        QVERIFY(!child<QLabel>(&dialog, "remoteVersionMtime")->font().bold());
        // The link leads to the file even with characters that mean something in HTML.
        const auto link = child<QLabel>(&dialog, "localVersionLink")->text();
        QVERIFY2(link.startsWith(QStringLiteral("<a href=\"file://")), qPrintable(link));
        // Two encodings meet here. The URL turns the angle brackets into %3C and %3E, but an
        // ampersand is allowed in a path and stays, so it has to be escaped for the HTML
        // attribute.
        QVERIFY2(link.contains(QStringLiteral("a&amp;b %3Cc%3E (conflicted")), qPrintable(link));

        // Equal times: neither is bold.
        QVERIFY(write(copy, "l", 1700000000));
        // Going to another path and back makes the dialog look at the rewritten file again,
        // without relying on what it does when it is given the path it already has.
        dialog.setLocalVersionFilename(base);
        dialog.setLocalVersionFilename(copy);
        QVERIFY(!child<QLabel>(&dialog, "localVersionMtime")->font().bold());
        QVERIFY(!child<QLabel>(&dialog, "remoteVersionMtime")->font().bold());
    }

    // The column base is the content expected in report.txt after the dialog was accepted, and
    // copyStays tells whether the conflicted copy is still there.
    void conflictDialogAccept_data()
    {
        QTest::addColumn<bool>("local");
        QTest::addColumn<bool>("remote");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QByteArray>("base");
        QTest::addColumn<bool>("copyStays");
        // accept() is called directly, past the disabled button, and still must neither close the
        // dialog nor touch a file.
        QTest::newRow("nothing ticked: nothing happens") << false << false << false << QByteArray("server") << true;
        QTest::newRow("local") << true << false << true << QByteArray("local") << false;
        QTest::newRow("server") << false << true << true << QByteArray("server") << false;
        // Keeping both leaves the server's version under the plain name and gives the local one a
        // free name, report_1.txt. The conflicted copy is gone in this case too, but by renaming.
        QTest::newRow("both") << true << true << true << QByteArray("server") << false;
    }

    void conflictDialogAccept()
    {
        QFETCH(bool, local);
        QFETCH(bool, remote);
        QFETCH(bool, accepted);
        QFETCH(QByteArray, base);
        QFETCH(bool, copyStays);

        const auto basePath = localRoot() + QStringLiteral("report.txt");
        const auto copy = localRoot() + QStringLiteral("report (conflicted copy 2024-03-05 142233).txt");
        QVERIFY(write(basePath, "server"));
        QVERIFY(write(copy, "local"));
        // Declared before the dialog and so destroyed after it: a question is answered at any time
        // in the dialog's life.
        YesToEverything yes;
        ConflictDialog dialog(nullptr);
        dialog.setBaseFilename(QStringLiteral("report.txt"));
        dialog.setLocalVersionFilename(copy);
        dialog.setRemoteVersionFilename(basePath);
        child<QCheckBox>(&dialog, "localVersionRadio")->setChecked(local);
        child<QCheckBox>(&dialog, "remoteVersionRadio")->setChecked(remote);
        QSignalSpy acceptedSpy(&dialog, &QDialog::accepted);
        dialog.accept();
        QCOMPARE(acceptedSpy.size(), accepted ? 1 : 0);
        QCOMPARE(read(basePath), base);
        QCOMPARE(QFile::exists(copy), copyStays);
        if (local && remote) {
            // The numbered name exists only for this choice, so the other rows do not look for it.
            QCOMPARE(read(localRoot() + QStringLiteral("report_1.txt")), QByteArray("local"));
        }
    }

    void conflictDialogStaysOpenWhenDeclined()
    {
        const auto copy = localRoot() + QStringLiteral("report (conflicted copy 2024-03-05 142233).txt");
        QVERIFY(write(copy, "local"));
        // Choosing the server's version means giving up the local copy, which the user is asked
        // about. Saying No has to leave the file, the choice and the open dialog as they were.
        UserPrompt::setAnswerer([](const UserPrompt::Question &) { return QMessageBox::No; });
        ConflictDialog dialog(nullptr);
        dialog.setLocalVersionFilename(copy);
        child<QCheckBox>(&dialog, "remoteVersionRadio")->setChecked(true);
        QSignalSpy acceptedSpy(&dialog, &QDialog::accepted);
        dialog.accept();
        QVERIFY(acceptedSpy.isEmpty());
        QVERIFY(child<QCheckBox>(&dialog, "remoteVersionRadio")->isChecked());
        QCOMPARE(read(copy), QByteArray("local"));
    }

    // ---- the case-clash dialog ---------------------------------------------------------------------------

    // The clashing entry is looked for beside the file only.
    void caseClashFileSearch_data()
    {
        // An entry of present that ends in a slash is made as a folder, any other as a file. An
        // empty found means that no clash is expected.
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("found");

        QTest::newRow("beside it") << QStringList { QStringLiteral("docs/README.txt") } << QStringLiteral("docs/readme.txt")
                                   << QStringLiteral("docs/README.txt");
        QTest::newRow("not in a subfolder")
            << QStringList { QStringLiteral("docs/deeper/README.txt") } << QStringLiteral("docs/readme.txt") << QString();
        // The search ignores letter case, so it has to leave out the very name it was given, or a
        // file would clash with itself.
        QTest::newRow("not the exact name") << QStringList { QStringLiteral("docs/readme.txt") }
                                            << QStringLiteral("docs/readme.txt") << QString();
        QTest::newRow("a folder does not clash with a file")
            << QStringList { QStringLiteral("docs/README.txt/") } << QStringLiteral("docs/readme.txt") << QString();
    }

    void caseClashFileSearch()
    {
        QFETCH(QStringList, present);
        QFETCH(QString, path);
        QFETCH(QString, found);
        for (const auto &entry : present) {
            if (entry.endsWith(QLatin1Char('/'))) {
                QVERIFY(QDir().mkpath(localRoot() + entry));
            } else {
                QVERIFY(write(localRoot() + entry, "x"));
            }
        }
        // The function returns a full path, so the expected relative name gets the folder in
        // front, but only when something is to be found.
        QCOMPARE(CaseClashFilenameDialog::caseClashConflictFile(localRoot() + path),
            found.isEmpty() ? QString() : localRoot() + found);
    }

    // The dialog on a folder synchronised with a server folder: what the user types, and what the server sees.
    void caseClashRename_data()
    {
        QTest::addColumn<QString>("remoteFolder"); // the sync folder on the server
        QTest::addColumn<QString>("relativeDir"); // where the clashing file lies in the folder
        QTest::newRow("account root, folder root") << QStringLiteral("/") << QString();
        QTest::newRow("account root, two levels down") << QStringLiteral("/") << QStringLiteral("a/b/");
        QTest::newRow("server folder, one level down") << QStringLiteral("/Sync") << QStringLiteral("a/");
        // Only the leading occurrence of the folder's path is the folder's.
        QTest::newRow("the folder's path again below it") << QStringLiteral("/") << QStringLiteral("y<folder>");
    }

    void caseClashRename()
    {
        QFETCH(QString, remoteFolder);
        QFETCH(QString, relativeDir);

        const auto folderPath = localRoot();
        // The placeholder becomes the full path of the local folder. If that is /tmp/x/, dir is
        // y/tmp/x/ and the file lies in /tmp/x/y/tmp/x/. Removing each occurrence of the folder's
        // path would leave yreadme.txt, while removing the leading one gives y/tmp/x/readme.txt.
        const auto dir = QString(relativeDir).replace(QStringLiteral("<folder>"), folderPath);
        // The path below the user's files, without a leading slash: /Sync and a/ give Sync/a/, the
        // account root and an empty dir give an empty string.
        const auto serverDir = (remoteFolder == QLatin1String("/") ? QString() : remoteFolder.mid(1) + QLatin1Char('/')) + dir;
        QString made;
        // MKCOL makes one level only and fails when the parent is missing, so a/b/ takes two
        // requests: a/ and then a/b/.
        for (const auto &part : serverDir.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            made += part + QLatin1Char('/');
            QCOMPARE(_server->request("MKCOL", dav(made)).status, 201);
        }
        QCOMPARE(_server->request("PUT", dav(serverDir + QStringLiteral("readme.txt")), "server").status, 201);
        // This file is never written locally. The server's readme.txt clashes with README.txt on
        // the disk, and its downloaded content lies under the tagged name.
        const auto conflictFile = folderPath + dir + QStringLiteral("readme.txt");
        const auto tagged = folderPath + dir + QStringLiteral("readme (case clash from 2024-03-05 102030).txt");
        QVERIFY(write(folderPath + dir + QStringLiteral("README.txt"), "existing"));
        QVERIFY(write(tagged, "server content"));
        SyncJournalDb journal(folderPath + QStringLiteral(".sync_journal.db"));

        CaseClashFilenameDialog dialog(_account, &journal, folderPath, remoteFolder, conflictFile, tagged);
        auto *description = child<QLabel>(&dialog, "descriptionLabel");
        QCOMPARE(description->text(),
            QStringLiteral("The file \"%1readme.txt\" could not be synced because of a case clash conflict with an "
                           "existing file on this system.")
                .arg(dir));
        QCOMPARE(child<QLabel>(&dialog, "localVersionFilename")->text(), QStringLiteral("README.txt"));
        QCOMPARE(child<QLabel>(&dialog, "remoteVersionFilename")->text(), QStringLiteral("readme.txt"));
        auto *edit = child<QLineEdit>(&dialog, "filenameLineEdit");
        auto *error = child<QLabel>(&dialog, "errorLabel");
        auto *ok = okButton(dialog);
        // Checked before the event loop has run, so no answer from the server can have arrived.
        // The line edit opens only after that answer.
        QVERIFY(!edit->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(edit->isEnabled(), longWait);
        QVERIFY(ok->isEnabled());
        QCOMPARE(edit->text(), QStringLiteral("readme.txt"));

        struct Typed
        {
            QString text;
            bool enabled;
            // The exact label text. The unchanged name and the name with a trailing dot are
            // refused without a character to list, so their text ends after the colon and the
            // space.
            QString error;
        };
        // Leading or trailing spaces only warn, except when nothing else is left, and a character
        // that occurs twice is listed once. The last entry stays in the line edit and is what
        // accept() works with, so new cases belong before it. Its spaces are cut off: the file
        // becomes readme-2.txt.
        const QList<Typed> typed {
            { QStringLiteral("x.txt"), true, QString() },
            { QStringLiteral("readme.txt"), false, QStringLiteral("Filename contains illegal characters: ") },
            { QStringLiteral("a:b?c:.txt"), false, QStringLiteral("Filename contains illegal characters: : ?") },
            { QStringLiteral("sub/x.txt"), false, QStringLiteral("Filename contains illegal characters: /") },
            { QStringLiteral("readme."), false, QStringLiteral("Filename contains illegal characters: ") },
            { QStringLiteral("   "), false, QStringLiteral("Filename contains leading and trailing spaces.") },
            { QStringLiteral(" x.txt"), true, QStringLiteral("Filename contains leading spaces.") },
            { QStringLiteral(" readme-2.txt "), true, QStringLiteral("Filename contains leading and trailing spaces.") },
        };
        for (const auto &t : typed) {
            edit->setText(t.text);
            QCOMPARE(ok->isEnabled(), t.enabled);
            QCOMPARE(error->text(), t.error);
            QCOMPARE(ok->text(), QStringLiteral("Rename file"));
        }

        QSignalSpy renamed(&dialog, &CaseClashFilenameDialog::successfulRename);
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        dialog.accept();
        // accept() only starts the rename. The dialog closes once the server has answered, so the
        // signal has to be waited for.
        QTRY_COMPARE_WITH_TIMEOUT(accepted.size(), 1, longWait);
        // The signal carries the path from the account's root with one slash between the parts:
        // /Sync and a/ give /Sync/a/readme-2.txt, and the root gives /readme-2.txt, not two
        // slashes.
        const auto expectedRemote = (remoteFolder == QLatin1String("/") ? QString() : remoteFolder) + QLatin1Char('/')
            + dir + QStringLiteral("readme-2.txt");
        QCOMPARE(renamed.size(), 1);
        QCOMPARE(renamed.first().at(0).toString(), expectedRemote);
        // The content tells how the file got there: "server" was moved on the server, while
        // "server content" would mean that the local tagged file had been uploaded.
        QCOMPARE(_server->request("GET", dav(serverDir + QStringLiteral("readme-2.txt"))).body, QByteArray("server"));
        // The tagged copy is removed and the file it clashed with is left as it was.
        QVERIFY(!QFile::exists(tagged));
        QCOMPARE(read(folderPath + dir + QStringLiteral("README.txt")), QByteArray("existing"));
    }

    // ---- the invalid file name dialog ----------------------------------------------------------------------

    // The permission check when the dialog opens.
    void invalidNamePermissions_data()
    {
        QTest::addColumn<QString>("permissions"); // configured on the server; empty: the server's own
        QTest::addColumn<int>("status"); // a fault answering the PROPFIND; 0: none
        QTest::addColumn<bool>("onServer");
        QTest::addColumn<bool>("editable");
        QTest::addColumn<QString>("error");

        const auto noPermission = QStringLiteral(
            "You don't have the permission to rename this file. Please ask the author of the file to rename it.");
        // Editable, the name as it was is still refused for its character: "Rename file" waits for another one.
        const auto illegal = QStringLiteral("Filename contains illegal characters: :");
        QTest::newRow("the server's own") << QString() << 0 << true << true << illegal;
        // This row and the next leave out one letter each, so lacking either of the two is enough
        // to lock the line edit.
        QTest::newRow("no N") << QStringLiteral("RGDVW") << 0 << true << false << noPermission;
        QTest::newRow("no V") << QStringLiteral("RGDNW") << 0 << true << false << noPermission;
        // A file the server does not have cannot be forbidden to be renamed, so "not found"
        // unlocks the line edit. The server error in the next row says nothing about the file and
        // keeps it locked.
        QTest::newRow("not on the server") << QString() << 0 << false << true << illegal;
        QTest::newRow("server error") << QString() << 500 << true << false
                                      << QStringLiteral("Failed to fetch permissions with error 500");
    }

    void invalidNamePermissions()
    {
        QFETCH(QString, permissions);
        QFETCH(int, status);
        QFETCH(bool, onServer);
        QFETCH(bool, editable);
        QFETCH(QString, error);

        const auto folderPath = localRoot();
        QVERIFY(write(folderPath + QStringLiteral("Docs/a:b.txt"), "local"));
        QCOMPARE(_server->request("MKCOL", dav(QStringLiteral("Docs"))).status, 201);
        if (onServer) {
            QCOMPARE(_server->request("PUT", dav(QStringLiteral("Docs/a:b.txt")), "server").status, 201);
        }
        if (!permissions.isEmpty()) {
            // Permissions are configured for each user and path, with a slash in front of the
            // path.
            QVERIFY(_server->setConfig({ { QStringLiteral("permissions"),
                QJsonObject { { QStringLiteral("alice"), QJsonObject { { QStringLiteral("/Docs/a:b.txt"), permissions } } } } } }));
        }
        // The fault has to be in place before the dialog exists, because opening the dialog
        // already sends the PROPFIND.
        if (status) {
            QVERIFY(_server->addFault(statusRule(QStringLiteral("PROPFIND"), QStringLiteral("a:b"), status, "")));
        }

        // The presence is OnServer even in the row where the file was never uploaded. It makes the
        // dialog ask the server instead of unlocking the line edit at once.
        InvalidFilenameDialog dialog(_account, folderPath, QStringLiteral("/"), folderPath + QStringLiteral("Docs/a:b.txt"),
            InvalidFilenameDialog::FilePresence::OnServer, InvalidFilenameDialog::NameRestriction::SystemRestriction);
        auto *edit = child<QLineEdit>(&dialog, "filenameLineEdit");
        auto *errorLabel = child<QLabel>(&dialog, "errorLabel");
        QCOMPARE(errorLabel->text(), QStringLiteral("Checking rename permissions …"));
        QVERIFY(!edit->isEnabled());
        // Waits for the text to change, not for the expected text. A wrong answer then shows up at
        // once in the comparison below instead of as a timeout.
        QTRY_VERIFY_WITH_TIMEOUT(errorLabel->text() != QStringLiteral("Checking rename permissions …"), longWait);
        QCOMPARE(errorLabel->text(), error);
        QCOMPARE(edit->isEnabled(), editable);
        // Holds in each row: either renaming is refused, or the line edit still has the old name
        // with its colon.
        QVERIFY(!okButton(dialog)->isEnabled());
        QCOMPARE(child<QLabel>(&dialog, "descriptionLabel")->text(),
            QStringLiteral("The file \"Docs/a:b.txt\" could not be synced because the name contains characters which "
                           "are not allowed on this system."));
    }

    // Renaming after OK: on the server when the file is there, on the disk when the server says it is not;
    // anything else changes nothing.
    void invalidNameRename_data()
    {
        QTest::addColumn<QString>("remoteFolder");
        QTest::addColumn<bool>("onServer");
        QTest::addColumn<int>("newNameStatus"); // fault on the new name's PROPFIND, 0: none
        QTest::addColumn<int>("oldNameStatus"); // fault on the old name's PROPFIND after the permission check
        QTest::addColumn<QString>("outcome"); // "server", "local", "nothing", "taken"

        QTest::newRow("on the server") << QStringLiteral("/") << true << 0 << 0 << QStringLiteral("server");
        QTest::newRow("on the server, below a server folder") << QStringLiteral("/Sync") << true << 0 << 0
                                                              << QStringLiteral("server");
        QTest::newRow("only local") << QStringLiteral("/") << false << 0 << 0 << QStringLiteral("local");
        QTest::newRow("new name taken") << QStringLiteral("/") << true << -1 << 0 << QStringLiteral("taken");
        QTest::newRow("new name check fails") << QStringLiteral("/") << false << 500 << 0 << QStringLiteral("nothing");
        QTest::newRow("old name check fails") << QStringLiteral("/") << false << 0 << 503 << QStringLiteral("nothing");
    }

    // Goes through the dialog's whole rename. After OK it checks that the new name is free, then
    // whether the old one is on the server, and depending on that renames there, renames on the
    // disk or stops with an error.
    void invalidNameRename()
    {
        QFETCH(QString, remoteFolder);
        QFETCH(bool, onServer);
        QFETCH(int, newNameStatus);
        QFETCH(int, oldNameStatus);
        QFETCH(QString, outcome);

        // The folder and the file names carry a non-ASCII letter, a space, a colon and a percent
        // sign, so a path that is encoded twice or not at all leads to the wrong place.
        const auto serverDir = (remoteFolder == QLatin1String("/") ? QString() : remoteFolder.mid(1) + QLatin1Char('/'))
            + QStringLiteral("Docs ä/");
        // With a server folder the path begins with that folder, which has to be made before the
        // one inside it.
        if (!serverDir.startsWith(QLatin1String("Docs"))) {
            QCOMPARE(_server->request("MKCOL", dav(remoteFolder.mid(1))).status, 201);
        }
        // The slash is excluded from the encoding, otherwise the path would become a single long
        // name.
        QCOMPARE(_server->request("MKCOL", dav(QString::fromUtf8(QUrl::toPercentEncoding(serverDir, "/")))).status, 201);
        const auto oldServer = serverDir + QStringLiteral("a:b %.txt");
        const auto newServer = serverDir + QStringLiteral("a b %.txt");
        auto encoded = [](const QString &path) { return QString::fromUtf8(QUrl::toPercentEncoding(path, "/")); };
        if (onServer) {
            QCOMPARE(_server->request("PUT", dav(encoded(oldServer)), "server").status, 201);
        }
        // A value of -1 stands for no fault: a real file already has the new name, and the
        // server's normal answer reports it.
        if (newNameStatus < 0) {
            QCOMPARE(_server->request("PUT", dav(encoded(newServer)), "taken").status, 201);
        }
        const auto folderPath = localRoot();
        const auto oldLocal = folderPath + QStringLiteral("Docs ä/a:b %.txt");
        const auto newLocal = folderPath + QStringLiteral("Docs ä/a b %.txt");
        QVERIFY(write(oldLocal, "local"));

        InvalidFilenameDialog dialog(_account, folderPath, remoteFolder, oldLocal,
            InvalidFilenameDialog::FilePresence::OnServer, InvalidFilenameDialog::NameRestriction::SystemRestriction);
        auto *edit = child<QLineEdit>(&dialog, "filenameLineEdit");
        auto *errorLabel = child<QLabel>(&dialog, "errorLabel");
        // The permission check has to be over before the faults are added. It asks for the old
        // name as well and would otherwise meet the fault meant for the check after OK.
        QTRY_VERIFY_WITH_TIMEOUT(edit->isEnabled(), longWait);
        edit->setText(QStringLiteral("a b %.txt"));
        QVERIFY(okButton(dialog)->isEnabled());

        if (newNameStatus > 0) {
            QVERIFY(_server->addFault(statusRule(QStringLiteral("PROPFIND"), QStringLiteral("a%20b"), newNameStatus, "")));
        }
        if (oldNameStatus > 0) {
            // The colon may be sent as it is or as %3A, and the pattern takes both.
            QVERIFY(_server->addFault(statusRule(QStringLiteral("PROPFIND"), QStringLiteral("a(:|%3A)b"), oldNameStatus, "")));
        }
        // Drops the requests made so far, so that the log holds only what accept() causes.
        QVERIFY(_server->clearRequests());
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        dialog.accept();

        // A successful rename closes the dialog. The other outcomes leave it open, and the text in
        // the error label is the sign that they are done.
        if (outcome == QLatin1String("server") || outcome == QLatin1String("local")) {
            QTRY_COMPARE_WITH_TIMEOUT(accepted.size(), 1, longWait);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!errorLabel->text().isEmpty(), longWait);
            QVERIFY(accepted.isEmpty());
        }

        const auto moves = requestsOf(QStringLiteral("MOVE"));
        if (outcome == QLatin1String("server")) {
            QCOMPARE(moves.size(), 1);
            // Encoded once: "%" becomes "%25" and the space "%20", never "%2520".
            const auto destination = QString::fromUtf8(header(moves.first(), QStringLiteral("Destination")));
            // The comparison is with the end of the header only, because the part before it
            // belongs to the server's address and the user.
            QVERIFY2(destination.endsWith(QString::fromUtf8(QUrl::toPercentEncoding(newServer, "/"))), qPrintable(destination));
            QVERIFY2(!destination.contains(QStringLiteral("%25")) || !destination.contains(QStringLiteral("%2520")),
                qPrintable(destination));
            QCOMPARE(_server->request("GET", dav(encoded(newServer))).body, QByteArray("server"));
            QCOMPARE(_server->request("GET", dav(encoded(oldServer))).status, 404);
            QCOMPARE(read(oldLocal), QByteArray("local")); // the next run brings the new name down
        } else {
            QVERIFY(moves.isEmpty());
        }
        // With no file on the server, the rename happens on the disk alone, and no MOVE may have
        // been sent.
        if (outcome == QLatin1String("local")) {
            QCOMPARE(read(newLocal), QByteArray("local"));
            QVERIFY(!QFile::exists(oldLocal));
        } else if (outcome != QLatin1String("server")) {
            // After a taken name or a failed check, the local file keeps its old name as well.
            QCOMPARE(read(oldLocal), QByteArray("local"));
            QVERIFY(!QFile::exists(newLocal));
        }
        if (outcome == QLatin1String("taken")) {
            QCOMPARE(errorLabel->text(), QStringLiteral("Cannot rename file because a file with the same name does "
                                                        "already exist on the server. Please pick another name."));
            // The button stays off while the line edit holds the name that is taken.
            QVERIFY(!okButton(dialog)->isEnabled());
        }
        if (outcome == QLatin1String("nothing")) {
            QCOMPARE(errorLabel->text(),
                QStringLiteral("Could not rename file. Please make sure you are connected to the server."));
        }
    }

    // The MOVE destination of a user whose name needs encoding: encoded once.
    void invalidNameMoveDestination()
    {
        const auto user = QStringLiteral("zoë li");
        QVERIFY(_server->setConfig({ { QStringLiteral("users"),
            QJsonObject { { QStringLiteral("alice"), QStringLiteral("secret") }, { user, QStringLiteral("pw") } } } }));
        QCOMPARE(_server->request("PUT", _server->url(QStringLiteral("remote.php/dav/files/") + user + QStringLiteral("/a:b.txt")), "server", {}, user,
                     QStringLiteral("pw"))
                     .status,
            201);
        // An account for this user alone; the shared one stays with its own user.
        auto account = makeAccount(_server->url(), user, QStringLiteral("pw"));
        const auto oldLocal = localRoot() + QStringLiteral("a:b.txt");
        QVERIFY(write(oldLocal, "local"));
        InvalidFilenameDialog dialog(account, localRoot(), QStringLiteral("/"), oldLocal,
            InvalidFilenameDialog::FilePresence::OnServer, InvalidFilenameDialog::NameRestriction::SystemRestriction);
        auto *edit = child<QLineEdit>(&dialog, "filenameLineEdit");
        QTRY_VERIFY_WITH_TIMEOUT(edit->isEnabled(), longWait);
        edit->setText(QStringLiteral("a-b.txt"));
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        dialog.accept();
        QTRY_COMPARE_WITH_TIMEOUT(accepted.size(), 1, longWait);
        // The log needs no clearing here, since init() has emptied the server and the PUT above is
        // not a MOVE.
        const auto moves = requestsOf(QStringLiteral("MOVE"));
        QCOMPARE(moves.size(), 1);
        // The header holds a path without scheme and host. The letter ë is two bytes in UTF-8 and
        // becomes %C3%AB, the space becomes %20.
        QCOMPARE(header(moves.first(), QStringLiteral("Destination")),
            QByteArray("/remote.php/dav/files/zo%C3%AB%20li/a-b.txt"));
        QCOMPARE(_server->request("GET", _server->url(QStringLiteral("remote.php/dav/files/") + user + QStringLiteral("/a-b.txt")), {}, {}, user,
                     QStringLiteral("pw"))
                     .body,
            QByteArray("server"));
    }

    // A server that cannot be reached makes no name free and no file local-only.
    void invalidNameUnreachableServer()
    {
        const auto folderPath = localRoot();
        const auto oldLocal = folderPath + QStringLiteral("a:b.txt");
        QVERIFY(write(oldLocal, "local"));
        // A port on the local machine where no server is expected, so the connection fails quickly
        // and needs no name lookup.
        auto unreachable = makeAccount(QUrl(QStringLiteral("http://127.0.0.1:1/")));
        InvalidFilenameDialog dialog(unreachable, folderPath, QStringLiteral("/"), oldLocal,
            InvalidFilenameDialog::FilePresence::LocalOnly, InvalidFilenameDialog::NameRestriction::SystemRestriction);
        auto *edit = child<QLineEdit>(&dialog, "filenameLineEdit");
        auto *errorLabel = child<QLabel>(&dialog, "errorLabel");
        // Only local: editable at once, nothing asked.
        QVERIFY(edit->isEnabled());
        QCOMPARE(edit->text(), QStringLiteral("a:b.txt"));
        edit->setText(QStringLiteral("a-b.txt"));
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        dialog.accept();
        // No connection means no HTTP status. That must not be taken for the "not found" that
        // would show the new name to be free and lead to a rename on the disk.
        QTRY_COMPARE_WITH_TIMEOUT(errorLabel->text(),
            QStringLiteral("Could not rename file. Please make sure you are connected to the server."), longWait);
        QVERIFY(accepted.isEmpty());
        QCOMPARE(read(oldLocal), QByteArray("local"));
        QVERIFY(!QFile::exists(folderPath + QStringLiteral("a-b.txt")));
    }

    void invalidNameServerRestrictionTexts()
    {
        // Changes the shared account for the time the dialog is built, because the explanation is
        // put together from the server's own lists.
        _account->setCapabilities({ { QStringLiteral("files"),
            QVariantMap { { QStringLiteral("forbidden_filename_characters"), QStringList { QStringLiteral(":"), QStringLiteral("?") } },
                { QStringLiteral("forbidden_filename_extensions"), QStringList { QStringLiteral(".part") } } } } });
        const auto path = localRoot() + QStringLiteral("x.part");
        QVERIFY(write(path, "x"));
        InvalidFilenameDialog dialog(_account, localRoot(), QStringLiteral("/"), path,
            InvalidFilenameDialog::FilePresence::LocalOnly, InvalidFilenameDialog::NameRestriction::ServerRestriction);
        const auto explanation = child<QLabel>(&dialog, "explanationLabel")->text();
        // Taken back before the text is checked: a failing check returns from the function at once
        // and would leave the restrictions to the tests after it.
        _account->setCapabilities({});
        QVERIFY2(explanation.contains(QStringLiteral("The following characters are not allowed: : ?")), qPrintable(explanation));
        QVERIFY2(explanation.contains(QStringLiteral("The following file extensions are not allowed: .part")), qPrintable(explanation));
        // The server gave no list of base names, so the explanation must not have a line about
        // them.
        QVERIFY(!explanation.contains(QStringLiteral("basenames")));
    }

    // ---- the download error ------------------------------------------------------------------------------

    void downloadErrorDetails()
    {
        VfsDownloadErrorDialog dialog(QStringLiteral("<b>report</b>.pdf"), QStringLiteral("Server replied 503"));
        // isVisible() is true only when the window around a widget is shown too, so the checks
        // below would mean nothing without this.
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto *details = child<QLabel>(&dialog, "moreDetailsLabel");
        auto *button = child<QPushButton>(&dialog, "moreDetailsButton");
        QCOMPARE(child<QLabel>(&dialog, "descriptionLabel")->text(), QStringLiteral("Error downloading <b>report</b>.pdf"));
        // The name has tags in it, and plain text keeps the label from obeying them.
        QCOMPARE(child<QLabel>(&dialog, "descriptionLabel")->textFormat(), Qt::PlainText);
        QVERIFY(!details->isVisible());
        QVERIFY(button->isVisible());
        // The button works once: it reveals the details and hides itself.
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(details->isVisible());
        QVERIFY(!button->isVisible());
        QCOMPARE(details->text(), QStringLiteral("Server replied 503"));
    }

    // ---- the bulk conflicts model --------------------------------------------------------------------------

    void conflictsModel()
    {
        const auto folderPath = localRoot();
        SyncJournalDb journal(folderPath + QStringLiteral(".sync_journal.db"));
        QStringList copies;
        for (const auto &name : { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") }) {
            const auto copy = name + QStringLiteral(" (conflicted copy 2024-03-05 142233).txt");
            QVERIFY(write(folderPath + name + QStringLiteral(".txt"), "server"));
            QVERIFY(write(folderPath + copy, "local"));
            // The record links a copy to its original, both with paths relative to the folder. The
            // model's ExistingFileName for the copy is the original's name.
            ConflictRecord record;
            record._path = copy.toUtf8();
            record._initialBasePath = (name + QStringLiteral(".txt")).toUtf8();
            journal.setConflictRecord(record);
            copies << copy;
        }
        FakeSyncFolders folders;
        FakeFolderCommands commands { &folders };
        // The folder record points to the journal, which is declared before the model and so
        // outlives it.
        folders.records << makeSyncFolder(QStringLiteral("f1"), {}, _local->path(), QStringLiteral("/"), &journal);

        SyncConflictsModel model(&folders);
        // Watches the model for the rest of the test and reports a broken rule, such as a wrong
        // index or a missing signal, as a test failure.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVariantList conflicts;
        for (const auto &copy : copies) {
            conflicts << QVariantMap { { QStringLiteral("folder"), QStringLiteral("f1") }, { QStringLiteral("file"), copy } };
        }
        // A conflict whose folder no longer exists still gets a row, the fourth, with an empty
        // name. Rows therefore keep the positions of the list that was handed in.
        conflicts << QVariantMap { { QStringLiteral("folder"), QStringLiteral("gone") }, { QStringLiteral("file"), QStringLiteral("x.txt") } };
        // Besides keeping the warning out of the output, this makes the test fail if the warning
        // never comes.
        QTest::ignoreMessage(QtWarningMsg, "no Folder instance for \"gone\"");
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy listChanged(&model, &SyncConflictsModel::conflictActivitiesChanged);
        model.setConflictActivities(conflicts);
        model.setConflictActivities(conflicts); // equal: nothing
        QCOMPARE(reset.size(), 1);
        QCOMPARE(listChanged.size(), 1);
        QCOMPARE(model.rowCount(), 4);

        // The roles are a scoped enum, which does not turn into the int that data() and setData()
        // take.
        const auto role = [](SyncConflictsModel::SyncConflictRoles r) { return int(r); };
        QCOMPARE(model.data(model.index(0), role(SyncConflictsModel::SyncConflictRoles::ExistingFileName)).toString(),
            QStringLiteral("a.txt"));
        QCOMPARE(model.data(model.index(0), role(SyncConflictsModel::SyncConflictRoles::ConflictSize)).toString(),
            QStringLiteral("5 bytes"));
        QCOMPARE(model.data(model.index(0), role(SyncConflictsModel::SyncConflictRoles::ConflictPreviewUrl)).toUrl(),
            QUrl(QStringLiteral("image://tray-image-provider/:/fileicon") + folderPath + copies.at(0), QUrl::TolerantMode));
        QCOMPARE(model.data(model.index(3), role(SyncConflictsModel::SyncConflictRoles::ExistingFileName)).toString(), QString());
        QCOMPARE(model.roleNames().value(role(SyncConflictsModel::SyncConflictRoles::ConflictSelected)), QByteArray("conflictSelected"));

        // The whole-column flags follow the rows.
        QSignalSpy allLocal(&model, &SyncConflictsModel::allConflictingSelectedChanged);
        model.selectAllConflicting(true);
        QVERIFY(model.allConflictingSelected());
        // The flag depends on the row without a folder too: taking the choice from that row alone
        // is enough to clear it.
        QVERIFY(model.setData(model.index(3), false, role(SyncConflictsModel::SyncConflictRoles::ConflictSelected)));
        QVERIFY(!model.allConflictingSelected());
        QVERIFY(model.setData(model.index(3), true, role(SyncConflictsModel::SyncConflictRoles::ConflictSelected)));
        QVERIFY(model.allConflictingSelected());
        // One signal for each change of the flag: on with the whole column, off with row 3, on
        // again with row 3.
        QCOMPARE(allLocal.size(), 3);
        model.selectAllConflicting(false);
        // Only the two selection roles can be written. The others are refused, and setData() says
        // so by returning false.
        QVERIFY(!model.setData(model.index(0), true, role(SyncConflictsModel::SyncConflictRoles::ExistingFileName)));

        // Row a: keep both; row b: server version; row c: nothing; the empty row: local, reaching nothing.
        model.setData(model.index(0), true, role(SyncConflictsModel::SyncConflictRoles::ConflictSelected));
        model.setData(model.index(0), true, role(SyncConflictsModel::SyncConflictRoles::ExistingSelected));
        model.setData(model.index(1), true, role(SyncConflictsModel::SyncConflictRoles::ExistingSelected));
        model.setData(model.index(3), true, role(SyncConflictsModel::SyncConflictRoles::ConflictSelected));
        QList<UserPrompt::Question> asked;
        // YesToAll has to hold for the rest of the run, so a second question would show up in the
        // count below.
        UserPrompt::setAnswerer([&asked](const UserPrompt::Question &q) {
            asked << q;
            return QMessageBox::YesToAll;
        });
        model.applySolution();
        QCOMPARE(asked.size(), 1);
        QVERIFY(asked.first().buttons.testFlag(QMessageBox::YesToAll));
        // Row a goes the way of keeping both in the single dialog: the server's version keeps the
        // name, the local one moves to the first free number.
        QCOMPARE(read(folderPath + QStringLiteral("a_1.txt")), QByteArray("local"));
        QCOMPARE(read(folderPath + QStringLiteral("a.txt")), QByteArray("server"));
        QVERIFY(!QFile::exists(folderPath + copies.at(1)));
        QCOMPARE(read(folderPath + QStringLiteral("b.txt")), QByteArray("server"));
        // A row without a choice is left alone, and its conflict stays for later.
        QCOMPARE(read(folderPath + copies.at(2)), QByteArray("local"));
    }

    // Files of one name in different folders are told apart by where they lie; the heading counts the files in
    // words that read right for one and for several.
    void conflictsModelNamesTheFolderAndCounts_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QString>("heading");
        QTest::newRow("one file") << QStringList { u"notes.txt"_s } << QStringList { u"Vorlan"_s }
                                  << u"1 file in conflict"_s;
        QTest::newRow("one name in two folders")
            << QStringList { u"notes.txt"_s, u"Reports/2024/notes.txt"_s }
            << QStringList { u"Vorlan"_s, u"Vorlan/Reports/2024"_s } << u"2 files in conflict"_s;
    }

    void conflictsModelNamesTheFolderAndCounts()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, folders);
        QFETCH(QString, heading);
        const auto folderPath = localRoot();
        SyncJournalDb journal(folderPath + u".sync_journal.db"_s);
        QVariantList conflicts;
        for (const auto &file : files) {
            const QFileInfo info(file);
            // QFileInfo gives "." as the path of a bare name, which would end up in the record as
            // ./notes. Here notes.txt gives an empty directory and Reports/2024/notes.txt gives
            // Reports/2024/.
            const auto directory = info.path() == u"."_s ? QString() : info.path() + u'/';
            const auto copy = directory + info.completeBaseName() + u" (conflicted copy 2024-03-05 142233).txt"_s;
            QVERIFY(write(folderPath + file, "server"));
            QVERIFY(write(folderPath + copy, "local"));
            ConflictRecord record;
            record._path = copy.toUtf8();
            record._initialBasePath = file.toUtf8();
            journal.setConflictRecord(record);
            conflicts << QVariantMap { { u"folder"_s, u"f1"_s }, { u"file"_s, copy } };
        }
        FakeSyncFolders syncFolders;
        FakeFolderCommands folderCommands { &syncFolders };
        auto record = makeSyncFolder(u"f1"_s, {}, _local->path(), u"/"_s, &journal);
        // The name under which the user knows the folder. The model puts the directory of the file
        // after it, and for a file at the top the name stands alone, without a slash.
        record.shortGuiLocalPath = u"Vorlan"_s;
        syncFolders.records << record;
        SyncConflictsModel model(&syncFolders);
        QSignalSpy changed(&model, &SyncConflictsModel::conflictActivitiesChanged);
        model.setConflictActivities(conflicts);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(model.conflictCountText(), heading);
        QCOMPARE(model.roleNames().value(int(SyncConflictsModel::SyncConflictRoles::ExistingFolder)),
            QByteArray("existingFolder"));
        // The file name is the same in each row, so the folder column is the only thing that tells
        // the rows apart.
        for (int row = 0; row < files.size(); ++row) {
            QCOMPARE(model.data(model.index(row), int(SyncConflictsModel::SyncConflictRoles::ExistingFileName)).toString(),
                u"notes.txt"_s);
            QCOMPARE(model.data(model.index(row), int(SyncConflictsModel::SyncConflictRoles::ExistingFolder)).toString(),
                folders.at(row));
        }
    }
};

// With the widgets module in use this macro creates a QApplication, without which no dialog could
// be built.
QTEST_MAIN(TestSyncDialogs)
#include "testsyncdialogs.moc"

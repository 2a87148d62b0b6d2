// Settling a conflict on the local disk: keep the local version, the server's version or both; the deletion
// question with its Yes to All; read-only folders; failures the user has to hear about.
#include "conflictsolver.h"
#include "userprompt.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Quarn;

using Tree = QMap<QString, QByteArray>;

namespace {
const auto conflictName = QStringLiteral("report (conflicted copy Alice 2024-03-05 142233).txt");

// Answers every question with the next answer and records what was asked.
struct Answers
{
    QList<QMessageBox::StandardButton> next;
    QList<UserPrompt::Question> asked;
    std::function<void()> whileAsking;

    Answers()
    {
        UserPrompt::setAnswerer([this](const UserPrompt::Question &question) {
            asked << question;
            if (whileAsking) {
                whileAsking();
            }
            return next.isEmpty() ? QMessageBox::NoButton : next.takeFirst();
        });
    }
    ~Answers() { UserPrompt::setAnswerer({}); }

    QList<UserPrompt::Question> questions() const
    {
        QList<UserPrompt::Question> result;
        for (const auto &q : asked) {
            if (q.icon == QMessageBox::Question) {
                result << q;
            }
        }
        return result;
    }
    QList<UserPrompt::Question> errors() const
    {
        QList<UserPrompt::Question> result;
        for (const auto &q : asked) {
            if (q.icon == QMessageBox::Warning) {
                result << q;
            }
        }
        return result;
    }
};

bool write(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Every file below root with its content, folders with a trailing "/".
QMap<QString, QByteArray> tree(const QString &root)
{
    QMap<QString, QByteArray> result;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const auto path = it.next();
        const auto rel = QDir(root).relativeFilePath(path);
        result.insert(it.fileInfo().isDir() ? rel + QLatin1Char('/') : rel, it.fileInfo().isDir() ? QByteArray() : read(path));
    }
    return result;
}
} // namespace

class TestConflictSolver : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;

    QString path(const QString &rel) const { return _dir->filePath(rel); }

private slots:
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
    }

    void cleanup()
    {
        // Read-only folders a case left behind
        QDirIterator it(_dir->path(), QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile::setPermissions(it.next(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        _dir.reset();
    }

    // One conflict in "docs", settled in every way; the table says what the folder holds afterwards.
    void solutions_data()
    {
        QTest::addColumn<int>("solution");
        QTest::addColumn<QStringList>("alsoPresent"); // files made before, content "taken"
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<bool>("result");
        QTest::addColumn<Tree>("expected");

        const auto conflict = QStringLiteral("docs/") + conflictName;
        QMap<QString, QByteArray> untouched { { QStringLiteral("docs/"), {} },
            { QStringLiteral("docs/report.txt"), "server" }, { conflict, "local" } };

        QTest::newRow("keep local") << int(ConflictSolver::KeepLocalVersion) << QStringList() << QList<int>() << true
                                    << QMap<QString, QByteArray> { { QStringLiteral("docs/"), {} },
                                           { QStringLiteral("docs/report.txt"), "local" } };
        QTest::newRow("keep remote, Yes") << int(ConflictSolver::KeepRemoteVersion) << QStringList()
                                          << QList<int> { QMessageBox::Yes } << true
                                          << QMap<QString, QByteArray> { { QStringLiteral("docs/"), {} },
                                                 { QStringLiteral("docs/report.txt"), "server" } };
        QTest::newRow("keep remote, No") << int(ConflictSolver::KeepRemoteVersion) << QStringList()
                                         << QList<int> { QMessageBox::No } << false << untouched;
        QTest::newRow("keep remote, box closed") << int(ConflictSolver::KeepRemoteVersion) << QStringList()
                                                 << QList<int> { QMessageBox::NoButton } << false << untouched;
        auto both = untouched;
        both.remove(conflict);
        both.insert(QStringLiteral("docs/report_1.txt"), "local");
        QTest::newRow("keep both: _1") << int(ConflictSolver::KeepBothVersions) << QStringList() << QList<int>() << true
                                       << both;
        auto bothTaken = untouched;
        bothTaken.remove(conflict);
        bothTaken.insert(QStringLiteral("docs/report_1.txt"), "taken");
        bothTaken.insert(QStringLiteral("docs/report_2.txt"), "local");
        QTest::newRow("keep both: _1 taken, _2") << int(ConflictSolver::KeepBothVersions)
                                                 << QStringList { QStringLiteral("docs/report_1.txt") } << QList<int>()
                                                 << true << bothTaken;
    }

    void solutions()
    {
        QFETCH(int, solution);
        QFETCH(QStringList, alsoPresent);
        QFETCH(QList<int>, answers);
        QFETCH(bool, result);
        QFETCH(Tree, expected);

        QVERIFY(write(path(QStringLiteral("docs/report.txt")), "server"));
        QVERIFY(write(path(QStringLiteral("docs/") + conflictName), "local"));
        for (const auto &taken : alsoPresent) {
            QVERIFY(write(path(taken), "taken"));
        }

        Answers prompt;
        for (const auto answer : answers) {
            prompt.next << QMessageBox::StandardButton(answer);
        }
        ConflictSolver solver(nullptr);
        solver.setLocalVersionFilename(path(QStringLiteral("docs/") + conflictName));
        solver.setRemoteVersionFilename(path(QStringLiteral("docs/report.txt")));
        QCOMPARE(solver.exec(ConflictSolver::Solution(solution)), result);
        QCOMPARE(tree(_dir->path()), expected);
        QCOMPARE(prompt.questions().size(), answers.size());
        QVERIFY(prompt.errors().isEmpty());
    }

    // Several conflicts settled one solver after the other, as the bulk window does: Yes to All on the first
    // question carries over, and the following deletions ask nothing.
    void yesToAllCarriesOver()
    {
        QStringList copies;
        for (const auto &name : { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") }) {
            const auto copy = path(name + QStringLiteral(" (conflicted copy 2024-03-05 142233).txt"));
            QVERIFY(write(path(name + QStringLiteral(".txt")), "server"));
            QVERIFY(write(copy, "local"));
            copies << copy;
        }
        Answers prompt;
        prompt.next << QMessageBox::YesToAll;
        bool yesToAll = false;
        for (const auto &copy : copies) {
            ConflictSolver solver(nullptr);
            solver.setIsBulkSolution(true);
            solver.setYesToAllRequested(yesToAll);
            solver.setLocalVersionFilename(copy);
            QVERIFY(solver.exec(ConflictSolver::KeepRemoteVersion));
            yesToAll = solver.yesToAllRequested();
        }
        QVERIFY(yesToAll);
        QCOMPARE(prompt.questions().size(), 1);
        QCOMPARE(prompt.questions().first().buttons, QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No);
        for (const auto &copy : copies) {
            QVERIFY(!QFile::exists(copy));
        }
    }

    // The question names the item, escaped, and offers Yes to All only in bulk. A link to a folder outside the
    // sync folder is deleted as the link: what it points at keeps every file.
    void deletionQuestion_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("bulk");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("buttons");

        const auto fileQuestion = QStringLiteral("Do you want to delete the file <i>a&lt;b&amp;c.txt</i> permanently?");
        QTest::newRow("file") << QStringLiteral("file") << false << fileQuestion << int(QMessageBox::Yes | QMessageBox::No);
        QTest::newRow("file, bulk") << QStringLiteral("file") << true << fileQuestion
                                    << int(QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No);
        QTest::newRow("folder") << QStringLiteral("folder") << false
                                << QStringLiteral("Do you want to delete the directory <i>a&lt;b&amp;c.txt</i> and all "
                                                  "its contents permanently?")
                                << int(QMessageBox::Yes | QMessageBox::No);
        QTest::newRow("link to a folder outside") << QStringLiteral("link") << false << fileQuestion
                                                  << int(QMessageBox::Yes | QMessageBox::No);
    }

    void deletionQuestion()
    {
        QFETCH(QString, kind);
        QFETCH(bool, bulk);
        QFETCH(QString, text);
        QFETCH(int, buttons);

        QTemporaryDir outsideDir;
        const auto outside = outsideDir.filePath(QStringLiteral("precious"));
        const auto item = path(QStringLiteral("a<b&c.txt"));
        if (kind == QLatin1String("folder")) {
            QVERIFY(write(item + QStringLiteral("/inner/deep.txt"), "x"));
        } else if (kind == QLatin1String("link")) {
            QVERIFY(write(outside + QStringLiteral("/precious.txt"), "keep"));
            QVERIFY(write(outside + QStringLiteral("/inner/deep.txt"), "keep too"));
            QVERIFY(QFile::link(outside, item));
        } else {
            QVERIFY(write(item, "x"));
        }
        Answers prompt;
        prompt.next << QMessageBox::Yes;
        ConflictSolver solver(nullptr);
        solver.setIsBulkSolution(bulk);
        solver.setLocalVersionFilename(item);
        QVERIFY(solver.exec(ConflictSolver::KeepRemoteVersion));
        QCOMPARE(prompt.questions().size(), 1);
        QCOMPARE(prompt.questions().first().title, QStringLiteral("Confirm deletion"));
        QCOMPARE(prompt.questions().first().text, text);
        QCOMPARE(int(prompt.questions().first().buttons), buttons);
        QVERIFY(!QFileInfo::exists(item));
        QVERIFY(!QFileInfo(item).isSymLink());
        QVERIFY(!solver.yesToAllRequested());
        QVERIFY(prompt.errors().isEmpty());
        if (kind == QLatin1String("link")) {
            QCOMPARE(tree(outside),
                (Tree { { QStringLiteral("inner/"), {} }, { QStringLiteral("inner/deep.txt"), "keep too" },
                    { QStringLiteral("precious.txt"), "keep" } }));
        }
    }

    // While the deletion question is open, the copy's folder is moved aside and a link to a folder outside put in
    // its place: the answer deletes the copy that was asked about, where it is now, and the same name outside
    // stays.
    void folderSwappedWhileAsked()
    {
        QVERIFY(write(path(QStringLiteral("docs/report.txt")), "server"));
        QVERIFY(write(path(QStringLiteral("docs/") + conflictName), "local"));
        QTemporaryDir outsideDir;
        QVERIFY(write(outsideDir.filePath(conflictName), "keep"));
        Answers prompt;
        prompt.next << QMessageBox::Yes;
        bool swapped = false;
        prompt.whileAsking = [&] {
            swapped = QDir().rename(path(QStringLiteral("docs")), path(QStringLiteral("aside")))
                && QFile::link(outsideDir.path(), path(QStringLiteral("docs")));
        };
        ConflictSolver solver(nullptr);
        solver.setLocalVersionFilename(path(QStringLiteral("docs/") + conflictName));
        QVERIFY(solver.exec(ConflictSolver::KeepRemoteVersion));
        QVERIFY(swapped);
        QCOMPARE(read(outsideDir.filePath(conflictName)), QByteArray("keep"));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("aside/") + conflictName)));
        QCOMPARE(read(path(QStringLiteral("aside/report.txt"))), QByteArray("server"));
        QVERIFY(prompt.errors().isEmpty());
    }

    // Keeping the local version after its folder was swapped for a link (while the user chose) replaces the file
    // in the folder that was asked about, not one of the same name where the link leads.
    void keepLocalAfterASwap()
    {
        QVERIFY(write(path(QStringLiteral("docs/report.txt")), "server"));
        QVERIFY(write(path(QStringLiteral("docs/") + conflictName), "local"));
        QTemporaryDir outsideDir;
        QVERIFY(write(outsideDir.filePath(QStringLiteral("report.txt")), "outside"));
        QVERIFY(write(outsideDir.filePath(conflictName), "planted"));
        ConflictSolver solver(nullptr);
        solver.setLocalVersionFilename(path(QStringLiteral("docs/") + conflictName));
        solver.setRemoteVersionFilename(path(QStringLiteral("docs/report.txt")));
        QVERIFY(QDir().rename(path(QStringLiteral("docs")), path(QStringLiteral("aside"))));
        QVERIFY(QFile::link(outsideDir.path(), path(QStringLiteral("docs"))));
        QVERIFY(solver.exec(ConflictSolver::KeepLocalVersion));
        QCOMPARE(read(outsideDir.filePath(QStringLiteral("report.txt"))), QByteArray("outside"));
        QCOMPARE(read(outsideDir.filePath(conflictName)), QByteArray("planted"));
        QCOMPARE(read(path(QStringLiteral("aside/report.txt"))), QByteArray("local"));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("aside/") + conflictName)));
    }

    // A read-only folder is opened for the change and is read-only again afterwards.
    void readOnlyFolder_data()
    {
        QTest::addColumn<int>("solution");
        QTest::addColumn<QString>("gone");
        QTest::addColumn<QString>("present");
        QTest::newRow("delete") << int(ConflictSolver::KeepRemoteVersion) << QStringLiteral("ro/") + conflictName
                                << QStringLiteral("ro/report.txt");
        QTest::newRow("keep both") << int(ConflictSolver::KeepBothVersions) << QStringLiteral("ro/") + conflictName
                                   << QStringLiteral("ro/report_1.txt");
        QTest::newRow("keep local") << int(ConflictSolver::KeepLocalVersion) << QStringLiteral("ro/") + conflictName
                                    << QStringLiteral("ro/report.txt");
    }

    void readOnlyFolder()
    {
        QFETCH(int, solution);
        QFETCH(QString, gone);
        QFETCH(QString, present);

        QVERIFY(write(path(QStringLiteral("ro/report.txt")), "server"));
        QVERIFY(write(path(QStringLiteral("ro/") + conflictName), "local"));
        const auto folder = path(QStringLiteral("ro"));
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));

        Answers prompt;
        prompt.next << QMessageBox::Yes;
        ConflictSolver solver(nullptr);
        solver.setLocalVersionFilename(path(QStringLiteral("ro/") + conflictName));
        solver.setRemoteVersionFilename(path(QStringLiteral("ro/report.txt")));
        QVERIFY(solver.exec(ConflictSolver::Solution(solution)));
        QVERIFY(!QFileInfo::exists(path(gone)));
        QVERIFY(QFileInfo::exists(path(present)));
        QVERIFY(prompt.errors().isEmpty());
        QCOMPARE(QFile::permissions(folder) & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther),
            QFile::Permissions());
    }

    // Failures: nothing else is touched and the user is told.
    void failures()
    {
        QVERIFY(write(path(QStringLiteral("report.txt")), "server"));
        const auto copy = path(conflictName);
        QVERIFY(write(copy, "local"));

        {
            // The copy vanishes while the user is asked.
            Answers prompt;
            prompt.next << QMessageBox::Yes;
            prompt.whileAsking = [&copy] { QFile::remove(copy); };
            ConflictSolver solver(nullptr);
            solver.setLocalVersionFilename(copy);
            QVERIFY(!solver.exec(ConflictSolver::KeepRemoteVersion));
            QCOMPARE(prompt.errors().size(), 1);
            QCOMPARE(prompt.errors().first().title, QStringLiteral("Error"));
            QVERIFY2(prompt.errors().first().text.startsWith(QStringLiteral("Deleting failed:\n\n")),
                qPrintable(prompt.errors().first().text));
            QCOMPARE(read(path(QStringLiteral("report.txt"))), QByteArray("server"));
        }
        {
            // Keeping the local version when its target cannot be replaced: a folder stands there.
            QVERIFY(write(copy, "local"));
            QVERIFY(QFile::remove(path(QStringLiteral("report.txt"))));
            QVERIFY(write(path(QStringLiteral("report.txt/inside")), "x"));
            Answers prompt;
            ConflictSolver solver(nullptr);
            solver.setLocalVersionFilename(copy);
            solver.setRemoteVersionFilename(path(QStringLiteral("report.txt")));
            QVERIFY(!solver.exec(ConflictSolver::KeepLocalVersion));
            QCOMPARE(prompt.errors().size(), 1);
            QVERIFY(prompt.errors().first().text.startsWith(QStringLiteral("Moving file failed:\n\n")));
            QCOMPARE(read(copy), QByteArray("local"));
            QCOMPARE(read(path(QStringLiteral("report.txt/inside"))), QByteArray("x"));
        }
        {
            // Missing paths: false, nothing asked.
            Answers prompt;
            ConflictSolver solver(nullptr);
            QVERIFY(!solver.exec(ConflictSolver::KeepLocalVersion));
            QVERIFY(!solver.exec(ConflictSolver::KeepRemoteVersion));
            QVERIFY(!solver.exec(ConflictSolver::KeepBothVersions));
            solver.setLocalVersionFilename(copy);
            QVERIFY(!solver.exec(ConflictSolver::KeepLocalVersion)); // no remote version
            solver.setLocalVersionFilename(path(QStringLiteral("report.txt/inside")));
            QVERIFY(!solver.exec(ConflictSolver::KeepBothVersions)); // not a conflict copy
            QVERIFY(prompt.asked.isEmpty());
            QCOMPARE(read(copy), QByteArray("local"));
        }
    }

    // Deleting a folder stops at a file system mounted inside it: what that file system holds stays, the rest of
    // the folder goes, and the user hears why the folder is still there. The mount is made in a mount namespace
    // of a child process of its own, which deletes and reports.
    void deletionStopsAtAMountPoint()
    {
        QVERIFY(write(path(QStringLiteral("old/notes.txt")), "n"));
        QVERIFY(write(path(QStringLiteral("old/deep/more.txt")), "m"));
        QVERIFY(QDir().mkpath(path(QStringLiteral("old/disk"))));
        const QByteArray mountPoint = QFile::encodeName(path(QStringLiteral("old/disk")));
        const QByteArray kept = mountPoint + "/precious.txt";
        const QString folder = path(QStringLiteral("old"));
        // What the child found after a "=", one letter each: r removed, k kept, s said so; "x" it could not mount.
        int report[2];
        QCOMPARE(::pipe(report), 0);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::close(report[0]);
            const auto tell = [&report](const QByteArray &what) {
                (void)!::write(report[1], what.constData(), size_t(what.size()));
                ::_exit(0);
            };
            const uid_t uid = ::geteuid();
            const gid_t gid = ::getegid();
            if (::unshare(CLONE_NEWNS | (uid == 0 ? 0 : CLONE_NEWUSER)) != 0) {
                tell("x");
            }
            if (uid != 0) {
                const auto put = [](const char *file, const QByteArray &text) {
                    const int fd = ::open(file, O_WRONLY);
                    const bool ok = fd >= 0 && ::write(fd, text.constData(), size_t(text.size())) == text.size();
                    if (fd >= 0) {
                        ::close(fd);
                    }
                    return ok;
                };
                put("/proc/self/setgroups", "deny");
                if (!put("/proc/self/uid_map", QByteArray::number(uid) + ' ' + QByteArray::number(uid) + " 1")
                    || !put("/proc/self/gid_map", QByteArray::number(gid) + ' ' + QByteArray::number(gid) + " 1")) {
                    tell("x");
                }
            }
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                || ::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=1m") != 0) {
                tell("x");
            }
            const int file = ::open(kept.constData(), O_WRONLY | O_CREAT, 0600);
            if (file < 0) {
                tell("x");
            }
            ::close(file);
            Answers prompt;
            prompt.next << QMessageBox::Yes;
            ConflictSolver solver(nullptr);
            solver.setLocalVersionFilename(folder);
            QByteArray found("=");
            found += solver.exec(ConflictSolver::KeepRemoteVersion) ? "r" : "";
            found += ::access(kept.constData(), F_OK) == 0 ? "k" : "";
            const auto errors = prompt.errors();
            found += errors.size() == 1 && errors.first().text.contains(QStringLiteral("another file system is mounted"))
                ? "s"
                : "";
            tell(found);
        }
        ::close(report[1]);
        char buffer[8] = {};
        const auto got = ::read(report[0], buffer, sizeof(buffer));
        ::close(report[0]);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY2(got > 0, qPrintable(QStringLiteral("the child ended with %1").arg(status)));
        if (QByteArray(buffer) == "x") {
            QSKIP("No mount namespace to be had here");
        }
        // kept, said so, and not reported as removed
        QCOMPARE(QByteArray(buffer), QByteArray("=ks"));
        // outside the child, the folder under the mount is left, the rest went
        QCOMPARE(tree(folder), (Tree { { QStringLiteral("disk/"), QByteArray() } }));
    }

    // Names without an extension, and dots in folder names.
    void keepBothNames_data()
    {
        QTest::addColumn<QString>("copy");
        QTest::addColumn<QString>("renamed");
        QTest::newRow("no extension") << QStringLiteral("Makefile (conflicted copy 2024-03-05 142233)")
                                      << QStringLiteral("Makefile_1");
        QTest::newRow("dotted folder") << QStringLiteral("v1.2/Makefile (conflicted copy 2024-03-05 142233)")
                                       << QStringLiteral("v1.2/Makefile_1");
        QTest::newRow("two dots") << QStringLiteral("a.tar (conflicted copy 2024-03-05 142233).gz")
                                  << QStringLiteral("a.tar_1.gz");
    }

    void keepBothNames()
    {
        QFETCH(QString, copy);
        QFETCH(QString, renamed);
        QVERIFY(write(path(copy), "local"));
        Answers prompt;
        ConflictSolver solver(nullptr);
        solver.setLocalVersionFilename(path(copy));
        QVERIFY(solver.exec(ConflictSolver::KeepBothVersions));
        QCOMPARE(read(path(renamed)), QByteArray("local"));
        QVERIFY(!QFileInfo::exists(path(copy)));
    }

    void settersSignalOnlyChanges()
    {
        ConflictSolver solver(nullptr);
        QSignalSpy local(&solver, &ConflictSolver::localVersionFilenameChanged);
        QSignalSpy remote(&solver, &ConflictSolver::remoteVersionFilenameChanged);
        QSignalSpy bulk(&solver, &ConflictSolver::isBulkSolutionChanged);
        QSignalSpy yes(&solver, &ConflictSolver::yesToAllRequestedChanged);
        for (int i = 0; i < 2; ++i) {
            solver.setLocalVersionFilename(QStringLiteral("/a"));
            solver.setRemoteVersionFilename(QStringLiteral("/b"));
            solver.setIsBulkSolution(true);
            solver.setYesToAllRequested(true);
        }
        QCOMPARE(local.size() + remote.size() + bulk.size() + yes.size(), 4);
    }
};

QTEST_MAIN(TestConflictSolver)
#include "testconflictsolver.moc"

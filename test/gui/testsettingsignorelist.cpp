// The ignored-files editor: exclude files read into the pattern table and written back, the journal rows,
// Restore Defaults, the hidden-files switch, and what a write asks of the sync folders.
#include "configfile.h"
#include "ignorelisteditor.h"
#include "ignorelisttablewidget.h"
#include "settingsswitch.h"

#include "journaltestutils.h"
#include "settingstestutils.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;

namespace {
// One table row as the user sees it. The defaulted comparison lets QCOMPARE check whole lists, so
// the order of rows counts as well as their content.
struct Row
{
    QString pattern;
    bool deletable;
    bool readOnly;
    bool operator==(const Row &other) const = default;
};

// Reads the table from top to bottom. Column 0 holds the pattern, column 1 the check box that
// allows deletion, and a row counts as read-only when its pattern item is disabled.
QList<Row> rows(const IgnoreListTableWidget &widget)
{
    QList<Row> result;
    const auto *table = widget.table();
    for (int i = 0; i < table->rowCount(); ++i) {
        result.append({ table->item(i, 0)->text(), table->item(i, 1)->checkState() == Qt::Checked,
            !table->item(i, 0)->flags().testFlag(Qt::ItemIsEnabled) });
    }
    return result;
}

// Editable rows from the lines that show them, UTF-8; a leading "]" allows deletion.
QList<Row> editable(const QList<QByteArray> &lines)
{
    QList<Row> result;
    for (const auto &line : lines) {
        const QString pattern = QString::fromUtf8(line);
        // Only a leading "]" is taken off: "]#gone" becomes the pattern "#gone" with deletion
        // allowed, while "\#hash" stays whole, backslash included.
        const bool deletable = pattern.startsWith(QLatin1Char(']'));
        result.append({ deletable ? pattern.mid(1) : pattern, deletable, false });
    }
    return result;
}

// The rows the editor puts in front of the user's patterns. They take indexes 0 to 2, so the first
// editable row in an editor is row 3.
const QList<Row> journalRows = { { QStringLiteral(".rodid_journal.db*"), false, true },
    { QStringLiteral("._sync_*.db*"), false, true }, { QStringLiteral(".sync_*.db*"), false, true } };
} // namespace

// Lets a list of rows be a test data column for addColumn and QFETCH. The macro has to stand at
// global scope, after Row is complete.
Q_DECLARE_METATYPE(QList<Row>)

class TestSettingsIgnoreList : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    // Asked for on each call and not kept in a member, so the path is not worked out before
    // initTestCase has set up the home directory.
    QString userFile() const { return ConfigFile().excludeFile(ConfigFile::UserScope); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(SettingsTest::useTemporaryHome(_dir));
        // Puts the system configuration below the temporary directory as well, since
        // restoreDefaults writes a system exclude file of its own.
        qputenv("VORLAN_SYSTEM_CONFIG_ROOT", _dir.filePath(QStringLiteral("etc")).toLocal8Bit());
    }

    // Each case gives the file's bytes, the rows shown for them and the bytes after an unedited
    // write. The last differ from the first only where the final line had no newline.
    void roundTrip_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QList<Row>>("shown");
        QTest::addColumn<QByteArray>("written");

        QTest::newRow("patterns") << QByteArray("*.tmp\nbuild/\n") << editable({ "*.tmp", "build/" })
                                  << QByteArray("*.tmp\nbuild/\n");
        QTest::newRow("deletion allowed") << QByteArray("]*.bak\n.DS_Store\n") << editable({ "]*.bak", ".DS_Store" })
                                          << QByteArray("]*.bak\n.DS_Store\n");
        QTest::newRow("escaped hash shows its backslash")
            << QByteArray("\\#draft#\n") << editable({ "\\#draft#" }) << QByteArray("\\#draft#\n");
        // An empty line is no row, but a line of two blanks is a pattern and gets one.
        QTest::newRow("comments and blank lines carried")
            << QByteArray("# mine\n\n*.tmp\n  \n# end\n") << editable({ "*.tmp", "  " })
            << QByteArray("# mine\n\n*.tmp\n  \n# end\n");
        // The line after the directive is hidden together with it, so "old-only" has no row, yet
        // it must stay between "a" and "b" in the file.
        QTest::newRow("directive keeps its line")
            << QByteArray("a\n#!version < 3.0.0\nold-only\nb\n") << editable({ "a", "b" })
            << QByteArray("a\n#!version < 3.0.0\nold-only\nb\n");
        // Whether x applies depends on both directives: it is carried with them.
        QTest::newRow("directive governing a directive")
            << QByteArray("#!version < 2\n#!version < 1\nx\ny\n") << editable({ "y" })
            << QByteArray("#!version < 2\n#!version < 1\nx\ny\n");
        // A directive with no line after it governs nothing; it is still written back, with a
        // newline added.
        QTest::newRow("trailing directive")
            << QByteArray("a\n#!version < 2") << editable({ "a" }) << QByteArray("a\n#!version < 2\n");
        // Unlike "\#draft#" above, this line gets no row, but its bytes still have to survive the
        // write.
        QTest::newRow("backslash hash star hash")
            << QByteArray("\\#*#\na\n") << editable({ "a" }) << QByteArray("\\#*#\na\n");
        // Lines end at the line feed alone, so the carriage return stays in the pattern text. The
        // line holding nothing but a carriage return is carried without a row.
        QTest::newRow("CRLF") << QByteArray("a\r\n\r\n]b\r\n") << editable({ "a\r", "]b\r" })
                              << QByteArray("a\r\n\r\n]b\r\n");
        QTest::newRow("no final newline")
            << QByteArray("a\nlast") << editable({ "a", "last" }) << QByteArray("a\nlast\n");
        // The NUL is appended on its own because a QByteArray built from a string literal ends at
        // the first NUL.
        const QByteArray binary = QByteArray("a\nbad\xff\xfe\nnul") + '\0' + QByteArray("here\nc\xc3\xa9\n");
        QTest::newRow("NUL and invalid UTF-8 carried") << binary << editable({ "a", "c\xc3\xa9" }) << binary;
        // Long enough that reading through a fixed-size line buffer would break it into several
        // rows.
        const QByteArray longLine(200000, 'x');
        QTest::newRow("very long line") << (longLine + "\nb\n") << editable({ longLine, "b" }) << (longLine + "\nb\n");
        QTest::newRow("empty file") << QByteArray() << QList<Row>() << QByteArray();
    }

    // Writes over the file it has just read, so a line lost on reading would be missing from the
    // result.
    void roundTrip()
    {
        QFETCH(QByteArray, file);
        QFETCH(QList<Row>, shown);
        QFETCH(QByteArray, written);

        FakeSyncFolders syncFolders;
        FakeFolderCommands folderCommands { &syncFolders };
        const QString path = _dir.filePath(QStringLiteral("roundtrip.lst"));
        QVERIFY(SettingsTest::writeFile(path, file));
        IgnoreListTableWidget widget(&folderCommands);
        widget.readIgnoreFile(path);
        QCOMPARE(rows(widget), shown);
        widget.slotWriteIgnoreFile(path);
        QCOMPARE(SettingsTest::readFile(path), written);
        // One write asks for exactly one scheduling, even when the content is unchanged or the
        // file is empty.
        QCOMPARE(folderCommands.scheduledAll, 1);
    }

    void editsKeepCarriedLinesInPlace()
    {
        FakeSyncFolders syncFolders;
        FakeFolderCommands folderCommands { &syncFolders };
        const QString path = _dir.filePath(QStringLiteral("edits.lst"));
        QVERIFY(SettingsTest::writeFile(path, "# about a\na\n#!version < 2\nold\nb\n# end\n"));
        IgnoreListTableWidget widget(&folderCommands);
        widget.readIgnoreFile(path);
        QCOMPARE(rows(widget), editable({ "a", "b" }));

        // The first row goes; its comment stays, in front of what followed it.
        widget.table()->setCurrentCell(0, 0);
        // Works on the current cell, hence the selection before it. Afterwards "b" has moved from
        // row 1 to row 0, which is the row renamed to "b2" below.
        widget.slotRemoveCurrentItem();
        // Written as "\#hash", because a line starting with "#" would read back as a comment. The
        // next row needs no backslash: its "]" already comes first.
        widget.appendPatternRow(QStringLiteral("#hash"), false, false);
        widget.appendPatternRow(QStringLiteral("#gone"), true, false);
        widget.table()->item(0, 0)->setText(QStringLiteral("b2"));
        widget.slotWriteIgnoreFile(path);
        // New rows go behind the last pattern but in front of "# end", so comments closing the
        // file stay at its end.
        QCOMPARE(
            SettingsTest::readFile(path), QByteArray("# about a\n#!version < 2\nold\nb2\n\\#hash\n]#gone\n# end\n"));

        // What was written reads back as the same rows.
        IgnoreListTableWidget again(&folderCommands);
        again.readIgnoreFile(path);
        // The row entered as "#hash" now shows its backslash, since reading leaves the escape in
        // the pattern text.
        QCOMPARE(rows(again), editable({ "b2", "\\#hash", "]#gone" }));
    }

    void readOnlyRowsAreShownNotWritten()
    {
        FakeSyncFolders syncFolders;
        FakeFolderCommands folderCommands { &syncFolders };
        const QString readOnlyFile = _dir.filePath(QStringLiteral("system-like.lst"));
        QVERIFY(SettingsTest::writeFile(readOnlyFile, "# system\nsys-a\n]sys-b\n"));
        const QString target = _dir.filePath(QStringLiteral("target.lst"));
        IgnoreListTableWidget widget(&folderCommands);
        // The second argument makes the rows read-only. The "]" is still interpreted, so "sys-b"
        // shows deletion allowed although the row is disabled.
        widget.readIgnoreFile(readOnlyFile, true);
        widget.appendPatternRow(QStringLiteral("mine"), false, false);
        QCOMPARE(rows(widget),
            (QList<Row> { { QStringLiteral("sys-a"), false, true }, { QStringLiteral("sys-b"), true, true },
                { QStringLiteral("mine"), false, false } }));
        widget.slotWriteIgnoreFile(target);
        // Neither the read-only patterns nor the comment "# system" reach the target.
        QCOMPARE(SettingsTest::readFile(target), QByteArray("mine\n"));
    }

    // The indexes assume that the user file adds no rows. Qt Test runs the slots in declaration
    // order, and those that write that file come later.
    void buttons()
    {
        FakeSyncFolders syncFolders;
        FakeFolderCommands folderCommands { &syncFolders };
        IgnoreListEditor editor(&folderCommands);
        auto *widget = editor.tableWidget();
        auto *remove = widget->findChild<QPushButton *>(QStringLiteral("removePushButton"));
        auto *removeAll = widget->findChild<QPushButton *>(QStringLiteral("removeAllPushButton"));
        QVERIFY(remove && removeAll);
        widget->appendPatternRow(QStringLiteral("one"), false, false);
        widget->appendPatternRow(QStringLiteral("two"), false, false);
        QVERIFY(removeAll->isEnabled());

        // A read-only row cannot be removed on its own.
        widget->table()->setCurrentCell(0, 0);
        QVERIFY(!remove->isEnabled());
        widget->table()->setCurrentCell(3, 0);
        QVERIFY(remove->isEnabled());

        remove->click();
        QVERIFY(removeAll->isEnabled());
        // Removing "one" moved "two" up from row 4 to row 3, so the same index is selected again.
        widget->table()->setCurrentCell(3, 0);
        remove->click();
        QCOMPARE(widget->table()->rowCount(), 3);
        // With only the three read-only rows left there is nothing editable, which disables the
        // button.
        QVERIFY(!removeAll->isEnabled());
        widget->appendPatternRow(QStringLiteral("three"), false, false);
        QVERIFY(removeAll->isEnabled());

        removeAll->click();
        // Unlike single removal, removing all takes the read-only rows too.
        QCOMPARE(widget->table()->rowCount(), 0);
    }

    void editorWritesUserFileAndReschedules()
    {
        FakeSyncFolders syncFolders;
        FakeFolderCommands folderCommands { &syncFolders };
        // Set before the editor is built, because its switch starts from this flag. The switch is
        // the inverse: ignored hidden files show as unchecked.
        folderCommands.hiddenIgnored = true;
        QVERIFY(QDir().mkpath(_dir.filePath(QStringLiteral("folder"))));
        auto *journal = syncFolders.addJournal(_dir.filePath(QStringLiteral("folder/.sync_0123456789ab.db")));
        QVERIFY(journal->setFileRecord(JournalTest::makeRecord("dir", ROdidEnums::ItemTypeDirectory)));
        QVERIFY(SettingsTest::writeFile(userFile(), "# user\n*.part\n"));

        IgnoreListEditor editor(&folderCommands);
        QCOMPARE(rows(*editor.tableWidget()), journalRows + editable({ "*.part" }));
        QVERIFY(!editor.syncHiddenFilesSwitch()->isChecked());
        QVERIFY(editor.hiddenFilesIgnored());
        editor.tableWidget()->appendPatternRow(QStringLiteral("new"), true, false);
        editor.syncHiddenFilesSwitch()->click();

        editor.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(SettingsTest::readFile(userFile()), QByteArray("# user\n*.part\n]new\n"));
        QCOMPARE(folderCommands.scheduledAll, 1);
        QCOMPARE(folderCommands.hiddenFlagWrites, 1);
        QVERIFY(!folderCommands.hiddenIgnored);
        SyncJournalFileRecord record;
        QVERIFY(journal->getFileRecord(QByteArray("dir"), &record));
        // Accepting the editor also replaces the etag stored for the directory, so the journal no
        // longer vouches for it as unchanged.
        QCOMPARE(record._etag, QByteArray("_invalid_"));
    }

    void cancelWritesNothing()
    {
        FakeSyncFolders syncFolders;
        FakeFolderCommands folderCommands { &syncFolders };
        QVERIFY(SettingsTest::writeFile(userFile(), "keep\n"));
        IgnoreListEditor editor(&folderCommands);
        // Empties the table only; the file must keep its line because nothing is written before
        // Ok.
        editor.tableWidget()->slotRemoveAllItems();
        editor.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
        QCOMPARE(SettingsTest::readFile(userFile()), QByteArray("keep\n"));
        QCOMPARE(folderCommands.scheduledAll, 0);
        QCOMPARE(folderCommands.hiddenFlagWrites, 0);
    }

    void restoreDefaults()
    {
        FakeSyncFolders syncFolders;
        FakeFolderCommands folderCommands { &syncFolders };
        QVERIFY(SettingsTest::writeFile(
            ConfigFile::excludeFileFromSystem(), "# shipped\n]*~\n#!version < 3\nlegacy\n.~lock.*\n"));
        QVERIFY(SettingsTest::writeFile(userFile(), "mine\n"));

        IgnoreListEditor editor(&folderCommands);
        // Without folders, hidden files are synced.
        QVERIFY(editor.syncHiddenFilesSwitch()->isChecked());
        auto *buttons = editor.findChild<QDialogButtonBox *>();
        editor.tableWidget()->slotRemoveAllItems();
        // Refills the emptied table with the journal rows and the system file's patterns. The
        // user's "mine" is gone from the table, but its file stays untouched until Ok.
        buttons->button(QDialogButtonBox::RestoreDefaults)->click();
        QCOMPARE(rows(*editor.tableWidget()), journalRows + editable({ "]*~", ".~lock.*" }));
        QCOMPARE(SettingsTest::readFile(userFile()), QByteArray("mine\n"));

        buttons->button(QDialogButtonBox::Ok)->click();
        // The system file's comment and directive come along with its patterns, so the user file
        // ends up as an exact copy.
        QCOMPARE(SettingsTest::readFile(userFile()), QByteArray("# shipped\n]*~\n#!version < 3\nlegacy\n.~lock.*\n"));
    }

    void unwritableFileWarnsAndStillReschedules()
    {
        FakeSyncFolders syncFolders;
        FakeFolderCommands folderCommands { &syncFolders };
        // Has to exist before the write, so that the warning is recorded for the checks below.
        RecordedPrompts prompts;
        IgnoreListTableWidget widget(&folderCommands);
        widget.appendPatternRow(QStringLiteral("a"), false, false);
        // The parent directories do not exist, so the file cannot be opened for writing.
        const QString path = _dir.filePath(QStringLiteral("missing/folder/x.lst"));
        widget.slotWriteIgnoreFile(path);
        QVERIFY(!QFile::exists(path));
        QCOMPARE(prompts.asked.size(), 1);
        QCOMPARE(prompts.asked.first().title, QStringLiteral("Could not open file"));
        QCOMPARE(prompts.asked.first().text, QStringLiteral("Cannot write changes to \"%1\".").arg(path));
        QCOMPARE(folderCommands.scheduledAll, 1);
    }
};

// Provides the QApplication that widgets need before they can be created.
QTEST_MAIN(TestSettingsIgnoreList)
#include "testsettingsignorelist.moc"

// The problem dialogs of a sync folder and the bulk conflicts window on a virtual X display, in a light and a
// dark palette, saved as pictures under the build folder ("screenshots") for a person to look at.
#include "account.h"
#include "caseclashfilenamedialog.h"
#include "conflictdialog.h"
#include "invalidfilenamedialog.h"
#include "qmlregistration.h"
#include "syncconflictsmodel.h"
#include "syncjournaldb.h"
#include "tray/systray.h"
#include "vfsdownloaderrordialog.h"

#include "davjobtestutils.h"
#include "fakefoldercommands.h"
#include "fakesyncfolders.h"
#include "installedusermodel.h"
#include "quickreadability.h"
#include "quickwindows.h"
#include "virtualdisplay.h"

#include <QApplication>
#include <QPushButton>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;

namespace {
// Missing parent folders are made first, so a nested path such as "Docs/README.md" can be written
// directly. WriteOnly truncates, so writing the same path again for the next palette row replaces
// the content. True comes back only if the file opened and every byte was taken.
bool write(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Returns a null picture if the window isn't exposed in time; save() counts the colours before it
// writes anything.
QImage grabShown(QWidget &widget)
{
    widget.show();
    if (!QTest::qWaitForWindowExposed(&widget)) {
        return {};
    }
    // Widgets paint with the active or the inactive colour group of the palette, depending on
    // their window's state. Activating the window asks for the active colours in the picture.
    QApplication::setActiveWindow(&widget);
    return widget.grab().toImage();
}
} // namespace

// One temporary folder plays the sync folder for all tests and palette rows, so files written by
// one row are still there for the next. Both tests open their journal under the same name inside
// it.
class TestSyncDialogsGallery : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    QString path(const QString &rel) const { return _dir.filePath(rel); }

    // The palette row's tag is appended to the name, which keeps the pictures of different rows
    // apart. It has to run inside a data-driven test, because currentDataTag() gives null
    // elsewhere.
    void save(const QImage &picture, const QString &name)
    {
        // A blank or barely painted window has only a few colours, so it fails here before a
        // useless picture is written.
        QVERIFY2(distinctColors(picture) > 20, qPrintable(name));
        const auto file = screenshotPath(name + QLatin1Char('-') + QLatin1String(QTest::currentDataTag()));
        QVERIFY(picture.save(file));
        qInfo() << "saved" << file << picture.size();
    }

private slots:
    void initTestCase()
    {
        // The two versions differ in size, 3000 bytes against 5000, so they can be told apart.
        QVERIFY(write(path(QStringLiteral("report.odt")), QByteArray(3000, 's')));
        QVERIFY(write(path(QStringLiteral("report (conflicted copy 2024-03-05 142233).odt")), QByteArray(5000, 'l')));
        // README.md and the readme.md that the case clash dialog asks about differ only in case.
        // The clashing file therefore lies on disk under its dated name.
        QVERIFY(write(path(QStringLiteral("Docs/README.md")), "existing"));
        QVERIFY(write(path(QStringLiteral("Docs/readme (case clash from 2024-03-05 102030).md")), "clashing"));
        // The colon and the question mark are legal on Linux file systems, so the file can really
        // be made, but Windows forbids both in names.
        QVERIFY(write(path(QStringLiteral("Docs/plan: draft?.txt")), "plan"));
        registerDesktopClientQmlModule();
    }

    void dialogs_data()
    {
        addPaletteRows();
    }

    void dialogs()
    {
        QFETCH(QPalette, palette);
        QApplication::setPalette(palette);
        // Nothing answers here: the server checks fail and the dialogs show what they show then.
        auto account = DavJobTest::makeAccount(QUrl(QStringLiteral("http://127.0.0.1:1/")));
        // QTemporaryDir::path() has no slash at its end, so one is added for the dialogs that take
        // the folder.
        const auto folder = _dir.path() + QLatin1Char('/');

        {
            // Each dialog lives in its own block, so it is destroyed before the next one is shown.
            ConflictDialog dialog(nullptr);
            dialog.setBaseFilename(QStringLiteral("report.odt"));
            // The conflicted copy is the local version (5000 bytes) and the plain name holds the
            // remote one (3000 bytes). Swapping the two would mislabel them in the picture.
            dialog.setLocalVersionFilename(path(QStringLiteral("report (conflicted copy 2024-03-05 142233).odt")));
            dialog.setRemoteVersionFilename(path(QStringLiteral("report.odt")));
            save(grabShown(dialog), QStringLiteral("dialog-conflict"));
        }
        {
            // Declared before the dialog, which gets a pointer to it, so the journal is destroyed
            // after the dialog.
            SyncJournalDb journal(path(QStringLiteral(".sync_gallery.db")));
            CaseClashFilenameDialog dialog(account, &journal, folder, QStringLiteral("/"),
                path(QStringLiteral("Docs/readme.md")), path(QStringLiteral("Docs/readme (case clash from 2024-03-05 102030).md")));
            save(grabShown(dialog), QStringLiteral("dialog-caseclash"));
        }
        {
            InvalidFilenameDialog dialog(account, folder, QStringLiteral("/"), path(QStringLiteral("Docs/plan: draft?.txt")),
                InvalidFilenameDialog::FilePresence::LocalOnly, InvalidFilenameDialog::NameRestriction::SystemRestriction);
            save(grabShown(dialog), QStringLiteral("dialog-invalidname"));
        }
        {
            VfsDownloadErrorDialog dialog(QStringLiteral("holiday.mp4"),
                QStringLiteral("Server replied \"503 Service Unavailable\" to \"GET https://cloud.example/remote.php/dav/files/alice/holiday.mp4\""));
            save(grabShown(dialog), QStringLiteral("dialog-downloaderror"));
            // The button is found by its object name, so renaming it in the dialog breaks this
            // step.
            dialog.findChild<QPushButton *>(QStringLiteral("moreDetailsButton"))->click();
            // grab() paints the widget at its present size, so the window is first fitted to what
            // its layout needs after the click.
            dialog.adjustSize();
            save(dialog.grab().toImage(), QStringLiteral("dialog-downloaderror-details"));
        }
    }

    void conflictsWindow_data() { dialogs_data(); }

    // Prepares three conflicts on disk and in the journal, loads the window on them, checks its
    // rows and their geometry, and only then saves the picture.
    void conflictsWindow()
    {
        QFETCH(QPalette, palette);
        QApplication::setPalette(palette);
        QGuiApplication::setPalette(palette);

        // Declared first, so it outlives the sync folder record and the engine below, which are
        // destroyed before it.
        SyncJournalDb journal(path(QStringLiteral(".sync_gallery.db")));
        QVariantList conflicts;
        // Two files of one name, in different folders.
        for (const auto &name : { QStringLiteral("budget"), QStringLiteral("notes"), QStringLiteral("Reports/notes") }) {
            // "Reports/notes" becomes "Reports/notes (conflicted copy 2024-03-05 142233).txt" with
            // the base path "Reports/notes.txt". Both are relative to the sync folder, and only
            // write() gets full paths.
            const auto copy = name + QStringLiteral(" (conflicted copy 2024-03-05 142233).txt");
            QVERIFY(write(path(name + QStringLiteral(".txt")), "server version"));
            QVERIFY(write(path(copy), "the local version, longer"));
            ConflictRecord record;
            record._path = copy.toUtf8();
            record._initialBasePath = (name + QStringLiteral(".txt")).toUtf8();
            journal.setConflictRecord(record);
            // The folder name has to be the "gallery" that the sync folder below is made with.
            conflicts << QVariantMap { { QStringLiteral("folder"), QStringLiteral("gallery") }, { QStringLiteral("file"), copy } };
        }
        // The window's own model reads the sync folders the program has.
        FakeSyncFolders folders;
        FakeFolderCommands commands { &folders };
        // The window closes itself through the tray, which the GUI root makes before any window.
        if (!Systray::exists()) {
            QVERIFY(Systray::createInstance(&folders));
        }
        InstalledUserModel users(&folders, &commands, Systray::instance());
        auto record = makeSyncFolder(QStringLiteral("gallery"), {}, _dir.path(), QStringLiteral("/"), &journal);
        // The folder labels checked below begin with this text: "Vorlan" for the top folder,
        // "Vorlan/Reports" for the one inside it.
        record.shortGuiLocalPath = QStringLiteral("Vorlan");
        folders.records << record;

        QQmlApplicationEngine engine;
        setUpQmlEngine(&engine);
        // Initial properties reach the root object while it is being created, so they must be set
        // before load().
        engine.setInitialProperties({ { QStringLiteral("allConflicts"), conflicts } });
        engine.load(QUrl(QStringLiteral("qrc:/qml/src/gui/ResolveConflictsDialog.qml")));
        // A QML file that fails to load leaves no root object, so an error in it shows up here.
        QCOMPARE(engine.rootObjects().size(), 1);
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto *model = window->findChild<SyncConflictsModel *>(QStringLiteral("syncConflictsModel"));
        QVERIFY(model);
        QCOMPARE(model->rowCount(), 3);
        model->selectAllConflicting(true);
        // The second row gets its existing version ticked as well, so the rows don't all look
        // alike.
        model->setData(model->index(1), true, int(SyncConflictsModel::SyncConflictRoles::ExistingSelected));

        // The heading counts the files; the window opens with every row in sight, each with its folder under its
        // name, and no line of a row cut.
        // The items of that name the window shows, through its visual tree (list rows are no object children).
        const auto shown = [window](const QString &name) {
            QList<QQuickItem *> found;
            QList<QQuickItem *> items { window->contentItem() };
            while (!items.isEmpty()) {
                auto *item = items.takeFirst();
                // An item that isn't visible is dropped together with everything below it, since
                // its children are never queued.
                if (!item->isVisible()) {
                    continue;
                }
                if (item->objectName() == name) {
                    found << item;
                }
                items << item->childItems();
            }
            return found;
        };
        const auto labels = [&shown](const QString &name) {
            QStringList texts;
            for (auto *item : shown(name)) {
                texts << item->property("text").toString();
            }
            // Sorting makes the comparison independent of the order in which the tree is walked.
            // Duplicates stay, so both "notes.txt" rows count.
            texts.sort();
            return texts;
        };
        QCOMPARE(labels(QStringLiteral("conflictCount")), QStringList { QStringLiteral("3 files in conflict") });
        // The list may make its rows a little after loading, so this is tried again until all
        // three names are there.
        QTRY_COMPARE(labels(QStringLiteral("conflictFileName")),
            (QStringList { QStringLiteral("budget.txt"), QStringLiteral("notes.txt"), QStringLiteral("notes.txt") }));
        QCOMPARE(labels(QStringLiteral("conflictFolder")),
            (QStringList { QStringLiteral("Vorlan"), QStringLiteral("Vorlan"), QStringLiteral("Vorlan/Reports") }));
        // constFirst() below needs a list that isn't empty, which this count ensures.
        QCOMPARE(shown(QStringLiteral("conflictList")).size(), 1);
        auto *list = shown(QStringLiteral("conflictList")).constFirst();
        for (auto *row : shown(QStringLiteral("conflictVersionLines"))) {
            const auto bottom = row->mapToItem(list, QPointF(0, row->height())).y();
            QVERIFY2(bottom <= list->height(), qPrintable(QStringLiteral("a row ends at %1 of %2").arg(bottom).arg(list->height())));
        }
        for (auto *lines : shown(QStringLiteral("conflictVersionLines"))) {
            // The implicit height is what the content asks for; anything lower would cut text.
            QVERIFY2(lines->height() >= lines->implicitHeight(), "a version's lines are cut");
        }
        QImage picture;
        // Each try grabs the window anew, so picture ends up holding the grab that passed, and
        // that one is saved below.
        QTRY_VERIFY_WITH_TIMEOUT((picture = window->grabWindow(), distinctColors(picture) > 50), 20000);
        // Every text stands out from what lies under it, in the dark palette too.
        QuickReadability::verifyReadable(window);
        // So do its tick boxes, the whole row's and each version's.
        const auto faint = QuickReadability::faintTickBoxes(window);
        QVERIFY2(faint.isEmpty(), qPrintable(faint.join(QLatin1Char('\n'))));
        QCOMPARE(shown(QStringLiteral("allLocalVersions")).size(), 1);
        const auto overflowing = QuickReadability::textsOverflowingTheirButtons(window);
        QVERIFY2(overflowing.isEmpty(), qPrintable(overflowing.join(QLatin1Char('\n'))));
        save(picture, QStringLiteral("window-resolveconflicts"));
        // Done while the engine, the folders and the journal still exist; they go when the
        // function returns.
        tearDownQuickWindow(window);
    }
};

int main(int argc, char **argv)
{
    return execOnVirtualDisplay<TestSyncDialogsGallery>(argc, argv, [] {
        // The software renderer draws without OpenGL, which a virtual display may lack. It has to
        // be chosen before the first Qt Quick window is made, and the style before any control is
        // loaded.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
    });
}

#include "testsyncdialogsgallery.moc"

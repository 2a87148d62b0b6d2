// The settings window (with no, one and two accounts), the add-folder wizard's pages (also with the whole account
// synced already) and "Choose What to Sync" on a virtual X display, in a light and a dark palette, saved as
// pictures under the build folder ("screenshots/settings") for a person to look at; not compared with anything.
#include "accountstatetestutils.h"
#include "folderman.h"
#include "folderwizard.h"
#include "selectivesyncdialog.h"
#include "settingsdialog.h"

#include "davjobtestutils.h"
#include "fakeapplicationhost.h"
#include "faketrayhost.h"
#include "settingstestutils.h"
#include "virtualdisplay.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QPushButton>
#include <QRegularExpression>
#include <QHeaderView>
#include <QScrollBar>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>
#include <utility>

using namespace Quarn;
using namespace Qt::StringLiterals;

namespace {
// The WCAG contrast of two opaque colours: from 1 (the same) to 21 (black on white).
double contrastRatio(const QColor &a, const QColor &b)
{
    const auto luminance = [](const QColor &colour) {
        const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
    };
    const auto la = luminance(a);
    const auto lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour a line edit's style sheet gives a property ("background-color", "border"), else the palette's.
QColor fieldColour(const QLineEdit *field, const QString &property, QPalette::ColorRole fallback)
{
    const QRegularExpression pattern(
        u"(?:^|[{;\\s])"_s + QRegularExpression::escape(property) + u"\\s*:[^;}]*?(#[0-9a-fA-F]{6})"_s);
    const auto match = pattern.match(field->styleSheet());
    return match.hasMatch() ? QColor(match.captured(1)) : field->palette().color(fallback);
}

// What keeps the folder name field from showing as a field, empty when nothing does: it keeps the desktop's base
// colour and stands out from its window (1.5:1 at least) by that background or by its frame.
QString fieldShowingProblem(const QLineEdit *field, const QPalette &desktop)
{
    const auto window = desktop.color(QPalette::Window);
    const auto background = fieldColour(field, u"background-color"_s, QPalette::Base);
    const auto frame = fieldColour(field, u"border"_s, QPalette::Mid);
    const auto colours
        = u"background "_s + background.name() + u", frame "_s + frame.name() + u" on "_s + window.name();
    if (background != desktop.color(QPalette::Base)) {
        return colours + u": not the desktop's base colour "_s + desktop.color(QPalette::Base).name();
    }
    const auto best = std::max(contrastRatio(background, window), contrastRatio(frame, window));
    return best >= 1.5 ? QString() : colours + u", contrast "_s + QString::number(best, 'f', 2);
}
} // namespace

class TestSettingsWindowScreens : public QObject
{
    Q_OBJECT

    // The GUI root and the tray the settings window asks.
    FakeApplicationHost _root;
    FakeTrayHost _tray;
    QTemporaryDir _home;
    QTemporaryDir _local;
    std::unique_ptr<BrelmontTestServer> _server;
    QExplicitlySharedDataPointer<ManualAccountState> _state;

    void shoot(QWidget &widget, const QString &name)
    {
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        const auto picture = widget.grab().toImage();
        QVERIFY(distinctColors(picture) > 10);
        const auto path = screenshotPath(name + u'-' + QLatin1String(QTest::currentDataTag()));
        QVERIFY(picture.save(path));
        qInfo() << "saved" << path << picture.size();
    }

    // The visible buttons of the dialog's page that show less than their whole text: narrower than their size
    // hint, or reaching out of the page's visible area.
    static QStringList clippedButtons(SettingsDialog &dialog)
    {
        QStringList clipped;
        auto *page = dialog.currentPage();
        auto *area = qobject_cast<QAbstractScrollArea *>(page->parentWidget());
        for (auto *parent = page->parentWidget(); parent && !area; parent = parent->parentWidget()) {
            area = qobject_cast<QAbstractScrollArea *>(parent);
        }
        const auto visible = area ? QRect(area->viewport()->mapTo(&dialog, QPoint()), area->viewport()->size())
                                  : dialog.rect();
        for (auto *button : page->findChildren<QPushButton *>()) {
            if (!button->isVisibleTo(&dialog)) {
                continue;
            }
            const QRect shown(button->mapTo(&dialog, QPoint()), button->size());
            if (button->width() < button->sizeHint().width() || !visible.contains(shown)) {
                clipped << button->text() + u": "_s + QString::number(button->width()) + u" of "_s
                        + QString::number(button->sizeHint().width()) + u", right edge "_s
                        + QString::number(shown.right()) + u" of "_s + QString::number(visible.right());
            }
        }
        return clipped;
    }

    // The texts of the tree's shown rows that are cut: a column narrower than its text needs, or reaching out of
    // the visible part of the tree.
    static QStringList cutTreeTexts(QTreeWidget *tree)
    {
        QStringList cut;
        const auto visibleWidth = tree->viewport()->width();
        auto *header = tree->header();
        for (int column = 0; column < tree->columnCount(); ++column) {
            const auto needed = std::max(header->sectionSizeHint(column), static_cast<QAbstractItemView *>(tree)->sizeHintForColumn(column));
            const auto right = header->sectionViewportPosition(column) + header->sectionSize(column);
            if (header->sectionSize(column) < needed || right > visibleWidth) {
                cut << tree->headerItem()->text(column) + u": "_s + QString::number(header->sectionSize(column))
                        + u" of "_s + QString::number(needed) + u", right edge "_s + QString::number(right)
                        + u" of "_s + QString::number(visibleWidth);
            }
        }
        return cut;
    }

    // The boxes of the dialog's page that cannot be seen whole, not even by scrolling: reaching out of the widget
    // the scroll area moves, or squeezed below the height they need.
    static QStringList cutBoxes(SettingsDialog &dialog)
    {
        QStringList cut;
        auto *page = dialog.currentPage();
        auto *scrolled = page->parentWidget();
        while (scrolled && scrolled->parentWidget()
            && !qobject_cast<QAbstractScrollArea *>(scrolled->parentWidget()->parentWidget())) {
            scrolled = scrolled->parentWidget();
        }
        if (!scrolled) {
            return { u"no scrolled widget"_s };
        }
        for (auto *box : page->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            if (!box->isVisibleTo(&dialog) || box->isWindow()) {
                continue;
            }
            const QRect shown(box->mapTo(scrolled, QPoint()), box->size());
            const int needed
                = box->hasHeightForWidth() ? box->heightForWidth(box->width()) : box->minimumSizeHint().height();
            if (shown.bottom() >= scrolled->height() || box->height() < needed) {
                cut << box->objectName() + u"/"_s + QLatin1String(box->metaObject()->className()) + u": bottom "_s
                        + QString::number(shown.bottom()) + u" of "_s + QString::number(scrolled->height())
                        + u", height "_s + QString::number(box->height()) + u" of "_s + QString::number(needed);
            }
        }
        return cut;
    }

private Q_SLOTS:
    void initTestCase()
    {
        handAccountManagerTheRemoteWipe();
        QVERIFY(SettingsTest::useTemporaryHome(_home));
        // The account pages read the program's folders: the folder manager exists before them, as in the program.
        QVERIFY(FolderMan::createInstance());
        _server = std::make_unique<BrelmontTestServer>();
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
        const QDir files(QDir(_server->dataDir()).filePath(u"alice/files"_s));
        for (const auto &dir : { "Documents/Projects", "Documents/Taxes", "Photos/2023", "Photos/2024", "Music" }) {
            QVERIFY(files.mkpath(QString::fromUtf8(dir)));
        }
        QVERIFY(SettingsTest::writeFile(files.filePath(u"Photos/2024/beach.jpg"_s), QByteArray(300000, 'x')));
        QVERIFY(SettingsTest::writeFile(files.filePath(u"Documents/report.odt"_s), QByteArray(42000, 'x')));
        // Long folder names with sizes from a few bytes to megabytes, one level deeper in "Projects".
        for (const auto &[name, bytes] : std::initializer_list<std::pair<const char *, int>> {
                 { "Documents/Annual reports of the regional sales offices 2019 to 2024/summary.pdf", 2400000 },
                 { "Documents/Projects/Customer workshop in Lisbon, preparation, travel documents and the minutes of each day/agenda.odt", 86000 },
                 { "Documents/Projects/Website relaunch/brief.md", 900 },
                 { "Documents/Scanned letters from the insurance company/letter.pdf", 640000 },
                 { "Documents/Taxes/2024.ods", 12 },
                 { "Documents/Recipes/bread.txt", 3100 } }) {
            QVERIFY(SettingsTest::writeFile(files.filePath(QString::fromUtf8(name)), QByteArray(bytes, 'x')));
        }
        _state = new ManualAccountState(DavJobTest::makeAccount(_server->url()));
    }

    void cleanupTestCase() { AccountManager::instance()->shutdown(); }

    void windows_data()
    {
        addPaletteRows();
    }

    void windows()
    {
        QFETCH(QPalette, palette);
        QApplication::setPalette(palette);

        {
            SettingsDialog empty(FolderMan::instance(), &_tray);
            QTRY_VERIFY(empty.currentPage());
            shoot(empty, u"settings-window-no-account"_s);
        }
        SettingsTest::addAccount(u"https://cloud.example.com"_s);
        {
            // "Add account" stays below the account for a further one.
            SettingsDialog dialog(FolderMan::instance(), &_tray);
            QTRY_VERIFY(dialog.currentPage());
            shoot(dialog, u"settings-window-one-account"_s);
        }
        SettingsTest::addAccount(u"https://files.example.org:8443"_s);
        {
            SettingsDialog dialog(FolderMan::instance(), &_tray);
            QTRY_VERIFY(dialog.currentPage());
            shoot(dialog, u"settings-window-two-accounts"_s);
            dialog.findChild<QWidget *>(u"settingsdialog_toolbutton_Advanced"_s)->setFocus();
            for (auto *action : dialog.findChildren<QAction *>()) {
                if (action->text() == u"Advanced"_s) {
                    action->trigger();
                }
            }
            shoot(dialog, u"settings-window-advanced"_s);
            for (auto *action : dialog.findChildren<QAction *>()) {
                if (action->text() == u"Info"_s) {
                    action->trigger();
                }
            }
            shoot(dialog, u"settings-window-info"_s);
            // At the size the window opens with, each page's boxes can be seen whole.
            QStringList pages;
            for (auto *action : dialog.findChildren<QAction *>()) {
                if (action->text().isEmpty() || !action->isCheckable()) {
                    continue;
                }
                pages << action->text();
                action->trigger();
                QCoreApplication::processEvents();
                QVERIFY2(
                    cutBoxes(dialog).isEmpty(), qPrintable(action->text() + u": "_s + cutBoxes(dialog).join(u", "_s)));
            }
            QCOMPARE(pages.size(), 5);
            // The same with a desktop's larger font.
            const QFont font = QApplication::font();
            const auto restoreFont = qScopeGuard([&font] { QApplication::setFont(font); });
            QFont larger = font;
            larger.setPointSizeF(font.pointSizeF() * 1.4);
            QApplication::setFont(larger);
            SettingsDialog big(FolderMan::instance(), &_tray);
            big.show();
            QTRY_VERIFY(big.currentPage());
            for (auto *action : big.findChildren<QAction *>()) {
                if (action->text().isEmpty() || !action->isCheckable()) {
                    continue;
                }
                action->trigger();
                QCoreApplication::processEvents();
                QVERIFY2(cutBoxes(big).isEmpty(), qPrintable(action->text() + u": "_s + cutBoxes(big).join(u", "_s)));
            }
            // Every button of the page shows its whole text ("Restore to stable" among them).
            QVERIFY2(clippedButtons(dialog).isEmpty(), qPrintable(clippedButtons(dialog).join(u", "_s)));
        }
        AccountManager::instance()->shutdown();

        SelectiveSyncDialog choose(_state->account(), FolderMan::instance(), u"Photos"_s, { u"2023/"_s });
        QTRY_COMPARE(choose.findChild<QTreeWidget *>()->topLevelItemCount(), 1);
        shoot(choose, u"choose-what-to-sync"_s);

        const auto local = _local.filePath(u"Vorlan"_s);
        QDir().mkpath(local);
        FolderWizard wizard(_state->account(), FolderMan::instance());
        wizard.setDirectoryChooser([local](QWidget *, const QString &, const QString &) { return local; });
        wizard.resize(640, 520);
        wizard.show();
        QTRY_VERIFY(wizard.currentPage()->isComplete());
        shoot(wizard, u"folder-wizard-local"_s);
        wizard.next();
        auto *tree = wizard.findChild<QTreeWidget *>(u"folderTreeWidget"_s);
        QTRY_VERIFY(tree->topLevelItemCount() > 0 && tree->topLevelItem(0)->childCount() == 3);
        tree->setCurrentItem(tree->topLevelItem(0)->child(0));
        shoot(wizard, u"folder-wizard-server"_s);
        // The field for a new folder's name shows as a field, and keeps doing so when the desktop changes colours.
        auto *entry = wizard.currentPage()->findChild<QLineEdit *>(u"folderEntry"_s);
        QVERIFY(entry && entry->isVisible());
        QVERIFY2(fieldShowingProblem(entry, palette).isEmpty(), qPrintable(fieldShowingProblem(entry, palette)));
        const bool darkText = palette.color(QPalette::WindowText).lightness() < 128;
        const auto other = darkText ? darkPalette() : lightPalette();
        QApplication::setPalette(other);
        QTRY_COMPARE(wizard.currentPage()->palette().color(QPalette::Window), other.color(QPalette::Window));
        QVERIFY2(fieldShowingProblem(entry, other).isEmpty(), qPrintable(fieldShowingProblem(entry, other)));
        QApplication::setPalette(palette);
        QTRY_COMPARE(wizard.currentPage()->palette().color(QPalette::Window), palette.color(QPalette::Window));
        QVERIFY2(fieldShowingProblem(entry, palette).isEmpty(), qPrintable(fieldShowingProblem(entry, palette)));
        wizard.next();
        auto *selective = wizard.findChild<QTreeWidget *>(u"folderTree"_s);
        QTRY_COMPARE(selective->topLevelItemCount(), 1);
        shoot(wizard, u"folder-wizard-selective-sync"_s);
    }

    // "Choose What to Sync" over a folder of long names and real sizes, at the size it opens with, one branch
    // opened: every name shows whole beside its size.
    void chooseWhatToSync_data() { addPaletteRows(); }
    void chooseWhatToSync()
    {
        QFETCH(QPalette, palette);
        QApplication::setPalette(palette);

        SelectiveSyncDialog choose(_state->account(), FolderMan::instance(), u"Documents"_s, { u"Scanned letters from the insurance company/"_s });
        auto *tree = choose.findChild<QTreeWidget *>(u"folderTree"_s);
        QVERIFY(tree);
        choose.show();
        QVERIFY(QTest::qWaitForWindowExposed(&choose));
        QTRY_VERIFY(tree->topLevelItemCount() == 1 && tree->topLevelItem(0)->childCount() == 5);
        QTreeWidgetItem *projects = nullptr;
        for (int i = 0; i < tree->topLevelItem(0)->childCount(); ++i) {
            if (tree->topLevelItem(0)->child(i)->text(0) == u"Projects"_s) {
                projects = tree->topLevelItem(0)->child(i);
            }
        }
        QVERIFY(projects);
        projects->setExpanded(true);
        QTRY_COMPARE(projects->childCount(), 2);
        QCoreApplication::processEvents();
        shoot(choose, u"choose-what-to-sync-long-names"_s);
        QVERIFY2(cutTreeTexts(tree).isEmpty(), qPrintable(cutTreeTexts(tree).join(u", "_s)));
        // All nine rows are in sight, with no horizontal scrolling.
        for (auto *item = tree->topLevelItem(0); item; item = tree->itemBelow(item)) {
            const auto row = tree->visualItemRect(item);
            QVERIFY2(tree->viewport()->rect().contains(row), qPrintable(item->text(0)));
        }
        QVERIFY(!tree->horizontalScrollBar()->isVisible());
    }

    // The server page while a folder already syncs the account's whole server: its message area says so, on a
    // warning bar its text reads well on (4.5:1 at least) in a light, a dark and a mid-grey desktop with black text.
    void wizardWithWholeAccountSynced_data()
    {
        addPaletteRows();
        QPalette grey(QColor(130, 130, 130), QColor(120, 120, 120));
        for (const auto role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText }) {
            grey.setColor(role, Qt::black);
        }
        QTest::newRow("grey") << grey;
    }
    void wizardWithWholeAccountSynced()
    {
        QFETCH(QPalette, palette);
        QApplication::setPalette(palette);
        const auto wholeLocal = _local.filePath(u"Whole"_s);
        const auto secondLocal = _local.filePath(u"Second"_s);
        QVERIFY(QDir().mkpath(wholeLocal) && QDir().mkpath(secondLocal));
        FolderDefinition definition;
        definition.alias = u"whole"_s;
        definition.localPath = FolderDefinition::prepareLocalPath(wholeLocal);
        definition.targetPath = u"/"_s;
        definition.paused = true;
        QVERIFY(FolderMan::instance()->addFolder(_state.data(), definition));
        auto removeFolders = qScopeGuard([] { FolderMan::instance()->unloadAndDeleteAllFolders(); });

        FolderWizard wizard(_state->account(), FolderMan::instance());
        wizard.setDirectoryChooser([secondLocal](QWidget *, const QString &, const QString &) { return secondLocal; });
        wizard.resize(640, 520);
        wizard.show();
        QTRY_VERIFY(wizard.currentPage()->isComplete());
        wizard.next();
        auto *tree = wizard.findChild<QTreeWidget *>(u"folderTreeWidget"_s);
        QTRY_VERIFY(tree->topLevelItemCount() > 0 && tree->topLevelItem(0)->childCount() == 3);
        auto *warning = wizard.currentPage()->findChild<QLabel *>(u"warnLabel"_s);
        QVERIFY(warning && warning->isVisible());
        QVERIFY(warning->text().startsWith(u"The whole account is already being synced to"_s));
        QVERIFY(warning->autoFillBackground());
        const auto verifyReadableBar = [&] {
            const auto bar = warning->palette().color(warning->backgroundRole());
            const auto text = warning->palette().color(warning->foregroundRole());
            const auto contrast = contrastRatio(text, bar);
            QVERIFY2(contrast >= 4.5,
                qPrintable(text.name() + u" on "_s + bar.name() + u", contrast "_s + QString::number(contrast, 'f', 2)));
            // The bar stands out from the page as a warning.
            QVERIFY(bar != wizard.currentPage()->palette().color(QPalette::Window));
        };
        verifyReadableBar();
        shoot(wizard, u"folder-wizard-whole-account-synced"_s);
        // The desktop changes its colours while the wizard is open: the bar follows the text's new colour.
        const bool darkText = palette.color(QPalette::WindowText).lightness() < 128;
        QApplication::setPalette(darkText ? darkPalette() : lightPalette());
        QTRY_COMPARE(warning->palette().color(warning->foregroundRole()),
            (darkText ? darkPalette() : lightPalette()).color(QPalette::WindowText));
        verifyReadableBar();
    }

    // Under a window manager, as the X screen shows them: the settings window and the add-folder wizard keep their
    // own colours down to their bottom edge, in a light and a dark desktop. (A light line below a window is the
    // frame that the window manager's theme draws there, outside the window; the picture of the whole screen shows
    // it.)
    void windowsReachTheirBottomEdgeUnderAWindowManager_data() { addPaletteRows(); }
    void windowsReachTheirBottomEdgeUnderAWindowManager()
    {
        WindowManager manager;
        if (!startUnderWindowManager(manager)) {
            return;
        }
        SettingsTest::addAccount(u"https://cloud.example.com"_s);
        SettingsTest::addAccount(u"https://files.example.org:8443"_s);
        const auto removeAccounts = qScopeGuard([] { AccountManager::instance()->shutdown(); });
        const auto tag = QLatin1String(QTest::currentDataTag());
        const auto verifyBottomEdge = [&tag](QWidget &widget, const QString &name) {
            widget.show();
            verifyBottomEdgeOnScreen(widget.windowHandle(), name + u'-' + tag);
        };
        {
            SettingsDialog dialog(FolderMan::instance(), &_tray);
            QTRY_VERIFY(dialog.currentPage());
            verifyBottomEdge(dialog, u"settings-window"_s);
        }
        const auto local = _local.filePath(u"Framed"_s);
        QVERIFY(QDir().mkpath(local));
        FolderWizard wizard(_state->account(), FolderMan::instance());
        wizard.setDirectoryChooser([local](QWidget *, const QString &, const QString &) { return local; });
        wizard.resize(640, 520);
        verifyBottomEdge(wizard, u"folder-wizard"_s);
    }
};

int main(int argc, char **argv)
{
    return execOnVirtualDisplay<TestSettingsWindowScreens>(
        argc, argv, {}, [] { QApplication::setStyle(QStringLiteral("Fusion")); });
}

#include "testsettingswindowscreens.moc"

/*
 * Shows the folders of a server directory as a tree with check boxes and turns the ticks into a
 * list of paths to leave out of syncing. The tree is filled step by step: one listing gives the
 * top level and each expanded row asks for its own, both ending in slotUpdateDirectories. A row
 * keeps its path, relative to the chosen folder and without a closing slash, in column 0's user
 * data, and its size in bytes in column 1's. The old list sets the first ticks and later stands in
 * for branches that were not loaded. While rows are inserted, _inserting keeps slotItemChanged
 * from treating code-made ticks as clicks.
 */
#include "selectivesyncdialog.h"

#include "account.h"
#include "configfile.h"
#include "excludedfiles.h"
#include "foldercommands.h"
#include "lscoljob.h"
#include "theme.h"
#include "utility.h"

#include <QDialogButtonBox>
#include <QFileIconProvider>
#include <QHeaderView>
#include <QLabel>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QScrollBar>
#include <QTreeWidget>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcSelectiveSync, "brelmont.gui.selectivesync", QtInfoMsg)

namespace Quarn {

namespace {

// Joins prefix and name for the request, so "x" and "size" give "x:size". Replies are looked up by
// the bare name, as slotGatherEncryptedPaths does.
QByteArray davProperty(const char *ns, const char *name)
{
    return QByteArray(ns) + ':' + name;
}

// The size the listing reported for a decoded path; -1 when it gave none.
qint64 listedSize(const LsColJob *job, const QString &path)
{
    // The job is null when the calling slot was not invoked by a signal from an LsColJob.
    if (!job) {
        return -1;
    }
    const auto it = job->_extraFolderInfos.constFind(path);
    return it == job->_extraFolderInfos.constEnd() ? -1 : it->size;
}

// The byte count is stored beside the text because text sorts wrongly: "10 MB" would come before
// "9 KB". A negative size leaves the cell empty, and sorting then reads it as 0.
void setSize(QTreeWidgetItem *item, qint64 size)
{
    if (size >= 0) {
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        item->setText(1, Utility::octetsToString(size));
        item->setData(1, Qt::UserRole, size);
    }
}

} // namespace

SelectiveSyncTreeViewItem::SelectiveSyncTreeViewItem(QTreeWidget *view)
    : QTreeWidgetItem(view)
{
}

SelectiveSyncTreeViewItem::SelectiveSyncTreeViewItem(QTreeWidgetItem *parent)
    : QTreeWidgetItem(parent)
{
}

SelectiveSyncTreeViewItem::~SelectiveSyncTreeViewItem() = default;

// Sorts the size column by its stored bytes and leaves other columns to Qt's comparison. An item
// outside a tree has no sort column, hence the null test.
bool SelectiveSyncTreeViewItem::operator<(const QTreeWidgetItem &other) const
{
    const auto *tree = treeWidget();
    if (tree && tree->sortColumn() == 1) {
        return data(1, Qt::UserRole).toLongLong() < other.data(1, Qt::UserRole).toLongLong();
    }
    return QTreeWidgetItem::operator<(other);
}

SelectiveSyncWidget::SelectiveSyncWidget(AccountPtr account, const FolderCommands *commands, QWidget *parent)
    : QWidget(parent)
    , _account(std::move(account))
    , _commands(commands)
    , _folderTree(new QTreeWidget(this))
    , _excludedFiles(std::make_unique<ExcludedFiles>(QStringLiteral("/")))
{
    _folderTree->setObjectName(QStringLiteral("folderTree"));
    // A child of the tree but in no layout, so it floats over the rows and has to be sized and
    // placed by hand.
    _loading = new QLabel(tr("Loading …"), _folderTree);
    _loading->setObjectName(QStringLiteral("loadingLabel"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *header = new QLabel(tr("Deselect remote folders you do not wish to synchronize."), this);
    header->setObjectName(QStringLiteral("headerLabel"));
    header->setWordWrap(true);
    layout->addWidget(header);
    layout->addWidget(_folderTree);

    // itemChanged fires for text, icon and size changes too, and for ticks set by code, so the
    // slot has to filter.
    connect(_folderTree, &QTreeWidget::itemExpanded, this, &SelectiveSyncWidget::slotItemExpanded);
    connect(_folderTree, &QTreeWidget::itemChanged, this, &SelectiveSyncWidget::slotItemChanged);

    _folderTree->setSortingEnabled(true);
    _folderTree->sortByColumn(0, Qt::AscendingOrder);
    // Both columns must exist before the header calls below address sections 0 and 1.
    _folderTree->setColumnCount(2);
    // The names take the room the sizes leave; the sizes stand whole at the right edge, in sight also beside a
    // long name (which is shortened, its whole path in its tool tip).
    _folderTree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    _folderTree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    // Otherwise the size column, being last, would be stretched in spite of ResizeToContents.
    _folderTree->header()->setStretchLastSection(false);
    _folderTree->headerItem()->setText(0, tr("Name"));
    _folderTree->headerItem()->setText(1, tr("Size"));
    _folderTree->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);

    ConfigFile::setupDefaultExcludeFilePaths(*_excludedFiles);
    _excludedFiles->reloadExcludeFiles();
}

// ExcludedFiles is a complete type here, which the unique_ptr needs to delete it.
SelectiveSyncWidget::~SelectiveSyncWidget() = default;

QSize SelectiveSyncWidget::sizeHint() const
{
    // Wide enough for the names and sizes of the rows shown, so that none is shortened where there is room.
    const auto *view = static_cast<const QAbstractItemView *>(_folderTree);
    // Goes through the base class because QTreeView makes sizeHintForColumn protected. The scroll
    // bar's width is counted even while it is hidden, so its appearing takes no room from the
    // names.
    const auto treeWidth = view->sizeHintForColumn(0) + view->sizeHintForColumn(1) + 2 * _folderTree->frameWidth()
        + _folderTree->verticalScrollBar()->sizeHint().width();
    return QWidget::sizeHint().expandedTo(QSize(std::max(600, treeWidth), 600));
}

// Call this to start the first listing. One leading slash is dropped, so "/Photos" becomes
// "Photos" and "/" becomes empty; a closing slash is not dropped, and listingPrefix adds its own.
// Entries of oldBlackList are relative to the folder and end in a slash; "/" alone means that
// nothing is selected.
void SelectiveSyncWidget::setFolderInfo(
    const QString &folderPath, const QString &rootName, const QStringList &oldBlackList)
{
    _folderPath = folderPath;
    if (_folderPath.startsWith(QLatin1Char('/'))) {
        _folderPath.remove(0, 1);
    }
    _rootName = rootName;
    _oldBlackList = oldBlackList;
    refreshFolders();
}

void SelectiveSyncWidget::refreshFolders()
{
    // Only the listing started here asks for the encryption property; listings of expanded rows
    // reuse what it gathered.
    _encryptedPaths.clear();

    auto *job = new LsColJob(_account, _folderPath);
    // A listing still under way goes with the page; it holds the account.
    job->setParent(this);
    job->setProperties({ QByteArrayLiteral("resourcetype"), davProperty(kqPropertyNamespace, "size"),
        davProperty(bmPropertyNamespace, "is-encrypted") });
    // Slots run in the order they were connected, so the tree is filled before the root's file
    // sizes are summed.
    connect(job, &LsColJob::directoryListingSubfolders, this, &SelectiveSyncWidget::slotUpdateDirectories);
    connect(job, &LsColJob::directoryListingSubfolders, this, &SelectiveSyncWidget::slotUpdateRootFolderFilesSize);
    connect(job, &LsColJob::finishedWithError, this, &SelectiveSyncWidget::slotLscolFinishedWithError);
    connect(job, &LsColJob::directoryListingIterated, this, &SelectiveSyncWidget::slotGatherEncryptedPaths);
    job->start();

    // Replies arrive later through the event loop, so they find the tree already empty and
    // slotUpdateDirectories builds a new root.
    _folderTree->clear();
    _loading->setText(tr("Loading …"));
    _loading->resize(_loading->sizeHint());
    _loading->show();
    _loading->move(10, _folderTree->header()->height() + 10);
}

// Gives the decoded server path of the chosen folder, ending in a slash. With a DAV path of
// "/dav/me" and the folder "Photos" it is "/dav/me/Photos/"; with an empty folder, "/dav/me/".
QString SelectiveSyncWidget::listingPrefix() const
{
    QString prefix = Utility::trailingSlashPath(_account->davUrl().path(QUrl::FullyDecoded)) + _folderPath;
    if (!_folderPath.isEmpty()) {
        prefix += QLatin1Char('/');
    }
    return prefix;
}

// "/dav/me/Photos/2023/" becomes "2023/", and the chosen folder itself becomes an empty string. A
// path outside the prefix comes back unchanged.
QString SelectiveSyncWidget::relativePath(const QString &listedPath) const
{
    // Only the leading prefix goes: a folder further down may carry the same names.
    const auto prefix = listingPrefix();
    return listedPath.startsWith(prefix) ? listedPath.mid(prefix.size()) : listedPath;
}

void SelectiveSyncWidget::slotGatherEncryptedPaths(const QString &path, const QMap<QString, QString> &properties)
{
    const auto it = properties.constFind(QStringLiteral("is-encrypted"));
    if (it == properties.constEnd() || *it != QLatin1String("1")) {
        return;
    }
    // The added slash keeps an encrypted "Secret" from also covering "Secret2/". The cut does not
    // check the prefix, so path must lie below the chosen folder.
    _encryptedPaths.append(path.mid(listingPrefix().size()) + QLatin1Char('/'));
}

// Adds up the listed entries that are not folders, which are the files directly in the chosen
// folder: files of 300 and 200 bytes give 500. Connected to the first listing only, so expanding a
// row does not change the sum.
void SelectiveSyncWidget::slotUpdateRootFolderFilesSize(const QStringList &subfolders)
{
    const auto *job = qobject_cast<LsColJob *>(sender());
    if (!job) {
        qCWarning(lcSelectiveSync) << "slotUpdateRootFolderFilesSize must have a valid sender";
        return;
    }
    _rootFilesSize = 0;
    for (auto it = job->_extraFolderInfos.constBegin(); it != job->_extraFolderInfos.constEnd(); ++it) {
        if (!subfolders.contains(it.key()) && it->size > 0) {
            _rootFilesSize += it->size;
        }
    }
}

// Serves the first listing and those of expanded rows; a missing root row marks the first. The
// list is taken by value because it is filtered and sorted here.
void SelectiveSyncWidget::slotUpdateDirectories(QStringList list)
{
    const auto *job = qobject_cast<LsColJob *>(sender());
    // Setting a tick emits itemChanged at once. The rollback restores the flag on the early return
    // as well.
    QScopedValueRollback<bool> isInserting(_inserting, true);

    auto *root = _folderTree->topLevelItem(0);
    const auto prefix = listingPrefix();

    const bool hideHidden = _commands->ignoreHiddenFiles();
    list.erase(std::remove_if(list.begin(), list.end(),
                   [&](const QString &entry) { return _excludedFiles->isExcluded(entry, prefix, hideHidden); }),
        list.end());

    // Replaces "everything" by the folders actually listed, for example "A/" and "B/", so that
    // ticking A later leaves "B/" blocked. It runs after the exclusion filter, and the listed
    // folder itself is skipped because its relative path is empty.
    if (_oldBlackList == QStringList { QStringLiteral("/") }) {
        _oldBlackList.clear();
        for (const auto &entry : std::as_const(list)) {
            const auto relative = relativePath(entry);
            if (!relative.isEmpty()) {
                _oldBlackList.append(relative);
            }
        }
    }

    // The listing includes the folder itself, so a single entry means that it has no subfolders.
    if (!root && list.size() <= 1) {
        showLoadingText(tr("No subfolders currently on the server."));
        return;
    }

    _loading->hide();
    if (!root) {
        root = new SelectiveSyncTreeViewItem(_folderTree);
        root->setText(0, _rootName);
        root->setIcon(0, Theme::instance()->applicationIcon());
        // The empty path marks the root: slotItemExpanded does not list it again, and
        // createBlackList takes every old entry as lying below it.
        root->setData(0, Qt::UserRole, QString());
        root->setCheckState(0, Qt::Checked);
        setSize(root, listedSize(job, prefix));
    }

    Utility::sortFilenames(list);
    for (const auto &entry : std::as_const(list)) {
        const auto size = listedSize(job, entry);
        auto path = relativePath(entry);

        // The length test keeps the encrypted folder itself visible: with "Secret/" gathered,
        // "Secret/" stays and "Secret/x/" is skipped.
        const bool belowEncrypted = std::any_of(_encryptedPaths.cbegin(), _encryptedPaths.cend(),
            [&](const QString &encrypted) { return encrypted.size() < path.size() && path.startsWith(encrypted); });
        if (belowEncrypted) {
            continue;
        }

        // "A/B/" splits into "A", "B" and an empty last part, which is dropped. The chosen
        // folder's own empty path ends up with no parts and is skipped.
        auto parts = path.split(QLatin1Char('/'));
        if (!parts.isEmpty() && parts.last().isEmpty()) {
            parts.removeLast();
        }
        if (parts.isEmpty()) {
            continue;
        }
        // The comparisons with the old list rely on the closing slash.
        if (!path.endsWith(QLatin1Char('/'))) {
            path += QLatin1Char('/');
        }
        recursiveInsert(root, parts, path, size);
    }
    // The listing names the listed folder first, with every folder in it: one without any shows no arrow.
    if (!list.isEmpty()) {
        // The other paths extend the listed folder's path, so the shortest is the folder itself,
        // wherever sorting has put it. For the first listing it has no parts and the walk stays at
        // the root.
        const auto listed = *std::min_element(
            list.cbegin(), list.cend(), [](const QString &a, const QString &b) { return a.size() < b.size(); });
        QTreeWidgetItem *item = root;
        for (const auto &part : relativePath(listed).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            item = item ? findFirstChild(item, part) : nullptr;
        }
        if (item) {
            item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
        }
    }

    // slotItemChanged is muted during insertion, so the root has to be adjusted to its children
    // here.
    for (int i = 0; i < root->childCount(); ++i) {
        if (root->child(i)->checkState(0) != Qt::Checked) {
            root->setCheckState(0, Qt::PartiallyChecked);
            break;
        }
    }
    // This triggers slotItemExpanded, which returns at once for the root's empty path.
    root->setExpanded(true);
    // Must precede the signal: the dialog's handler reads its size hint, which has to take the new
    // rows into account.
    updateGeometry();
    Q_EMIT folderListed();
}

// Walks down one name per call while path stays whole. For the names "A", "B" and the path "A/B/"
// it finds or creates A, then B below it, and finally stores "A/B" on B. Existing rows are reused
// with their ticks and sizes, so listing a folder again adds no duplicates.
void SelectiveSyncWidget::recursiveInsert(
    QTreeWidgetItem *parent, QStringList pathTrail, const QString &path, qint64 size)
{
    if (pathTrail.isEmpty()) {
        auto own = path;
        if (own.endsWith(QLatin1Char('/'))) {
            own.chop(1);
        }
        parent->setToolTip(0, own);
        parent->setData(0, Qt::UserRole, own);
        return;
    }

    auto *item = findFirstChild(parent, pathTrail.first());
    if (!item) {
        item = new SelectiveSyncTreeViewItem(parent);
        // Below an unticked folder everything is left out, so the old list need not be asked.
        if (parent->checkState(0) == Qt::Unchecked) {
            item->setCheckState(0, Qt::Unchecked);
        } else {
            item->setCheckState(0, Qt::Checked);
            for (const auto &blocked : std::as_const(_oldBlackList)) {
                // With "A/B/" blocked, the row "A/B/" is unticked and the row "A/" partly ticked.
                // Only an exact match ends the loop, since it must win over a partial one found
                // earlier.
                if (blocked == path || blocked == QLatin1String("/")) {
                    item->setCheckState(0, Qt::Unchecked);
                    break;
                }
                if (blocked.startsWith(path)) {
                    item->setCheckState(0, Qt::PartiallyChecked);
                }
            }
        }
        static const QFileIconProvider iconProvider;
        item->setIcon(0, iconProvider.icon(QFileIconProvider::Folder));
        item->setText(0, pathTrail.first());
        setSize(item, size);
        // Its children are not known yet; the arrow lets the user expand the row, which requests
        // them.
        item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    }

    pathTrail.removeFirst();
    recursiveInsert(item, pathTrail, path, size);
}

// Looks at direct children only and compares names exactly, including case. Returns null when none
// matches.
QTreeWidgetItem *SelectiveSyncWidget::findFirstChild(QTreeWidgetItem *parent, const QString &text) const
{
    for (int i = 0; i < parent->childCount(); ++i) {
        auto *child = parent->child(i);
        if (child->text(0) == text) {
            return child;
        }
    }
    return nullptr;
}

// Lists the row's folder on each expansion. The stored path is relative, so "2023" below the
// chosen "Photos" is requested as "Photos/2023".
void SelectiveSyncWidget::slotItemExpanded(QTreeWidgetItem *item)
{
    const auto dir = item->data(0, Qt::UserRole).toString();
    if (dir.isEmpty()) {
        return;
    }
    const auto path = _folderPath.isEmpty() ? dir : _folderPath + QLatin1Char('/') + dir;
    auto *job = new LsColJob(_account, path);
    job->setProperties({ QByteArrayLiteral("resourcetype"), davProperty(kqPropertyNamespace, "size") });
    connect(job, &LsColJob::directoryListingSubfolders, this, &SelectiveSyncWidget::slotUpdateDirectories);
    job->start();
}

// Spreads a user's tick up and down the tree. Each setCheckState here emits itemChanged and so
// re-enters this slot for the parent or child, which carries the change further; the comparisons
// before each call end the recursion once the states agree.
void SelectiveSyncWidget::slotItemChanged(QTreeWidgetItem *item, int column)
{
    if (column != 0 || _inserting) {
        return;
    }

    if (item->checkState(0) == Qt::Checked) {
        if (auto *parent = item->parent(); parent && parent->checkState(0) != Qt::Checked) {
            bool allChecked = true;
            for (int i = 0; i < parent->childCount() && allChecked; ++i) {
                allChecked = parent->child(i)->checkState(0) == Qt::Checked;
            }
            // With B ticked and its sibling C not, an unticked parent becomes partly ticked; once
            // C is ticked too, the parent becomes fully ticked.
            if (allChecked) {
                parent->setCheckState(0, Qt::Checked);
            } else if (parent->checkState(0) == Qt::Unchecked) {
                parent->setCheckState(0, Qt::PartiallyChecked);
            }
        }
        for (int i = 0; i < item->childCount(); ++i) {
            if (item->child(i)->checkState(0) != Qt::Checked) {
                item->child(i)->setCheckState(0, Qt::Checked);
            }
        }
    }

    if (item->checkState(0) == Qt::Unchecked) {
        // A parent that is already partly ticked stays so even when its last child is unticked, so
        // createBlackList names the children one by one and not the parent.
        if (auto *parent = item->parent(); parent && parent->checkState(0) == Qt::Checked) {
            parent->setCheckState(0, Qt::PartiallyChecked);
        }
        for (int i = 0; i < item->childCount(); ++i) {
            if (item->child(i)->checkState(0) != Qt::Unchecked) {
                item->child(i)->setCheckState(0, Qt::Unchecked);
            }
        }
        if (!item->parent()) {
            // Unticking the root unticks its folders; the root itself stands for the files directly in it.
            item->setCheckState(0, Qt::PartiallyChecked);
        }
    }

    // Reads the state afresh, as the step above may just have changed it.
    if (item->checkState(0) == Qt::PartiallyChecked) {
        if (auto *parent = item->parent(); parent && parent->checkState(0) != Qt::PartiallyChecked) {
            parent->setCheckState(0, Qt::PartiallyChecked);
        }
    }
}

// Collects the topmost unticked folders; null stands for the root row. With A unticked, B ticked
// and only "C/x" unticked in a partly ticked C, the result is "A/" and "C/x/".
QStringList SelectiveSyncWidget::createBlackList(QTreeWidgetItem *root) const
{
    if (!root) {
        root = _folderTree->topLevelItem(0);
    }
    if (!root) {
        return {};
    }

    switch (root->checkState(0)) {
    case Qt::Unchecked:
        // The closing slash gives the entries the form in which setFolderInfo expects the old
        // list.
        return { root->data(0, Qt::UserRole).toString() + QLatin1Char('/') };
    case Qt::Checked:
        return {};
    case Qt::PartiallyChecked:
        break;
    }

    QStringList result;
    if (root->childCount() == 0) {
        // Never loaded: the old entries at or below this folder stand for it. The folder's path is compared
        // with its slash, so that "A" does not claim the entries of "AB".
        const auto path = root->data(0, Qt::UserRole).toString();
        const auto folder = path.isEmpty() ? QString() : path + QLatin1Char('/');
        for (const auto &blocked : _oldBlackList) {
            if (blocked.startsWith(folder)) {
                result.append(blocked);
            }
        }
        return result;
    }
    for (int i = 0; i < root->childCount(); ++i) {
        result += createBlackList(root->child(i));
    }
    return result;
}

// Adds up the ticked folders, or returns -1 when that cannot be told. With A ticked at 500 bytes,
// B unticked and 200 bytes of files in the root, the result is 700.
qint64 SelectiveSyncWidget::estimatedSize(QTreeWidgetItem *root) const
{
    if (!root) {
        root = _folderTree->topLevelItem(0);
    }
    if (!root) {
        return -1;
    }

    switch (root->checkState(0)) {
    case Qt::Unchecked:
        return 0;
    case Qt::Checked:
        return root->data(1, Qt::UserRole).toLongLong();
    case Qt::PartiallyChecked:
        break;
    }

    // Partly ticked but never loaded: which share of its size is selected is unknown.
    if (root->childCount() == 0) {
        return -1;
    }
    qint64 sum = 0;
    for (int i = 0; i < root->childCount(); ++i) {
        const auto childSize = estimatedSize(root->child(i));
        // One unknown part makes the whole sum unknown.
        if (childSize < 0) {
            return childSize;
        }
        sum += childSize;
    }
    // _rootFilesSize covers only files directly in the chosen folder, so it is added at the top
    // level alone.
    if (root == _folderTree->topLevelItem(0)) {
        sum += _rootFilesSize;
    }
    return sum;
}

void SelectiveSyncWidget::slotLscolFinishedWithError(QNetworkReply *reply)
{
    // A folder that does not exist on the server is reported as having no subfolders, not as an
    // error.
    if (reply->error() == QNetworkReply::ContentNotFoundError) {
        showLoadingText(tr("No subfolders currently on the server."));
    } else {
        showLoadingText(tr("An error occurred while loading the list of sub folders."));
    }
}

// Does not show the label itself; it relies on refreshFolders having done so. The resize is needed
// because no layout fits the label to its new text.
void SelectiveSyncWidget::showLoadingText(const QString &text)
{
    _loading->setText(text);
    _loading->resize(_loading->sizeHint());
}

SelectiveSyncDialog::SelectiveSyncDialog(AccountPtr account, const FolderCommands *commands, const QString &folder,
    const QStringList &blacklist, QWidget *parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
    , _selectiveSync(new SelectiveSyncWidget(std::move(account), commands, this))
{
    setObjectName(QStringLiteral("Quarn__SelectiveSyncDialog"));
    setWindowTitle(tr("Choose What to Sync"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(_selectiveSync);
    auto *buttonBox = new QDialogButtonBox(Qt::Horizontal, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    auto *ok = buttonBox->addButton(QDialogButtonBox::Ok);
    connect(ok, &QPushButton::clicked, this, &SelectiveSyncDialog::accept);
    auto *cancel = buttonBox->addButton(QDialogButtonBox::Cancel);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(buttonBox);

    // Opens as tall as the tree asks for: the layout's hint, led by the heading that wraps, gives it a few rows.
    const auto margins = layout->contentsMargins();
    resize(sizeHint().expandedTo(QSize(0,
        margins.top() + _selectiveSync->sizeHint().height() + layout->spacing() + buttonBox->sizeHint().height()
            + margins.bottom())));
    // A listing of longer names widens the dialog to show them whole, as far as the screen allows.
    connect(_selectiveSync, &SelectiveSyncWidget::folderListed, this, [this] {
        auto wanted = sizeHint().width();
        if (const auto *shownOn = screen()) {
            // At most nine tenths of the screen: 1728 pixels on one 1920 wide.
            wanted = std::min(wanted, shownOn->availableGeometry().width() * 9 / 10);
        }
        // Only ever widens, so a larger width chosen by the user is kept.
        if (width() < wanted) {
            resize(wanted, height());
        }
    });

    // Starts the listing after folderListed is connected. The folder serves both as the path to
    // list and as the root row's name.
    _selectiveSync->setFolderInfo(folder, folder, blacklist);
}

SelectiveSyncDialog::~SelectiveSyncDialog() = default;

// Reads the ticks as they stand, whichever button closed the dialog, so the caller has to look at
// the dialog's result.
QStringList SelectiveSyncDialog::createBlackList() const
{
    return _selectiveSync->createBlackList();
}

qint64 SelectiveSyncDialog::estimatedSize() const
{
    return _selectiveSync->estimatedSize();
}

void SelectiveSyncDialog::accept()
{
    QDialog::accept();
}

} // namespace Quarn

#pragma once

#include <QDialog>
#include <QSharedPointer>
#include <QStringList>
#include <QTreeWidgetItem>
#include <QWidget>

#include <memory>

class ExcludedFiles;
class QLabel;
class QNetworkReply;
class QTreeWidget;

namespace Quarn {

class Account;
class FolderCommands;
using AccountPtr = QSharedPointer<Account>;

// An item of the selective-sync tree; sorts by size when the size column is the sort column.
class SelectiveSyncTreeViewItem : public QTreeWidgetItem
{
public:
    explicit SelectiveSyncTreeViewItem(QTreeWidget *view);
    explicit SelectiveSyncTreeViewItem(QTreeWidgetItem *parent);
    ~SelectiveSyncTreeViewItem() override;

    bool operator<(const QTreeWidgetItem &other) const override;
};

// The folder tree of one server folder with a check box and a size per subfolder. The server is listed one
// level at a time (a deeper level when the user expands a folder); the user's choice comes back as the block
// list: the topmost unticked folders, relative to the shown folder, each ending in "/". Branches that were never
// opened keep the entries of the block list handed in.
class SelectiveSyncWidget : public QWidget
{
    Q_OBJECT
public:
    // The commands say whether hidden files are left out of the tree (not owned; they outlive the widget).
    SelectiveSyncWidget(AccountPtr account, const FolderCommands *commands, QWidget *parent = nullptr);
    ~SelectiveSyncWidget() override;

    // Shows that server folder (relative to the account's WebDAV root) under the root text and lists it.
    void setFolderInfo(const QString &folderPath, const QString &rootName, const QStringList &oldBlackList = {});

    // The block list of the subtree below root; null for the whole tree.
    [[nodiscard]] QStringList createBlackList(QTreeWidgetItem *root = nullptr) const;
    // The bytes the current choice would synchronise below root (null: the whole tree); -1 when unknown.
    [[nodiscard]] qint64 estimatedSize(QTreeWidgetItem *root = nullptr) const;

    [[nodiscard]] QSize sizeHint() const override;

Q_SIGNALS:
    // A listing of the server has put its folders into the tree.
    void folderListed();

private Q_SLOTS:
    void slotUpdateDirectories(QStringList list);
    void slotUpdateRootFolderFilesSize(const QStringList &subfolders);
    void slotItemExpanded(QTreeWidgetItem *item);
    void slotItemChanged(QTreeWidgetItem *item, int column);
    void slotLscolFinishedWithError(QNetworkReply *reply);
    void slotGatherEncryptedPaths(const QString &path, const QMap<QString, QString> &properties);

private:
    void refreshFolders();
    void recursiveInsert(QTreeWidgetItem *parent, QStringList pathTrail, const QString &path, qint64 size);
    [[nodiscard]] QTreeWidgetItem *findFirstChild(QTreeWidgetItem *parent, const QString &text) const;
    // The decoded server path of the shown folder, ending in "/": listed paths are relative to it.
    [[nodiscard]] QString listingPrefix() const;
    [[nodiscard]] QString relativePath(const QString &listedPath) const;
    void showLoadingText(const QString &text);

    AccountPtr _account;
    const FolderCommands *_commands;
    QString _folderPath;
    QString _rootName;
    QStringList _oldBlackList;
    bool _inserting = false;
    QLabel *_loading;
    QTreeWidget *_folderTree;
    std::unique_ptr<ExcludedFiles> _excludedFiles;
    QStringList _encryptedPaths;
    qint64 _rootFilesSize = 0;
};

// "Choose What to Sync": the selective-sync tree of one server folder with OK and Cancel. The caller reads the
// block list and the size after the dialog was accepted; the dialog stores nothing.
class SelectiveSyncDialog : public QDialog
{
    Q_OBJECT
public:
    SelectiveSyncDialog(AccountPtr account, const FolderCommands *commands, const QString &folder,
        const QStringList &blacklist, QWidget *parent = nullptr, Qt::WindowFlags flags = {});
    ~SelectiveSyncDialog() override;

    [[nodiscard]] QStringList createBlackList() const;
    [[nodiscard]] qint64 estimatedSize() const;

public Q_SLOTS:
    void accept() override;

private:
    SelectiveSyncWidget *_selectiveSync;
};

} // namespace Quarn

#pragma once

#include <QMap>
#include <QPointer>
#include <QSharedPointer>
#include <QStringList>
#include <QTimer>
#include <QWizard>
#include <QWizardPage>

#include <functional>

class QCheckBox;
class QDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QNetworkReply;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace Quarn {

class Account;
class Folder;
class FolderCommands;
class FolderMan;
class LsColJob;
class SelectiveSyncWidget;
using AccountPtr = QSharedPointer<Account>;

// A wizard page that shows its warnings as rich text, in a label whose warning colours follow the palette.
class FormatWarningsWizardPage : public QWizardPage
{
    Q_OBJECT
public:
    using QWizardPage::QWizardPage;
    ~FormatWarningsWizardPage() override;

    // Empty for none, the escaped warning for one, a list for several.
    [[nodiscard]] static QString formatWarnings(const QStringList &warnings);

public Q_SLOTS:
    void changeStyle();

protected:
    void changeEvent(QEvent *event) override;
    // The label's own palette changes come after the page's: the bar follows the label's new text colour.
    bool eventFilter(QObject *watched, QEvent *event) override;
    // The label that gets the warning colours, now and on every palette, style and theme change.
    void setWarningLabel(QLabel *label);

private:
    QLabel *_warningLabel = nullptr;
};

// Picks the local folder: one that exists, or a new one the opener makes. The folder chooser opens by itself when
// the page is first shown; cancelling it leaves the page as it was.
class FolderWizardLocalPath : public FormatWarningsWizardPage
{
    Q_OBJECT
public:
    // Asks for a directory at once: the parent, the title and the folder to start in; an empty result when
    // cancelled. Without one, the page opens its folder dialog and takes its answer when it closes.
    using DirectoryChooser = std::function<QString(QWidget *, const QString &, const QString &)>;

    FolderWizardLocalPath(const AccountPtr &account, const FolderMan *folders);
    ~FolderWizardLocalPath() override;

    void setDirectoryChooser(DirectoryChooser chooser) { _chooser = std::move(chooser); }

    [[nodiscard]] bool isComplete() const override;
    void initializePage() override;
    void cleanupPage() override;

protected Q_SLOTS:
    void slotChooseLocalFolder();

private:
    void takeChosenFolder(const QString &chosen);

    AccountPtr _account;
    const FolderMan *_folders;
    QLineEdit *_localFolderLineEdit;
    QPushButton *_localFolderChooseBtn;
    QLabel *_warnLabel;
    DirectoryChooser _chooser;
    QPointer<QDialog> _dialog;
    bool _firstShow = true;
};

// Picks the folder on the server, lists the server lazily and can create a new folder there. A folder that an
// existing connection of the account already syncs, or one inside or around it, cannot be picked: two
// connections would sync one server tree. A folder the connection leaves out in its selective sync is not synced
// there and can be picked.
class FolderWizardRemotePath : public FormatWarningsWizardPage
{
    Q_OBJECT
public:
    FolderWizardRemotePath(const AccountPtr &account, const FolderMan *folders);
    ~FolderWizardRemotePath() override;

    [[nodiscard]] bool isComplete() const override;
    void initializePage() override;
    void cleanupPage() override;

protected:
    // The folder name field keeps a frame that shows on the window in every palette.
    void changeEvent(QEvent *event) override;

protected Q_SLOTS:
    void showWarn(const QString &message = QString()) const;
    void slotAddRemoteFolder();
    void slotCreateRemoteFolder(const QString &folder);
    void slotCreateRemoteFolderFinished();
    void slotHandleMkdirNetworkError(QNetworkReply *reply);
    void slotHandleLsColNetworkError(QNetworkReply *reply);
    void slotUpdateDirectories(const QStringList &list);
    void slotGatherEncryptedPaths(const QString &path, const QMap<QString, QString> &properties);
    void slotRefreshFolders();
    void slotItemExpanded(QTreeWidgetItem *item);
    void slotCurrentItemChanged(QTreeWidgetItem *item);
    void slotFolderEntryEdited(const QString &text);
    void slotLsColFolderEntry();
    void slotTypedPathFound(const QStringList &subpaths);

private:
    LsColJob *runLsColJob(const QString &path);
    void recursiveInsert(QTreeWidgetItem *parent, QStringList pathTrail, const QString &path);
    bool selectByPath(QString path);
    // The server path of a listed entry relative to the WebDAV root.
    [[nodiscard]] QString relativeToDavRoot(const QString &listedPath) const;
    // Why the chosen server folder cannot get a connection; empty when it can. isInfo tells the text that the
    // folder lies inside a synced one from the others.
    [[nodiscard]] QString conflictWithExistingFolders(const QString &targetPath, bool *isInfo) const;
    // The local path of the account's connection that syncs its whole server, leaving nothing out; empty when
    // there is none.
    [[nodiscard]] QString folderSyncingWholeAccount() const;
    // Whether the chosen server folder (ending in "/"), which lies inside the connection's server folder, is in a
    // folder that connection leaves out in its selective sync: none of it is synced there, so it may get a
    // connection of its own.
    [[nodiscard]] static bool leavesOut(Folder *folder, const QString &chosenWithSlash);
    // The server folders the connection leaves out, relative to its own.
    [[nodiscard]] static QStringList excludedFolders(Folder *folder);
    [[nodiscard]] static QString wholeAccountSyncedText(const QString &escapedLocalPath);

    AccountPtr _account;
    const FolderMan *_folders;
    QTreeWidget *_folderTreeWidget;
    QPushButton *_addFolderButton;
    QPushButton *_refreshButton;
    QLineEdit *_folderEntry;
    QFrame *_warnFrame;
    QLabel *_infoLabel;
    QLabel *_warnLabel;
    QTimer _lscolTimer;
    QStringList _encryptedPaths;
};

// What to sync below the chosen server folder, or virtual files instead.
class FolderWizardSelectiveSync : public QWizardPage
{
    Q_OBJECT
public:
    FolderWizardSelectiveSync(const AccountPtr &account, const FolderCommands *commands);
    ~FolderWizardSelectiveSync() override;

    bool validatePage() override;
    void initializePage() override;
    void cleanupPage() override;

private Q_SLOTS:
    void virtualFilesCheckboxClicked();

private:
    [[nodiscard]] QString rootNameOf(const QString &targetPath) const;
    [[nodiscard]] QString virtualFilesText() const;

    SelectiveSyncWidget *_selectiveSync;
    QCheckBox *_virtualFilesCheckBox = nullptr;
};

// "Add Folder Sync Connection": asks for a local folder, a server folder and what to sync below it. It creates
// nothing: after it was accepted its opener reads the field "sourceFolder" and the properties "targetPath",
// "selectiveSyncBlackList" and "useVirtualFiles".
class FolderWizard : public QWizard
{
    Q_OBJECT
public:
    enum { Page_Source, Page_Target, Page_SelectiveSync };

    // A new folder of the account beside the program's folders.
    FolderWizard(AccountPtr account, const FolderMan *folders, QWidget *parent = nullptr);
    ~FolderWizard() override;

    bool eventFilter(QObject *watched, QEvent *event) override;

    // The directory chooser of the local page (a file dialog unless a test puts in its own).
    void setDirectoryChooser(FolderWizardLocalPath::DirectoryChooser chooser);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void relayout();

    FolderWizardLocalPath *_folderWizardSourcePage;
    FolderWizardRemotePath *_folderWizardTargetPage = nullptr;
    FolderWizardSelectiveSync *_folderWizardSelectiveSyncPage;
};

} // namespace Quarn

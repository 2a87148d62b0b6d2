#pragma once

#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QWidgetAction>

class QActionGroup;
class QToolBar;

namespace Quarn {

class Account;
class AccountState;
class CurrentPageSizeStackedWidget;
class FolderMan;
class TrayHost;

// A navigation entry of the settings window: a tool button when it is put into a tool bar.
class ToolButtonAction : public QWidgetAction
{
public:
    ToolButtonAction(const QIcon &icon, const QString &text, QObject *parent);
    ~ToolButtonAction() override;

    QWidget *createWidget(QWidget *parent) override;
};

// The settings window: a navigation column with one entry per account, "Add account" (while there is none, and
// also while accounts exist where the branding allows several), and the General, Advanced and Info pages; the page
// of the chosen entry on the right. It follows the account registry while it is open, restyles itself and its
// pages on palette, style and theme changes, and keeps its geometry in the settings file.
class SettingsDialog : public QDialog
{
    Q_OBJECT
    Q_PROPERTY(QWidget *currentPage READ currentPage NOTIFY currentPageChanged)

public:
    // The window over the program's folders; the account pages' shortcuts open the tray's windows.
    SettingsDialog(FolderMan *folders, TrayHost *tray, QWidget *parent = nullptr);
    ~SettingsDialog() override;

    [[nodiscard]] QWidget *currentPage() const;

    // The two-line label of an account's entry: its name and its host (with a port other than 80 and 443),
    // each elided to width pixels when width is positive.
    static QString accountActionLabel(const Account *account, int width);
    // The page of an account (a child of parent): its folder changes and folder openings go to the GUI root, its
    // shortcuts to the tray's windows of the account's user.
    static QWidget *createAccountPage(AccountState *account, FolderMan *folders, TrayHost *tray, QWidget *parent);

Q_SIGNALS:
    void styleChanged();
    void onActivate();
    void currentPageChanged();

public Q_SLOTS:
    void showFirstPage();
    void showAccount(Quarn::AccountState *account);
    // The account whose page the first page shown is; a state destroyed meanwhile is forgotten.
    void setInitialAccount(Quarn::AccountState *account);
    void showIssuesList(Quarn::AccountState *account);
    void showUserStatus(Quarn::AccountState *account);
    void showAssistant(Quarn::AccountState *account);
    void showSearch(Quarn::AccountState *account);
    void slotSwitchPage(QAction *action);
    void slotAccountAvatarChanged();
    void slotAccountDisplayNameChanged();

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void accept() override;
    void reject() override;

private Q_SLOTS:
    void accountAdded(Quarn::AccountState *account);
    void accountRemoved(Quarn::AccountState *account);

private:
    void buildLayout();
    void customizeStyle();
    QAction *createNavigationAction(const QString &iconPath, const QString &text);
    QAction *createNavigationActionWithIcon(const QIcon &icon, const QString &text, const QString &iconPath);
    void addPage(const QString &iconPath, const QString &title, QWidget *page, bool followAccounts);
    void applyAccountAvatar(const Account *account);
    void updateAddAccountVisibility();
    [[nodiscard]] int accountLabelWidth() const;
    QToolBar *_navigationBar = nullptr;
    CurrentPageSizeStackedWidget *_pageStack = nullptr;
    QActionGroup *_pageActions = nullptr;
    QHash<QAction *, QWidget *> _pageForAction;
    QHash<const Account *, QAction *> _accountActions;
    // The account state each account page was made for.
    QHash<QWidget *, AccountState *> _accountForPage;
    QAction *_addAction = nullptr;
    QAction *_accountInsertBefore = nullptr;
    bool _restyling = false;
    QPointer<AccountState> _initialAccount;
    FolderMan *_folders;
    TrayHost *_tray;
};

} // namespace Quarn

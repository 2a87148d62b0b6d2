#pragma once

#include "account.h"

#include <QWidget>

class QButtonGroup;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;

namespace Quarn {

class FolderCommands;
class SettingsSwitch;

// The proxy and bandwidth settings of one account. Every change is written to the account and saved at once:
// a new proxy makes the account reconnect through it, new limits reach the account's running syncs.
class NetworkSettings : public QWidget
{
    Q_OBJECT
public:
    // The settings of the account; new limits reach its syncs through the commands (not owned; they outlive
    // the page).
    NetworkSettings(const AccountPtr &account, FolderCommands *commands, QWidget *parent = nullptr);
    ~NetworkSettings() override;

    [[nodiscard]] QSize sizeHint() const override;

public Q_SLOTS:
    void saveProxySettings();
    void saveBWLimitSettings();
    void checkEmptyProxyHost();
    void checkAccountLocalhost();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void buildForm();
    void loadProxySettings();
    void loadBWLimitSettings();
    // A host name the proxy can be reached by: not empty and without blanks.
    [[nodiscard]] bool hostIsUsable() const;

    AccountPtr _account;
    FolderCommands *_commands;

    QGroupBox *_proxyGroupBox = nullptr;
    QRadioButton *_noProxy = nullptr;
    QRadioButton *_systemProxy = nullptr;
    QRadioButton *_manualProxy = nullptr;
    QButtonGroup *_proxyButtonGroup = nullptr;
    QWidget *_manualSettings = nullptr;
    QComboBox *_typeComboBox = nullptr;
    QLineEdit *_hostLineEdit = nullptr;
    QSpinBox *_portSpinBox = nullptr;
    SettingsSwitch *_authRequired = nullptr;
    QWidget *_authWidgets = nullptr;
    QLineEdit *_userLineEdit = nullptr;
    QLineEdit *_passwordLineEdit = nullptr;
    QLabel *_labelLocalhost = nullptr;
    QRadioButton *_downloadLimit = nullptr;
    QRadioButton *_noDownloadLimit = nullptr;
    QSpinBox *_downloadSpinBox = nullptr;
    QLabel *_downloadSpinBoxLabel = nullptr;
    QRadioButton *_uploadLimit = nullptr;
    QRadioButton *_noUploadLimit = nullptr;
    QSpinBox *_uploadSpinBox = nullptr;
    QLabel *_uploadSpinBoxLabel = nullptr;
};

} // namespace Quarn

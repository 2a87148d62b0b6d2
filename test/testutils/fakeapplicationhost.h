#pragma once

// The GUI root as the tests of the start-up, the link handling and the settings window see it: installed while it
// lives, and a record of what was asked of it.

#include "accountmanager.h"
#include "applicationhost.h"
#include "seaminstallation.h"

#include <QList>
#include <QStringList>
#include <QUrl>

#include <optional>

class FakeApplicationHost : public Quarn::ApplicationHost
{
public:
    // Installed while it lives; the GUI root installed before comes back after it.
    FakeApplicationHost() = default;
    // The GUI root that was installed when this fake was made, or null.
    [[nodiscard]] Quarn::ApplicationHost *previous() const { return _installation.before(); }

    FakeApplicationHost(const FakeApplicationHost &) = delete;
    FakeApplicationHost &operator=(const FakeApplicationHost &) = delete;

    // Back to the state of a new fake, still installed.
    void reset()
    {
        tray = true;
        addAccountEnabled.reset();
        messages.clear();
        warnings.clear();
        texts.clear();
        editedLocally.clear();
        loginWizards.clear();
        mainDialogs = settingsDialogs = newAccountWizards = logToggles = trayPopups = trayIconReshows = 0;
        statusComputations = accountWizards = 0;
        openedFolders.clear();
        _installation.reinstall();
    }

    // --- what the tests set
    bool tray = true;
    // Unset: "Add account" while no account exists.
    std::optional<bool> addAccountEnabled;

    // --- what was asked
    // The tray's messages, "title: text", and whether each was a warning.
    QStringList messages;
    QList<bool> warnings;
    // The same messages' texts alone.
    QStringList texts;
    QList<QUrl> editedLocally;
    QList<QUrl> loginWizards;
    int mainDialogs = 0;
    int settingsDialogs = 0;
    int newAccountWizards = 0;
    int logToggles = 0;
    int trayPopups = 0;
    int trayIconReshows = 0;
    int statusComputations = 0;
    QStringList openedFolders;
    int accountWizards = 0;

    [[nodiscard]] bool hasTray() const override { return tray; }
    void showTrayMessage(const QString &title, const QString &text, bool isWarning) override
    {
        messages << title + QStringLiteral(": ") + text;
        warnings << isWarning;
        texts << text;
    }
    bool editLocally(const QUrl &url) override
    {
        editedLocally << url;
        return true;
    }
    bool runLoginFlowWizard(const QUrl &serverUrl) override
    {
        loginWizards << serverUrl;
        return true;
    }
    void showMainDialog() override { ++mainDialogs; }
    void openSettingsDialog() override { ++settingsDialogs; }
    void openNewAccountWizard() override { ++newAccountWizards; }
    void toggleLogBrowser() override { ++logToggles; }
    void showTrayPopup() override { ++trayPopups; }
    void reshowTrayIcon() override { ++trayIconReshows; }
    void computeOverallSyncStatus() override { ++statusComputations; }
    void openFolder(const QString &alias) override { openedFolders << alias; }
    void openAccountWizard() override { ++accountWizards; }
    [[nodiscard]] bool enableAddAccount() const override
    {
        return addAccountEnabled.value_or(Quarn::AccountManager::instance()->accounts().isEmpty());
    }

private:
    SeamInstallation<Quarn::ApplicationHost> _installation { this };
};

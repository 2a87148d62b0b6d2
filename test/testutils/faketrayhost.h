#pragma once

// The tray as the GUI tests see it: installed while it lives, a QML engine set up as the tray's (the desktop
// client's QML module, the style's import path, the image providers) made on first use, and a record of what the
// windows, models and menus asked of it.

#include "accountmanager.h"
#include "qmlregistration.h"
#include "seaminstallation.h"
#include "tray/accountavatarimageprovider.h"
#include "tray/trayimageprovider.h"
#include "trayhost.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QQmlEngine>
#include <QStringList>

#include <memory>
#include <optional>

class FakeTrayHost : public QObject, public Quarn::TrayHost
{
    Q_OBJECT
public:
    struct Message
    {
        QString title;
        QString text;
        QSystemTrayIcon::MessageIcon icon;
    };

    // Installed while it lives; the tray installed before comes back after it.
    FakeTrayHost() = default;

    // Back to the state of a new fake (the engine stays), still installed.
    void reset()
    {
        withEngine = true;
        windowOpen = false;
        model = nullptr;
        syncState = SyncControlState::Unavailable;
        severalFolders = false;
        indexes.clear();
        defaultUserIndex = -1;
        calls.clear();
        openStates.clear();
        revealed.clear();
        conflictLists.clear();
        messages.clear();
        chatMessages.clear();
        callDialogs.clear();
        loadingDialog.clear();
        loadingDialogOpen = false;
        tokenDialog.clear();
        _installation.reinstall();
    }

    // --- what the tests set
    bool withEngine = true;
    bool windowOpen = false;
    Quarn::UserModel *model = nullptr;
    SyncControlState syncState = SyncControlState::Unavailable;
    bool severalFolders = false;
    QHash<Quarn::AccountState *, int> indexes;
    int defaultUserIndex = -1;

    // --- what was asked
    // The per-user windows, pause and resume, the tray's window and its open state, in order: "activities 2",
    // "status 0", "assistant 1", "search 3", "pause", "resume", "window", "open 1".
    QStringList calls;
    QList<bool> openStates;
    QStringList revealed;
    QList<Quarn::ActivityList> conflictLists;
    QList<Message> messages;
    QStringList chatMessages; // "title|token|replyTo"
    QList<Quarn::Activity> callDialogs;
    QStringList loadingDialog; // "open <name>" and "close", in order
    bool loadingDialogOpen = false;
    QStringList tokenDialog; // "open" and "close"

    [[nodiscard]] QQmlEngine *trayEngine() const override
    {
        if (!withEngine) {
            return nullptr;
        }
        if (!_engine) {
            Quarn::registerDesktopClientQmlModule();
            _engine = std::make_unique<QQmlEngine>();
            // The pictures of activities, files and shares, and the accounts' pictures with their fallbacks, as
            // the tray's engine has them.
            _engine->addImageProvider(Quarn::TrayImageProvider::providerName(), new Quarn::TrayImageProvider);
            Quarn::AccountAvatarImageProvider::installOn(_engine.get());
            Quarn::setUpQmlEngine(_engine.get());
        }
        return _engine.get();
    }
    [[nodiscard]] bool isAnyWindowOpen() const override { return windowOpen; }
    void setIsOpen(bool isOpen) override
    {
        openStates << isOpen;
        calls << QStringLiteral("open %1").arg(isOpen);
    }
    void showWindow(WindowPosition) override { calls << QStringLiteral("window"); }
    void showActivitiesWindow(int userIndex) override { calls << QStringLiteral("activities %1").arg(userIndex); }
    void showUserStatusWindow(int userIndex) override { calls << QStringLiteral("status %1").arg(userIndex); }
    void showAssistantWindow(int userIndex) override { calls << QStringLiteral("assistant %1").arg(userIndex); }
    void showSearchWindow(int userIndex) override { calls << QStringLiteral("search %1").arg(userIndex); }
    [[nodiscard]] Quarn::UserModel *userModel() const override { return model; }
    [[nodiscard]] int userIndexForAccount(Quarn::AccountState *account) const override
    {
        return indexes.value(account, defaultUserIndex);
    }
    void requestSettings() override { Q_EMIT openSettings(); }
    void requestAccountWizard() override { Q_EMIT openAccountWizard(); }
    void requestShutdown() override { Q_EMIT shutdown(); }
    [[nodiscard]] SyncControlState syncControlState() const override { return syncState; }
    [[nodiscard]] bool severalSyncFolders() const override { return severalFolders; }
    void setSyncIsPaused(bool paused) override
    {
        calls << (paused ? QStringLiteral("pause") : QStringLiteral("resume"));
    }
    void showMessage(const QString &title, const QString &text, QSystemTrayIcon::MessageIcon icon) override
    {
        messages << Message { title, text, icon };
    }
    void showConfloMessage(const QString &title, const QString &, const QString &replyTo, const QString &token,
        const Quarn::AccountStatePtr &) override
    {
        chatMessages << title + QLatin1Char('|') + token + QLatin1Char('|') + replyTo;
    }
    void createCallDialog(const Quarn::Activity &call, const Quarn::AccountStatePtr &) override { callDialogs << call; }
    void revealLocalPath(const QString &localPath) override { revealed << localPath; }
    void createResolveConflictsDialog(const Quarn::ActivityList &conflicts) override { conflictLists << conflicts; }
    void createEditFileLocallyLoadingDialog(const QString &fileName) override
    {
        if (!loadingDialogOpen) {
            loadingDialog << QStringLiteral("open ") + fileName;
            loadingDialogOpen = true;
        }
    }
    void destroyEditFileLocallyLoadingDialog() override
    {
        if (loadingDialogOpen) {
            loadingDialog << QStringLiteral("close");
            loadingDialogOpen = false;
        }
    }
    void createEncryptionTokenDiscoveryDialog() override { tokenDialog << QStringLiteral("open"); }
    void destroyEncryptionTokenDiscoveryDialog() override { tokenDialog << QStringLiteral("close"); }

Q_SIGNALS:
    void openSettings();
    void openAccountWizard();
    void shutdown();

private:
    SeamInstallation<Quarn::TrayHost> _installation { this };
    mutable std::unique_ptr<QQmlEngine> _engine;
};

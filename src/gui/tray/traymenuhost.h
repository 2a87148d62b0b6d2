#pragma once

#include <QObject>

namespace Quarn {

class UserModel;

// What the native tray menu needs from the tray: the account rows it lists, the state of its global entries, and
// the windows and actions its entries hand over to. The tray passes an implementation that forwards to itself;
// this base serves the user model of the process, offers "Add account" while there is no account, and otherwise
// only logs what it is asked to do.
class TrayMenuHost : public QObject
{
    Q_OBJECT
public:
    // Where a window asked for by the menu goes (the tray's own values, in the same order).
    enum class WindowPosition { Default, Center };
    Q_ENUM(WindowPosition)
    // Which of pause and resume the menu offers for all folders (the tray's own values, in the same order).
    enum class SyncControlState { Unavailable, Pause, Resume, PauseAndResume };
    Q_ENUM(SyncControlState)

    using QObject::QObject;
    ~TrayMenuHost() override;

    // The accounts as rows, row = user index; by default UserModel::instance().
    [[nodiscard]] virtual UserModel *userModel() const;
    // True while the account registry holds no account.
    [[nodiscard]] virtual bool enableAddAccount() const;
    [[nodiscard]] virtual SyncControlState syncControlState() const;

    // Pauses (true) or resumes (false) every folder of every account.
    virtual void setSyncIsPaused(bool paused);
    // The tray counts as open while the menu is shown.
    virtual void setIsOpen(bool isOpen);
    // The tray's own window; the menu asks for it where no native menu can be shown.
    virtual void showWindow(Quarn::TrayMenuHost::WindowPosition position);
    virtual void showActivitiesWindow(int userIndex);
    virtual void showUserStatusWindow(int userIndex);
    virtual void showAssistantWindow(int userIndex);
    virtual void showSearchWindow(int userIndex);

Q_SIGNALS:
    void openAccountWizard();
    void openSettings();
    void shutdown();
};

} // namespace Quarn

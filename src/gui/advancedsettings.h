#pragma once

#include <QPointer>
#include <QWidget>

class QFrame;
class QLabel;
class QPushButton;
class QSpinBox;

namespace Quarn {

class FolderCommands;
class IgnoreListEditor;
class SettingsSwitch;

// The Advanced page: the size limit for new server folders and what happens to folders growing past it, the
// server poll interval (hidden while an account's server pushes file changes), confirmation for external
// storages, moving removed files to the trash and the folders' side-bar entries; below them the ignored-files
// editor and the debug archive. Every change is written to the settings file at once.
class AdvancedSettings : public QWidget
{
    Q_OBJECT
public:
    // The page over the program's folder commands (not owned; they outlive the page).
    explicit AdvancedSettings(FolderCommands *commands, QWidget *parent = nullptr);
    ~AdvancedSettings() override;

    [[nodiscard]] QSize sizeHint() const override;
    // The editor the last press of "Edit Ignored Files" opened, while it is open.
    [[nodiscard]] IgnoreListEditor *ignoreListEditor() const { return _ignoreEditor; }

    // Asks for the archive's destination; the page's own answer is a save dialog. Tests answer it.
    using DestinationPrompt = std::function<QString(QWidget *parent)>;
    void setDebugArchiveDestinationPrompt(DestinationPrompt prompt) { _destinationPrompt = std::move(prompt); }

public Q_SLOTS:
    void slotStyleChanged();

private Q_SLOTS:
    void saveMiscSettings();
    void slotShowInExplorerNavigationPane(bool checked);
    void slotIgnoreFilesEditor();
    void slotCreateDebugArchive();
    void loadMiscSettings();
    void slotRemotePollIntervalChanged(int seconds);
    void updatePollIntervalVisibility();

private:
    void buildForm();

    FolderCommands *_commands;
    QPointer<IgnoreListEditor> _ignoreEditor;
    bool _loading = false;
    DestinationPrompt _destinationPrompt;

    SettingsSwitch *_newFolderLimitCheckBox = nullptr;
    QSpinBox *_newFolderLimitSpinBox = nullptr;
    QLabel *_newFolderLimitLabel = nullptr;
    QLabel *_existingFolderLimitLabel = nullptr;
    SettingsSwitch *_existingFolderLimitCheckBox = nullptr;
    QLabel *_stopExistingFolderNowBigSyncLabel = nullptr;
    SettingsSwitch *_stopExistingFolderNowBigSyncCheckBox = nullptr;
    QFrame *_remotePollIntervalSeparator = nullptr;
    QWidget *_remotePollIntervalWidget = nullptr;
    QSpinBox *_remotePollIntervalSpinBox = nullptr;
    QLabel *_labelInterval = nullptr;
    SettingsSwitch *_newExternalStorage = nullptr;
    SettingsSwitch *_moveFilesToTrashCheckBox = nullptr;
    SettingsSwitch *_showInSidebarCheckBox = nullptr;
    QPushButton *_ignoredFilesButton = nullptr;
    QPushButton *_debugArchiveButton = nullptr;
};

} // namespace Quarn

#pragma once

#include <QDialog>

class QAbstractButton;
class QDialogButtonBox;

namespace Quarn {

class FolderCommands;
class IgnoreListTableWidget;
class SettingsSwitch;

// The "Ignored Files Editor" dialog: the switch for hidden files of every folder and the table of the user's
// exclude patterns below the three journal patterns, which are shown but never written. OK writes the user
// exclude file, reschedules every folder and applies the switch; Restore Defaults fills the table from the
// system exclude file without writing.
class IgnoreListEditor : public QDialog
{
    Q_OBJECT
public:
    // The editor of the patterns and the hidden-files flag that the commands apply (not owned; they outlive it).
    explicit IgnoreListEditor(FolderCommands *commands, QWidget *parent = nullptr);
    ~IgnoreListEditor() override;

    // True when "Sync hidden files" is off.
    [[nodiscard]] bool hiddenFilesIgnored() const;
    void addJournalPatternRows();

    [[nodiscard]] IgnoreListTableWidget *tableWidget() const { return _table; }
    [[nodiscard]] SettingsSwitch *syncHiddenFilesSwitch() const { return _syncHiddenFiles; }

public Q_SLOTS:
    void slotRestoreDefaults(QAbstractButton *button);

private:
    FolderCommands *_commands;
    SettingsSwitch *_syncHiddenFiles;
    IgnoreListTableWidget *_table;
    QDialogButtonBox *_buttonBox;
};

} // namespace Quarn

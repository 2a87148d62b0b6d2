#pragma once

#include <QByteArray>
#include <QList>
#include <QWidget>

class QLabel;
class QPushButton;
class QTableWidget;

namespace Quarn {

class FolderCommands;

// The editable table of exclude patterns with its "Add", "Remove" and "Remove all" buttons. It reads an
// exclude file into rows and writes the rows back. The lines it does not show (comments, blank lines, version
// directives with the line each one governs, lines that are not UTF-8 text) are carried through to the written
// file unchanged, at their place between the rows they stood between.
class IgnoreListTableWidget : public QWidget
{
    Q_OBJECT
public:
    // A written file has every folder rediscovered through the commands (not owned; they outlive the table).
    explicit IgnoreListTableWidget(FolderCommands *commands, QWidget *parent = nullptr);
    ~IgnoreListTableWidget() override;

    // Appends a row for each pattern line of the file; a file that cannot be read adds nothing.
    void readIgnoreFile(const QString &file, bool readOnly = false);
    int appendPatternRow(const QString &pattern, bool deletable, bool readOnly);

    [[nodiscard]] QTableWidget *table() const { return _table; }

public Q_SLOTS:
    void slotRemoveAllItems();
    // Writes the editable rows and the carried lines into file, then has every folder list the whole server
    // tree again at its next sync.
    void slotWriteIgnoreFile(const QString &file);
    void slotItemSelectionChanged();
    void slotRemoveCurrentItem();
    void slotAddPattern();

private:
    // Lines read from a file but not shown, kept to be written again in front of the row they preceded.
    struct CarriedLines
    {
        int nextRowId = 0;
        QByteArray bytes;
    };

    FolderCommands *_commands;
    QTableWidget *_table;
    QPushButton *_addButton;
    QPushButton *_removeButton;
    QPushButton *_removeAllButton;
    QLabel *_descriptionLabel;
    QString _readOnlyTooltip;
    QList<CarriedLines> _carried;
    int _nextRowId = 1;
};

} // namespace Quarn

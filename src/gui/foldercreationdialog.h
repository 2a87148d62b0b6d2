#pragma once

#include <QDialog>

class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace Quarn {

// Creates one new folder inside a destination folder: proposes a free name ("New folder", then "New folder (2)"
// and so on), warns while the typed name exists, and creates the folder on OK. A name is one path segment; a
// failed creation keeps the dialog open with the message.
class FolderCreationDialog : public QDialog
{
    Q_OBJECT
public:
    // The most numbered names proposed before the field is left empty for the user to fill.
    static constexpr int maximumProposals = 1000;

    FolderCreationDialog(const QString &destination, QWidget *parent = nullptr);
    ~FolderCreationDialog() override;

    [[nodiscard]] QString folderName() const;

Q_SIGNALS:
    void folderCreated(const QString &fullFolderPath);

public Q_SLOTS:
    void accept() override;
    void slotNewFolderNameEditTextEdited();

private:
    [[nodiscard]] QString pathOf(const QString &name) const;
    [[nodiscard]] bool exists(const QString &name) const;
    // Why the name cannot be a new folder here; empty when it can.
    [[nodiscard]] QString problemWith(const QString &name) const;

    QString _destination;
    QLineEdit *_nameEdit;
    QLabel *_errorLabel;
    QDialogButtonBox *_buttonBox;
};

} // namespace Quarn

#pragma once

#include <QFileDialog>

namespace Quarn {

// The folder dialog of a new sync folder: a folder that exists, or a new one typed into a folder that exists,
// which the caller makes when it sets the folder up. The plain directory dialog refuses a folder that is not
// there yet ("Directory not found"), so it could neither take a new name nor go back to a proposal not made yet.
class LocalFolderDialog : public QFileDialog
{
    Q_OBJECT
public:
    // Opened on current as it is now; a folder still to be made, in the nearest one above it that exists, its own
    // name typed in.
    LocalFolderDialog(const QString &caption, const QString &current, QWidget *parent = nullptr);

    void accept() override;

    // The nearest folder at or above path that exists; empty when what is there is no folder.
    [[nodiscard]] static QString nearestExistingFolder(const QString &path);
};

} // namespace Quarn

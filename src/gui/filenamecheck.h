#pragma once

#include <QString>

namespace Quarn {

// The checks the rename dialogs make on a new file name.
namespace FileNameCheck {

    // The directory of an absolute path below a sync folder, relative to the folder: empty for the folder's
    // root, else ending with "/". folderPath ends with "/"; only a leading occurrence is removed.
    QString folderRelativeDirectory(const QString &folderPath, const QString &absoluteFilePath);

    // The characters of name that some supported system does not allow in file names, each once, in order
    // of first appearance, separated by single spaces.
    QString forbiddenCharacters(const QString &name);

    // The warning about blanks at either end of name; empty when there are none.
    QString spacesWarning(const QString &name);

    // Whether name can be used as the new name of a file called currentName: changed, without forbidden
    // characters, not ending with ".", and not blank.
    bool isAcceptable(const QString &name, const QString &currentName);

} // namespace FileNameCheck
} // namespace Quarn

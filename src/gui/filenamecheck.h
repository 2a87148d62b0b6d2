#pragma once

#include <QString>

namespace Quarn {

// The checks the rename dialogs make on a new file name.
namespace FileNameCheck {

    // The directory of an absolute path below a sync folder, relative to the folder: empty for the folder's
    // root, else ending with "/". folderPath ends with "/"; only a leading occurrence is removed.
    QString folderRelativeDirectory(const QString &folderPath, const QString &absoluteFilePath);

    // The characters of name that some supported system does not allow in file names, each once, in order
    // of first appearance, separated by single spaces. A line break, which no name synced may hold, is among
    // them, written as the logs write it ("\n", "\r").
    QString forbiddenCharacters(const QString &name);

    // The line breaks of name written as the logs write them, each once, in order of first appearance, separated
    // by single spaces; empty when it holds none.
    QString lineBreaks(const QString &name);

    // The name the rename dialogs start from for a file called name: the name itself, or for a name holding line
    // breaks (which a one-line field could neither show nor edit), the name with a space for each of them.
    QString proposedName(const QString &name);

    // The warning about blanks at either end of name; empty when there are none.
    QString spacesWarning(const QString &name);

    // Whether name can be used as the new name of a file called currentName: changed, without forbidden
    // characters, not ending with ".", and not blank.
    bool isAcceptable(const QString &name, const QString &currentName);

} // namespace FileNameCheck
} // namespace Quarn

#pragma once

#include "rodidlib.h"

#include <QChar>
#include <QString>
#include <QStringView>

namespace Quarn {

// Which names the drive of a sync folder cannot store, where that differs from what a Linux file system stores.
// A drive of the FAT family (FAT32, exFAT, also through FUSE) refuses control characters and " * : < > ? \ | in a
// name; some of its drivers drop a trailing dot. The default is a drive that stores every name as it is given.
class RODID_EXPORT DriveNames
{
public:
    DriveNames() = default;

    // Tries names in the folder with a file of its own, which it removes again (a crash leaves a name that the
    // sync takes for a download in progress). Where nothing can be written there, the type of the folder's file
    // system decides.
    static DriveNames probe(const QString &folder);
    // A FAT-family drive with the kernel's drivers.
    static DriveNames fatFamily();
    // A drive with the given behaviour; for tests.
    static DriveNames withRules(bool refusesFatCharacters, bool dropsTrailingDot);

    [[nodiscard]] bool refusesFatCharacters() const { return _refusesFatCharacters; }
    [[nodiscard]] bool dropsTrailingDot() const { return _dropsTrailingDot; }

    // The first character of a file or folder name that the drive cannot store: "." for a trailing dot it would
    // drop; a null character when it stores the name as it is.
    [[nodiscard]] QChar refusedCharacter(QStringView name) const;

    // The character as a user can read it in a message: a control character by its code ("U+0009").
    [[nodiscard]] static QString displayCharacter(QChar character);

private:
    bool _refusesFatCharacters = false;
    bool _dropsTrailingDot = false;
};

} // namespace Quarn

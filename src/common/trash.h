#pragma once

#include "rodidlib.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace Quarn::Trash {

// Moves a file or folder into the user's trash, from where the desktop's file manager can restore it: the trash of
// the user's data folder ($XDG_DATA_HOME/Trash) when it lies on the same volume, else the trash at the top of the
// entry's volume. Every entry in the trash gets its information file (original path and deletion time) first; an
// entry of the same name already in the trash is never replaced, the new one gets a numbered name. A volume
// without a usable trash refuses the move: nothing is deleted. trashedPath receives where the entry went.
RODID_EXPORT bool moveToTrash(const QString &path, QString *errorString = nullptr, QString *trashedPath = nullptr);

// The text of a trash information file: the original path percent-encoded ("/" kept) and the deletion time in
// local time, to the second.
RODID_EXPORT QByteArray trashInfo(const QString &originalPath, const QDateTime &deletionDate);

// The name under which an entry named name is tried in the trash, attempt 1 being the name itself and later
// attempts "stem.2.suffix", "stem.3.suffix" and so on; the stem is shortened so that the name with the
// ".trashinfo" of its information file stays within maxBytes bytes of UTF-8.
RODID_EXPORT QString candidateName(const QString &name, int attempt, int maxBytes = 255);

} // namespace Quarn::Trash

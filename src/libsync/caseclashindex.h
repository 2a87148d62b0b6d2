#pragma once

#include "folderstamp.h"
#include "vorlansynclib.h"

#include <QCache>
#include <QHash>
#include <QString>
#include <QStringList>


namespace Quarn {

// For the uploads of one run: the names that stand in a local folder in more than one letter case. A folder is
// read once, and read again only after it changed (its modification or change time moved, or another folder
// stands at its path), so that uploading every file of a large folder reads it once instead of once a file. A
// folder still changing while it was read, or changed too shortly before for a later change to move its
// modification time, is read again at the next question. Only what a clash needs is kept: a folder without one costs
// its stamp. Used on the propagator's thread only.
class VORLANSYNC_EXPORT CaseClashIndex
{
public:
    CaseClashIndex();

    // The entries of the folder (absolute path) whose names equal name when letter case is ignored, in directory
    // order, when there are two or more of them; else empty, as when the folder cannot be read. A link in place
    // of the folder is not followed.
    [[nodiscard]] QStringList spellingsOf(const QString &folder, const QString &name);

    // How often a folder was read from the disk so far.
    [[nodiscard]] qint64 folderReads() const { return _folderReads; }

private:
    struct Folder
    {
        FolderStamp stamp;
        // folded name -> its spellings, in directory order; only names with two or more
        QHash<QString, QStringList> clashes;
    };

    // Reads the folder from the disk; false when it cannot be read. settled: whether any later change of its
    // entries is sure to show in its stamp.
    bool read(const QString &folder, Folder *result, bool *settled);

    QCache<QString, Folder> _folders;
    qint64 _folderReads = 0;
};

} // namespace Quarn

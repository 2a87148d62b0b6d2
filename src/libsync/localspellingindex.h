#pragma once

#include "vorlansynclib.h"

#include <QCache>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

namespace Quarn {

// For the downloads, removals, new folders and renames of one run, on a drive that looks names up without regard to
// letter case: whether the name the server gives reaches a local entry spelt otherwise. A folder is read once and
// kept as the hashes of its names; each question looks at its name on the disk as well, and reads the folder again
// only where the two disagree (the name answers on the disk while the folder held no spelling of it, or the other
// way round), as when a file came or went since the reading. The run's own files, which it places next to each other
// into a folder, thus cost one reading of the folder, not one a file. Only a clash the hashes point at is confirmed
// by the names themselves. Used on the propagator's thread only.
class VORLANSYNC_EXPORT LocalSpellingIndex
{
public:
    LocalSpellingIndex();

    // The entries of the folder (absolute path) whose names equal name when letter case is ignored, in directory
    // order, where name itself is none of them; else empty, as when the folder cannot be read.
    [[nodiscard]] QStringList otherSpellingsOf(const QString &folder, const QString &name);

    // How often a folder was read from the disk so far, its confirmations of a clash included.
    [[nodiscard]] qint64 folderReads() const { return _folderReads; }

private:
    struct Folder
    {
        // (hash of the case-folded name, hash of the name), in the order of the first
        std::vector<std::pair<size_t, size_t>> names;
    };
    struct Look
    {
        bool anySpelling = false;
        bool thisSpelling = false;
    };

    static Look look(const Folder &folder, const QString &name);
    // Empty when the folder cannot be read.
    std::unique_ptr<Folder> read(const QString &folder);
    QStringList spellingsOnDisk(const QString &folder, const QString &name);

    QCache<QString, Folder> _folders;
    qint64 _folderReads = 0;
};

} // namespace Quarn

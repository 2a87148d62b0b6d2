#pragma once

#include "folderstamp.h"
#include "vorlansynclib.h"

#include <QCache>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace Quarn {

// For the jobs of one run (uploads, downloads, new folders, removals, renames): which entries of a local folder spell
// a name otherwise. A folder is read once and its reading trusted for as long as the folder's stamp stays (its
// identity, its modification and change times): any change of its entries means a new reading at the next question
// that needs one, but for the run's own changes that its jobs tell of (noteOwnChange), which the held reading takes
// in where it was current right before them. (A change of another program made within the same step of the clock
// as one of the run's own leaves no mark of its own on the stamp: it shows at the folder's next reading.) A reading of a folder still changing while it was read, or changed
// too shortly before for a later change to move its times, is trusted by no later question. One question needs no
// new reading whatever the stamp says: on a drive that ignores letter case a name that reaches nothing on the disk
// has no spelling there, and where the last reading held none of it either, that reading answers as well as a new
// one. So the run's own new files, which it places next to each other into a folder, cost one reading of the folder,
// not one a file; and the files it replaces, each through a temporary file of its own, cost no reading a file
// either. Only the hashes of the names are held, and the names themselves only where two spellings of one
// name stand side by side.
//
// The names that downloads under way claimed are spellings too: a download takes its name at its first look, and
// a second download of the same name in another spelling, which the disk cannot tell yet, meets that claim. The
// entry a claimed name reached then is part of the folder's stamp for that name: where another entry answers for it
// later, the folder is read again. (A drive mounted through FUSE leaves the folder's times as they are when an entry
// is renamed, but numbers the entries by the names they are looked up with: a file renamed to another spelling
// answers for its old one as an entry of a new number.) Used on the propagator's thread only.
class VORLANSYNC_EXPORT CaseClashIndex
{
public:
    CaseClashIndex();

    // The entries of the folder (absolute path) whose names equal name when letter case is ignored, in directory
    // order, when there are two or more of them; else empty, as when the folder cannot be read. A link in place
    // of the folder is not followed.
    [[nodiscard]] QStringList spellingsOf(const QString &folder, const QString &name);

    // On a drive that ignores letter case: the entries of the folder that a lookup of name reaches under another
    // spelling, in directory order, where name itself is none of them; else empty, as when the folder cannot be
    // read.
    [[nodiscard]] QStringList otherSpellingsOf(const QString &folder, const QString &name);

    // The spelling of name that a download under way claimed in the folder, when it is another one; else empty.
    [[nodiscard]] QString claimedOtherwise(const QString &folder, const QString &name) const;
    // Claims name in the folder for a download under way; false, and nothing claimed, when another spelling of it
    // is claimed there already. Claiming the same spelling twice is one claim.
    bool claim(const QString &folder, const QString &name);
    // Gives up the claim on name, when it is this spelling's.
    void release(const QString &folder, const QString &name);

    // The folder's stamp as it stands now; all zero when it is no folder (a link is not followed). Taken right
    // before a change of the run's own to the folder's entries, for noteOwnChange.
    [[nodiscard]] static FolderStamp stampNow(const QString &folder);
    // Tells of a change of the run's own to the entries of the folder, made right after before was taken: added
    // is the name of an entry the change made, removed the name of one it took away (either may be empty). Where
    // the held reading was current at before, it takes in the change and the folder's new stamp, so that the
    // change costs no new reading. Else (another change came first, or the reading cannot tell the change's names
    // from their other spellings) the next question that needs the folder reads it again.
    void noteOwnChange(
        const QString &folder, const FolderStamp &before, const QString &added, const QString &removed = {});

    // How often a folder was read from the disk so far, the confirmations of a clash included.
    [[nodiscard]] qint64 folderReads() const { return _folderReads; }

private:
    struct Folder
    {
        FolderStamp stamp;
        // whether any later change of its entries is sure to show in its stamp
        bool settled = false;
        // whether nothing changed it while it was read, and its last change lies no later than the reading: then
        // a change of the run's own made right after a look at its stamp may be taken in (noteOwnChange), which
        // settles it
        bool quiet = false;
        // (hash of the case-folded name, hash of the name), in the order of the first
        std::vector<std::pair<size_t, size_t>> names;
        // folded name -> its spellings, in directory order; only names with two or more
        QHash<QString, QStringList> clashes;
        // the run's own changes since the reading, as pairs of names like those above
        std::multiset<std::pair<size_t, size_t>> added;
        std::multiset<std::pair<size_t, size_t>> removed;
    };
    struct Look
    {
        bool anySpelling = false;
        bool thisSpelling = false;
    };
    // What a question knows beside the folder's stamp.
    struct Shortcut
    {
        // the reading is out of date whatever the stamp says
        bool readAgain = false;
        // set where the asked name reaches nothing on the disk: whether the last reading, though out of date, holds
        // nothing of the name either, so that it answers as well as a new one
        std::function<bool(const Folder &)> absent;
    };

    // The folder's reading as it stands now, read again where its stamp moved; null when it cannot be read (or is
    // no folder).
    const Folder *current(const QString &folder, const Shortcut &shortcut);
    static Look look(const Folder &folder, const QString &name);
    // Takes an entry of the run's own into the reading, or one it took away out of it; false when the reading
    // cannot tell.
    static bool learn(Folder *folder, const QString &name);
    static bool forget(Folder *folder, const QString &name);
    // What a reading counts for against the names held at once.
    static qsizetype costOf(const Folder &folder);
    // Keeps the reading under the folder's path, where it fits.
    void keep(const QString &folder, std::unique_ptr<Folder> reading);
    // Reads the folder from the disk; false when it cannot be read.
    bool read(const QString &folder, Folder *result);
    // The entries of the folder spelt like name when letter case is ignored, read from the disk.
    QStringList spellingsOnDisk(const QString &folder, const QString &name);

    QCache<QString, Folder> _folders;
    // the reading of the last question, when it was too large to be kept
    std::unique_ptr<Folder> _tooLarge;
    struct Claim
    {
        QString spelling;
        // the entry the name reached when it was claimed; all zero when none
        quint64 device = 0;
        quint64 inode = 0;
    };
    // folder -> (folded name -> what a download under way claimed)
    QHash<QString, QHash<QString, Claim>> _claims;
    qint64 _folderReads = 0;
};

} // namespace Quarn

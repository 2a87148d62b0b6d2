/*
 * Decides for one name of a folder whether the sync leaves it out, and builds the item that
 * reports, removes or renames it. handleExcluded is the way in: findExclusion settles on a single
 * reason, a case-clash copy goes on to judgeCaseClashCopy, and describeExclusion turns the other
 * reported reasons into a text and a status. The results leave through the phase's signals, and
 * through marks on the folder's item and the host. The checks run in a fixed order and the first
 * reason found stands, so moving one changes what the user is told.
 */
#include "discoveryexclusion.h"

#include "propagatorconflicts.h"

#include "excludedfiles.h"
#include "filesystembase.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QFileInfo>

namespace Quarn {

using enum ProcessDirectoryJob::QueryMode;

namespace {

// These three reasons are treated as a group: findExclusion lifts them when the settings tolerate
// such names, and handleExcluded tries a rename on disk for them.
bool isSpaceExclusion(RODID_EXCLUDE_TYPE reason)
{
    return reason == RODID_EXCLUDE_TRAILING_BLANK || reason == RODID_EXCLUDE_LEADING_BLANK
        || reason == RODID_EXCLUDE_LEADING_TRAILING_BLANK;
}

} // namespace

// Nothing is copied or owned here: turn, host and phase have to outlive this object.
DiscoveryExclusion::DiscoveryExclusion(const DiscoveryTurn &turn, DiscoveryTurnHost &host, DiscoveryPhase *phase)
    : _turn(turn)
    , _host(host)
    , _phase(phase)
{
}

// Filled by findExclusion and read by describeExclusion. The details go with their reason: line
// break, refused character and pattern match explain RODID_EXCLUDE_BAD_NAME, the forbidden parts
// explain RODID_EXCLUDE_SERVER_FORBIDDEN. With another reason they are not looked at.
struct DiscoveryExclusion::Exclusion
{
    RODID_EXCLUDE_TYPE reason = RODID_EXCLUDE_NONE;
    bool isDirectory = false;
    // the name holds a line break
    bool lineBreak = false;
    // the character of the name the sync folder's drive refuses; null for none
    QChar refusedByDrive;
    // the server's pattern of invalid names matches
    bool isInvalidPattern = false;
    // what the server forbids of the name
    bool forbiddenFilename = false;
    bool forbiddenBasename = false;
    bool forbiddenExtension = false;
    // Text after the last dot, without the dot; empty when the name has no dot or ends with one.
    QString extension;
    QString forbiddenCharacter;
};

bool DiscoveryExclusion::handleExcluded(const ProcessDirectoryJob::PathTuple &paths, const NameEntries &entries,
    const MergedEntriesTable *allEntries, bool isHidden, bool isBlacklisted)
{
    const QString &path = paths._targetPath;
    const Exclusion exclusion = findExclusion(path, entries, isHidden);
    const RODID_EXCLUDE_TYPE excluded = exclusion.reason;

    // A symbolic link goes on even without a reason, as it is reported further down with a text of
    // its own.
    if (excluded == RODID_EXCLUDE_NONE && !entries.localEntry().isSymLink) {
        return false;
    }
    // These two reasons leave no item behind: the folder gets no mark and the host does not count
    // an ignored child.
    if (excluded == RODID_EXCLUDE_SILENT || excluded == RODID_EXCLUDE_PATTERN_REMOVABLE) {
        Q_EMIT _phase->silentlyExcluded(path);
        return true;
    }

    auto item = SyncFileItemPtr::create();
    item->_path = path;
    item->_initialPath = path;
    // The default for what follows; the outcomes of a case-clash copy that do something on disk
    // replace it.
    item->_instruction = ROdidEnums::RODID_INSTRUCTION_IGNORE;

    if (excluded == RODID_EXCLUDE_CASE_CLASH_COPY) {
        switch (judgeCaseClashCopy(paths, allEntries)) {
        // Down makes this a removal on the local side. It returns before childIgnored, so a copy
        // that goes away does not count as an ignored child.
        case CaseClashCopy::Removed:
            item->_instruction = ROdidEnums::RODID_INSTRUCTION_REMOVE;
            item->_direction = SyncFileItem::Down;
            Q_EMIT _phase->itemDiscovered(item);
            return true;
        case CaseClashCopy::KeptAsConflict:
            // Only a file present on disk can take the other name. A folder, or a copy that is not
            // on disk, falls through to the ordinary ignored report.
            if (entries.localEntry().isValid() && !entries.localEntry().isDirectory) {
                // nothing goes over the network: the copy only takes another name here
                item->_instruction = ROdidEnums::RODID_INSTRUCTION_CASE_CLASH_CONFLICT;
                item->_direction = SyncFileItem::None;
                item->_type = ROdidEnums::ItemTypeFile;
                item->_modtime = entries.localEntry().modtime;
                Q_EMIT _phase->itemDiscovered(item);
                return true;
            }
            break;
        // True without an item: the name is dealt with, and the download under the original's name
        // does the rest.
        case CaseClashCopy::Settled:
            return true;
        case CaseClashCopy::Kept:
            break;
        }
    }

    // The link text wins over a reason found by name, and no status is set. A link named with a
    // trailing space is therefore not renamed either.
    if (entries.localEntry().isSymLink) {
        item->_errorString = tr("Symbolic links are not supported in syncing.");
    } else {
        describeExclusion(exclusion, *item);

        // Has to come after describeExclusion, which assigns the text this one is appended to.
        // Even when the rename succeeds, the item found under the old name is still reported as
        // ignored in this run.
        if (isSpaceExclusion(excluded) && entries.localEntry().isValid()
            && !maybeRenameForWindowsCompatibility(_phase->settings().localRoot + item->_path, excluded)) {
            item->_errorString += QStringLiteral(" %1").arg(tr("Cannot be renamed or uploaded."));
        }
    }

    // Relies on the status describeExclusion has just set. There may be no folder item, hence the
    // check.
    if (_turn.dirItem()) {
        if (item->_status == SyncFileItem::FileNameInvalid) {
            _turn.dirItem()->_hasInvalidNameChild = true;
        } else if (item->_status == SyncFileItem::FileNameClash) {
            _turn.dirItem()->_hasCaseClashChild = true;
        }
    }
    _host.childIgnored();

    // A blacklisted name was still counted as an ignored child above; only its report to the user
    // is dropped.
    if (isBlacklisted) {
        Q_EMIT _phase->silentlyExcluded(path);
    } else {
        Q_EMIT _phase->itemDiscovered(item);
    }
    return true;
}

// Each check runs only while no reason is found, so the earliest match stands. The one step that
// goes back is the lifting of space exclusions, after which the later checks get their turn on the
// same name.
DiscoveryExclusion::Exclusion DiscoveryExclusion::findExclusion(
    const QString &path, const NameEntries &entries, bool isHidden)
{
    Exclusion found;
    // The name may exist on one side only, so a folder on either side is enough.
    found.isDirectory = entries.localEntry().isDirectory || entries.serverEntry().isDirectory;

    found.reason = _phase->settings().excludedFiles ? _phase->settings().excludedFiles->traversalPatternMatch(
                       path, found.isDirectory ? ROdidEnums::ItemTypeDirectory : ROdidEnums::ItemTypeFile)
                                          : RODID_EXCLUDE_NONE;

    // The file name ends where the path does.
    if (found.reason == RODID_EXCLUDE_NONE && path.endsWith(QLatin1Char(' '))) {
        // Catches a trailing space the exclusion patterns let through, or that no patterns were
        // there to find.
        found.reason = RODID_EXCLUDE_TRAILING_BLANK;
    }

    // Known to the server or the journal. Such names are spared the checks meant for names that
    // are new on this side.
    const bool wasSyncedAlready = entries.serverEntry().isValid() || entries.dbEntry().isValid();

    // Must follow both places that can set a space reason. With enforcement off, "notes " gets the
    // trailing reason above and loses it here, then goes through the remaining checks. The
    // accepted names are matched by absolute path, not by the path within the sync folder.
    if (isSpaceExclusion(found.reason)
        && (!_phase->settings().enforceWindowsFileNameCompatibility
            || _phase->settings().acceptedInvalidFileNames.contains(_phase->settings().localRoot + path))) {
        found.reason = RODID_EXCLUDE_NONE;
    }

    // A line break in a name: not a name to make on either side, whatever the file systems would take.
    const QStringView fileName = Utility::fileNameOf(path);
    // Noted whatever the reason is by now: if the patterns already called the name bad, the text
    // can still say that the line break is the cause.
    found.lineBreak = Utility::holdsLineBreak(fileName);
    if (found.reason == RODID_EXCLUDE_NONE && found.lineBreak) {
        found.reason = RODID_EXCLUDE_BAD_NAME;
    }

    // A name the sync folder's drive cannot store (a FAT-family drive refuses control characters, ":" and more)
    // is held back as any invalid name is, instead of failing at every run. A name the disk lists it does hold.
    if (found.reason == RODID_EXCLUDE_NONE && !entries.localEntry().isValid()) {
        // A null character means the drive takes the name. Otherwise the character is kept for the
        // text, where a period stands for a name that ends with one.
        found.refusedByDrive = _phase->settings().driveNames.refusedCharacter(fileName);
        if (!found.refusedByDrive.isNull()) {
            found.reason = RODID_EXCLUDE_BAD_NAME;
        }
    }

    // A name the server or the journal already has is let through, so a pattern does not take a
    // synced file out of the sync.
    if (found.reason == RODID_EXCLUDE_NONE && !wasSyncedAlready && _phase->matchesInvalidFilenamePattern(path)) {
        found.reason = RODID_EXCLUDE_BAD_NAME;
        found.isInvalidPattern = true;
    }

    // Looks at the journal alone, unlike the checks around it: a hidden file that is on the server
    // but was not synced here yet is left out.
    if (found.reason == RODID_EXCLUDE_NONE && !entries.dbEntry().isValid() && _phase->settings().ignoreHiddenFiles && isHidden) {
        // A hidden file synced before stays in the sync.
        found.reason = RODID_EXCLUDE_HIDDEN_ENTRY;
    }

    // Only new local names are checked against the server's rules; names the server or the journal know are never
    // refused here.
    const QString &localName = entries.localEntry().name;
    if (found.reason == RODID_EXCLUDE_NONE && !localName.isEmpty() && !wasSyncedAlready) {
        // "archive.tar.gz" gives the base name "archive" and the extension "gz"; ".profile" gives
        // an empty base name and the extension "profile"; "README" gives a base name and no
        // extension.
        const auto nameParts = localName.split(QLatin1Char('.'));
        found.extension = nameParts.size() >= 2 ? nameParts.last() : QString();
        found.forbiddenFilename = _phase->settings().forbiddenFilenames.contains(localName);
        found.forbiddenBasename = _phase->settings().forbiddenBasenames.contains(nameParts.first());
        found.forbiddenExtension = !found.extension.isEmpty() && _phase->settings().forbiddenExtensions.contains(found.extension);
        for (const auto &character : std::as_const(_phase->settings().forbiddenCharacters)) {
            // An empty entry would forbid every name.
            if (!character.isEmpty() && localName.contains(character)) {
                found.forbiddenCharacter = character;
                break;
            }
        }
        // A name that is on the server's blacklist and breaks no other rule leaves the details
        // empty; the text then comes without a reason.
        if (_phase->settings().serverBlacklistedFiles.contains(localName) || found.forbiddenFilename || found.forbiddenBasename
            || found.forbiddenExtension || !found.forbiddenCharacter.isEmpty()) {
            found.reason = RODID_EXCLUDE_SERVER_FORBIDDEN;
        }
    }

    // A locked file is held back when it is new to the journal, gone from the server, or unchanged
    // there. With journal etag "a" and server etag "b" it is not held back here, and the server's
    // newer version goes on to be handled.
    if (found.reason == RODID_EXCLUDE_NONE && entries.localEntry().isLocked
        && (!entries.dbEntry().isValid() || !entries.serverEntry().isValid()
            || entries.serverEntry().etag == entries.dbEntry()._etag)) {
        const QString absolutePath = _phase->settings().localRoot + path;
        qCInfo(lcDiscovery) << absolutePath << "is locked"
                            << "exluding it from sync";
        found.reason = RODID_EXCLUDE_LOCKED;
        Q_EMIT _phase->seenLockedFile(absolutePath);
    }

    return found;
}

// Sets the text for each reported reason, but a status only for some. handleExcluded reads that
// status to mark the folder, so a changed status here also changes the mark.
void DiscoveryExclusion::describeExclusion(const Exclusion &exclusion, SyncFileItem &item) const
{
    // No default branch, so that a compiler can warn when the enumeration gains a reason without a
    // text.
    switch (exclusion.reason) {
    case RODID_EXCLUDE_NONE:
    case RODID_EXCLUDE_SILENT:
    case RODID_EXCLUDE_PATTERN_REMOVABLE:
        qCDebug(lcDiscovery) << "These were handled earlier";
        break;
    case RODID_EXCLUDE_PATTERN:
        item._errorString = tr("File is listed on the ignore list.");
        break;
    case RODID_EXCLUDE_BAD_NAME:
        if (exclusion.lineBreak) {
            item._errorString = exclusion.isDirectory ? tr("Folder names containing a line break are not supported.")
                                                      : tr("File names containing a line break are not supported.");
        } else if (exclusion.refusedByDrive == QLatin1Char('.')
            || (exclusion.refusedByDrive.isNull() && item._path.endsWith(QLatin1Char('.')))) {
            // Reached when the drive refused the period itself, or when it named no character and
            // the path ends with one. A name refused for ":" that also ends with a period gets the
            // text about ":".
            item._errorString = tr("File names ending with a period are not supported on this file system.");
        } else {
            // the character the drive refused, else the first of those a Windows drive refuses
            QChar invalidCharacter = exclusion.refusedByDrive;
            // The order of this list decides, not the order in the name: without a character from
            // the drive, "a|b:c" is reported for ":". A character the drive named is kept, as the
            // loop only fills a null one.
            for (const QChar candidate : { u'\\', u':', u'?', u'*', u'"', u'<', u'>', u'|' }) {
                if (invalidCharacter.isNull() && item._path.contains(candidate)) {
                    invalidCharacter = candidate;
                }
            }
            if (!invalidCharacter.isNull()) {
                const QString character = DriveNames::displayCharacter(invalidCharacter);
                // A double quote between double quotes reads as three of them: that one is quoted in single ones.
                if (invalidCharacter == u'"') {
                    item._errorString = exclusion.isDirectory
                        ? tr("Folder names containing the character '%1' are not supported on this file system.")
                              .arg(character)
                        //: %1: the invalid character
                        : tr("File names containing the character '%1' are not supported on this file system.")
                              .arg(character);
                } else {
                    item._errorString = exclusion.isDirectory
                        ? tr("Folder names containing the character \"%1\" are not supported on this file system.")
                              .arg(character)
                        //: %1: the invalid character
                        : tr("File names containing the character \"%1\" are not supported on this file system.")
                              .arg(character);
                }
            } else if (exclusion.isInvalidPattern) {
                // Comes after the search for a character, so the general text is used only when
                // none can be named.
                item._errorString = exclusion.isDirectory ? tr("Folder name contains at least one invalid character")
                                                          : tr("File name contains at least one invalid character");
            } else {
                // What remains is a name the exclusion patterns call bad without a character to
                // blame.
                item._errorString = exclusion.isDirectory ? tr("Folder name is a reserved name on this file system.")
                                                          : tr("File name is a reserved name on this file system.");
            }
        }
        item._status = SyncFileItem::FileNameInvalid;
        break;
    case RODID_EXCLUDE_TRAILING_BLANK:
        item._errorString = tr("Filename contains trailing spaces.");
        item._status = SyncFileItem::FileNameInvalid;
        break;
    case RODID_EXCLUDE_LEADING_BLANK:
        item._errorString = tr("Filename contains leading spaces.");
        item._status = SyncFileItem::FileNameInvalid;
        break;
    case RODID_EXCLUDE_LEADING_TRAILING_BLANK:
        item._errorString = tr("Filename contains leading and trailing spaces.");
        item._status = SyncFileItem::FileNameInvalid;
        break;
    case RODID_EXCLUDE_NAME_TOO_LONG:
        item._errorString = tr("Filename is too long.");
        item._status = SyncFileItem::FileNameInvalid;
        break;
    case RODID_EXCLUDE_HIDDEN_ENTRY:
        item._errorString = tr("File/Folder is ignored because it's hidden.");
        break;
    case RODID_EXCLUDE_STAT_ERROR:
        item._errorString = tr("Stat failed.");
        break;
    case RODID_EXCLUDE_CONFLICT_COPY:
        item._errorString = tr("Conflict: Server version downloaded, local copy renamed and not uploaded.");
        item._status = SyncFileItem::Conflict;
        break;
    case RODID_EXCLUDE_CASE_CLASH_COPY:
        // Used for a copy that stays: the clash holds, the copy has no record, or it can't be
        // turned into a conflict copy.
        item._errorString = tr("Case Clash Conflict: Server file downloaded and renamed to avoid clash.");
        item._status = SyncFileItem::FileNameClash;
        break;
    case RODID_EXCLUDE_UNENCODABLE:
        item._errorString = tr("The filename cannot be encoded on your file system.");
        break;
    case RODID_EXCLUDE_SERVER_FORBIDDEN: {
        const QString blacklisted = tr("The filename is blacklisted on the server.");
        QString reason;
        // The checks are not exclusive and the last match gives the text. For "con.txt" with both
        // the base name "con" and the extension "txt" forbidden, the user reads about the
        // extension.
        if (exclusion.forbiddenFilename) {
            reason = tr("Reason: the entire filename is forbidden.");
        }
        if (exclusion.forbiddenBasename) {
            reason = tr("Reason: the filename has a forbidden base name (filename start).");
        }
        if (exclusion.forbiddenExtension) {
            reason = tr("Reason: the file has a forbidden extension (.%1).").arg(exclusion.extension);
        }
        if (!exclusion.forbiddenCharacter.isEmpty()) {
            reason = tr("Reason: the filename contains a forbidden character (%1).").arg(exclusion.forbiddenCharacter);
        }
        // Both texts go in with one arg call, so a "%1" that comes with the name's own extension
        // or character is not taken for a placeholder.
        item._errorString = reason.isEmpty() ? blacklisted : QStringLiteral("%1 %2").arg(blacklisted, reason);
        // Differs from FileNameInvalid, so the folder is not marked as having a child with an
        // invalid name.
        item._status = SyncFileItem::FileNameInvalidOnServer;
        break;
    }
    case RODID_EXCLUDE_LOCKED:
        item._errorString = tr("File is locked by another application.");
        break;
    }
}

// True when there is nothing to do or the rename worked, false only when the rename failed; the
// caller then adds to its text. The new name stays in the same folder.
bool DiscoveryExclusion::maybeRenameForWindowsCompatibility(
    const QString &absoluteFileName, RODID_EXCLUDE_TYPE excludeReason)
{
    if (!_phase->settings().enforceWindowsFileNameCompatibility || _phase->settings().acceptedInvalidFileNames.contains(absoluteFileName)) {
        return true;
    }
    if (!isSpaceExclusion(excludeReason)) {
        return true;
    }

    const QFileInfo info(absoluteFileName);
    const QString fileName = info.fileName();
    QString newName = fileName;
    // Trims all trailing white space, tabs included: "notes.txt  " becomes "notes.txt".
    while (!newName.isEmpty() && newName.back().isSpace()) {
        newName.chop(1);
    }
    // A name made of white space alone would be trimmed to nothing, and the target would be the
    // folder's own path.
    if (newName.isEmpty()) {
        newName = fileName;
    }
    const QString target = info.absolutePath() + QLatin1Char('/') + newName;
    qDebug() << fileName << newName << target;
    // Never replaces an existing file: the name stays excluded instead.
    return FileSystem::rename(absoluteFileName, target);
}

ConflictRecord DiscoveryExclusion::caseClashRecordOfBase(const SyncFileItem &item) const
{
    // Spares a journal query for each name when there are no such records. The record returned is
    // then invalid, as it is when neither path has one, so callers have to check it.
    if (_phase->noCaseClashRecordsInJournal()) {
        return {};
    }
    auto *journal = _phase->settings().journal;
    auto record = journal->caseConflictRecordByBasePath(item._path);
    if (!record.isValid() && !item._initialPath.isEmpty() && item._initialPath != item._path) {
        record = journal->caseConflictRecordByBasePath(item._initialPath);
    }
    return record;
}

// The checks build on each other: a record proves whose copy it is, the table shows whether the
// original is still in the folder, and only then can the clash be judged. Both missing proofs end
// in keeping the copy.
DiscoveryExclusion::CaseClashCopy DiscoveryExclusion::judgeCaseClashCopy(
    const ProcessDirectoryJob::PathTuple &paths, const MergedEntriesTable *allEntries)
{
    const QString &path = paths._targetPath;
    auto *journal = _phase->settings().journal;
    // Below a folder moved in this run the record is still at the copy's path from before the move.
    auto conflictRecord = journal->caseConflictRecordByPath(path);
    if (!conflictRecord.isValid() && paths._journalPath != path) {
        conflictRecord = journal->caseConflictRecordByPath(paths._journalPath);
    }
    if (!conflictRecord.isValid()) {
        // Only a copy this client made and recorded is its own; a file that merely looks like one is the user's.
        qCInfo(lcDiscovery) << "no case clash conflict record for" << path << ", keeping it";
        return CaseClashCopy::Kept;
    }
    if (!allEntries) {
        // Without the folder's names the original cannot be looked for: the copy stays.
        qCWarning(lcDiscovery) << "no table of the folder's names to judge" << path << ", keeping it";
        return CaseClashCopy::Kept;
    }
    // The table is keyed by names within the folder, so a recorded "A/Photo.jpg" is looked up as
    // "Photo.jpg". The lookup is exact in case; another spelling does not count as the original.
    const QString baseName = QFileInfo(QString::fromUtf8(conflictRecord._initialBasePath)).fileName();
    if (allEntries->find(baseName) == allEntries->end()) {
        // Gone as it came down; a copy changed here stays, as a conflict copy: nothing clashes with it any more,
        // and under its own name it would bring the clash back to the server.
        if (!holdsWhatCameDown(conflictRecord, _phase->settings().localRoot + paths._localPath)) {
            qCInfo(lcDiscovery) << "original entry:" << baseName << "is gone, but" << path
                                << "does not hold what came down: it becomes a conflict copy";
            return CaseClashCopy::KeptAsConflict;
        }
        qCDebug(lcDiscovery) << "original entry:" << baseName
                             << "is no longer on the server, remove conflicted copy:" << path;
        return CaseClashCopy::Removed;
    }
    if (isCaseClashOver(baseName, allEntries)) {
        qCInfo(lcDiscovery) << "the case clash of" << baseName << "is over: its download takes the place of" << path;
        return CaseClashCopy::Settled;
    }
    // Another spelling that is only here now is either removed here in this run, as the server removed it, or
    // uploaded again: the next run finds out whether the clash is over.
    for (const auto &[name, entries] : *allEntries) {
        // With the original "File.txt" and a "file.txt" that exists only on this side, the copy is
        // kept now and another run is asked for. One such name is enough.
        if (name != baseName && name.compare(baseName, Qt::CaseInsensitive) == 0 && !entries.isOnServer()
            && entries.localEntry().isValid()) {
            _phase->outcome().setAnotherSyncNeeded();
            break;
        }
    }
    return CaseClashCopy::Kept;
}

// Changes nothing, so it can be asked for a name before or after its copy is judged.
bool DiscoveryExclusion::isCaseClashOver(const QString &baseName, const MergedEntriesTable *allEntries) const
{
    if (!allEntries) {
        return false;
    }
    const auto base = allEntries->find(baseName);
    // The original must be on the server and not on disk: with a local entry of that exact
    // spelling there is no download left to take the copy's place.
    if (base == allEntries->end() || !base->second.isOnServer() || base->second.localEntry().isValid()) {
        return false;
    }
    for (const auto &[name, entries] : *allEntries) {
        // A row that only the journal still knows does not hold the clash up. For "Photo.jpg", a
        // "photo.jpg" on the server or on disk does.
        if (name != baseName && name.compare(baseName, Qt::CaseInsensitive) == 0
            && (entries.isOnServer() || entries.localEntry().isValid())) {
            return false;
        }
    }
    return true;
}

} // namespace Quarn

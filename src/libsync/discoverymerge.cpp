#include "discoverymerge.h"

#include "syncjournaldb.h"

#include <QLoggingCategory>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace Quarn {

namespace {

bool isVirtualType(ROdidEnums::ItemType type)
{
    return type == ROdidEnums::ItemTypeVirtualFile || type == ROdidEnums::ItemTypeVirtualFileDownload;
}

} // namespace

const LocalInfo MergedEntries::absentLocalEntry;

DiscoveryMerge::DiscoveryMerge(
    DiscoveryPhase *phase, const QString &journalPath, PinState folderPinState, FolderListings listings)
    : _phase(phase)
    , _journalPath(journalPath)
    , _folderPinState(folderPinState)
    , _listings(std::move(listings))
{
}

std::optional<DiscoveryMerge::Failure> DiscoveryMerge::run(const NameHandler &decide, const RefuseHandler &refuse)
{
    // A placeholder's suffixed name is merged with its plain name, and a case-clash copy looks for its original
    // among every name of the folder: both through a table of all names. Every other folder is merged as its
    // three sides come, in name order, and holds no table of them.
    const bool throughTable = !_phase->mergesInNameOrder();
    if (!throughTable) {
        return mergeInNameOrder(decide, refuse);
    }
    QString spillError;
    if (!takeSpillsWhole(&spillError)) {
        return Failure { false, spillError };
    }
    return mergeThroughTable(decide, refuse);
}

std::optional<DiscoveryMerge::Failure> DiscoveryMerge::mergeThroughTable(
    const NameHandler &decide, const RefuseHandler &refuse)
{
    // The table points into the server listing rather than holding copies of its entries; read only, as the
    // listing may still be shared with the event that brought it, and a write would copy all of it.
    MergedEntriesTable entries;
    for (const auto &serverEntry : std::as_const(_listings.server)) {
        if (serverEntry.nameIsNotOneEntry()) {
            refuse(serverEntry.unpack());
            continue;
        }
        entries[serverEntry.name().toString()].listed = &serverEntry;
    }

    // The entry of a name; names that come in order are found by walking on from the last one (hint) instead of
    // a search from the top.
    const auto entryInOrder = [&entries](MergedEntriesTable::iterator &hint, const QString &name) -> MergedEntries & {
        while (hint != entries.end() && hint->first < name) {
            ++hint;
        }
        if (hint == entries.end() || name < hint->first) {
            hint = entries.try_emplace(hint, name);
        }
        return hint->second;
    };

    // The table points into these records too; none is added once the first pointer is taken.
    QVector<PackedJournalRecord> records;
    const QByteArray pathU8 = _journalPath.toUtf8();
    if (!_phase->settings().journal->listFilesInPath(
            pathU8, [&records](const SyncJournalFileRecord &record) { records.append(PackedJournalRecord(record)); })) {
        return Failure { true, {} };
    }
    for (auto &record : records) {
        // The cut is counted in bytes of the UTF-8 forms.
        const auto recordPath = record.path();
        QString name = QString::fromUtf8(pathU8.isEmpty() ? recordPath : recordPath.sliced(pathU8.size() + 1));
        if (isVirtualType(record.type()) && _phase->usesSuffixPlaceholders()) {
            _phase->chopPlaceholderSuffix(name);
        }
        applyDbPinState(record);
        entries[name].journal = &record;
    }

    // Read only: the listing may still be shared with the event that brought it, and a write would copy it. It
    // comes in name order from the listing job.
    auto hint = entries.begin();
    for (const auto &localEntry : std::as_const(_listings.local)) {
        entryInOrder(hint, localEntry.name).local = &localEntry;
    }
    if (_phase->usesSuffixPlaceholders()) {
        // A placeholder is listed under its suffixed name but belongs with the plain name. A second pass, so that
        // the outcome does not depend on the order of the listing.
        for (const auto &localEntry : std::as_const(_listings.local)) {
            if (!localEntry.isVirtualFile) {
                continue;
            }
            const auto suffixedIt = entries.find(localEntry.name);
            if (suffixedIt == entries.end()) {
                continue;
            }
            const bool hasOtherData = suffixedIt->second.isOnServer() || suffixedIt->second.journal;
            QString plainName = localEntry.name;
            _phase->chopPlaceholderSuffix(plainName);
            auto &plainEntry = entries[plainName];
            // entries[] may not invalidate iterators of a std::map; suffixedIt stays good.
            if (!plainEntry.localEntry().isValid()) {
                std::swap(plainEntry.local, suffixedIt->second.local);
                if (!hasOtherData) {
                    entries.erase(suffixedIt);
                }
            } else if (!hasOtherData) {
                suffixedIt->second.processingName = plainName;
            }
        }
    }

    // Each name's entries go once it is decided, so that a large folder does not hold its three listings whole
    // beside the items the run collects. Only what this job alone holds is given back: a listing still shared with
    // the answer that brought it stays to the end. The table keeps every name while a case-clash copy of this
    // run may look for its original among them.
    const bool releaseAsDecided = _phase->noCaseClashRecordsInJournal();
    const bool releaseServerEntries = releaseAsDecided && _listings.server.isDetached();
    const bool releaseLocalEntries = releaseAsDecided && _listings.local.isDetached();
    for (auto next = entries.begin(); next != entries.end();) {
        const auto current = next++;
        const MergedEntries &decided = current->second;
        NameEntries turn;
        turn.processingName = decided.processingName;
        if (decided.listed) {
            turn.server = decided.listed->unpack();
        }
        if (decided.local) {
            turn.local = *decided.local;
        }
        if (decided.journal) {
            turn.db = decided.journal->unpack();
        }
        decide(current->first, turn, &entries);
        if (!releaseAsDecided) {
            continue;
        }
        if (decided.journal) {
            records[decided.journal - records.constData()] = PackedJournalRecord();
        }
        if (decided.local && releaseLocalEntries) {
            _listings.local.data()[decided.local - _listings.local.constData()] = LocalInfo();
        }
        if (decided.listed && releaseServerEntries) {
            _listings.server.data()[decided.listed - _listings.server.constData()] = PackedRemoteInfo();
        }
        entries.erase(current);
    }
    return std::nullopt;
}

namespace {

// The sides of the merge in name order. Each gives its entries in QString's order of their names, one name's turn
// at a time, and lets each one go as it is taken.

// The journal's records of the folder, read as the walk reaches their names. A name of ASCII characters alone, as
// most are, is compared as it is stored (its bytes are then in QString's order) and made a string only where the
// walk takes it from here.
class JournalSide
{
public:
    // Records read before are taken when nothing was written to the journal since.
    JournalSide(SyncJournalDb *journal, const QByteArray &folderPath, qsizetype heldAtMost,
        std::unique_ptr<SyncJournalDb::FolderRecords> readBefore)
        : _folder(readBefore && journal->isCurrent(*readBefore) ? std::move(*readBefore)
                                                                 : journal->readFilesInPath(folderPath, heldAtMost))
        // the cut is counted in bytes of the UTF-8 forms
        , _cut(folderPath.isEmpty() ? 0 : folderPath.size() + 1)
    {
        read();
    }

    [[nodiscard]] bool hasNext() const { return _hasNext; }
    // The next record's name beside another, in QString's order: below, at or above zero.
    [[nodiscard]] int compareNextName(QStringView other) const
    {
        return _nameIsAscii ? asciiName().compare(other) : QStringView(_name).compare(other);
    }
    [[nodiscard]] bool nextNameIs(QStringView other) const
    {
        if (!_nameIsAscii) {
            return _name == other;
        }
        if (qsizetype(_asciiName.size()) != other.size()) {
            return false;
        }
        // from the end: the names of one folder that differ mostly differ there
        for (qsizetype i = other.size() - 1; i >= 0; --i) {
            if (char16_t(uchar(_asciiName[i])) != other[i].unicode()) {
                return false;
            }
        }
        return true;
    }
    [[nodiscard]] QString nextName() const { return _nameIsAscii ? QString(asciiName()) : _name; }
    // The next record, which stays here, to be read or moved out, until the one after it is taken: the records
    // take turns in two places, and none is moved or copied on its way.
    [[nodiscard]] SyncJournalFileRecord *take()
    {
        SyncJournalFileRecord *taken = &_records[_next];
        _next ^= 1;
        read();
        return taken;
    }
    // The rest of the folder cannot be judged: a read failed, or a record came out of the order of the names
    // (it would meet none of the other sides' entries of its name).
    [[nodiscard]] bool failed() const { return _folder.failed() || _outOfOrder; }

private:
    [[nodiscard]] QLatin1String asciiName() const { return QLatin1String(_asciiName.data(), _asciiName.size()); }

    void read()
    {
        const SyncJournalFileRecord &record = _records[_next];
        _hasNext = _folder.next(&_records[_next]);
        if (!_hasNext) {
            return;
        }
        const QByteArrayView bytes = QByteArrayView(record._path).sliced(qMin(_cut, record._path.size()));
        const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; });
        if (ascii) {
            const QLatin1String name(bytes.data(), bytes.size());
            _outOfOrder = _outOfOrder || (_nameIsAscii ? name < asciiName() : name.compare(_name) < 0);
            _asciiName.assign(bytes.data(), bytes.size());
        } else {
            QString name = QString::fromUtf8(bytes);
            _outOfOrder = _outOfOrder || (_nameIsAscii ? asciiName().compare(name) > 0 : name < _name);
            _name = std::move(name);
        }
        _nameIsAscii = ascii;
    }

    SyncJournalDb::FolderRecords _folder;
    const qsizetype _cut;
    // the next record and the one taken last, by turns
    SyncJournalFileRecord _records[2];
    int _next = 0;
    // the name of the record read last: its bytes where they are all ASCII, else the string
    std::string _asciiName;
    QString _name;
    bool _nameIsAscii = false;
    bool _hasNext = false;
    bool _outOfOrder = false;
};

// The local entries: the listing, held in name order, or read back from the spill of a large folder.
class LocalSide
{
public:
    LocalSide(QVector<LocalInfo> &listing, NameSortedSpill *spill)
        : _listing(listing)
        , _spill(spill)
        // a listing still shared with the answer that brought it is only read
        , _release(listing.isDetached())
    {
        if (_spill) {
            read();
        }
    }

    // null at the end
    [[nodiscard]] const LocalInfo *next() const
    {
        if (_spill) {
            return _hasSpilled ? &_spilled : nullptr;
        }
        return _at < _listing.size() ? &_listing.at(_at) : nullptr;
    }
    void take(LocalInfo *into)
    {
        if (_spill) {
            *into = std::move(_spilled);
            _spill->advance();
            read();
        } else if (_release) {
            *into = std::move(_listing[_at++]);
        } else {
            *into = _listing.at(_at++);
        }
    }
    // set when the spill could not be read back: the rest of the folder cannot be judged
    [[nodiscard]] const QString &error() const { return _error; }

private:
    void read()
    {
        _hasSpilled = !_spill->atEnd();
        if (_hasSpilled && !LocalInfo::fromRecord(_spill->name(), _spill->record(), &_spilled)) {
            _hasSpilled = false;
            _error = DiscoveryMerge::tr("An entry read back is damaged");
        } else if (!_hasSpilled && _spill->failed()) {
            _error = _spill->errorString();
        }
    }

    QVector<LocalInfo> &_listing;
    NameSortedSpill *const _spill;
    const bool _release;
    qsizetype _at = 0;
    LocalInfo _spilled;
    bool _hasSpilled = false;
    QString _error;
};

// The server's entries: the listing held, put in name order by pointer (it stays in the order it came), or read
// back from the spill of a large folder. An entry that names no one entry is handed to refuse instead.
class ServerSide
{
public:
    ServerSide(QList<PackedRemoteInfo> &listing, const SpilledServerEntries &spilled,
        const std::function<void(const RemoteInfo &)> &refuse)
        : _listing(listing)
        , _spilled(spilled)
        , _refuse(refuse)
        , _release(listing.isDetached())
    {
        if (_spilled.entries) {
            read();
            return;
        }
        _sorted.reserve(_listing.size());
        for (const auto &entry : std::as_const(_listing)) {
            if (entry.nameIsNotOneEntry()) {
                _refuse(entry.unpack());
                continue;
            }
            _sorted.push_back(&entry);
        }
        std::stable_sort(_sorted.begin(), _sorted.end(),
            [](const PackedRemoteInfo *a, const PackedRemoteInfo *b) { return a->name() < b->name(); });
    }

    [[nodiscard]] bool hasNext() const { return _spilled.entries ? _hasSpilled : _at < _sorted.size(); }
    [[nodiscard]] QStringView nextName() const
    {
        return _spilled.entries ? QStringView(_entry.name) : _sorted[_at]->name();
    }
    // the next name as a string, where the side holds one
    [[nodiscard]] const QString *nextNameString() const { return _spilled.entries ? &_entry.name : nullptr; }
    // The next entry: a held one is pointed at (listed) until release(), a spilled one moved into *into.
    void take(const PackedRemoteInfo **listed, RemoteInfo *into)
    {
        if (_spilled.entries) {
            *into = std::move(_entry);
            _spilled.entries->advance();
            read();
        } else {
            *listed = _sorted[_at++];
        }
    }
    // the held entries taken so far go
    void release()
    {
        for (; _released < _at; ++_released) {
            if (_release) {
                _listing.data()[_sorted[_released] - _listing.constData()] = PackedRemoteInfo();
            }
        }
    }
    [[nodiscard]] const QString &error() const { return _error; }

private:
    void read()
    {
        for (;; _spilled.entries->advance()) {
            _hasSpilled = !_spilled.entries->atEnd();
            if (!_hasSpilled) {
                if (_spilled.entries->failed()) {
                    _error = _spilled.entries->errorString();
                }
                return;
            }
            if (!_spilled.current(&_entry)) {
                _hasSpilled = false;
                _error = DiscoveryMerge::tr("An entry read back is damaged");
                return;
            }
            if (!_entry.nameIsNotOneEntry) {
                return;
            }
            _refuse(_entry);
        }
    }

    QList<PackedRemoteInfo> &_listing;
    const SpilledServerEntries &_spilled;
    const std::function<void(const RemoteInfo &)> _refuse;
    const bool _release;
    std::vector<const PackedRemoteInfo *> _sorted;
    size_t _at = 0;
    size_t _released = 0;
    RemoteInfo _entry;
    bool _hasSpilled = false;
    QString _error;
};

} // namespace
bool DiscoveryMerge::takeSpillsWhole(QString *errorString)
{
    if (_listings.localSpill.entries) {
        QVector<LocalInfo> entries;
        entries.reserve(_listings.localSpill.entries->count());
        LocalSide side(_listings.local, _listings.localSpill.entries.data());
        while (side.next()) {
            side.take(&entries.emplace_back());
        }
        if (!side.error().isEmpty()) {
            *errorString = side.error();
            return false;
        }
        _listings.local = std::move(entries);
        _listings.localSpill = {};
    }
    if (_listings.serverSpill.entries) {
        QList<PackedRemoteInfo> entries;
        entries.reserve(_listings.serverSpill.entries->count());
        // An entry that names no one entry stays in the listing, for the table's merge to refuse.
        ServerSide side(_listings.server, _listings.serverSpill,
            [&entries](const RemoteInfo &entry) { entries.append(PackedRemoteInfo(entry)); });
        while (side.hasNext()) {
            const PackedRemoteInfo *listed = nullptr;
            RemoteInfo entry;
            side.take(&listed, &entry);
            entries.append(PackedRemoteInfo(entry));
        }
        if (!side.error().isEmpty()) {
            *errorString = side.error();
            return false;
        }
        _listings.server = std::move(entries);
        _listings.serverSpill = {};
    }
    return true;
}
std::optional<DiscoveryMerge::Failure> DiscoveryMerge::mergeInNameOrder(
    const NameHandler &decide, const RefuseHandler &refuse)
{
    // A large folder's sides are never all held: the journal's records are read as the walk reaches their names,
    // and the listings of a folder too large to hold come back from their spills one by one.
    JournalSide journal(_phase->settings().journal, _journalPath.toUtf8(), _phase->settings().options._entriesHeldAtMost,
        std::move(_listings.journalRecords));
    LocalSide local(_listings.local, _listings.localSpill.entries.data());
    ServerSide server(_listings.server, _listings.serverSpill, refuse);

    for (;;) {
        // A failed read may have hidden an entry of the name that was next.
        if (journal.failed()) {
            qCWarning(lcDiscovery) << "The journal's records of" << _journalPath << "could not be read in order";
            return Failure { true, {} };
        }
        if (!local.error().isEmpty() || !server.error().isEmpty()) {
            return Failure { false, local.error().isEmpty() ? server.error() : local.error() };
        }
        const LocalInfo *localNext = local.next();
        if (!server.hasNext() && !journal.hasNext() && !localNext) {
            return std::nullopt;
        }
        // the least of the three names that come next; a name a side holds as a string is taken from there, and
        // at a tie from the side met last (the journal's only where it is the least alone)
        QStringView least;
        const QString *leastString = nullptr;
        bool leastIsJournal = false;
        // the journal's next name is the least (known from the comparisons that found it)
        bool journalAtLeast = false;
        bool any = false;
        if (server.hasNext()) {
            least = server.nextName();
            leastString = server.nextNameString();
            any = true;
        }
        if (journal.hasNext() && (!any || journal.compareNextName(least) <= 0)) {
            leastIsJournal = journalAtLeast = true;
            any = true;
        }
        if (localNext) {
            const int journalBesideLocal = leastIsJournal ? journal.compareNextName(localNext->name) : 0;
            if (!any || (leastIsJournal ? journalBesideLocal >= 0 : QStringView(localNext->name) <= least)) {
                leastString = &localNext->name;
                least = *leastString;
                journalAtLeast = leastIsJournal && journalBesideLocal == 0;
                leastIsJournal = false;
            }
        }
        const QString name = leastIsJournal ? journal.nextName() : leastString ? *leastString : least.toString();

        // A side that named the entry twice counts with its last one, as a table keyed by name keeps it.
        NameEntries entry;
        while (server.hasNext() && server.nextName() == name) {
            const PackedRemoteInfo *listed = nullptr;
            RemoteInfo spilled;
            server.take(&listed, &spilled);
            entry.server = listed ? listed->unpack() : std::move(spilled);
        }
        for (bool atName = journalAtLeast; atName; atName = journal.hasNext() && journal.nextNameIs(name)) {
            entry.db = std::move(*journal.take());
        }
        for (localNext = local.next(); localNext && localNext->name == name; localNext = local.next()) {
            local.take(&entry.local);
        }
        if (journal.failed() || !local.error().isEmpty() || !server.error().isEmpty()) {
            continue;
        }

        decide(name, entry, nullptr);
        server.release();
    }
}

void DiscoveryMerge::applyDbPinState(PackedJournalRecord &record) const
{
    if (!_phase->usesSuffixPlaceholders()) {
        return;
    }
    auto pinState = _phase->settings().journal->internalPinStates().rawForPath(record.path().toByteArray());
    const PinState state = pinState && *pinState != PinState::Inherited ? *pinState : _folderPinState;
    if (record.type() == ROdidEnums::ItemTypeFile && state == PinState::OnlineOnly) {
        record.setType(ROdidEnums::ItemTypeVirtualFileDehydration);
    } else if (record.type() == ROdidEnums::ItemTypeVirtualFile && state == PinState::AlwaysLocal) {
        record.setType(ROdidEnums::ItemTypeVirtualFileDownload);
    }
}

} // namespace Quarn

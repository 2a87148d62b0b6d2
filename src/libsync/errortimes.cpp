/*
 * Dates errors that last over several runs by the run that first met them. begin loads the
 * journal's times, noteCompleted dates the lasting errors and drops the old times of paths that
 * ended otherwise, and end writes back what remains. _stored stays as loaded for the comparison in
 * end, _before shrinks as paths are settled, and _met collects this run's errors.
 * coveredWholeFolder has to be called between begin and end, since begin resets what it sets.
 */
#include "errortimes.h"

#include <QDateTime>
#include <QLoggingCategory>

namespace Quarn {

Q_LOGGING_CATEGORY(lcErrorTimes, "brelmont.sync.errortimes", QtInfoMsg)

namespace {
std::function<qint64()> &clockFunction()
{
    static std::function<qint64()> clock;
    return clock;
}
} // namespace

bool ErrorTimes::lasts(const SyncFileItem &item)
{
    if (item._instruction != ROdidEnums::RODID_INSTRUCTION_IGNORE
        && item._instruction != ROdidEnums::RODID_INSTRUCTION_ERROR) {
        return false;
    }
    switch (item._status) {
    case SyncFileItem::FileIgnored:
        return !item._errorString.isEmpty();
    case SyncFileItem::FileNameInvalid:
    case SyncFileItem::FileNameInvalidOnServer:
    case SyncFileItem::FileNameClash:
    case SyncFileItem::Conflict:
        return true;
    case SyncFileItem::NormalError:
    case SyncFileItem::SoftError:
    case SyncFileItem::DetailError:
        // An answer of the server is a try of this run: it dates from now, and the blacklist keeps its time.
        return item._httpResultCode == 0;
    default:
        return false;
    }
}

void ErrorTimes::setClock(std::function<qint64()> clock)
{
    clockFunction() = std::move(clock);
}

qint64 ErrorTimes::now()
{
    return clockFunction() ? clockFunction()() : QDateTime::currentSecsSinceEpoch();
}

void ErrorTimes::begin(SyncJournalDb *journal)
{
    _stored.clear();
    _before.clear();
    _met.clear();
    _outside.clear();
    _wholeFolder = false;
    _begun = false;
    if (!journal) {
        return;
    }
    const auto stored = journal->errorTimes(maxEntries);
    if (!stored) {
        // Nothing is written back: the times stay for a run that can read them.
        qCWarning(lcErrorTimes) << "The journal's error times cannot be read; this run's errors have none";
        _known = false;
        return;
    }
    for (const auto &time : *stored) {
        _stored.insert(time.path, time);
    }
    _before = _stored;
    _known = journal->errorTimesKnown();
    _begun = true;
}

void ErrorTimes::noteCompleted(SyncFileItem &item)
{
    if (!lasts(item)) {
        _before.remove(item._path);
        if (item._initialPath != item._path) {
            _before.remove(item._initialPath);
        }
        return;
    }
    if (item._errorSince > 0) {
        return;
    }
    const int status = static_cast<int>(item._status);
    if (const auto met = _met.constFind(item._path); met != _met.cend()) {
        // A path holds one entry per run, so a second item with another status gets 0, meaning no
        // time.
        item._errorSince = met->status == status ? met->since : 0;
        return;
    }
    if (!_begun || _met.size() >= maxEntries) {
        return;
    }
    SyncJournalDb::ErrorTime time;
    time.path = item._path;
    time.status = status;
    // A time is carried over for the same status only: a path stored as Conflict that now reports
    // FileNameClash starts anew.
    if (const auto before = _before.constFind(item._path); before != _before.cend() && before->status == status) {
        time.since = before->since;
    } else {
        // Met for the first time; in a journal older than these times it may have been there long before.
        time.since = _known ? now() : 0;
    }
    // A time of 0 is stored as well, so the next runs carry the unknown start on instead of dating
    // the error by themselves.
    _met.insert(time.path, time);
    item._errorSince = time.since;
}

void ErrorTimes::coveredWholeFolder(const QSet<QString> &outside)
{
    _wholeFolder = true;
    _outside = outside;
}

void ErrorTimes::end(SyncJournalDb *journal)
{
    if (!_begun || !journal) {
        return;
    }
    _begun = false;
    auto kept = _met;
    for (auto it = _before.cbegin(); it != _before.cend() && kept.size() < maxEntries; ++it) {
        // After a run over part of the folder the remaining old times stay; after a whole one just
        // those of the paths it did not look at.
        if (!kept.contains(it.key()) && (!_wholeFolder || _outside.contains(it.key()))) {
            kept.insert(it.key(), it.value());
        }
    }
    if (kept != _stored) {
        if (!journal->setErrorTimes(kept.values())) {
            qCWarning(lcErrorTimes) << "The error times of the run cannot be stored";
            return;
        }
    }
    // Reached only when the times are stored or unchanged. After such a whole-folder run an error
    // the journal does not list counts as new, and the next runs date it by the clock.
    if (_wholeFolder && !_known) {
        journal->setErrorTimesKnown();
    }
}

} // namespace Quarn

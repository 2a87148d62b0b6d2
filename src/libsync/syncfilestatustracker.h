#pragma once

#include "syncfileitem.h"
#include "syncfilestatus.h"
#include "vorlansynclib.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <algorithm>
#include <map>

namespace Quarn {

class SyncEngine;

// The status the file manager shows on each path of one sync folder (syncing, up to date, warning, error,
// excluded, and whether it is shared), and a signal for every change of it. It follows the engine's run
// through its signals, local edits through slotPathTouched, and asks the journal and the exclude list for
// everything it does not know itself. Paths are relative to the sync folder, "/"-separated, without a
// trailing "/"; the empty path is the folder itself.
class VORLANSYNC_EXPORT SyncFileStatusTracker : public QObject
{
    Q_OBJECT
public:
    // The owning engine; the tracker has no QObject parent.
    explicit SyncFileStatusTracker(SyncEngine *syncEngine);

    [[nodiscard]] SyncFileStatus fileStatus(const QString &relativePath);

public Q_SLOTS:
    // fileName: absolute, inside the sync folder.
    void slotPathTouched(const QString &fileName);
    void slotAddSilentlyExcluded(const QString &folderPath);
    void slotCheckAndRemoveSilentlyExcluded(const QString &folderPath);

Q_SIGNALS:
    void fileStatusChanged(const QString &systemFileName, Quarn::SyncFileStatus fileStatus);

private Q_SLOTS:
    void slotAboutToPropagate(Quarn::SyncFileItemVector &items);
    void slotItemCompleted(const Quarn::SyncFileItemPtr &item);
    void slotSyncFinished();
    void slotSyncEngineRunningChanged();

private:
    // Paths that differ only in case are one key, in the order of QString's comparison without case. Most paths
    // differ first in an ASCII character, whose case is folded here; a pair of any other characters hands the
    // comparison to QString.
    struct PathComparator
    {
        bool operator()(const QString &lhs, const QString &rhs) const
        {
            const auto folded = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c; };
            const qsizetype common = std::min(lhs.size(), rhs.size());
            const QChar *left = lhs.constData();
            const QChar *right = rhs.constData();
            for (qsizetype i = 0; i < common; ++i) {
                const char16_t l = left[i].unicode();
                const char16_t r = right[i].unicode();
                if (l >= 0x80 || r >= 0x80) {
                    return lhs.compare(rhs, Qt::CaseInsensitive) < 0;
                }
                if (folded(l) != folded(r)) {
                    return folded(l) < folded(r);
                }
            }
            return lhs.size() < rhs.size();
        }
    };
    using ProblemsMap = std::map<QString, SyncFileStatus::SyncFileStatusTag, PathComparator>;

    enum SharedFlag {
        UnknownShared = 0,
        KnownNotShared = 1,
        KnownShared = 2,
    };
    enum PathKnownFlag {
        PathNotInJournal = 0,
        PathInJournal = 1,
    };

    [[nodiscard]] SyncFileStatus resolveSyncAndErrorStatus(
        const QString &relativePath, SharedFlag sharedFlag, PathKnownFlag isPathKnown = PathInJournal);
    [[nodiscard]] static SyncFileStatus::SyncFileStatusTag lookupProblem(
        const QString &pathToMatch, const ProblemsMap &problemMap);

    void invalidateParentPaths(const QString &path);
    [[nodiscard]] QString getSystemDestination(const QString &relativePath) const;
    void increaseSyncCountAndEmitStatusChanged(const QString &relativePath, SharedFlag sharedFlag);
    void decreaseSyncCountAndEmitStatusChanged(const QString &relativePath, SharedFlag sharedFlag);
    // Emits fileStatusChanged for the path.
    void announce(const QString &relativePath, const SyncFileStatus &status);
    // The status of the path after a change of its sync count.
    void announceCountChange(const QString &relativePath, SharedFlag sharedFlag);

    SyncEngine *_syncEngine;
    ProblemsMap _syncProblems;
    ProblemsMap _silentlyExcluded;
    QSet<QString> _touchedPaths;
    // A path is syncing while its own jobs and those of everything below it are not all done.
    QHash<QString, int> _syncCount;
};

} // namespace Quarn

#pragma once

#include "conflictsolver.h"

#include <QAbstractListModel>
#include <QLocale>
#include <QUrl>
#include <QVariantList>

#include <QPointer>

namespace Quarn {

class SyncFolders;

// The rows of the window that settles many sync conflicts at once: one per conflict, the local version (the
// conflict copy) beside the server version (the file under its own name), with the user's choice for each.
// A conflict is an activity of the account's list (its folder's alias and the conflict copy's path relative to
// the folder), or an entry {"folder": alias, "file": path} of the same.
class SyncConflictsModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(QVariantList conflictActivities READ conflictActivities WRITE setConflictActivities NOTIFY
            conflictActivitiesChanged)
    Q_PROPERTY(bool allExistingsSelected READ allExistingsSelected NOTIFY allExistingsSelectedChanged)
    Q_PROPERTY(bool allConflictingSelected READ allConflictingSelected NOTIFY allConflictingSelectedChanged)
    // The window's heading: how many files are in conflict.
    Q_PROPERTY(QString conflictCountText READ conflictCountText NOTIFY conflictActivitiesChanged)

public:
    enum class SyncConflictRoles {
        ExistingFileName = Qt::UserRole,
        ExistingSize,
        ConflictSize,
        ExistingDate,
        ConflictDate,
        ExistingSelected,
        ConflictSelected,
        ExistingPreviewUrl,
        ConflictPreviewUrl,
        // Where the file lies: its sync folder's local path (below the home folder) and the folders within.
        ExistingFolder,
    };
    Q_ENUM(SyncConflictRoles)

    // The window makes its model itself: it reads the program's sync folders.
    explicit SyncConflictsModel(QObject *parent = nullptr);
    // A model that finds the folders of its conflicts in the given sync folders (not owned).
    explicit SyncConflictsModel(SyncFolders *folders, QObject *parent = nullptr);
    ~SyncConflictsModel() override;

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex &index) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] QVariantList conflictActivities() const { return _conflictActivities; }
    [[nodiscard]] bool allExistingsSelected() const { return _allExistingsSelected; }
    [[nodiscard]] bool allConflictingSelected() const { return _allConflictingSelected; }
    [[nodiscard]] QString conflictCountText() const;

public slots:
    void setConflictActivities(const QVariantList &conflicts);
    void selectAllExisting(bool selected);
    void selectAllConflicting(bool selected);
    void applySolution();

signals:
    void conflictActivitiesChanged();
    void allExistingsSelectedChanged();
    void allConflictingSelectedChanged();

private:
    struct ConflictRow
    {
        QString existingFileName;
        QString existingFolder;
        QString existingSize;
        QString conflictSize;
        QString existingDate;
        QString conflictDate;
        QUrl existingPreviewUrl;
        QUrl conflictPreviewUrl;
        bool existingSelected = false;
        bool conflictSelected = false;
        QString existingFilePath;
        QString conflictFilePath;

        [[nodiscard]] bool hasChoice() const { return existingSelected || conflictSelected; }
        [[nodiscard]] ConflictSolver::Solution chosenSolution() const;
    };

    void updateConflictsData();
    void updateExistingChoice(bool value, const QModelIndex &index, int role);
    void updateConflictChoice(bool value, const QModelIndex &index, int role);
    [[nodiscard]] bool validRow(const QModelIndex &index) const;

    QPointer<SyncFolders> _folders;
    QVariantList _conflictActivities;
    QList<ConflictRow> _conflictData;
    QLocale _locale;
    bool _allExistingsSelected = false;
    bool _allConflictingSelected = false;
};

} // namespace Quarn

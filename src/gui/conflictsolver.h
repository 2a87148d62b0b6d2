#pragma once

#include "localitemhandle.h"

#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

namespace Quarn {

// Carries out a decision about a sync conflict on the local disk: keeps the conflict copy (the local
// version), the base file (the server's version) or both. Nothing goes to the server. The local version is
// deleted or renamed through the handle of its folder opened when its name was given (the check of the caller),
// so that a folder swapped for a link while the user is asked leads nowhere else.
class ConflictSolver : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString localVersionFilename READ localVersionFilename WRITE setLocalVersionFilename NOTIFY
            localVersionFilenameChanged)
    Q_PROPERTY(QString remoteVersionFilename READ remoteVersionFilename WRITE setRemoteVersionFilename NOTIFY
            remoteVersionFilenameChanged)
    Q_PROPERTY(bool isBulkSolution READ isBulkSolution WRITE setIsBulkSolution NOTIFY isBulkSolutionChanged)
    Q_PROPERTY(
        bool yesToAllRequested READ yesToAllRequested WRITE setYesToAllRequested NOTIFY yesToAllRequestedChanged)

public:
    enum Solution {
        KeepLocalVersion = 0,
        KeepRemoteVersion = 1,
        KeepBothVersions = 2,
    };
    Q_ENUM(Solution)

    // The local version is reached from the root of the one of folders that holds it (none without folders).
    explicit ConflictSolver(const SyncFolders *folders, QWidget *parent = nullptr);

    [[nodiscard]] QString localVersionFilename() const { return _localVersionFilename; }
    [[nodiscard]] QString remoteVersionFilename() const { return _remoteVersionFilename; }
    [[nodiscard]] bool isBulkSolution() const { return _isBulkSolution; }
    [[nodiscard]] bool yesToAllRequested() const { return _yesToAllRequested; }

    // True when the local files were changed as asked.
    bool exec(Solution solution);

public slots:
    void setLocalVersionFilename(const QString &localVersionFilename);
    void setRemoteVersionFilename(const QString &remoteVersionFilename);
    void setIsBulkSolution(bool isBulkSolution);
    void setYesToAllRequested(bool yesToAllRequested);

signals:
    void localVersionFilenameChanged();
    void remoteVersionFilenameChanged();
    void isBulkSolutionChanged();
    void yesToAllRequestedChanged();

private:
    bool overwriteRemoteVersion();
    bool deleteLocalVersion();
    bool renameLocalVersion();
    bool confirmDeletion();
    void showError(const QString &text);
    // The local version's handle; opened again when it could not be when the name was given.
    const LocalItemHandle &localItem();

    const SyncFolders *_folders;
    QPointer<QWidget> _parentWidget;
    QString _localVersionFilename;
    LocalItemHandle _localItem;
    QString _remoteVersionFilename;
    bool _isBulkSolution = false;
    bool _yesToAllRequested = false;
};

} // namespace Quarn

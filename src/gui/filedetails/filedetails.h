#pragma once

#include "filetagmodel.h"
#include "syncfolders.h"
#include "syncjournalfilerecord.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLocale>
#include <QObject>
#include <QQmlParserStatus>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace Quarn {

// What the file details window shows of one local file or folder of a sync folder: its name, size, age, lock
// state, icon, server tags and whether the server shares at all. The file's folder is the one named by folderAlias
// when whoever opened the details found it already; details told only a path find the folder of the path. Made by
// QML, they read the file once they have both the path and the alias, or at the end of their making.
class FileDetails : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString localPath READ localPath WRITE setLocalPath NOTIFY localPathChanged)
    Q_PROPERTY(QString folderAlias READ folderAlias WRITE setFolderAlias NOTIFY folderAliasChanged)
    Q_PROPERTY(QString name READ name NOTIFY fileChanged)
    // False for a path no longer there (a row of a file moved, renamed or removed since): nothing else is shown then.
    Q_PROPERTY(bool exists READ exists NOTIFY fileChanged)
    Q_PROPERTY(QString sizeString READ sizeString NOTIFY fileChanged)
    Q_PROPERTY(QString lastChangedString READ lastChangedString NOTIFY lastChangedStringChanged)
    Q_PROPERTY(QString iconUrl READ iconUrl NOTIFY fileChanged)
    Q_PROPERTY(QString lockExpireString READ lockExpireString NOTIFY lockExpireStringChanged)
    // Whether the lock shown is one the user may lift from here (their own, or the one of editing locally).
    Q_PROPERTY(bool canUnlock READ canUnlock NOTIFY lockExpireStringChanged)
    Q_PROPERTY(bool isFolder READ isFolder NOTIFY isFolderChanged)
    Q_PROPERTY(Quarn::FileTagModel *fileTagModel READ fileTagModel NOTIFY fileTagModelChanged)
    Q_PROPERTY(bool sharingAvailable READ sharingAvailable NOTIFY fileChanged)
    // The program's sync folders, which hold the file; the share view hands them to its model.
    Q_PROPERTY(Quarn::SyncFolders *syncFolders READ syncFolders CONSTANT)

public:
    explicit FileDetails(QObject *parent = nullptr);
    ~FileDetails() override;

    [[nodiscard]] QString localPath() const { return _localPath; }
    [[nodiscard]] QString folderAlias() const { return _folderAlias; }
    [[nodiscard]] QString name() const;
    [[nodiscard]] bool exists() const { return _fileInfo.exists(); }
    [[nodiscard]] QString sizeString() const;
    [[nodiscard]] QString lastChangedString() const;
    [[nodiscard]] QString iconUrl() const;
    [[nodiscard]] QString lockExpireString() const { return _lockExpireString; }
    [[nodiscard]] bool canUnlock() const { return _canUnlock; }
    [[nodiscard]] bool isFolder() const;
    [[nodiscard]] FileTagModel *fileTagModel() const { return _fileTagModel.get(); }
    [[nodiscard]] bool sharingAvailable() const { return _sharingAvailable; }
    [[nodiscard]] SyncFolders *syncFolders() const { return SyncFolders::instance(); }

    // The clock the age and lock texts count from, in seconds since the epoch; null for the system's.
    static void setClock(std::function<qint64()> secondsSinceEpoch);

    void classBegin() override { _inQmlMaking = true; }
    void componentComplete() override;

Q_SIGNALS:
    void localPathChanged();
    void folderAliasChanged();
    void fileChanged();
    // Also as time goes by: "19 seconds ago" moves on while the details are open.
    void lastChangedStringChanged();
    void lockExpireStringChanged();
    void isFolderChanged();
    void fileTagModelChanged();

public Q_SLOTS:
    void setLocalPath(const QString &localPath);
    void setFolderAlias(const QString &folderAlias);
    // Lifts the server's lock of the file; the lock text goes once the server has let go.
    void unlock();

private Q_SLOTS:
    void refreshFileDetails();
    void updateLockExpireString();
    // Reads the file's lock from its folder's journal again.
    void reloadLockState();
    void updateFileTagModel();
    void updateLastChangedString();

private:
    // Whether the file can be read now: a path, and during QML's making of the details also the folder's alias.
    [[nodiscard]] bool readyToLoad() const;
    // Takes the folder, reads the file's journal record, lock and tags, and tells that the file changed.
    void loadFile();

    QString _localPath;
    QString _folderAlias;
    bool _inQmlMaking = false;
    bool _loadedOnce = false;
    QFileInfo _fileInfo;
    QFileSystemWatcher _fileWatcher;
    std::optional<SyncFolder> _folder;
    SyncJournalFileRecord _fileRecord;
    SyncJournalFileLockInfo _filelockState;
    QString _lockExpireString;
    bool _canUnlock = false;
    QMetaObject::Connection _lockChangeConnection;
    QTimer _fileLockExpireTimer;
    QTimer _lastChangedTimer;
    QString _lastChangedShown;
    QLocale _locale;
    std::unique_ptr<FileTagModel> _fileTagModel;
    bool _sharingAvailable = true;
};

} // namespace Quarn

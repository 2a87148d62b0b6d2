#pragma once

#include <QDialog>
#include <QSharedPointer>
#include <QString>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QNetworkReply;

namespace Quarn {

class Account;
using AccountPtr = QSharedPointer<Account>;

// Lets the user rename a file whose name this system or the server does not allow: checks the new name as
// it is typed and the right to rename on the server, then renames the file on the server, or on the disk
// when it exists only locally.
class InvalidFilenameDialog : public QDialog
{
    Q_OBJECT

public:
    enum class FilePresence : qint32 {
        OnServer = 0,
        LocalOnly = 1,
    };
    enum class NameRestriction : qint32 {
        SystemRestriction = 0,
        ServerRestriction = 1,
    };

    // folderPath: the sync folder's local path ending with "/"; remotePath: its server folder ("/" for the
    // account's root); filePath: the file's absolute local path.
    InvalidFilenameDialog(AccountPtr account, const QString &folderPath, const QString &remotePath,
        const QString &filePath, FilePresence filePresence, NameRestriction nameRestriction,
        QWidget *parent = nullptr);
    ~InvalidFilenameDialog() override;

    void accept() override;

signals:
    void acceptedInvalidName(const QString &filePath);

private slots:
    void useInvalidName();

private:
    void buildForm();
    void checkPermissions();
    void allowRename();
    void validateNewFilename(const QString &text);
    bool showSpacesWarning(const QString &text);
    void renameOnServer();
    void renameLocally();
    void showError(const QString &text);
    [[nodiscard]] QString serverPath(const QString &relativeName) const;
    static int httpStatus(QNetworkReply *reply);

    AccountPtr _account;
    QString _folderPath;
    QString _remotePath;
    QString _filePath;
    QString _relativeDir;
    QString _originalFileName;
    QString _oldName;
    QString _newName;
    FilePresence _filePresence;

    QLabel *_descriptionLabel = nullptr;
    QLabel *_explanationLabel = nullptr;
    QLineEdit *_filenameLineEdit = nullptr;
    QLabel *_errorLabel = nullptr;
    QDialogButtonBox *_buttonBox = nullptr;
};

} // namespace Quarn

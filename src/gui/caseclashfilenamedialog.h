#pragma once

#include "caseclashconflictsolver.h"

#include <QDialog>
#include <QSharedPointer>
#include <QString>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QToolButton;

namespace Quarn {

class Account;
using AccountPtr = QSharedPointer<Account>;
class SyncJournalDb;

// Shows a file that clashes by letter case with an existing local file and lets the user give it a new name;
// the rename happens on the server through a CaseClashConflictSolver.
class CaseClashFilenameDialog : public QDialog
{
    Q_OBJECT

public:
    // folderPath is the sync folder's local path ending with "/", remotePath its server folder ("/" for the
    // account's root). conflictFilePath is the clashing file under its server name, conflictTaggedPath the
    // local copy that holds its content; both absolute.
    CaseClashFilenameDialog(AccountPtr account, SyncJournalDb *journal, const QString &folderPath,
        const QString &remotePath, const QString &conflictFilePath, const QString &conflictTaggedPath,
        QWidget *parent = nullptr);
    ~CaseClashFilenameDialog() override;

    // The existing entry beside path whose name differs from path's only by letter case; empty when none.
    static QString caseClashConflictFile(const QString &path);

    void accept() override;

signals:
    void successfulRename(const QString &filePath);

public slots:
    void updateFileWidgetGroup(const QString &filePath, const QString &linkText, QLabel *filenameLabel,
        QLabel *linkLabel, QLabel *mtimeLabel, QLabel *sizeLabel, QToolButton *button) const;

private:
    void buildForm();
    void validateNewFilename(const QString &text);
    bool showSpacesWarning(const QString &text);
    void removeNoButton();
    [[nodiscard]] QString newRemotePath() const;

    CaseClashConflictSolver _solver;
    AccountPtr _account;
    QString _folderPath;
    QString _remotePath;
    QString _conflictPath;
    QString _folderRelativeDir;
    QString _folderRelativePath;
    QString _newRelativePath;

    QLabel *_descriptionLabel = nullptr;
    QLabel *_explanationLabel = nullptr;
    QLabel *_localVersionFilename = nullptr;
    QToolButton *_localVersionButton = nullptr;
    QLabel *_localVersionMtime = nullptr;
    QLabel *_localVersionSize = nullptr;
    QLabel *_localVersionLink = nullptr;
    QLabel *_remoteVersionFilename = nullptr;
    QToolButton *_remoteVersionButton = nullptr;
    QLabel *_remoteVersionMtime = nullptr;
    QLabel *_remoteVersionSize = nullptr;
    QLabel *_remoteVersionLink = nullptr;
    QLineEdit *_filenameLineEdit = nullptr;
    QLabel *_errorLabel = nullptr;
    QDialogButtonBox *_buttonBox = nullptr;
};

} // namespace Quarn

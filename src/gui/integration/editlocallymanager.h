#pragma once

#include "accountstate.h"

#include <QHash>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QUrl>

namespace Quarn {

class EditLocallyJob;
class FolderCommands;
class SyncFolders;
class TrayHost;
class EditLocallyVerificationJob;

// Takes the links that ask to open one of the user's server files for editing: finds the account, has the
// link's token confirmed by the server and hands the file to an edit-locally job. Every running verification
// and job is kept here under its token until it ends. Lives on the GUI thread for the whole process.
class EditLocallyManager : public QObject
{
    Q_OBJECT
public:
    // What a link names: the account's user id ("user@host[:port]"), the file below the user's server root
    // (no "/" at either end) and the token. All empty for a link that cannot be taken apart.
    struct EditLocallyInputData
    {
        QString userId;
        QString relPath;
        QString token;
    };

    // The links' files are found among the folders and synced through their commands; the tray shows the loading
    // window and the errors. Made by the GUI root; GUI thread only.
    EditLocallyManager(SyncFolders *folders, FolderCommands *commands, TrayHost *tray, QObject *parent = nullptr);

    [[nodiscard]] static EditLocallyInputData parseEditLocallyUrl(const QUrl &url);

    // An error of this feature: a tray message with the critical icon, a message box that does not block, and
    // the log. Both texts are shown as plain text.
    static void showError(TrayHost *tray, const QString &message, const QString &informativeText);

public Q_SLOTS:
    void handleRequest(const QUrl &url);

private Q_SLOTS:
    void verify(const Quarn::AccountStatePtr &accountState, const QString &relPath, const QString &token);
    void editLocally(const Quarn::AccountStatePtr &accountState, const QString &relPath, const QString &token);

private:
    void releaseVerification(const QString &token);

    QHash<QString, QSharedPointer<EditLocallyVerificationJob>> _verificationJobs;
    QHash<QString, QSharedPointer<EditLocallyJob>> _editLocallyJobs;
    SyncFolders *_folders;
    FolderCommands *_commands;
    TrayHost *_tray;
};

} // namespace Quarn

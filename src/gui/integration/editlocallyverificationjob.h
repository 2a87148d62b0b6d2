#pragma once

#include "accountstate.h"

#include <QObject>
#include <QString>

namespace Quarn {

// Decides whether a link's request to edit a file locally may go ahead: the token's form, the path's form and
// the account are checked here, then the server is asked whether the token stands for that path. Ends with
// exactly one of error and finished, as its last act; emits nothing when destroyed before the server answers.
class EditLocallyVerificationJob : public QObject
{
    Q_OBJECT
public:
    EditLocallyVerificationJob(
        const AccountStatePtr &accountState, const QString &relPath, const QString &token, QObject *parent = nullptr);

    // 128 ASCII letters and digits.
    [[nodiscard]] static bool isTokenValid(const QString &token);
    // Not empty, and with a "/" in front free of backslashes, empty segments, "." and ".." and a trailing "/".
    [[nodiscard]] static bool isRelPathValid(const QString &relPath);

public Q_SLOTS:
    void start();

Q_SIGNALS:
    void error(const QString &message, const QString &informativeText);
    void finished();

private Q_SLOTS:
    void responseReceived(int statusCode);

private:
    AccountStatePtr _accountState;
    QString _relPath;
    QString _token;
};

} // namespace Quarn

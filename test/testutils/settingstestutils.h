#pragma once

// Shared pieces of the settings-page tests: answers to every message box, an account state the test sets itself,
// and small file and widget helpers; the pages' sync folders are a FakeSyncFolders.

#include "accountmanager.h"
#include "accountstate.h"
#include "configfile.h"
#include "syncjournaldb.h"
#include "userprompt.h"

#include "accountstatetestutils.h"
#include "fakefoldercommands.h"
#include "fakesyncfolders.h"
#include "quietaccount.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>
#include <vector>

// Answers every message box with its first button and keeps what was asked.
class RecordedPrompts
{
public:
    RecordedPrompts()
    {
        Quarn::UserPrompt::setAnswerer([this](const Quarn::UserPrompt::Question &question) {
            asked.append(question);
            return QMessageBox::Ok;
        });
    }
    ~RecordedPrompts() { Quarn::UserPrompt::setAnswerer({}); }

    QList<Quarn::UserPrompt::Question> asked;
};

namespace SettingsTest {

// A child widget by its object name; warns when there is none.
template<class T> T *child(QWidget &parent, const char *name)
{
    auto *found = parent.findChild<T *>(QLatin1String(name));
    if (!found) {
        qWarning() << "no child" << name;
    }
    return found;
}

// An account of the registry for the user alice, whose password is never asked for.
inline Quarn::AccountState *addAccount(const QString &url, const QVariantMap &capabilities = {})
{
    auto account = Quarn::AccountManager::createAccount();
    account->setUrl(QUrl(url));
    account->setCredentials(new QuietCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
    account->setDavUser(QStringLiteral("alice"));
    account->setCapabilities(capabilities);
    handAccountManagerTheRemoteWipe();
    return Quarn::AccountManager::instance()->addAccount(account);
}

// Settings, data and cache of the program inside dir, so that a test touches nothing of the user's.
inline bool useTemporaryHome(const QTemporaryDir &dir)
{
    if (!dir.isValid() || !QDir().mkpath(dir.filePath(QStringLiteral("config")))) {
        return false;
    }
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", dir.filePath(QStringLiteral("cache")).toLocal8Bit());
    return Quarn::ConfigFile::setConfDir(dir.filePath(QStringLiteral("config")));
}

inline bool writeFile(const QString &path, const QByteArray &contents)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace SettingsTest

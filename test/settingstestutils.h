#pragma once

// Shared pieces of the settings-page tests: a sync-folder host that records what the pages ask of it and owns
// real journals, answers to every message box, an account state the test sets itself, and small file and
// widget helpers.

#include "accountmanager.h"
#include "accountstate.h"
#include "configfile.h"
#include "settingsfolderhost.h"
#include "syncjournaldb.h"
#include "userprompt.h"

#include "accountstatetestutils.h"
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

class RecordingFolderHost : public Quarn::SettingsFolderHost
{
public:
    RecordingFolderHost() { Quarn::SettingsFolderHost::setInstance(this); }
    ~RecordingFolderHost() override { Quarn::SettingsFolderHost::setInstance(nullptr); }

    Quarn::SyncJournalDb *addJournal(const QString &path)
    {
        _journals.push_back(std::make_unique<Quarn::SyncJournalDb>(path));
        return _journals.back().get();
    }

    [[nodiscard]] QList<Quarn::SyncJournalDb *> journals() const override
    {
        QList<Quarn::SyncJournalDb *> list;
        for (const auto &journal : _journals) {
            list.append(journal.get());
        }
        return list;
    }
    void scheduleAllFolders() override { ++scheduled; }
    [[nodiscard]] bool ignoreHiddenFiles() const override { return hiddenIgnored; }
    void setIgnoreHiddenFiles(bool ignore) override
    {
        hiddenIgnored = ignore;
        ++hiddenFlagWrites;
    }
    void setAccountNetworkLimits(const Quarn::AccountPtr &account) override { limitedAccounts.append(account); }
    void setShowInFileManagerSidebar(bool show) override { sidebarCalls.append(show); }

    int scheduled = 0;
    bool hiddenIgnored = false;
    int hiddenFlagWrites = 0;
    QList<Quarn::AccountPtr> limitedAccounts;
    QList<bool> sidebarCalls;

private:
    std::vector<std::unique_ptr<Quarn::SyncJournalDb>> _journals;
};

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

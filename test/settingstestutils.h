#pragma once

// Shared pieces of the settings-page tests: a sync-folder host that records what the pages ask of it and owns
// real journals, and answers to every message box.

#include "settingsfolderhost.h"
#include "syncjournaldb.h"
#include "userprompt.h"

#include <QList>
#include <QString>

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

#pragma once

// Shared by the folder tree's tests: a connected account of the test server, its sync folders through the
// folder manager, server folders and files made over WebDAV, and a listing clock the test moves.

#include "account.h"
#include "configfile.h"
#include "folder.h"
#include "folderman.h"
#include "folderstatusmodel.h"
#include "lscoljob.h"
#include "syncengine.h"

#include "brelmonttestserver.h"
#include "foldermantestutils.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace FolderStatusTest {

constexpr int waitMs = 60000;

// The listing clock: time stands still until the test moves it; the label checks run when their time comes.
class ListingClock : public Quarn::FolderStatusModel::Clock
{
public:
    std::chrono::milliseconds time { 1000000 };

    [[nodiscard]] std::chrono::milliseconds now() const override { return time; }
    void callAfter(std::chrono::milliseconds delay, QObject *, std::function<void()> fn) override
    {
        _calls.append({ time + delay, std::move(fn) });
    }
    // Moves the time on by step and runs what is due by then, in the order it was armed.
    void advance(std::chrono::milliseconds step)
    {
        time += step;
        const auto calls = std::exchange(_calls, {});
        for (const auto &call : calls) {
            if (call.first <= time) {
                call.second();
            } else {
                _calls.append(call);
            }
        }
    }

private:
    QList<QPair<std::chrono::milliseconds, std::function<void()>>> _calls;
};

class Fixture
{
public:
    bool setUp()
    {
        if (!_home.isValid() || !_local.isValid() || !Quarn::ConfigFile::setConfDir(_home.path())) {
            return false;
        }
        qputenv("XDG_DATA_HOME", _home.filePath(QStringLiteral("data")).toLocal8Bit());
        qputenv("XDG_CACHE_HOME", _home.filePath(QStringLiteral("cache")).toLocal8Bit());
        Quarn::SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(0);
        // no ETag poll of the manager's own in the middle of a test
        Quarn::ConfigFile().setRemotePollInterval(std::chrono::hours(1));
        _server = std::make_unique<BrelmontTestServer>();
        if (!_server->start()) {
            qWarning() << _server->errorString();
            return false;
        }
        fm = Quarn::FolderMan::createInstance();
        return true;
    }

    // A connected account of alice with the server's capabilities.
    Quarn::AccountState *addAccount()
    {
        account = _accounts.add(_server->url(), QStringLiteral("alice"), QStringLiteral("secret"));
        account->account()->setCapabilities(_server->capabilities());
        return account;
    }

    void tearDown()
    {
        FolderManTest::unloadAllFolders(fm, waitMs);
        _accounts.clear();
        account = nullptr;
        QDir(_local.path()).removeRecursively();
        QDir().mkpath(_local.path());
    }

    BrelmontTestServer &server() { return *_server; }

    QUrl dav(const QString &path) const
    {
        return _server->davUrl().resolved(QUrl(QString::fromUtf8(QUrl::toPercentEncoding(path, "/"))));
    }
    bool mkdir(const QString &path) { return _server->request("MKCOL", dav(path)).status == 201; }
    bool put(const QString &path, const QByteArray &content)
    {
        const auto status = _server->request("PUT", dav(path), content).status;
        return status == 201 || status == 204;
    }
    bool exists(const QString &path)
    {
        return _server->request("PROPFIND", dav(path), {}, { { "Depth", "0" } }).status == 207;
    }

    // A sync folder of the account on the server folder remote (made when missing), ignoring hidden files.
    Quarn::Folder *addFolder(const QString &alias, const QString &remote)
    {
        if (remote != QLatin1String("/") && !exists(remote.mid(1))) {
            mkdir(remote.mid(1));
        }
        Quarn::FolderDefinition def;
        def.alias = alias;
        def.localPath = Quarn::FolderDefinition::prepareLocalPath(_local.filePath(alias));
        def.targetPath = Quarn::FolderDefinition::prepareTargetPath(remote);
        def.ignoreHiddenFiles = true;
        QDir().mkpath(def.localPath);
        return fm->addFolder(account, def);
    }

    // One run of the folder started by the manager's queue, until it ended.
    bool sync(Quarn::Folder *folder)
    {
        QSignalSpy finished(folder, &Quarn::Folder::syncFinished);
        fm->setSyncEnabled(true);
        fm->scheduleFolderForImmediateSync(folder);
        const bool done = finished.wait(waitMs) || !finished.isEmpty();
        fm->setSyncEnabled(false);
        return done;
    }

    // A model of the account with the model tester watching it from the start.
    // (The tester lists every node it can while it checks the tree: a test of what is listed when goes without.)
    Quarn::FolderStatusModel *makeModel(
        QObject *parent = nullptr, Quarn::FolderStatusModel::Clock *clock = nullptr, bool tested = true)
    {
        _tester.reset();
        _model = std::make_unique<Quarn::FolderStatusModel>(fm);
        _model->setClock(clock);
        if (tested) {
            _tester = std::make_unique<QAbstractItemModelTester>(
                _model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        }
        _model->setAccountState(account);
        if (parent) {
            _model->setParent(parent);
        }
        return _model.get();
    }
    void dropModel()
    {
        _tester.reset();
        if (_model && _model->QObject::parent()) {
            _model->setParent(nullptr);
        }
        _model.reset();
    }

    Quarn::FolderMan *fm = nullptr;
    ManualAccountState *account = nullptr;

private:
    QTemporaryDir _home;
    QTemporaryDir _local;
    std::unique_ptr<BrelmontTestServer> _server;
    FolderManTest::Accounts _accounts;
    std::unique_ptr<Quarn::FolderStatusModel> _model;
    std::unique_ptr<QAbstractItemModelTester> _tester;
};

// Whether the listing of the node at index has ended (children shown, or its error row).
inline bool listed(Quarn::FolderStatusModel *model, const QModelIndex &index)
{
    const auto *info = model->infoForIndex(index);
    return info && !info->_fetchingJob && (info->_fetched || info->_hasError);
}

// The display texts of the rows under parent.
inline QStringList rowTexts(const QAbstractItemModel *model, const QModelIndex &parent)
{
    QStringList texts;
    for (int row = 0; row < model->rowCount(parent); ++row) {
        texts << model->index(row, 0, parent).data().toString();
    }
    return texts;
}

} // namespace FolderStatusTest

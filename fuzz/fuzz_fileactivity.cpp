// The activity list of one file (`FileActivityListModel`): the reply of the activity filter request handed to
// the model as the job would hand it, then every row and role read. The model keeps to the item model rules
// (checked by QAbstractItemModelTester), and every link a row offers is empty or http(s). The rows' display paths
// are looked up in the sync folders of the tests: one folder of the account, synchronising its whole server tree;
// the folders' commands are the tests' too, and the tray shows nothing.

#include "fakefoldercommands.h"
#include "fakesyncfolders.h"
#include "fuzzaccount.h"
#include "quiettray.h"

#include "filedetails/fileactivitylistmodel.h"

#include <QAbstractItemModelTester>
#include <QJsonDocument>

using namespace Quarn;

namespace {

class FedFileActivityListModel : public FileActivityListModel
{
public:
    using FileActivityListModel::FileActivityListModel;
    void feed(const QJsonDocument &json) { activitiesReceived(json, 200); }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::initializeWithSettings(argc, argv);
    static FakeSyncFolders folders;
    static FakeFolderCommands commands { &folders };
    static FuzzSupport::QuietTray tray;
    TrayHost::setInstance(&tray);
    const auto local = FuzzSupport::scratch->filePath(QStringLiteral("folder"));
    QDir().mkpath(local);
    folders.records.append(makeSyncFolder(QStringLiteral("0"), FuzzSupport::fuzzAccount(), local, QStringLiteral("/")));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto json = QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    {
        FedFileActivityListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.setAccountState(FuzzSupport::fuzzAccountState());
        model.feed(json);
        const auto roles = model.roleNames().keys();
        for (int row = 0; row < model.rowCount(); ++row) {
            const auto index = model.index(row, 0);
            for (const auto role : roles) {
                (void)model.data(index, role);
            }
            FuzzSupport::checkLink(model.data(index, ActivityListModel::LinkRole).toUrl(),
                "a link of a file activity is empty or http(s)");
        }
    }
    FuzzSupport::flushDeferredDeletes();
    return 0;
}

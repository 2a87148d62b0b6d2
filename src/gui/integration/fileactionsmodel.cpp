#include "fileactionsmodel.h"

#include "account.h"
#include "accountstate.h"
#include "capabilities.h"
#include "filetypeicon.h"
#include "folder.h"
#include "jsonapijob.h"
#include "socketapi.h"
#include "syncfolders.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QUrlQuery>

namespace Quarn {

Q_LOGGING_CATEGORY(lcFileActions, "brelmont.gui.fileactions", QtInfoMsg)

namespace {
// The account's address with a path of its server, joined as a URL.
QString onAccount(const QString &accountUrl, const QString &path)
{
    return Utility::concatUrlPath(QUrl(accountUrl), path).toString();
}

const auto defaultActionIcon = QStringLiteral("image://svgimage-custom-color/convert_to_text.svg/");
const auto trayImageProvider = QStringLiteral("image://tray-image-provider/");
} // namespace

FileActionsModel::FileActionsModel(QObject *parent)
    : QAbstractListModel(parent)
{
    qRegisterMetaType<QueryList>("Quarn::FileActionsModel::QueryList");
}

int FileActionsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_fileActions.size());
}

QVariant FileActionsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= _fileActions.size()) {
        return {};
    }
    const auto &action = _fileActions.at(index.row());
    switch (role) {
    case FileActionIconRole:
        return action.icon;
    case FileActionNameRole:
        return action.name;
    case FileActionUrlRole:
        return action.url;
    case FileActionMethodRole:
        return action.method;
    case FileActionParamsRole:
        return QVariant::fromValue(action.params);
    case FileActionResponseLabelRole:
        return _response.label;
    case FileActionResponseUrlRole:
        return _response.url;
    default:
        return {};
    }
}

QHash<int, QByteArray> FileActionsModel::roleNames() const
{
    auto names = QAbstractListModel::roleNames();
    names.insert(FileActionIconRole, "actionIcon");
    names.insert(FileActionNameRole, "name");
    names.insert(FileActionUrlRole, "url");
    names.insert(FileActionMethodRole, "method");
    names.insert(FileActionParamsRole, "params");
    names.insert(FileActionResponseLabelRole, "responseLabel");
    names.insert(FileActionResponseUrlRole, "responseUrl");
    return names;
}

void FileActionsModel::setAccountState(AccountState *accountState)
{
    if (!accountState || accountState == _accountState) {
        return;
    }
    _accountState = accountState;
    _accountUrl = accountState->account()->url().toString();
    emit accountStateChanged();
    if (!_localPath.isEmpty()) {
        qCDebug(lcFileActions) << "Account state set for" << _localPath;
        setupFileProperties();
    }
    if (_fileId.isEmpty() || _localPath.isEmpty()) {
        return;
    }
    qCDebug(lcFileActions) << "File id is set with" << _fileId << ", calling parseEndpoints().";
    parseEndpoints();
}

void FileActionsModel::setLocalPath(const QString &localPath)
{
    if (localPath.isEmpty() || localPath == _localPath) {
        return;
    }
    _localPath = localPath;
    setupFileProperties();
    if (!_fileId.isEmpty()) {
        qCDebug(lcFileActions) << "File id is set with" << _fileId << ", calling parseEndpoints().";
        parseEndpoints();
    }
    emit fileChanged();
}

void FileActionsModel::setFileId(const QByteArray &fileId)
{
    if (fileId == _fileId) {
        qCDebug(lcFileActions) << "New file id is equal to current _fileId:" << fileId;
        return;
    }
    if (fileId.isEmpty()) {
        qCDebug(lcFileActions) << "New file id is empty, keeping current _fileId.";
        return;
    }
    _fileId = fileId;
    if (_accountState && !_localPath.isEmpty()) {
        parseEndpoints();
    }
    emit fileChanged();
}

void FileActionsModel::setRemoteItemPath(const QString &remoteItemPath)
{
    if (remoteItemPath != _remoteItemPath) {
        _remoteItemPath = remoteItemPath;
        emit fileChanged();
    }
}

void FileActionsModel::setupFileProperties()
{
    qCDebug(lcFileActions) << "Setting up file properties for:" << _localPath;
    _filePath = _localPath;
    auto matchMode = QMimeDatabase::MatchExtension;
    const auto data = SocketApi::FileData::forPath(*SyncFolders::instance(), _localPath);
    if (data.folder) {
        qCDebug(lcFileActions) << "Found synchronization folder for" << _localPath;
        _filePath = data.relativePath;
        SyncJournalFileRecord record;
        if (!data.folder->journalDb()->getFileRecord(_filePath, &record)) {
            qCWarning(lcFileActions) << "Invalid file record for path:" << _localPath;
            return;
        }
        if (!record._fileId.isEmpty()) {
            qCDebug(lcFileActions) << "Setting fileId from DB:" << record._fileId;
            _fileId = record._fileId;
        }
        matchMode = record._type == ROdidEnums::ItemTypeVirtualFile || record._type == ROdidEnums::ItemTypeVirtualFileDownload
            ? QMimeDatabase::MatchExtension
            : QMimeDatabase::MatchDefault;
    }
    _mimeType = QMimeDatabase().mimeTypeForFile(_localPath, matchMode);
    _fileIcon = onAccount(_accountUrl, serverFileTypeIconPath(_mimeType));
}

QString FileActionsModel::actionIcon(const QString &accountUrl, const QString &icon)
{
    if (icon.isEmpty()) {
        return defaultActionIcon;
    }
    // Only a path below the account's server: an address of its own, or one of another host ("//host/..."),
    // would load from wherever the server's text points.
    const QUrl iconUrl(icon, QUrl::StrictMode);
    if (!iconUrl.isValid() || !iconUrl.isRelative() || !iconUrl.host().isEmpty() || icon.startsWith(QLatin1String("//"))) {
        return defaultActionIcon;
    }
    const auto joined = Utility::concatUrlPath(QUrl(accountUrl), iconUrl.path(), QUrlQuery(iconUrl.query()));
    return trayImageProvider + joined.toString();
}

void FileActionsModel::emptyList()
{
    beginResetModel();
    _fileActions.clear();
    endResetModel();
    emit fileActionModelChanged();
}

void FileActionsModel::parseEndpoints()
{
    if (!_accountState) {
        qCWarning(lcFileActions) << "No account state available for" << _localPath;
        emptyList();
        return;
    }
    if (!_accountState->isConnected()) {
        qCWarning(lcFileActions) << "The account is not connected" << _accountUrl;
        setResponse({ tr("Your account is offline %1.", "account url").arg(_accountUrl), _accountUrl });
        emptyList();
        return;
    }
    if (!_mimeType.isValid()) {
        qCWarning(lcFileActions) << "The mime type found for the file is not valid" << _localPath;
        setResponse({ tr("The file type for %1 is not valid.", "file name").arg(_localPath), _accountUrl });
        emptyList();
        return;
    }
    const auto entries = _accountState->account()->capabilities().fileActionsByMimeType(_mimeType);
    if (entries.isEmpty()) {
        qCWarning(lcFileActions) << "contextMenuByMimeType is empty, nothing was returned by capabilities" << _localPath;
        setResponse({ tr("No file actions were returned by the server for %1 files.", "file mimetype, e.g text/plain files")
                          .arg(_mimeType.filterString()),
            _accountUrl });
        emptyList();
        return;
    }
    QList<FileAction> actions;
    for (const auto &entry : entries) {
        // An action without an endpoint has nothing to send; filters that are no text were read as "every type".
        const auto filters = entry.value(QStringLiteral("mimetype_filters"));
        if (entry.value(QStringLiteral("url")).toString().isEmpty()
            || (filters.isValid() && filters.typeId() != QMetaType::QString)) {
            qCWarning(lcFileActions) << "Leaving out a file action without endpoint or with filters that are no text"
                                     << entry.value(QStringLiteral("name"));
            continue;
        }
        FileAction action;
        const auto params = entry.value(QStringLiteral("params")).toMap();
        for (auto it = params.constBegin(); it != params.constEnd(); ++it) {
            QByteArray value;
            if (it.key() == QLatin1String("fileId")) {
                value = _fileId;
            } else if (it.key() == QLatin1String("filePath")) {
                value = _filePath.toUtf8();
            }
            if (!value.isEmpty()) {
                action.params.append({ it.key(), value });
            }
        }
        action.icon = actionIcon(_accountUrl, entry.value(QStringLiteral("icon")).toString());
        action.name = entry.value(QStringLiteral("name")).toString();
        action.url = entry.value(QStringLiteral("url")).toString().replace(QStringLiteral("{fileId}"), QString::fromUtf8(_fileId));
        action.method = entry.value(QStringLiteral("method")).toString();
        actions.append(action);
    }
    beginResetModel();
    _fileActions = actions;
    endResetModel();
    emit fileActionModelChanged();
    qCDebug(lcFileActions) << "File" << _localPath << "has" << _fileActions.size() << "actions available.";
}

void FileActionsModel::createRequest(int row)
{
    if (!_accountState) {
        qCWarning(lcFileActions) << "No account state for" << _localPath;
        return;
    }
    if (row < 0 || row >= _fileActions.size()) {
        return;
    }
    const auto &action = _fileActions.at(row);
    auto *job = new JsonApiJob(_accountState->account(), action.url, this);
    connect(job, &JsonApiJob::jsonReceived, this, &FileActionsModel::processRequest);
    QUrlQuery query;
    for (const auto &item : action.params) {
        query.addQueryItem(item.name, QString::fromUtf8(item.value));
    }
    job->addQueryParams(query);
    job->setVerb(job->stringToVerb(action.method));
    job->setProperty("row", row);
    job->start();
}

void FileActionsModel::processRequest(const QJsonDocument &json, int statusCode)
{
    const auto *job = sender();
    const int row = job ? job->property("row").toInt() : -1;
    // The list may have been rebuilt meanwhile: a row that is gone has no name.
    const auto name = row >= 0 && row < _fileActions.size() ? _fileActions.at(row).name : QString();
    const auto failure = tr("%1 did not succeed, please try again later. If you need help, contact your server "
                            "administrator.",
        "file action error message")
                             .arg(name);
    if (statusCode != 200) {
        qCWarning(lcFileActions) << "File action did not succeed for" << _localPath;
        setResponse({ failure, _accountUrl });
        return;
    }
    const auto object = json.object();
    const auto data = object.value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
    auto root = object.value(QStringLiteral("root")).toObject();
    if (root.isEmpty()) {
        root = data.value(QStringLiteral("root")).toObject();
    }
    auto success = data.value(QStringLiteral("tooltip")).toString();
    if (success.isEmpty()) {
        success = tr("%1 done.", "file action success message").arg(name);
    }
    QString defaultLink;
    const auto fileData = SocketApi::FileData::forPath(*SyncFolders::instance(), _localPath);
    if (fileData.folder) {
        defaultLink = onAccount(_accountUrl, fileData.folder->remotePath());
    } else if (!_remoteItemPath.isEmpty()) {
        defaultLink = onAccount(_accountUrl, _remoteItemPath);
    } else {
        qCWarning(lcFileActions) << "Failed to find folder for path and no remote item path available:" << _localPath;
        return;
    }
    if (root.isEmpty()) {
        setResponse({ success, defaultLink });
        return;
    }
    const auto rows = root.value(QStringLiteral("rows")).toArray();
    for (const auto &rowValue : rows) {
        const auto children = rowValue.toObject().value(QStringLiteral("children")).toArray();
        for (const auto &child : children) {
            const auto element = child.toObject();
            const auto kind = element.value(QStringLiteral("element")).toString();
            const auto text = element.value(QStringLiteral("text")).toString();
            const auto target = element.value(QStringLiteral("url")).toString();
            if (kind.isEmpty() || text.isEmpty() || target.isEmpty()) {
                continue;
            }
            if (kind != QLatin1String("URL")) {
                qCWarning(lcFileActions) << "Unsupported file action response element" << kind << "for" << _localPath;
                continue;
            }
            // A path is one of the account's server; an address of its own opens only on the web. What reads
            // as a local file ("/f/12" taken as user input) must not come from a server.
            const QUrl url(target);
            if (url.isRelative()) {
                setResponse({ text, onAccount(_accountUrl, url.toString()) });
                return;
            }
            if (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")) {
                setResponse({ text, url.toString() });
                return;
            }
            qCWarning(lcFileActions) << "Skipping a file action response link that is no web address for" << _localPath;
        }
    }
    setResponse({ success, defaultLink });
}

void FileActionsModel::setResponse(const Response &response)
{
    _response = response;
    emit responseChanged();
}

} // namespace Quarn

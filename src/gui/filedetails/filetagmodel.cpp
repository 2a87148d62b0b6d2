/*
 * Fetches an item's tags with a PROPFIND and offers them as a flat list that can be cut to a
 * maximum number of rows. Construction, a new path and a new account each start a fetch, and the
 * reply replaces the whole list in one model reset. The full list stays in _tags, so the limit can
 * be changed without asking the server again.
 */
#include "filetagmodel.h"

#include "propfindjob.h"

#include <QLoggingCategory>

namespace Quarn {

Q_LOGGING_CATEGORY(lcFileTagModel, "brelmont.gui.filetagmodel", QtInfoMsg)

namespace {
const QByteArray bmNamespace = QByteArrayLiteral("http://bm.brelmont.org/ns:");
}

FileTagModel::FileTagModel(const QString &serverRelativePath, const AccountPtr &account, QObject *parent)
    : QAbstractListModel(parent)
    , _serverRelativePath(serverRelativePath)
    , _account(account)
{
    fetchFileTags();
}

FileTagModel::~FileTagModel() = default;

int FileTagModel::rowCount(const QModelIndex &parent) const
{
    // A flat list has no children, so a valid parent gets 0 rows.
    if (parent.isValid()) {
        return 0;
    }
    // A limit of 0 or less means no limit: 5 tags give 3 rows with a limit of 3, and 5 rows with
    // 0.
    return _maxTags > 0 ? std::min(totalTags(), _maxTags) : totalTags();
}

QVariant FileTagModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= _tags.size() || role != Qt::DisplayRole) {
        return {};
    }
    return _tags.at(index.row());
}

void FileTagModel::fetchFileTags()
{
    // A reply still under way belongs to what was asked before: whatever it brings is dropped.
    const auto serial = ++_fetchSerial;
    // The serial has gone up already, so a reply still on its way is dropped even when no new
    // request follows.
    if (!_account || _serverRelativePath.isEmpty()) {
        qCWarning(lcFileTagModel) << "Cannot fetch filetags as account is null, or server relative path is empty";
        return;
    }
    qCDebug(lcFileTagModel) << "Starting fetch of filetags for file at:" << _serverRelativePath;

    auto *job = new PropfindJob(_account, _serverRelativePath, this);
    job->setProperties({ bmNamespace + "tags", bmNamespace + "system-tags" });
    // The serial is captured by value and names the request this reply belongs to. If the path
    // changes while request 1 runs, _fetchSerial becomes 2 and the reply to 1 no longer matches.
    connect(job, &PropfindJob::result, this, [this, serial](const QVariantMap &result) {
        if (serial == _fetchSerial) {
            processFileTagRequestFinished(result);
        }
    });
    connect(job, &PropfindJob::finishedWithError, this, [this, serial] {
        if (serial == _fetchSerial) {
            processFileTagRequestFinishedWithError();
        }
    });
    job->start();
}

void FileTagModel::processFileTagRequestFinished(const QVariantMap &result)
{
    // The present tags stay as they are; after resetForNewFile() that is an empty list.
    if (result.isEmpty()) {
        qCDebug(lcFileTagModel) << "File tag fetch request finished successfully, but received empty results..."
                                << _serverRelativePath;
        return;
    }
    qCDebug(lcFileTagModel) << "File tag fetch request finished successfully, processing results..."
                            << _serverRelativePath;

    beginResetModel();
    _tags = tagsFromPropfindResult(result);
    Q_EMIT totalTagsChanged();
    updateOverflowTagsString();
    endResetModel();
}

// Ordinary tags come as a list of strings, system tags as a list of maps with the name under
// "tag". Tags "a" and "b" with a system tag "c" give "a", "b", "c". The keys carry no namespace,
// unlike the names in the request.
QStringList FileTagModel::tagsFromPropfindResult(const QVariantMap &result)
{
    auto tags = result.value(QStringLiteral("tags")).toStringList();
    const auto systemTags = result.value(QStringLiteral("system-tags")).toList();
    for (const auto &entry : systemTags) {
        tags << entry.toMap().value(QStringLiteral("tag")).toString();
    }
    return tags;
}

// An error is logged and the list is left untouched; no new attempt is made here.
void FileTagModel::processFileTagRequestFinishedWithError()
{
    qCWarning(lcFileTagModel) << "File tag fetch request job ended with error.";
}

// Clears the list before fetching, so the previous item's tags are not shown under the new one
// while the request runs.
void FileTagModel::resetForNewFile()
{
    beginResetModel();
    _tags.clear();
    Q_EMIT totalTagsChanged();
    endResetModel();
    fetchFileTags();
}

void FileTagModel::setServerRelativePath(const QString &serverRelativePath)
{
    if (serverRelativePath == _serverRelativePath) {
        return;
    }
    _serverRelativePath = serverRelativePath;
    Q_EMIT serverRelativePathChanged();
    resetForNewFile();
}

void FileTagModel::setAccount(const AccountPtr &account)
{
    if (account == _account) {
        return;
    }
    _account = account;
    Q_EMIT accountChanged();
    resetForNewFile();
}

void FileTagModel::setMaxTags(int maxTags)
{
    if (maxTags == _maxTags) {
        return;
    }
    // The views learn of a change of the row count through a reset, whether rows go or come back.
    const auto rowsBefore = rowCount();
    // The new count is worked out before _maxTags changes, because beginResetModel() has to be
    // called while the model still has its old rows. With 5 tags, going from 3 to 10 changes the
    // rows from 3 to 5 and resets; going from 10 to 8 leaves 5 and does not.
    const bool rowsChange = (maxTags > 0 ? std::min(totalTags(), maxTags) : totalTags()) != rowsBefore;
    if (rowsChange) {
        beginResetModel();
    }
    _maxTags = maxTags;
    if (rowsChange) {
        endResetModel();
    }
    Q_EMIT maxTagsChanged();
    updateOverflowTagsString();
}

void FileTagModel::updateOverflowTagsString()
{
    if (totalTags() > _maxTags) {
        // With a limit of 3, the tags a, b, c, d, e give "d, e". The lower bound of 0 keeps a
        // negative limit from being used as a start position.
        _overflowTagsString = _tags.mid(std::max(_maxTags, 0)).join(QStringLiteral(", "));
    } else {
        _overflowTagsString.clear();
    }
    qCDebug(lcFileTagModel) << "Overflow tags:" << _overflowTagsString;
    Q_EMIT overflowTagsStringChanged();
}

} // namespace Quarn

/*
 * Searches the server for recipients to share with and offers them as list rows. A new search text
 * empties the list and restarts a timer; its timeout, or a global search at once, sends a request,
 * and the reply is parsed, filtered against the blocklist and closed with a placeholder row for
 * the global search. The request serial ties replies to the newest request, and the lookup mode
 * steers both the request and the wording of the last row.
 */
#include "shareemodel.h"

#include "accountstate.h"
#include "ocsshareejob.h"
#include "theme.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>

namespace Quarn {

Q_LOGGING_CATEGORY(lcShareeModel, "com.brelmont.shareemodel")

namespace {
constexpr int searchDelayMs = 500;
constexpr int resultsPerPage = 50;
const char *const shareeKinds[] = { "users", "groups", "emails", "remotes", "circles", "rooms", "lookup" };

bool isPlaceholderType(Sharee::Type type)
{
    return type == Sharee::LookupServerSearch || type == Sharee::LookupServerSearchResults;
}
} // namespace

ShareeModel::ShareeModel(QObject *parent)
    : QAbstractListModel(parent)
{
    _searchTimer.setSingleShot(true);
    _searchTimer.setInterval(searchDelayMs);
    connect(&_searchTimer, &QTimer::timeout, this, &ShareeModel::fetch);
    connect(Theme::instance(), &Theme::darkModeChanged, this, &ShareeModel::slotDarkModeChanged);

    // One object serves as the last row of each result list; its name and type are rewritten for
    // the lookup mode, so the model keeps it.
    _searchGloballyPlaceholder = ShareePtr::create(
        QString(), tr("Search globally"), Sharee::LookupServerSearch, QStringLiteral("magnifying-glass.svg"));
    _searchGloballyPlaceholder->setIconColourful(true);
}

int ShareeModel::rowCount(const QModelIndex &parent) const
{
    // Without an account state the list counts as empty, whatever rows are held.
    if (parent.isValid() || !_accountState) {
        return 0;
    }
    return static_cast<int>(_sharees.count());
}

QVariant ShareeModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= _sharees.count()) {
        return {};
    }
    const auto &sharee = _sharees.at(index.row());
    if (!sharee) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
        return sharee->format();
    case ShareeRole:
        return QVariant::fromValue(sharee);
    case AutoCompleterStringMatchRole:
        // Gives name and id together, such as "Ann Lee (ann)". The explicit QString matters where
        // string concatenation yields a builder expression instead of a string.
        return QString(sharee->displayName() + QStringLiteral(" (") + sharee->shareWith() + QLatin1Char(')'));
    case TypeRole:
        return static_cast<int>(sharee->type());
    case IconRole:
        return sharee->iconUrlColoured();
    default:
        qCWarning(lcShareeModel) << "Got unknown role" << role << "returning null value.";
        return {};
    }
}

QHash<int, QByteArray> ShareeModel::roleNames() const
{
    auto roles = QAbstractListModel::roleNames();
    roles[ShareeRole] = "sharee";
    roles[AutoCompleterStringMatchRole] = "autoCompleterStringMatch";
    roles[TypeRole] = "type";
    roles[IconRole] = "icon";
    return roles;
}

QVariantList ShareeModel::shareeBlocklist() const
{
    QVariantList list;
    for (const auto &sharee : _shareeBlocklist) {
        list.append(QVariant::fromValue(sharee));
    }
    return list;
}

void ShareeModel::setAccountState(AccountState *accountState)
{
    if (_accountState == accountState) {
        return;
    }
    _accountState = accountState;
    Q_EMIT accountStateChanged();
}

void ShareeModel::setShareItemIsFolder(bool shareItemIsFolder)
{
    if (_shareItemIsFolder == shareItemIsFolder) {
        return;
    }
    _shareItemIsFolder = shareItemIsFolder;
    Q_EMIT shareItemIsFolderChanged();
}

void ShareeModel::setLookupMode(LookupMode lookupMode)
{
    if (_lookupMode == lookupMode) {
        return;
    }
    _lookupMode = lookupMode;
    Q_EMIT lookupModeChanged();
}

void ShareeModel::clearSharees()
{
    beginResetModel();
    _sharees.clear();
    endResetModel();
    Q_EMIT shareesReady();
}

void ShareeModel::setSearchString(const QString &searchString)
{
    if (_searchString == searchString) {
        return;
    }
    clearSharees();
    // A reply still on its way was for the old text.
    ++_requestSerial;
    // The handlers of an outdated request return before they touch the flag, so it has to be
    // cleared here.
    if (_fetchOngoing) {
        setFetchOngoing(false);
    }
    _searchString = searchString;
    Q_EMIT searchStringChanged();
    // Starting a running timer begins its wait anew, so quick typing leads to one request, 500 ms
    // after the last change. An emptied text still starts it, but fetch then sends nothing.
    _searchTimer.start();
}

void ShareeModel::setFetchOngoing(bool fetchOngoing)
{
    _fetchOngoing = fetchOngoing;
    Q_EMIT fetchOngoingChanged();
}

void ShareeModel::searchGlobally()
{
    // The mode comes first because fetch reads it when it builds the request.
    setLookupMode(LookupMode::GlobalSearch);
    clearSharees();
    fetch();
}

void ShareeModel::fetch()
{
    // A fetch made now replaces whatever the timer would have asked.
    _searchTimer.stop();
    if (!_accountState || !_accountState->account() || _searchString.isEmpty()) {
        qCInfo(lcShareeModel) << "Not fetching sharees for searchString: " << _searchString;
        return;
    }
    setFetchOngoing(true);
    // Each handler keeps its own copy of the serial. If a request went out with 2 and a new text
    // raised the counter to 3, both handlers of request 2 do nothing.
    const auto serial = ++_requestSerial;
    auto *job = new OcsShareeJob(_accountState->account());
    connect(job, &OcsShareeJob::shareeJobFinished, this, [this, serial](const QJsonDocument &reply) {
        if (serial == _requestSerial) {
            shareesFetched(reply);
        }
    });
    connect(job, &OcsJob::ocsError, this, [this, serial](int code, const QString &message) {
        if (serial != _requestSerial) {
            return;
        }
        setFetchOngoing(false);
        Q_EMIT displayErrorMessage(code, message);
    });
    job->getSharees(_searchString, _shareItemIsFolder ? QStringLiteral("folder") : QStringLiteral("file"), 1,
        resultsPerPage, _lookupMode == LookupMode::GlobalSearch);
}

ShareePtr ShareeModel::parseSharee(const QJsonObject &data)
{
    auto displayName = data.value(QLatin1String("label")).toString();
    const auto value = data.value(QLatin1String("value")).toObject();
    const auto shareWith = value.value(QLatin1String("shareWith")).toString();
    // The kind comes from the record, not from the list it stood in; a missing shareType reads as
    // 0, a user.
    const auto type = static_cast<Sharee::Type>(value.value(QLatin1String("shareType")).toInt());
    const auto additional = value.value(QLatin1String("shareWithAdditionalInfo")).toString();
    if (!additional.isEmpty()) {
        displayName = tr("%1 (%2)", "sharee (shareWithAdditionalInfo)").arg(displayName, additional);
    }
    return ShareePtr::create(shareWith, displayName, type);
}

bool ShareeModel::isBlocked(const ShareePtr &sharee) const
{
    // The type is compared too, so blocking the user "staff" leaves a group "staff" in the list.
    // The sharee passed in must not be null.
    return std::any_of(_shareeBlocklist.cbegin(), _shareeBlocklist.cend(), [&sharee](const ShareePtr &blocked) {
        return blocked && blocked->type() == sharee->type() && blocked->shareWith() == sharee->shareWith();
    });
}

void ShareeModel::shareesFetched(const QJsonDocument &reply)
{
    setFetchOngoing(false);
    // Sharee replies hold names and e-mail addresses: only for debugging.
    qCDebug(lcShareeModel) << "Reply: " << reply;

    QList<ShareePtr> newSharees;
    const auto data = reply.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
    const auto exact = data.value(QLatin1String("exact")).toObject();
    // The "exact" entries sit in a nested object with the same keys and are added after the
    // others.
    for (const auto &source : { data, exact }) {
        for (const auto *kind : shareeKinds) {
            for (const auto &entry : source.value(QLatin1String(kind)).toArray()) {
                const auto sharee = parseSharee(entry.toObject());
                if (!isBlocked(sharee)) {
                    newSharees.append(sharee);
                }
            }
        }
    }

    // The placeholder is appended inside the reset because insertSearchGloballyItem announces no
    // row of its own.
    beginResetModel();
    _sharees = newSharees;
    insertSearchGloballyItem(newSharees);
    endResetModel();
    Q_EMIT shareesReady();
    // A global search counts for one accepted reply. The mode goes back only now, since the last
    // row above was worded by it.
    setLookupMode(LookupMode::LocalSearch);
}

void ShareeModel::insertSearchGloballyItem(const QList<ShareePtr> &newShareesFetched)
{
    const auto it = std::find_if(_sharees.begin(), _sharees.end(),
        [](const ShareePtr &sharee) { return sharee && isPlaceholderType(sharee->type()); });
    if (it != _sharees.end()) {
        _sharees.erase(it);
    }
    _sharees.append(_searchGloballyPlaceholder);
    if (_lookupMode == LookupMode::GlobalSearch) {
        // The fetched list decides here, as _sharees already holds the placeholder and cannot be
        // empty. Three local hits give four rows ending in "Search globally"; a global search
        // without hits gives the single row "No results found".
        _searchGloballyPlaceholder->setDisplayName(
            newShareesFetched.isEmpty() ? tr("No results found") : tr("Global search results"));
        _searchGloballyPlaceholder->setType(Sharee::LookupServerSearchResults);
    } else {
        _searchGloballyPlaceholder->setDisplayName(tr("Search globally"));
        _searchGloballyPlaceholder->setType(Sharee::LookupServerSearch);
    }
}

void ShareeModel::setShareeBlocklist(const QVariantList &shareeBlocklist)
{
    _shareeBlocklist.clear();
    for (const auto &entry : shareeBlocklist) {
        const auto sharee = entry.value<ShareePtr>();
        if (sharee) {
            _shareeBlocklist.append(sharee);
        }
    }
    Q_EMIT shareeBlocklistChanged();
    filterSharees();
}

void ShareeModel::filterSharees()
{
    // The row advances only when nothing was removed, because the next entry moves into the freed
    // place: with rows 0 and 1 blocked, both are removed at row 0.
    for (int row = 0; row < _sharees.count();) {
        const auto &sharee = _sharees.at(row);
        if (sharee && isBlocked(sharee)) {
            beginRemoveRows({}, row, row);
            _sharees.removeAt(row);
            endRemoveRows();
        } else {
            ++row;
        }
    }
    Q_EMIT shareesReady();
}

void ShareeModel::slotDarkModeChanged()
{
    for (int row = 0; row < _sharees.count(); ++row) {
        const auto &sharee = _sharees.at(row);
        // Only rows whose coloured URL really changed are announced; parsed results are created
        // without an icon, so they normally stay silent.
        if (sharee && sharee->updateIconUrl()) {
            const auto changed = index(row);
            Q_EMIT dataChanged(changed, changed, { IconRole });
        }
    }
}

} // namespace Quarn

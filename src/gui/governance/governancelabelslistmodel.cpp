/*
 * Keeps a list of labels with a loaded and a current state each, and sends the differences to the
 * server as separate requests. A change of label type or entity id, or a call to etagChanged,
 * emits a refresh signal; the reply comes back through setAvailableLabelsJsonData and refreshModel
 * rebuilds the rows from it. toggleLabel and reset change current states locally, and apply starts
 * one job for each label whose two states differ. When the last job has ended, labelsWereModified
 * asks for the labels again, so that the rows end up showing the server's answer. The account has
 * to be set before type and id, since setting it starts no refresh.
 */
#include "governancelabelslistmodel.h"

#include <QJsonArray>
#include <QLoggingCategory>

namespace Quarn {

Q_LOGGING_CATEGORY(lcGovernanceLabels, "brelmont.gui.governance.labelslistmodel", QtInfoMsg)

GovernanceLabelsListModel::GovernanceLabelsListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

// A flat list: a valid parent is a row, and rows have no children.
int GovernanceLabelsListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_labels.size());
}

QVariant GovernanceLabelsListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.column() != 0 || index.row() < 0 || index.row() >= _labels.size()) {
        return {};
    }
    const auto &label = _labels.at(index.row());
    switch (role) {
    case IdRole:
        return label.id;
    case NameRole:
        return label.name;
    case PriorityRole:
        return label.priority;
    case DescriptionRole:
        return label.description;
    case ColorRole:
        return label.color;
    case SelectedRole:
        // State 0 means assigned and 1 not assigned, so the comparison gives true for a selected
        // label.
        return label.currentState == 0;
    default:
        return {};
    }
}

QHash<int, QByteArray> GovernanceLabelsListModel::roleNames() const
{
    return {
        { IdRole, "id" },
        { NameRole, "name" },
        { PriorityRole, "priority" },
        { DescriptionRole, "description" },
        { ColorRole, "color" },
        { SelectedRole, "isSelected" },
    };
}

// Compares the account objects by address. The change is only announced; a refresh needs a later
// change of type or id, or etagChanged.
void GovernanceLabelsListModel::setAccount(const AccountPtr &account)
{
    if (_account.data() != account.data()) {
        _account = account;
        emit accountChanged();
    }
}

void GovernanceLabelsListModel::setApiVersion(Governance::ApiVersion apiVersion)
{
    if (_apiVersion != apiVersion) {
        _apiVersion = apiVersion;
        emit apiVersionChanged();
    }
}

void GovernanceLabelsListModel::setEntityType(Governance::EntityType entityType)
{
    if (_entityType != entityType) {
        _entityType = entityType;
        emit entityTypeChanged();
    }
}

// While the id or the account is still missing, the refresh ends in a warning. With the account
// set, whichever of type and id comes second sends the first request.
void GovernanceLabelsListModel::setLabelType(Governance::LabelType labelType)
{
    if (_labelType != labelType) {
        _labelType = labelType;
        emit labelTypeChanged();
        emitRefreshData();
    }
}

void GovernanceLabelsListModel::setEntityId(const QString &entityId)
{
    if (_entityId != entityId) {
        _entityId = entityId;
        emit entityIdChanged();
        emitRefreshData();
    }
}

// The rows are built without regard to this value, so no refresh follows.
void GovernanceLabelsListModel::setLabelBehavior(LabelBehavior labelBehavior)
{
    if (_labelBehavior != labelBehavior) {
        _labelBehavior = labelBehavior;
        emit labelBehaviorChanged();
    }
}

bool GovernanceLabelsListModel::isValid() const
{
    return !_entityId.isEmpty() && _labelType != Governance::InvalidLabelType && _account;
}

void GovernanceLabelsListModel::emitRefreshData()
{
    if (!isValid()) {
        qCWarning(lcGovernanceLabels) << "cannot Q_EMIT refreshData signal from an invalid model state";
        return;
    }
    // A reply kept from before the request must not outlive it.
    _lastReply = {};
    emit refreshAvailableLabelsData(_labelType, _entityId);
}

// Asks again even though type and id are the same, which the setters would take as no change.
void GovernanceLabelsListModel::etagChanged()
{
    emitRefreshData();
}

// Replaces the rows only if the model is valid and the reply has an "ocs" member; otherwise the
// present rows stay.
void GovernanceLabelsListModel::setAvailableLabelsJsonData(const QJsonDocument &reply)
{
    _lastReply = reply.object();
    if (!isValid()) {
        qCWarning(lcGovernanceLabels) << "setting data in an invalid model state";
        return;
    }
    if (_lastReply.contains(QStringLiteral("ocs"))) {
        refreshModel();
    }
}

// Expects an object "ocs" with an array "data". If "data" is missing, the list is emptied rather
// than left with old rows.
void GovernanceLabelsListModel::refreshModel()
{
    const auto ocs = _lastReply.value(QStringLiteral("ocs"));
    QJsonArray elements;
    if (!ocs.isObject() || !ocs.toObject().contains(QStringLiteral("data"))) {
        qCWarning(lcGovernanceLabels) << "wrong format for reply" << _lastReply;
    } else {
        elements = ocs.toObject().value(QStringLiteral("data")).toArray();
    }
    const auto typeWord = TypedGovernanceNetworkJob::labelTypeWord(_labelType, TypedGovernanceNetworkJob::LowCase);
    qCDebug(lcGovernanceLabels) << "label type:" << _labelType << "entity id:" << _entityId
                                << "label behavior:" << _labelBehavior << "data:" << elements;
    // The rows change as a whole, so views are told of a reset around the rebuild; isEmptyChanged
    // waits until it is complete.
    beginResetModel();
    _labels.clear();
    for (const auto &value : std::as_const(elements)) {
        const auto element = value.toObject();
        qCDebug(lcGovernanceLabels) << "label type:" << _labelType << "entity id:" << _entityId
                                    << "checking existing:" << typeWord << "current label:" << element;
        Label label;
        label.id = element.value(QStringLiteral("id")).toString();
        label.name = element.value(QStringLiteral("name")).toString();
        label.priority = element.value(QStringLiteral("priority")).toInt();
        label.description = element.value(QStringLiteral("description")).toString();
        label.color = element.value(QStringLiteral("color")).toString();
        // A missing or non-boolean "isAssigned" reads as false and so gives 1, not assigned.
        label.loadedState = element.value(QStringLiteral("isAssigned")).toBool() ? 0 : 1;
        label.currentState = label.loadedState;
        _labels.append(label);
    }
    _lastReply = {};
    endResetModel();
    emit isEmptyChanged();
    setHasPendingChanges(false);
}

// Flips the state locally; nothing is sent until apply. A label loaded as 1 goes to 0 and counts
// as pending; a second toggle brings it back to 1, and the pending flag falls if no other row
// differs.
void GovernanceLabelsListModel::toggleLabel(int row)
{
    if (row < 0 || row >= _labels.size()) {
        qCWarning(lcGovernanceLabels) << "impossible to toggle the selected state of a label with invalid index" << row;
        return;
    }
    auto &label = _labels[row];
    label.currentState = label.currentState == 0 ? 1 : 0;
    emit dataChanged(index(row), index(row), { SelectedRole });
    setHasPendingChanges(std::any_of(
        _labels.cbegin(), _labels.cend(), [](const Label &l) { return l.currentState != l.loadedState; }));
}

void GovernanceLabelsListModel::reset()
{
    for (int row = 0; row < _labels.size(); ++row) {
        auto &label = _labels[row];
        if (label.currentState != label.loadedState) {
            label.currentState = label.loadedState;
            emit dataChanged(index(row), index(row), { SelectedRole });
        }
    }
    setHasPendingChanges(false);
}

// Starts a job for each changed label. With one label to add and one to remove, both ids are
// pending; the first reply leaves one id and does nothing more, the second empties the set and
// triggers a single refresh.
void GovernanceLabelsListModel::apply()
{
    setBusy(true);
    // A job that isn't ready reports its error during start, which could empty the id set while
    // the loop still has labels to send. The flag holds back the refresh until then.
    _applying = true;
    bool changed = false;
    // The loop runs over a copy, because an error signalled during start may reach slots that
    // change the model.
    const auto labels = _labels;
    for (const auto &label : labels) {
        if (label.currentState != label.loadedState) {
            changed = true;
            _pendingLabelIds.insert(label.id);
            startRequest(label);
        }
    }
    _applying = false;
    if (changed) {
        // Finishes at once if all jobs failed during start; otherwise the ids still pending make
        // it return, and the last reply calls it again.
        labelsWereModified();
    } else {
        setBusy(false);
    }
}

void GovernanceLabelsListModel::startRequest(const Label &label)
{
    TypedWithLabelIdGovernanceNetworkJob *job = nullptr;
    if (label.currentState == 0) {
        job = new ApplyGovernanceLabel;
    } else {
        job = new DeleteGovernanceLabel;
    }
    // Copied for the lambdas, since label belongs to apply's local list, which is gone when a
    // reply arrives.
    const auto id = label.id;
    connect(job, &GovernanceNetworkJob::finished, this, [this, id, job] {
        _pendingLabelIds.remove(id);
        labelsWereModified();
        // The job is still emitting its signal here, so its deletion waits for the event loop.
        job->deleteLater();
    });
    connect(job, &GovernanceNetworkJob::finishedWithError, this, [this, id, job](int, const QString &message) {
        _pendingLabelIds.remove(id);
        emit displayError(message);
        labelsWereModified();
        job->deleteLater();
    });
    // Connections come before this point because start can report an error before it returns.
    job->setAccount(_account);
    job->setLabelType(_labelType);
    job->setEntityId(_entityId);
    job->setLabelId(id);
    job->start();
}

// Ends an apply once no id is pending, after failures as well: the refresh then shows which labels
// the server really holds.
void GovernanceLabelsListModel::labelsWereModified()
{
    if (_applying || !_pendingLabelIds.isEmpty()) {
        return;
    }
    setHasPendingChanges(false);
    emitRefreshData();
    setBusy(false);
}

void GovernanceLabelsListModel::setBusy(bool busy)
{
    _busy = busy;
    emit busyChanged();
}

void GovernanceLabelsListModel::setHasPendingChanges(bool pending)
{
    if (_hasPendingChanges != pending) {
        _hasPendingChanges = pending;
        emit hasPendingChangesChanged();
    }
}

} // namespace Quarn

/*
 * Declares a list model for QML whose rows carry two states each, the one the server reported and
 * the one the user has chosen. Account, label type and entity id are the inputs that make it
 * valid; busy, isEmpty and hasPendingChanges report back how far it has got. Data comes in through
 * one slot and goes out as label jobs from governancenetworkjob.h, whose unfinished label ids are
 * tracked in a set.
 */
#pragma once

#include "governancenetworkjob.h"

#include <QAbstractListModel>
#include <QJsonObject>
#include <QSet>

namespace Quarn {

// The labels of one kind that may be applied to one file, each selected (applied) or not. The model fetches
// nothing itself: it asks its owner with refreshAvailableLabelsData and gets the reply through
// setAvailableLabelsJsonData. Toggled labels are applied or removed all at once by apply.
class GovernanceLabelsListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(Quarn::AccountPtr account READ account WRITE setAccount NOTIFY accountChanged)
    Q_PROPERTY(Quarn::Governance::ApiVersion apiVersion READ apiVersion WRITE setApiVersion NOTIFY apiVersionChanged)
    Q_PROPERTY(Quarn::Governance::EntityType entityType READ entityType WRITE setEntityType NOTIFY entityTypeChanged)
    Q_PROPERTY(Quarn::Governance::LabelType labelType READ labelType WRITE setLabelType NOTIFY labelTypeChanged)
    Q_PROPERTY(QString entityId READ entityId WRITE setEntityId NOTIFY entityIdChanged)
    Q_PROPERTY(LabelBehavior labelBehavior READ labelBehavior WRITE setLabelBehavior NOTIFY labelBehaviorChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY isEmptyChanged)
    Q_PROPERTY(bool hasPendingChanges READ hasPendingChanges NOTIFY hasPendingChangesChanged)
public:
    // Numbered from just above Qt::UserRole to stay clear of Qt's own roles. A new role needs a
    // name in roleNames to be reachable from QML and a case in data to give a value.
    enum LabelsListModelRoles {
        IdRole = Qt::UserRole + 1,
        NameRole,
        PriorityRole,
        DescriptionRole,
        ColorRole,
        SelectedRole,
    };
    Q_ENUM(LabelsListModelRoles)
    enum LabelBehavior { UniqueLabel = 0, MultipleLabels = 1, UnknownLabelbehavior = 2 };
    Q_ENUM(LabelBehavior)

    explicit GovernanceLabelsListModel(QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] AccountPtr account() const { return _account; }
    void setAccount(const AccountPtr &account);
    [[nodiscard]] Governance::ApiVersion apiVersion() const { return _apiVersion; }
    void setApiVersion(Governance::ApiVersion apiVersion);
    [[nodiscard]] Governance::EntityType entityType() const { return _entityType; }
    void setEntityType(Governance::EntityType entityType);
    [[nodiscard]] Governance::LabelType labelType() const { return _labelType; }
    void setLabelType(Governance::LabelType labelType);
    [[nodiscard]] QString entityId() const { return _entityId; }
    void setEntityId(const QString &entityId);
    [[nodiscard]] LabelBehavior labelBehavior() const { return _labelBehavior; }
    void setLabelBehavior(LabelBehavior labelBehavior);
    [[nodiscard]] bool busy() const { return _busy; }
    [[nodiscard]] bool isEmpty() const { return _labels.isEmpty(); }
    [[nodiscard]] bool hasPendingChanges() const { return _hasPendingChanges; }

signals:
    void accountChanged();
    void apiVersionChanged();
    void entityTypeChanged();
    void labelTypeChanged();
    void entityIdChanged();
    // Emitted only when the model has an account, a label type and an entity id.
    void refreshAvailableLabelsData(Quarn::Governance::LabelType labelType, const QString &entityId);
    void labelBehaviorChanged();
    void displayError(const QString &errorMessage);
    // Sent on each setBusy call, even if the value stays the same.
    void busyChanged();
    // Sent after each rebuild of the rows, whether or not the emptiness changed.
    void isEmptyChanged();
    // Sent only when the value really changes.
    void hasPendingChangesChanged();

public slots:
    void setAvailableLabelsJsonData(const QJsonDocument &reply);
    void toggleLabel(int row);
    void etagChanged();
    // Has no effect while apply is still starting jobs or while any label id is pending.
    void labelsWereModified();
    // Drops the user's choices by going back to the loaded states; nothing is sent to the server.
    void reset();
    void apply();

private:
    // One row. It is pending exactly when currentState differs from loadedState.
    struct Label
    {
        QString id;
        QString name;
        int priority = 0;
        QString description;
        QString color;
        // In both states 0 stands for assigned and 1 for not assigned, the reverse of the usual
        // reading of a flag.
        int loadedState = 1;
        int currentState = 1;
    };

    [[nodiscard]] bool isValid() const;
    void emitRefreshData();
    void refreshModel();
    void setBusy(bool busy);
    void setHasPendingChanges(bool pending);
    void startRequest(const Label &label);

    AccountPtr _account;
    Governance::ApiVersion _apiVersion = Governance::ApiVersion::Version_1;
    Governance::EntityType _entityType = Governance::EntityType::Files;
    Governance::LabelType _labelType = Governance::InvalidLabelType;
    QString _entityId;
    QList<Label> _labels;
    LabelBehavior _labelBehavior = UnknownLabelbehavior;
    // Carries the reply from setAvailableLabelsJsonData to refreshModel, which clears it after
    // use.
    QJsonObject _lastReply;
    // Ids whose job has not yet finished or failed; an empty set means that the running apply is
    // done.
    QSet<QString> _pendingLabelIds;
    bool _busy = false;
    // True only while apply loops over the labels, to tell an empty id set in mid-loop from a
    // finished one.
    bool _applying = false;
    bool _hasPendingChanges = false;
};

} // namespace Quarn

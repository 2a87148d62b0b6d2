#pragma once

#include "account.h"
#include "ocsjob.h"

#include <QJsonDocument>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>

namespace Quarn {

namespace Governance {
Q_NAMESPACE
enum class EntityType { Files = 0, Mails = 1, Custom = 2 };
Q_ENUM_NS(EntityType)
enum LabelType { Sensitivity = 0, Retention = 1, LegalHold = 2, InvalidLabelType = 3 };
Q_ENUM_NS(LabelType)
enum class ApiVersion { InvalidApiVersion = 0, Version_1 = 1 };
Q_ENUM_NS(ApiVersion)
} // namespace Governance

// The OCS request under a governance job; its owner gives it path and verb.
class OcsGovernanceJob : public OcsJob
{
    Q_OBJECT
public:
    explicit OcsGovernanceJob(const AccountPtr &account);
    void start() override;
};

// One request about the governance labels of one server entity (a file). Started from QML once its properties
// are complete, or by start; every start sends a new request, and only the reply of the latest start is reported,
// so that an older reply never overwrites what a newer one said.
class GovernanceNetworkJob : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(Quarn::AccountPtr account READ account WRITE setAccount NOTIFY accountChanged)
    Q_PROPERTY(Quarn::Governance::ApiVersion apiVersion READ apiVersion WRITE setApiVersion NOTIFY apiVersionChanged)
    Q_PROPERTY(Quarn::Governance::EntityType entityType READ entityType WRITE setEntityType NOTIFY entityTypeChanged)
    Q_PROPERTY(QString customEntityType READ customEntityType WRITE setCustomEntityType NOTIFY customEntityTypeChanged)
    Q_PROPERTY(QString entityId READ entityId WRITE setEntityId NOTIFY entityIdChanged)
public:
    // The label types as QML names them through this type (GovernanceNetworkJob.Sensitivity ...).
    enum LabelType {
        Sensitivity = Governance::Sensitivity,
        Retention = Governance::Retention,
        LegalHold = Governance::LegalHold,
        InvalidLabelType = Governance::InvalidLabelType,
    };
    Q_ENUM(LabelType)

    explicit GovernanceNetworkJob(QObject *parent = nullptr);

    [[nodiscard]] AccountPtr account() const { return _account; }
    void setAccount(const AccountPtr &account);
    [[nodiscard]] Governance::ApiVersion apiVersion() const { return _apiVersion; }
    void setApiVersion(Governance::ApiVersion apiVersion);
    [[nodiscard]] Governance::EntityType entityType() const { return _entityType; }
    void setEntityType(Governance::EntityType entityType);
    [[nodiscard]] QString customEntityType() const { return _customEntityType; }
    void setCustomEntityType(const QString &customEntityType);
    [[nodiscard]] QString entityId() const { return _entityId; }
    void setEntityId(const QString &entityId);

    // The path word of the entity id: all its leading digits as a number; "-1" without any.
    [[nodiscard]] static QString entityIdWord(const QString &entityId);

    void classBegin() override { }
    void componentComplete() override;

    [[nodiscard]] virtual QString requestPath() const = 0;
    [[nodiscard]] virtual bool isReady() const;

public slots:
    void start();

signals:
    void apiVersionChanged();
    void entityTypeChanged();
    void customEntityTypeChanged();
    void entityIdChanged();
    void started();
    void finished(const QJsonDocument &reply);
    void finishedWithError(int errorCode, const QString &errorMessage);
    void accountChanged();

protected slots:
    void jobDone(const QJsonDocument &reply, int statusCode);

protected:
    [[nodiscard]] QString basePath() const;
    [[nodiscard]] virtual QByteArray verb() const { return "GET"; }

private:
    AccountPtr _account;
    Governance::ApiVersion _apiVersion = Governance::ApiVersion::Version_1;
    Governance::EntityType _entityType = Governance::EntityType::Files;
    QString _customEntityType;
    QString _entityId;
    QPointer<OcsGovernanceJob> _job;
    bool _everStarted = false;
};

class TypedGovernanceNetworkJob : public GovernanceNetworkJob
{
    Q_OBJECT
    Q_PROPERTY(Quarn::Governance::LabelType labelType READ labelType WRITE setLabelType NOTIFY labelTypeChanged)
public:
    enum Capitalization { UpCase = 0, LowCase = 1 };
    Q_ENUM(Capitalization)

    using GovernanceNetworkJob::GovernanceNetworkJob;

    [[nodiscard]] Governance::LabelType labelType() const { return _labelType; }
    void setLabelType(Governance::LabelType labelType);
    [[nodiscard]] bool isReady() const override;
    // "SENSITIVITY", "RETENTION", "HOLD" (or lower case); empty for no type.
    [[nodiscard]] static QString labelTypeWord(Governance::LabelType labelType, Capitalization capitalization);

signals:
    void labelTypeChanged();

private:
    Governance::LabelType _labelType = Governance::InvalidLabelType;
};

class TypedWithLabelIdGovernanceNetworkJob : public TypedGovernanceNetworkJob
{
    Q_OBJECT
    Q_PROPERTY(QString labelId READ labelId WRITE setLabelId NOTIFY labelIdChanged)
public:
    using TypedGovernanceNetworkJob::TypedGovernanceNetworkJob;

    [[nodiscard]] QString labelId() const { return _labelId; }
    void setLabelId(const QString &labelId);
    [[nodiscard]] bool isReady() const override;
    // The label's path: the type word in upper case and the id as the last segment.
    [[nodiscard]] QString requestPath() const override;

    using GovernanceNetworkJob::start;

public slots:
    void start(const QString &labelId);

signals:
    void labelIdChanged();

private:
    QString _labelId;
};

class GetGovernanceLabels : public GovernanceNetworkJob
{
    Q_OBJECT
public:
    using GovernanceNetworkJob::GovernanceNetworkJob;
    [[nodiscard]] QString requestPath() const override;
public slots:
    void start(const QString &entityId);
};

class GetAvailableGovernanceLabels : public TypedGovernanceNetworkJob
{
    Q_OBJECT
public:
    using TypedGovernanceNetworkJob::TypedGovernanceNetworkJob;
    [[nodiscard]] QString requestPath() const override;
public slots:
    void start(Quarn::Governance::LabelType labelType, const QString &entityId);
};

// Applies the label to the file.
class ApplyGovernanceLabel : public TypedWithLabelIdGovernanceNetworkJob
{
    Q_OBJECT
public:
    using TypedWithLabelIdGovernanceNetworkJob::TypedWithLabelIdGovernanceNetworkJob;

protected:
    [[nodiscard]] QByteArray verb() const override { return "POST"; }
};

// Takes the label off the file.
class DeleteGovernanceLabel : public TypedWithLabelIdGovernanceNetworkJob
{
    Q_OBJECT
public:
    using TypedWithLabelIdGovernanceNetworkJob::TypedWithLabelIdGovernanceNetworkJob;

protected:
    [[nodiscard]] QByteArray verb() const override { return "DELETE"; }
};

} // namespace Quarn

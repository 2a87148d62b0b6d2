/*
 * Defines the user status as a plain value, the abstract interface through which one account's
 * status is read and changed, and a replaceable clock. A connector's requests are asynchronous in
 * shape: the fetch functions and clearMessage return nothing, and the signals carry fetched
 * statuses, completion and errors. UserStatus holds no link to a connector, so changing a copy has
 * no effect until it is passed to setUserStatus.
 */
#pragma once

#include "result.h"
#include "vorlansynclib.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QUrl>

namespace Quarn {

// Selects the ClearAt field that counts: _period for Period, _endof for EndOf, _timestamp for
// Timestamp.
enum class ClearAtType {
    Period = 0,
    EndOf = 1,
    Timestamp = 2,
};

// When the server clears a status message. Only the field that belongs to the type is meaningful.
struct VORLANSYNC_EXPORT ClearAt
{
    ClearAtType _type = ClearAtType::Period;
    // seconds since the epoch, UTC
    quint64 _timestamp = 0;
    qint64 _period = 0;
    QString _endof;
};

// A user's online state and status message.
class VORLANSYNC_EXPORT UserStatus
{
    // A gadget gives a copyable value properties without making it a QObject, so there are no
    // change signals. The predefined flag and the clear time are not properties and are reached
    // through the C++ accessors.
    Q_GADGET
    Q_PROPERTY(QString id MEMBER _id)
    Q_PROPERTY(QString message MEMBER _message)
    Q_PROPERTY(QString icon MEMBER _icon)
    Q_PROPERTY(OnlineStatus state MEMBER _state)

public:
    enum class OnlineStatus : quint8 {
        Online,
        DoNotDisturb,
        Away,
        Busy,
        Offline,
        Invisible,
    };
    Q_ENUM(OnlineStatus)

    UserStatus();
    UserStatus(const QString &id, const QString &message, const QString &icon, OnlineStatus state,
        bool messagePredefined, const Optional<ClearAt> &clearAt = {});

    [[nodiscard]] QString id() const { return _id; }
    [[nodiscard]] QString message() const { return _message; }
    [[nodiscard]] QString icon() const { return _icon; }
    [[nodiscard]] OnlineStatus state() const { return _state; }
    [[nodiscard]] bool messagePredefined() const { return _messagePredefined; }
    [[nodiscard]] Optional<ClearAt> clearAt() const { return _clearAt; }

    void setId(const QString &id) { _id = id; }
    void setMessage(const QString &message) { _message = message; }
    void setIcon(const QString &icon) { _icon = icon; }
    void setState(OnlineStatus state) { _state = state; }
    void setMessagePredefined(bool value) { _messagePredefined = value; }
    void setClearAt(const Optional<ClearAt> &clearAt) { _clearAt = clearAt; }

    // The themed image of the online state.
    [[nodiscard]] QUrl stateIcon() const;

private:
    QString _id;
    QString _message;
    QString _icon;
    OnlineStatus _state = OnlineStatus::Online;
    bool _messagePredefined = false;
    // Empty when the status carries no clear time, which differs from a default ClearAt: that one
    // is a Period of 0.
    Optional<ClearAt> _clearAt;
};

// Reads and changes the user status of one account.
class VORLANSYNC_EXPORT UserStatusConnector : public QObject
{
    Q_OBJECT
public:
    enum class Error {
        CouldNotFetchUserStatus,
        CouldNotFetchPredefinedUserStatuses,
        UserStatusNotSupported,
        EmojisNotSupported,
        CouldNotSetUserStatus,
        CouldNotClearMessage,
    };
    Q_ENUM(Error)

    explicit UserStatusConnector(QObject *parent = nullptr);
    ~UserStatusConnector() override;

    virtual void fetchUserStatus() = 0;
    virtual void fetchPredefinedStatuses() = 0;
    virtual bool setUserStatus(const UserStatus &userStatus) = 0;
    virtual void clearMessage() = 0;
    [[nodiscard]] virtual UserStatus userStatus() const = 0;
    [[nodiscard]] virtual bool supportsBusyStatus() const = 0;

Q_SIGNALS:
    // Signal parameters are written with the full namespace because Qt compares and looks up
    // signature types as text.
    void userStatusFetched(const Quarn::UserStatus &userStatus);
    void predefinedStatusesFetched(const QList<Quarn::UserStatus> &statuses);
    void userStatusSet();
    void serverUserStatusChanged();
    void messageCleared();
    void error(Quarn::UserStatusConnector::Error error);
};

// The clock of clear-at computations; a replacement that returns a fixed moment makes them reproducible.
class VORLANSYNC_EXPORT DateTimeProvider
{
public:
    DateTimeProvider() = default;
    DateTimeProvider(const DateTimeProvider &) = default;
    DateTimeProvider &operator=(const DateTimeProvider &) = default;
    // Virtual, so that a replacement clock can be deleted through a pointer to this class.
    virtual ~DateTimeProvider();

    [[nodiscard]] virtual QDateTime currentDateTime() const;
    [[nodiscard]] virtual QDate currentDate() const;
};

} // namespace Quarn

// Has to stand outside the namespace and use the full name; it lets a UserStatus travel in a
// QVariant.
Q_DECLARE_METATYPE(Quarn::UserStatus)

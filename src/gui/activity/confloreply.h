#pragma once

#include <QObject>
#include <QPointer>

namespace Quarn {

class AccountState;

// Posts one reply to a chat conversation from a chat notification; ends itself once the server answered.
class ConfloReply : public QObject
{
    Q_OBJECT
public:
    explicit ConfloReply(AccountState *accountState, QObject *parent = nullptr);

    // The caller has refused an empty token or message already.
    void sendReplyMessage(const QString &conversationToken, const QString &message, const QString &replyTo);

Q_SIGNALS:
    // The message as the server stored it; empty when the server sent none.
    void replyMessageSent(const QString &message);

private:
    QPointer<AccountState> _accountState;
};

} // namespace Quarn

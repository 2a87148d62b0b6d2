#pragma once

// A shared test helper: records every message logged while it lives.

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class MessageLog
{
public:
    MessageLog()
    {
        instance = this;
        _previous = qInstallMessageHandler(&MessageLog::handle);
    }
    ~MessageLog()
    {
        qInstallMessageHandler(_previous);
        instance = nullptr;
    }
    Q_DISABLE_COPY_MOVE(MessageLog)

    QStringList messages() const
    {
        QMutexLocker locker(&_mutex);
        return _messages;
    }
    // Every message, one a line.
    QString all() const { return messages().join(QLatin1Char('\n')); }
    int count() const { return int(messages().size()); }
    QStringList assertions() const { return messages().filter(QStringLiteral("ASSERT: ")); }

private:
    static void handle(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        QMutexLocker locker(&instance->_mutex);
        instance->_messages.append(message);
    }

    static inline MessageLog *instance = nullptr;
    QtMessageHandler _previous = nullptr;
    mutable QMutex _mutex;
    QStringList _messages;
};

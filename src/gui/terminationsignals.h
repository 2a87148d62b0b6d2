#pragma once

#include <QObject>

class QSocketNotifier;

namespace Quarn {

// Turns the signals by which the system or a user asks a program to end (SIGTERM, SIGINT, SIGHUP) into an
// ordinary event of the event loop, so that the program ends as after "Quit": its windows close, its settings are
// written and its sockets are removed. One object at a time; the signals' former handling comes back with its end.
class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

    // Whether the signals reach this object.
    [[nodiscard]] bool isActive() const { return _notifier != nullptr; }

signals:
    // One of the signals came in: its number.
    void received(int signalNumber);

private:
    void install();
    void uninstall();
    void readPending();

    QSocketNotifier *_notifier = nullptr;
};

} // namespace Quarn

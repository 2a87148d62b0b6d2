#include "terminationsignals.h"

#include "guiloggingcategories.h"

#include <QLoggingCategory>
#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace Quarn {

namespace {

constexpr std::array<int, 3> handledSignals { SIGTERM, SIGINT, SIGHUP };

// The pipe the handler writes the signal's number to; -1 while no object listens.
int pipeEnds[2] = { -1, -1 };
struct sigaction formerActions[handledSignals.size()];

extern "C" void onTerminationSignal(int signalNumber)
{
    // Only what is safe in a signal handler: one byte down a pipe that never blocks.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    if (pipeEnds[1] >= 0) {
        [[maybe_unused]] const auto written = ::write(pipeEnds[1], &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

void TerminationSignals::install()
{
    if (pipeEnds[0] >= 0) {
        qCWarning(lcApplication) << "The termination signals are taken already";
        return;
    }
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(lcApplication) << "No pipe for the termination signals:" << strerror(errno);
        pipeEnds[0] = pipeEnds[1] = -1;
        return;
    }
    _notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readPending);
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < handledSignals.size(); ++i) {
        ::sigaction(handledSignals[i], &action, &formerActions[i]);
    }
}

void TerminationSignals::uninstall()
{
    if (!_notifier) {
        return;
    }
    for (std::size_t i = 0; i < handledSignals.size(); ++i) {
        ::sigaction(handledSignals[i], &formerActions[i], nullptr);
    }
    delete _notifier;
    _notifier = nullptr;
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
}

void TerminationSignals::readPending()
{
    unsigned char bytes[16];
    for (;;) {
        const auto count = ::read(pipeEnds[0], bytes, sizeof bytes);
        if (count <= 0) {
            break;
        }
        for (ssize_t i = 0; i < count; ++i) {
            emit received(bytes[i]);
        }
    }
}

} // namespace Quarn

#include "consoleecho.h"

#include <csignal>
#include <iterator>
#include <termios.h>
#include <unistd.h>

namespace Quarn {

namespace {
// One prompt at a time: the signal handler needs the saved mode where it can reach it.
struct termios savedMode
{
};
constexpr int restoringSignals[] = { SIGINT, SIGTERM, SIGHUP, SIGQUIT };
struct sigaction previousActions[std::size(restoringSignals)] {};

void restoreAndReraise(int signalNumber)
{
    // Only async-signal-safe calls here.
    tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
    for (size_t i = 0; i < std::size(restoringSignals); ++i) {
        if (restoringSignals[i] == signalNumber) {
            sigaction(signalNumber, &previousActions[i], nullptr);
        }
    }
    raise(signalNumber);
}
} // namespace

ConsoleEchoGuard::ConsoleEchoGuard()
{
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &savedMode) != 0) {
        return;
    }
    struct sigaction action
    {
    };
    action.sa_handler = restoreAndReraise;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(restoringSignals); ++i) {
        sigaction(restoringSignals[i], &action, &previousActions[i]);
    }

    struct termios silent = savedMode;
    silent.c_lflag &= ~tcflag_t(ECHO);
    _changed = tcsetattr(STDIN_FILENO, TCSANOW, &silent) == 0;
    if (!_changed) {
        for (size_t i = 0; i < std::size(restoringSignals); ++i) {
            sigaction(restoringSignals[i], &previousActions[i], nullptr);
        }
    }
}

ConsoleEchoGuard::~ConsoleEchoGuard()
{
    if (!_changed) {
        return;
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
    for (size_t i = 0; i < std::size(restoringSignals); ++i) {
        sigaction(restoringSignals[i], &previousActions[i], nullptr);
    }
}

} // namespace Quarn

#pragma once

#include <QtGlobal>

namespace Quarn {

// Switches off the echo of typed characters on the console that standard input reads from, for the lifetime
// of the object, so that a password typed at a prompt is not shown. The echo setting in force before is put
// back when the object goes, and also when the program is ended by a signal meanwhile. When standard input is
// no console nothing is changed.
class ConsoleEchoGuard
{
public:
    ConsoleEchoGuard();
    ~ConsoleEchoGuard();
    Q_DISABLE_COPY_MOVE(ConsoleEchoGuard)

private:
    bool _changed = false;
};

} // namespace Quarn

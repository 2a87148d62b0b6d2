#pragma once

#include "rodidlib.h"

#include <QStringList>

namespace Quarn {

// Overwrites, in place, the secrets among a program's arguments (the values of "-p", "--password" and
// "--apppassword", also in the "--option=value" form, and a password inside a URL's user info) with "*", so
// that other users of the machine, who can see every process's arguments, do not see them. Call once the
// arguments have been read.
RODID_EXPORT void hideSecretArguments(int argc, char **argv);

// The same secrets blanked in a copy of an argument list, for logs. The first entry is the program.
RODID_EXPORT QStringList redactedArguments(const QStringList &arguments);

} // namespace Quarn

#pragma once

#include <QtGlobal>

// Soft assertion: a broken internal expectation is logged at critical level and execution goes on.
#define ROD_ASSERT(cond)                                                                                               \
    do {                                                                                                               \
        if (Q_UNLIKELY(!(cond)))                                                                                       \
            qCritical("ASSERT: \"%s\" in file %s, line %d", #cond, __FILE__, __LINE__);                                \
    } while (false)

// A contract that only a programming error can break: stops the program.
#define ROD_ENFORCE(cond)                                                                                              \
    do {                                                                                                               \
        if (Q_UNLIKELY(!(cond)))                                                                                       \
            qFatal("ENFORCE: \"%s\" in file %s, line %d", #cond, __FILE__, __LINE__);                                  \
    } while (false)

#define ROD_ENFORCE_X(cond, message)                                                                                   \
    do {                                                                                                               \
        if (Q_UNLIKELY(!(cond)))                                                                                       \
            qFatal("ENFORCE: \"%s\" in file %s, line %d with message: %s", #cond, __FILE__, __LINE__, message);        \
    } while (false)

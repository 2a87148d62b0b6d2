#pragma once

#include <QMetaType>

namespace Quarn {

// What kind of failure an item result or a run error reports; the GUI chooses its presentation by it.
enum class ErrorCategory {
    // goes with a successful item
    NoError = 0,
    // an error of a job or of the engine itself
    GenericError = 1,
    NetworkError = 2,
    // the server has no space left for an upload
    InsufficientRemoteStorage = 3,
};

} // namespace Quarn

Q_DECLARE_METATYPE(Quarn::ErrorCategory)

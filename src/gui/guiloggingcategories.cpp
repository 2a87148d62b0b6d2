/*
 * Defines the shared logging categories, which let messages through from info level up unless
 * logging rules change that.
 */
#include "guiloggingcategories.h"

namespace Quarn {
Q_LOGGING_CATEGORY(lcApplication, "brelmont.gui.application", QtInfoMsg)
Q_LOGGING_CATEGORY(lcActivity, "brelmont.gui.activity", QtInfoMsg)
Q_LOGGING_CATEGORY(lcNotifications, "brelmont.gui.notifications", QtInfoMsg)
Q_LOGGING_CATEGORY(lcFileOpener, "brelmont.gui.fileopener", QtInfoMsg)
} // namespace Quarn

#pragma once

#include <QAbstractNativeEventFilter>

namespace Quarn {

// Closes a window of the program whose X window another client destroyed (a tool that "closes" windows that way,
// a window manager that gives up on one) as the window manager's close would: the window hears of its close, so
// whatever it holds goes as for the title bar's × (the account wizard's pause of syncing, a dialog's answer), and
// it lets go of the X window that is gone. Qt alone would go on taking such a window for shown.
class DestroyedWindowCloser : public QAbstractNativeEventFilter
{
public:
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;
};

} // namespace Quarn

/*
 * Counts image responses with a shared atomic counter, raised when a response is tracked and
 * lowered when that response is destroyed.
 */
#include "pendingimageresponses.h"

#include <QQuickImageResponse>

namespace Quarn {

PendingImageResponses::PendingImageResponses()
    : _pending(std::make_shared<std::atomic<int>>(0))
{
}

PendingImageResponses::~PendingImageResponses() = default;

QQuickImageResponse *PendingImageResponses::track(QQuickImageResponse *response)
{
    if (response) {
        ++*_pending;
        // The lambda holds its own reference to the counter, so deletion stays valid after this
        // object is gone.
        QObject::connect(response, &QObject::destroyed, [pending = _pending] { --*pending; });
    }
    return response;
}

int PendingImageResponses::pendingResponses() const
{
    return _pending->load();
}

} // namespace Quarn

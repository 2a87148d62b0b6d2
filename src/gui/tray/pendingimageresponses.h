#pragma once

#include <atomic>
#include <memory>

class QQuickImageResponse;

namespace Quarn {

// The responses an image provider handed to its engine that the engine has not deleted yet (its image loader
// deletes each once it finished or was cancelled). An engine torn down while one is on its way never deletes
// that one, so its loader is let go only when this is zero.
class PendingImageResponses
{
public:
    PendingImageResponses();
    virtual ~PendingImageResponses();

    // Counts the response until it is deleted, on whichever thread; returns the response.
    QQuickImageResponse *track(QQuickImageResponse *response);

    [[nodiscard]] int pendingResponses() const;

private:
    // Shared with the responses, which may outlive their provider.
    std::shared_ptr<std::atomic<int>> _pending;
};

} // namespace Quarn

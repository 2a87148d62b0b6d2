#pragma once

// Shared by the tests that run a propagator of their own over a list of items: the start, a hook that acts once
// the run has started, and the wait for its end.

#include "corvelpropagator.h"

#include <QSignalSpy>

#include <functional>
#include <optional>

namespace PropagationTest {

// Starts the propagator on the items; during() may act once it has started. The status it finished with, or
// nothing where it did not finish in time.
inline std::optional<Quarn::SyncFileItem::Status> startAndWait(Quarn::CorvelPropagator &propagator,
    Quarn::SyncFileItemVector items, const std::function<void(Quarn::CorvelPropagator &)> &during = {})
{
    QSignalSpy finished(&propagator, &Quarn::CorvelPropagator::finished);
    propagator.start(std::move(items));
    if (during) {
        during(propagator);
    }
    if (finished.isEmpty()) {
        finished.wait(60000);
    }
    if (finished.isEmpty()) {
        return std::nullopt;
    }
    return finished.first().first().value<Quarn::SyncFileItem::Status>();
}

} // namespace PropagationTest

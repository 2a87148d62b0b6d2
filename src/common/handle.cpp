/*
 * Keeps a native handle together with the function that releases it, and moves the two as a pair.
 */
#include "handle.h"

#include <utility>

namespace Quarn::Utility {

Handle::Handle(NativeHandle handle)
    : _handle(handle)
    , _deleter(HandleDeleter())
{
}

Handle::Handle(NativeHandle handle, Deleter &&deleter)
    : _handle(handle)
    , _deleter(std::move(deleter))
{
}

// The source is left invalid, so its destructor finds nothing to release.
Handle::Handle(Handle &&other) noexcept
    : _handle(std::exchange(other._handle, InvalidNativeHandle))
    , _deleter(std::exchange(other._deleter, Deleter()))
{
}

Handle &Handle::operator=(Handle &&other) noexcept
{
    if (&other != this) {
        std::swap(_handle, other._handle);
        std::swap(_deleter, other._deleter);
    }
    return *this;
}

Handle::~Handle()
{
    close();
}

void Handle::close()
{
    if (_handle == InvalidNativeHandle)
        return;
    // A handle filled in through handle() has no deleter of its own.
    if (_deleter)
        _deleter(_handle);
    else
        HandleDeleter()(_handle);
    // Marks the wrapper empty: a second close(), or the destructor after an explicit close(), then
    // returns early.
    _handle = InvalidNativeHandle;
}

} // namespace Quarn::Utility

/*
 * Releases descriptors with close() and memory with free(), which does nothing for a null pointer.
 */
#include "handle.h"

#include <cstdlib>

#include <unistd.h>

namespace Quarn::Utility {

void HandleDeleter::operator()(NativeHandle handle) const
{
    if (handle != InvalidNativeHandle)
        ::close(handle);
}

void LocalFreeDeleter::operator()(void *memory) const
{
    std::free(memory);
}

} // namespace Quarn::Utility

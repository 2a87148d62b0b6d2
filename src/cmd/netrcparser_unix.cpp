#include "netrcparser.h"

#include <sys/stat.h>

namespace Quarn {

bool NetrcParser::isPrivateFile(int fileDescriptor)
{
    struct stat info
    {
    };
    if (fileDescriptor < 0 || fstat(fileDescriptor, &info) != 0) {
        return false;
    }
    return (info.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) == 0;
}

} // namespace Quarn

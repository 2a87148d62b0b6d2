#include "vfs_cfapiplugin.h"

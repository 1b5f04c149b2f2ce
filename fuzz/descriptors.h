// What the fuzz targets share: a check that a call left no descriptor open.
#pragma once

#include <unistd.h>

// The lowest descriptor not in use, which the next open takes; -1 if none
// could be had. The same number before and after a call means it closed every
// descriptor it opened.
inline int LowestFreeDescriptor() {
    const int fd = dup(0);
    if (fd >= 0) close(fd);
    return fd;
}

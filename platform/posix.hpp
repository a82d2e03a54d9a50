#pragma once
// Pieces the POSIX files of platform/ share; not for use outside it.
#include <cerrno>
#include <fcntl.h>
#include <sys/types.h>

namespace platform::detail {

inline int open_retrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace platform::detail

#include "core/files/file_lock.h"

#include <sys/file.h>

#include <cerrno>

namespace orvex {

Result<> LockFile(int fd, int how) {
    while (::flock(fd, how) != 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        auto failed = Fail("the file could not be locked", err);
        errno = err;  // callers that still read errno see the lock's reason
        return failed;
    }
    return {};
}

}  // namespace orvex

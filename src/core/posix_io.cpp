/*
 * Loops pread and pwrite until the whole range is moved, retrying after EINTR; a read stops
 * quietly at end of file or on an error and returns the count so far, while a write reports any
 * stop as a failure.
 */
#include "posix_io.h"

#include <unistd.h>

#include <cerrno>

namespace orvex {

size_t PreadFull(int fd, void* out, size_t n, uint64_t offset) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, static_cast<uint8_t*>(out) + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    return got;
}

bool PwriteFull(int fd, const void* data, size_t n, uint64_t offset, int& err) {
    size_t done = 0;
    while (done < n) {
        const ssize_t w =
            ::pwrite(fd, static_cast<const uint8_t*>(data) + done, n - done, static_cast<off_t>(offset + done));
        if (w < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        // A write that moves zero bytes would loop forever, so it is reported as EIO.
        if (w == 0) {
            err = EIO;
            return false;
        }
        done += static_cast<size_t>(w);
    }
    return true;
}

}  // namespace orvex

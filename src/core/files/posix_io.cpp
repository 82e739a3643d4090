/*
 * Loops over pread, pwrite and copy_file_range until a whole request is done, retrying on EINTR
 * and taking short transfers as progress. CopyRange walks the source's data extents with SEEK_DATA
 * and SEEK_HOLE and hands each to CopyData, which falls back to a 1 MiB buffer through PreadFull
 * and PwriteFull when the kernel will not copy between these files. CopyExtendedAttributes copies
 * attributes one at a time, growing its buffers on ERANGE.
 */
#include "core/files/posix_io.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <cerrno>

namespace orvex {

size_t PreadFull(int fd, void* out, size_t n, uint64_t offset) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, static_cast<uint8_t*>(out) + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        // A caller that zeroes errno first, as CopyData does, can then tell a short read at end of
        // file from a failed one.
        if (r == 0) errno = 0;  // the end of the file, no error: a reason read later is not stale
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
        // A write of zero bytes would loop forever, so it is reported as EIO.
        if (w == 0) {
            err = EIO;
            return false;
        }
        done += static_cast<size_t>(w);
    }
    return true;
}

namespace {

bool CopyData(int src, uint64_t from, uint64_t len, int dst, uint64_t to, int& err) {
    while (len > 0) {
        loff_t in = static_cast<loff_t>(from), out = static_cast<loff_t>(to);
        const ssize_t n =
            ::copy_file_range(src, &in, dst, &out, static_cast<size_t>(std::min<uint64_t>(len, 1 << 30)), 0);
        if (n > 0) {
            from += static_cast<uint64_t>(n);
            to += static_cast<uint64_t>(n);
            len -= static_cast<uint64_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // n == 0 with bytes still due, or one of these errors, sends the rest through the buffered
        // path from the same offsets; a source really cut short then ends there with EIO.
        if (n == 0 || errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF) {
            // Not offered here: through a buffer of our own.
            constexpr size_t kChunk = 1 << 20;
            std::unique_ptr<uint8_t[]> buffer(new uint8_t[kChunk]);
            while (len > 0) {
                const size_t want = static_cast<size_t>(std::min<uint64_t>(len, kChunk));
                errno = 0;
                const size_t got = PreadFull(src, buffer.get(), want, from);
                if (got != want) {
                    // A file that ended early (cut short meanwhile) has no errno of its own.
                    err = errno ? errno : EIO;
                    return false;
                }
                if (!PwriteFull(dst, buffer.get(), got, to, err)) return false;
                from += got;
                to += got;
                len -= got;
            }
            return true;
        }
        err = errno;
        return false;
    }
    return true;
}

}  // namespace

void CopyExtendedAttributes(int from, int to) {
    std::vector<char> names(1024);
    ssize_t n;
    // ERANGE means the list outgrew the buffer: its exact size is asked for and the list read
    // again, since it may change between the calls.
    while ((n = ::flistxattr(from, names.data(), names.size())) < 0 && errno == ERANGE) {
        const ssize_t need = ::flistxattr(from, nullptr, 0);
        if (need <= 0) return;
        names.resize(static_cast<size_t>(need) + 1);
    }
    if (n <= 0) return;
    std::vector<char> value(4096);
    for (size_t at = 0; at < static_cast<size_t>(n);) {
        const std::string name(names.data() + at);
        at += name.size() + 1;
        ssize_t len;
        while ((len = ::fgetxattr(from, name.c_str(), value.data(), value.size())) < 0 && errno == ERANGE) {
            const ssize_t need = ::fgetxattr(from, name.c_str(), nullptr, 0);
            if (need <= 0) break;
            value.resize(static_cast<size_t>(need));
        }
        // A refused fsetxattr is ignored, so one attribute the target rejects does not stop the
        // rest.
        if (len >= 0) ::fsetxattr(to, name.c_str(), value.data(), static_cast<size_t>(len), 0);
    }
}

bool CopyRange(int src, uint64_t srcOffset, uint64_t len, int dst, uint64_t dstOffset, int& err) {
    const uint64_t end = srcOffset + len;
    uint64_t pos = srcOffset;
    while (pos < end) {
        off_t data = ::lseek(src, static_cast<off_t>(pos), SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) return true;  // only a hole is left
            data = static_cast<off_t>(pos);  // holes unknown here: all of it is data
        }
        if (static_cast<uint64_t>(data) >= end) return true;
        off_t hole = ::lseek(src, data, SEEK_HOLE);
        // A failed SEEK_HOLE, or a hole past end, clips the extent at end. Example: srcOffset 100,
        // len 50, data at 120, hole at 400 copies bytes 120 to 150 to dstOffset + 20.
        if (hole < 0 || static_cast<uint64_t>(hole) > end) hole = static_cast<off_t>(end);
        const uint64_t from = static_cast<uint64_t>(data);
        const uint64_t n = static_cast<uint64_t>(hole) - from;
        if (!CopyData(src, from, n, dst, dstOffset + (from - srcOffset), err)) return false;
        pos = from + n;
    }
    return true;
}

}  // namespace orvex

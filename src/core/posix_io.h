#pragma once
// Whole reads and writes at an offset: the system may hand over fewer bytes
// than asked or be interrupted by a signal (Ctrl+C during a run), and a photo
// must never be taken as read or written when only part of it was.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace orvex {

// Reads up to n bytes at offset; returns how many were read (fewer only at the
// end of the file or on an error).
size_t PreadFull(int fd, void* out, size_t n, uint64_t offset);

// Writes all n bytes at offset. On failure err holds the reason (errno).
bool PwriteFull(int fd, const void* data, size_t n, uint64_t offset, int& err);

}  // namespace orvex

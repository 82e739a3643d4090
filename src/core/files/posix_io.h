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

// Copies len bytes at srcOffset of src to dstOffset of dst, file to file,
// without holding them in memory. Holes of src stay holes where the file
// systems allow it; the caller sets dst's final size (ftruncate).
bool CopyRange(int src, uint64_t srcOffset, uint64_t len, int dst, uint64_t dstOffset, int& err);

// Copies every extended attribute of one open file to another -- user data,
// and the access control list, so the new file grants exactly what the old one
// did. Attributes that the file system or our rights refuse are passed over.
void CopyExtendedAttributes(int from, int to);

}  // namespace orvex

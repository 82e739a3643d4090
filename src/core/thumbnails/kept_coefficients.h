#pragma once
// A replacement for the part of libjpeg's memory manager that holds a
// progressive photo's whole-frame coefficients (about 3 bytes a pixel: 36 MB
// for 12 megapixels): they come from memory this thread keeps from photo to
// photo. Fresh memory from the system would cost nearly as much as the
// decoding, every page faulted in and cleared by the kernel before the library
// clears it again. The library asks its memory manager for these arrays
// through a table of functions; the three that concern them are replaced for
// one decompressor, the rest stay the library's. Tens of megabytes are mapped
// on their own in 2 MB pages where the system allows (PageBuffer): in 4 KB
// pages they are thousands of page faults for the first photos a worker
// decodes (the ones the first screen waits for), and the library walks the
// arrays row by row across all of them.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

namespace orvex {

// The decompressor's coefficient arrays come from this thread's kept memory,
// from now until DoneWithKeptCoefficients. Right after jpeg_create_decompress;
// one decompressor a thread at a time. A failure to get the memory ends the
// decoding through the decompressor's error manager (a long jump).
void UseKeptCoefficients(jpeg_decompress_struct& cinfo);
// After the decompressor is destroyed, on success and failure alike: the
// memory stays with the thread unless it is larger than a 16-megapixel photo needs.
void DoneWithKeptCoefficients();
// Lets go of the memory the calling thread keeps (up to 48 MiB): for a thread
// with nothing more to decode.
void ReleaseKeptCoefficients() noexcept;

}  // namespace orvex

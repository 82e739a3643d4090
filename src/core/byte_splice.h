#pragma once
// A photo's bytes with a few stretches replaced, possibly by stretches of
// another length: how metadata segments of a photo held in memory are
// rewritten without touching anything else.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace orvex {

// The bytes [offset, offset + length) of a photo give way to `bytes`.
struct ByteSplice {
    size_t offset = 0;
    size_t length = 0;
    std::vector<uint8_t> bytes;
};

// The size of the photo once the splices (ascending, not overlapping) are made.
inline size_t SplicedSize(size_t size, const std::vector<ByteSplice>& splices) {
    for (const ByteSplice& s : splices) size = size - s.length + s.bytes.size();
    return size;
}

// Whether every splice keeps its length, so the photo can be patched where it lies.
inline bool SplicesKeepLength(const std::vector<ByteSplice>& splices) {
    for (const ByteSplice& s : splices)
        if (s.length != s.bytes.size()) return false;
    return true;
}

// Writes the spliced photo to out, which holds SplicedSize(source.size(), splices) bytes.
// out may be source itself when SplicesKeepLength holds.
inline void ApplySplices(std::span<const uint8_t> source, const std::vector<ByteSplice>& splices, uint8_t* out) {
    const auto move = [](uint8_t* to, const uint8_t* from, size_t n) {
        if (n != 0 && to != from) std::memmove(to, from, n);
    };
    size_t from = 0, to = 0;
    for (const ByteSplice& s : splices) {
        move(out + to, source.data() + from, s.offset - from);
        to += s.offset - from;
        move(out + to, s.bytes.data(), s.bytes.size());
        to += s.bytes.size();
        from = s.offset + s.length;
    }
    move(out + to, source.data() + from, source.size() - from);
}

}  // namespace orvex

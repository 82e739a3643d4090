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

// Writes the spliced photo to out, which holds SplicedSize(source.size(), splices) bytes.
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

// The same where the photo lies: data holds size bytes and has room for
// SplicedSize(size, splices). The stretches between the splices that move
// towards the start are moved first, front to back, then those that move
// towards the end, back to front, so none is overwritten before it has moved.
inline void ApplySplicesInPlace(uint8_t* data, size_t size, const std::vector<ByteSplice>& splices) {
    struct Stretch {
        size_t from, to, length;
    };
    std::vector<Stretch> stretches;
    std::vector<size_t> spliceAt;
    size_t from = 0, to = 0;
    for (const ByteSplice& s : splices) {
        stretches.push_back({from, to, s.offset - from});
        to += s.offset - from;
        spliceAt.push_back(to);
        to += s.bytes.size();
        from = s.offset + s.length;
    }
    stretches.push_back({from, to, size - from});
    for (const Stretch& s : stretches)
        if (s.to < s.from && s.length != 0) std::memmove(data + s.to, data + s.from, s.length);
    for (auto s = stretches.rbegin(); s != stretches.rend(); ++s)
        if (s->to > s->from && s->length != 0) std::memmove(data + s->to, data + s->from, s->length);
    for (size_t i = 0; i < splices.size(); ++i)
        if (!splices[i].bytes.empty())
            std::memcpy(data + spliceAt[i], splices[i].bytes.data(), splices[i].bytes.size());
}

}  // namespace orvex

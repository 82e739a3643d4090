/*
 * Implements the bounded TIFF reader. TiffBlock::open checks the header and picks the byte order,
 * which u16 and u32 then follow. directory, value and number return nothing for any read that
 * would leave the block. The Store functions write numbers in that same order, and TiffVisits cuts
 * repeated or endless directory chains.
 */
#include "core/jpeg/tiff.h"

#include <algorithm>

namespace orvex {

// A result of 0 makes value() refuse the entry.
unsigned TiffTypeSize(uint16_t type) {
    switch (type) {
        case 1:
        case 2:
        case 6:
        case 7: return 1;  // BYTE, ASCII, SBYTE, UNDEFINED
        case 3:
        case 8: return 2;  // SHORT, SSHORT
        case 4:
        case 9:
        case 11:
        case 13: return 4;  // LONG, SLONG, FLOAT, IFD
        case 5:
        case 10:
        case 12: return 8;  // RATIONAL, SRATIONAL, DOUBLE
        default: return 0;
    }
}

const TiffEntry* TiffDirectory::find(uint16_t tag) const {
    for (const TiffEntry& e : entries)
        if (e.tag == tag) return &e;
    return nullptr;
}

std::optional<TiffBlock> TiffBlock::open(std::span<const uint8_t> bytes) {
    // Both bytes must match: "MM" selects big-endian and "II" little-endian.
    if (bytes.size() < 8 || bytes[0] != bytes[1] || (bytes[0] != 'I' && bytes[0] != 'M')) return std::nullopt;
    TiffBlock block(bytes, bytes[0] == 'M');
    if (block.u16(2) != 42) return std::nullopt;
    return block;
}

std::optional<uint16_t> TiffBlock::u16(uint64_t at) const {
    // Checking at > size first keeps size - at from wrapping. With 10 bytes, at 9 leaves 1 byte,
    // so the result is nullopt.
    if (at > d_.size() || d_.size() - at < 2) return std::nullopt;
    const uint8_t* p = d_.data() + at;
    return big_ ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

std::optional<uint32_t> TiffBlock::u32(uint64_t at) const {
    if (at > d_.size() || d_.size() - at < 4) return std::nullopt;
    const uint8_t* p = d_.data() + at;
    return big_ ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
}

std::optional<TiffDirectory> TiffBlock::directory(uint64_t at) const {
    const std::optional<uint16_t> count = u16(at);
    if (!count) return std::nullopt;
    TiffDirectory dir;
    dir.pos = static_cast<size_t>(at);
    dir.declared = *count;
    // Only the entries that are really there: a count of 65535 in a short block costs nothing.
    const size_t fit = (d_.size() - dir.pos - 2) / 12;
    const size_t n = std::min<size_t>(*count, fit);
    dir.entries.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const size_t e = dir.pos + 2 + 12 * i;
        dir.entries.push_back({e, *u16(e), *u16(e + 2), *u32(e + 4), *u32(e + 8)});
    }
    dir.complete = n == *count;
    // The link is read only after a complete table, and may still be absent when it is cut off.
    if (dir.complete) dir.next = u32(dir.pos + 2 + 12 * n);
    return dir;
}

std::optional<std::span<const uint8_t>> TiffBlock::value(const TiffEntry& entry) const {
    const unsigned unit = TiffTypeSize(entry.type);
    if (unit == 0) return std::nullopt;
    // Computed in 64 bits, so a count near 2^32 times 8 does not wrap.
    const uint64_t bytes = uint64_t(entry.count) * unit;
    uint64_t at = entry.pos + 8;
    // Three SHORTs take 6 bytes, more than the field holds, so they are read at the offset in the
    // field.
    if (bytes > 4) at = entry.field;
    if (at > d_.size() || bytes > d_.size() - at) return std::nullopt;
    return d_.subspan(static_cast<size_t>(at), static_cast<size_t>(bytes));
}

std::optional<uint32_t> TiffBlock::number(const TiffEntry* entry) const {
    if (!entry || entry->count != 1) return std::nullopt;
    // A SHORT sits in the first two bytes of the field, in the block's order.
    if (entry->type == 3) return u16(entry->pos + 8);
    if (entry->type == 4) return u32(entry->pos + 8);
    return std::nullopt;
}

void StoreTiff16(uint8_t* at, uint16_t v, bool bigEndian) {
    at[bigEndian ? 0 : 1] = static_cast<uint8_t>(v >> 8);
    at[bigEndian ? 1 : 0] = static_cast<uint8_t>(v);
}

void StoreTiff32(uint8_t* at, uint32_t v, bool bigEndian) {
    // Byte k holds bits 8k..8k+7. Big-endian writes 0x01020304 as 01 02 03 04.
    for (int k = 0; k < 4; ++k) at[bigEndian ? 3 - k : k] = static_cast<uint8_t>(v >> (8 * k));
}

bool TiffVisits::enter(uint32_t offset) {
    // A repeated offset returns false and adds nothing to the count.
    if (seen_.size() >= limit_) return false;
    return seen_.insert(offset).second;
}

}  // namespace orvex

#pragma once
// The one reader of the TIFF structure that EXIF blocks and the image index of
// a multi-picture file are written in: a header ("II" little-endian or "MM"
// big-endian, then 42 and the first directory's offset), directories of
// 12-byte entries (tag, type, count, a 4-byte field holding the value or its
// offset) each followed by the offset of the next directory.
//
// Every read is bounded by the block: a number or a value that does not lie
// wholly inside it is simply absent, never read from beyond. Offsets are
// relative to the block's first byte, as TIFF has them. The reader decides
// nothing about what to follow: each walk keeps its own rule (which pointer
// tags, how deep, whether a directory cut short is still used) and cuts loops
// with TiffVisits.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <vector>

namespace orvex {

// Bytes of one element of a field type; 0 for a type whose size is not known.
unsigned TiffTypeSize(uint16_t type);

// One 12-byte directory entry.
struct TiffEntry {
    size_t pos = 0;  // of the entry within the block
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;  // elements of the type
    uint32_t field = 0;  // the value field read as one 4-byte number: the value's offset when it does not fit
};

// One directory: its entry count, the entries that lie wholly in the block and
// the link to the next directory.
struct TiffDirectory {
    size_t pos = 0;  // of the entry count within the block
    uint16_t declared = 0;  // entries the count says there are
    std::vector<TiffEntry> entries;
    bool complete = false;  // every declared entry lies in the block
    std::optional<uint32_t> next;  // the next directory's offset (0: none), when the link lies in the block
    // One past the link: where the table ends when it is complete.
    size_t end() const { return pos + 2 + size_t(12) * declared + 4; }
    // The first entry with this tag; nullptr when there is none.
    const TiffEntry* find(uint16_t tag) const;
};

class TiffBlock {
public:
    // The block of bytes when they begin with a TIFF header; nullopt otherwise.
    static std::optional<TiffBlock> open(std::span<const uint8_t> bytes);
    // Bytes in the given order whose header has been checked by the caller.
    TiffBlock(std::span<const uint8_t> bytes, bool bigEndian) : d_(bytes), big_(bigEndian) {}

    bool bigEndian() const { return big_; }
    size_t size() const { return d_.size(); }
    std::span<const uint8_t> bytes() const { return d_; }
    // The offset the header gives for the first directory (0 when the block is shorter than a header).
    uint32_t firstDirectory() const { return u32(4).value_or(0); }

    // Numbers in the block's byte order; nullopt when they do not lie wholly in the block.
    std::optional<uint16_t> u16(uint64_t at) const;
    std::optional<uint32_t> u32(uint64_t at) const;

    // The directory at `at`; nullopt when not even its entry count lies in the block.
    std::optional<TiffDirectory> directory(uint64_t at) const;
    // An entry's value bytes: in its field when they fit in 4, at the offset
    // the field holds otherwise. nullopt for an unknown type or a value that
    // does not lie wholly in the block.
    std::optional<std::span<const uint8_t>> value(const TiffEntry& entry) const;
    // A SHORT or LONG entry holding one number; nullopt for a null entry or any other.
    std::optional<uint32_t> number(const TiffEntry* entry) const;

private:
    std::span<const uint8_t> d_;
    bool big_ = false;
};

// Numbers written in a block's byte order (the caller has checked the room).
void StoreTiff16(uint8_t* at, uint16_t v, bool bigEndian);
void StoreTiff32(uint8_t* at, uint32_t v, bool bigEndian);

// Cuts the loops of a walk: each directory is entered once, and no more than
// `limit` directories in all (a hostile block may chain thousands).
class TiffVisits {
public:
    explicit TiffVisits(size_t limit) : limit_(limit) {}
    // True the first time an offset is entered while the limit allows.
    bool enter(uint32_t offset);
    size_t entered() const { return seen_.size(); }

private:
    size_t limit_;
    std::set<uint32_t> seen_;
};

}  // namespace orvex

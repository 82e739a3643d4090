/*
 * Reads and rewrites two directories of images stored after a JPEG's main image: the Multi-Picture
 * index in an APP2 "MPF" segment, and the GContainer item list in the first XMP packet.
 * ReadMpIndex parses the index, PlaceListedImages turns its entries into checked file positions,
 * LayOutListedImages computes their offsets after sizes change, and RewriteMpIndex patches those
 * into the index in place. ParseContainerDirectory and PlaceContainerItems locate container items,
 * matching them to index images where they coincide. SetContainerLengths and
 * AddContainerLengthEdit write new item lengths into the XMP segment as a byte splice.
 */
#include "core/jpeg/multi_picture.h"
#include "core/jpeg/tiff.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace orvex {

namespace {

constexpr char kXmpNamespace[] = "http://ns.adobe.com/xap/1.0/";  // with its NUL: 29 bytes
constexpr size_t kXmpNamespaceSize = sizeof kXmpNamespace;
// Caps the entries ParseIndex reads at 4096, that is 65536 bytes of 16-byte entries.
constexpr size_t kMaxEntries = 4096;

// Writes v at p in the index's byte order, le being true for little-endian as ParseIndex records
// in littleEndian; StoreTiff32 is given the negation.
void Put32(uint8_t* p, uint32_t v, bool le) { StoreTiff32(p, v, !le); }

// One whole segment before the first scan: its marker and where its payload lies.
struct Segment {
    uint8_t marker = 0;
    size_t at = 0;  // the first FF before its marker (fill bytes included)
    size_t payload = 0;  // after the length field
    // One past the segment's last byte, where the next segment's fill bytes begin.
    size_t end = 0;
};

// Walks the whole segments of the JPEG in `d` up to its first scan, calling
// visit(segment) for each; visit returns false to stop.
template <class Visit>
void WalkHeaderSegments(std::span<const uint8_t> d, Visit visit) {
    JpegSegments walk(d);
    JpegSegment s;
    // Starts just past the 2-byte SOI marker; each segment's `at` is where the previous one ended,
    // so fill bytes belong to the segment that follows them.
    size_t from = 2;  // where the segment's fill bytes begin
    // A segment cut short by the end of the data ends the walk, so every visited segment lies
    // wholly inside d.
    while (walk.next(s) && !s.cut) {
        const size_t start = from;
        from = static_cast<size_t>(s.end);
        // Markers without a length field are not visited, though their bytes still advance `from`.
        if (s.standalone) continue;
        if (!visit(Segment{s.marker, start, static_cast<size_t>(s.payload), static_cast<size_t>(s.end)})) return;
    }
}

// An index that is present but unusable, carrying the reason a failure will show.
MpIndex Damaged(std::string why) {
    MpIndex r;
    r.status = MpIndex::kDamaged;
    r.problem = std::move(why);
    return r;
}

// Parses an MPF payload: a TIFF-style block after the 4-byte identifier, whose first directory
// holds tag 0xB002 (the 16-byte entries) and optionally 0xB001 (their declared number); entry
// offsets count from headerAt.
MpIndex ParseIndex(std::span<const uint8_t> d, const Segment& s) {
    MpIndex r;
    r.segmentAt = s.at;
    r.segmentLength = s.end - s.at;
    // Skips "MPF\0"; every offset inside the index, including listed images' offsets, counts from
    // here.
    r.headerAt = s.payload + 4;
    const uint8_t* h = d.data() + r.headerAt;
    const size_t n = s.end - r.headerAt;
    const auto bad = [] { return Damaged("its image index is damaged"); };
    const std::optional<TiffBlock> block = TiffBlock::open({h, n});
    if (!block) return bad();
    r.littleEndian = !block->bigEndian();
    const uint32_t ifd = block->firstDirectory();
    // A first directory below 8 would lie inside the block's 8-byte header.
    if (ifd < 8) return bad();
    const std::optional<TiffDirectory> dir = block->directory(ifd);
    if (!dir || !dir->complete) return bad();
    const uint16_t count = dir->declared;
    uint32_t entriesOffset = 0, entriesBytes = 0, declared = 0;
    bool haveEntries = false;
    for (const TiffEntry& e : dir->entries) {
        // The declared number of images, checked only when nonzero.
        if (e.tag == 0xB001) declared = e.field;
        if (e.tag == 0xB002) {
            haveEntries = true;
            // The entries' byte count and their offset within the block, as the B002 entry gives
            // them.
            entriesBytes = e.count;
            entriesOffset = e.field;
        }
    }
    // An MPF segment without an index (a listed image's own attributes) lists nothing.
    if (!haveEntries) return MpIndex{};
    // Example: 48 bytes make 3 entries; 40 bytes is refused as not a whole number of entries.
    if (entriesBytes == 0 || entriesBytes % 16 != 0 || entriesBytes / 16 > kMaxEntries) return bad();
    // Written as a subtraction so that entriesOffset + entriesBytes cannot overflow.
    if (entriesOffset > n || n - entriesOffset < entriesBytes) return bad();
    // The entries are rewritten in place: they may not share bytes with the header or the IFD.
    const size_t ifdEnd = ifd + 2 + size_t(count) * 12 + 4;
    if (entriesOffset < 8 || (entriesOffset < ifdEnd && ifd < size_t(entriesOffset) + entriesBytes)) return bad();
    const size_t number = entriesBytes / 16;
    if (declared != 0 && declared != number) return bad();
    for (size_t i = 0; i < number; ++i) {
        const size_t e = entriesOffset + i * 16;
        MpEntry entry;
        // Each entry: a 4-byte attribute, 4-byte size, 4-byte offset, then two 2-byte
        // dependent-image numbers.
        entry.attribute = block->u32(e).value_or(0);
        entry.size = block->u32(e + 4).value_or(0);
        entry.offset = block->u32(e + 8).value_or(0);
        entry.dependent1 = block->u16(e + 12).value_or(0);
        entry.dependent2 = block->u16(e + 14).value_or(0);
        // Absolute within d, so RewriteMpIndex can patch the size at +4 and the offset at +8.
        entry.fieldsAt = r.headerAt + entriesOffset + i * 16;
        r.entries.push_back(entry);
    }
    // The first entry stands for the main image, whose offset must be 0.
    if (r.entries[0].offset != 0) return bad();
    r.status = MpIndex::kOk;
    return r;
}

// The value of attribute `name` inside one start tag, as [begin, end) of `tag`.
std::optional<std::pair<size_t, size_t>> AttributeValue(std::string_view tag, std::string_view name) {
    // A match counts only when whitespace precedes it, so "xItem:Length" does not match
    // "Item:Length"; whitespace around '=' and either quote are accepted.
    for (size_t at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
        if (at == 0 || !(tag[at - 1] == ' ' || tag[at - 1] == '\t' || tag[at - 1] == '\n' || tag[at - 1] == '\r'))
            continue;
        size_t p = at + name.size();
        while (p < tag.size() && (tag[p] == ' ' || tag[p] == '\t' || tag[p] == '\n' || tag[p] == '\r')) ++p;
        if (p >= tag.size() || tag[p] != '=') continue;
        ++p;
        while (p < tag.size() && (tag[p] == ' ' || tag[p] == '\t' || tag[p] == '\n' || tag[p] == '\r')) ++p;
        if (p >= tag.size() || (tag[p] != '"' && tag[p] != '\'')) continue;
        const size_t close = tag.find(tag[p], p + 1);
        // An unclosed quote ends the search: the tag holds no readable value.
        if (close == std::string_view::npos) return std::nullopt;
        return std::make_pair(p + 1, close);
    }
    return std::nullopt;
}

// The prefix the packet binds to a namespace; `fallback` when it binds none.
std::string PrefixOf(std::string_view packet, std::string_view uri, std::string_view fallback) {
    // Finds ="uri" (or with single quotes) and reads back to the attribute name before it; only an
    // xmlns: declaration counts, e.g. xmlns:GContainer="..." yields GContainer.
    for (char quote : {'"', '\''}) {
        const std::string needle = "=" + std::string(1, quote) + std::string(uri) + quote;
        for (size_t at = packet.find(needle); at != std::string_view::npos; at = packet.find(needle, at + 1)) {
            size_t b = at;
            while (b > 0 && packet[b - 1] != ' ' && packet[b - 1] != '\t' && packet[b - 1] != '\n' &&
                   packet[b - 1] != '\r' && packet[b - 1] != '<')
                --b;
            const std::string_view attr = packet.substr(b, at - b);
            if (attr.substr(0, 6) == "xmlns:") return std::string(attr.substr(6));
        }
    }
    return std::string(fallback);
}

// The first XMP segment among the JPEG's segments before its first scan.
std::optional<Segment> FirstXmpSegment(std::span<const uint8_t> jpeg) {
    std::optional<Segment> xmp;
    WalkHeaderSegments(jpeg, [&](const Segment& s) {
        // The payload must begin with the namespace and its NUL; the packet follows directly.
        if (s.marker == 0xE1 && s.end - s.payload >= kXmpNamespaceSize &&
            std::memcmp(jpeg.data() + s.payload, kXmpNamespace, kXmpNamespaceSize) == 0) {
            xmp = s;
            return false;
        }
        return true;
    });
    return xmp;
}

}  // namespace

// Parses each APP2 payload beginning with "MPF\0" in header order; the walk stops at the first
// that yields an index or is damaged.
MpIndex ReadMpIndex(std::span<const uint8_t> image) noexcept {
    try {
        MpIndex found;
        WalkHeaderSegments(image, [&](const Segment& s) {
            if (s.marker != 0xE2 || s.end - s.payload < 4 || std::memcmp(image.data() + s.payload, "MPF\0", 4) != 0)
                return true;
            found = ParseIndex(image, s);
            // A segment with attributes only (written before the index by some
            // software) lists nothing: the index may still follow.
            return found.status == MpIndex::kAbsent;
        });
        return found;
    } catch (...) {
        // Memory failure is reported as a damaged index, not as an absent one.
        return Damaged("out of memory");
    }
}

// Gives each stored entry after the first its absolute position (headerAt plus offset), sorted by
// position; a non-OK index gives an empty list. Example: headerAt 40, offset 5000, size 2000 place
// an image at 5040 to 7040, which must lie at or after mainEnd and within fileSize.
std::optional<std::vector<MpPlace>> PlaceListedImages(const MpIndex& index, uint64_t mainEnd, uint64_t fileSize,
                                                      std::string& problem) {
    std::vector<MpPlace> places;
    if (index.status != MpIndex::kOk) return places;
    for (size_t i = 1; i < index.entries.size(); ++i) {
        const MpEntry& e = index.entries[i];
        if (e.size == 0 && e.offset == 0) continue;  // listed, not stored
        const uint64_t at = index.headerAt + uint64_t(e.offset);
        if (e.offset == 0 || at < mainEnd) {
            problem = "its image index points into the main image";
            return std::nullopt;
        }
        // Sizes below 4 are refused, too small to hold both SOI and EOI markers.
        if (at > fileSize || fileSize - at < e.size || e.size < 4) {
            problem = "its image index points past the end of the file";
            return std::nullopt;
        }
        places.push_back({i, at, e.size});
    }
    std::sort(places.begin(), places.end(), [](const MpPlace& a, const MpPlace& b) { return a.at < b.at; });
    // Once sorted, each image must start at or after the previous one's end.
    for (size_t i = 1; i < places.size(); ++i)
        if (places[i].at < places[i - 1].at + places[i - 1].size) {
            problem = "its image index lists images that overlap";
            return std::nullopt;
        }
    return places;
}

// True only when the end marker is the span's last bytes, with nothing trailing.
bool JpegEndsExactly(std::span<const uint8_t> bytes) noexcept {
    const std::optional<size_t> end = JpegImageEnd(bytes);
    return end && *end == bytes.size();
}

// New offsets, in the order of places, once the main image is mainSize bytes and the index header
// sits at newHeaderAt; each gap before an image is kept. Example: old main ends at 1000, an image
// at 1100; a 900-byte main and header at 40 give position 1000, offset 960.
std::optional<std::vector<uint32_t>> LayOutListedImages(const std::vector<MpPlace>& places, uint64_t oldMainEnd,
                                                        uint64_t mainSize, uint64_t newHeaderAt,
                                                        const std::vector<uint64_t>& newSizes) {
    std::vector<uint32_t> offsets;
    uint64_t pos = mainSize, oldEnd = oldMainEnd;
    for (size_t i = 0; i < places.size(); ++i) {
        pos += places[i].at - oldEnd;
        // Each offset and size must fit the index's 32-bit fields, and no image may precede the
        // header.
        if (pos < newHeaderAt || pos - newHeaderAt > std::numeric_limits<uint32_t>::max() ||
            newSizes[i] > std::numeric_limits<uint32_t>::max())
            return std::nullopt;
        offsets.push_back(uint32_t(pos - newHeaderAt));
        pos += newSizes[i];
        oldEnd = places[i].at + places[i].size;
    }
    return offsets;
}

// Re-reads the index from jpeg itself so fieldsAt matches the bytes patched; the main entry gets
// mainSize, each listed entry its new size and offset. Every entry number is checked before any
// write, so a false return leaves jpeg unchanged.
bool RewriteMpIndex(std::span<uint8_t> jpeg, uint32_t mainSize, const std::vector<MpPlace>& places,
                    const std::vector<uint32_t>& newOffsets, const std::vector<uint64_t>& newSizes) noexcept {
    const MpIndex index = ReadMpIndex(jpeg);
    if (index.status != MpIndex::kOk) return false;
    for (const MpPlace& p : places)
        if (p.entry != MpPlace::kNoEntry && p.entry >= index.entries.size()) return false;
    const bool le = index.littleEndian;
    Put32(jpeg.data() + index.entries[0].fieldsAt + 4, mainSize, le);
    for (size_t i = 0; i < places.size(); ++i) {
        // A place without an index entry has nothing to patch here.
        if (places[i].entry == MpPlace::kNoEntry) continue;
        const MpEntry& e = index.entries[places[i].entry];
        Put32(jpeg.data() + e.fieldsAt + 4, uint32_t(newSizes[i]), le);
        Put32(jpeg.data() + e.fieldsAt + 8, newOffsets[i], le);
    }
    return true;
}

namespace {

// Calls visit(number, tag start, tag, item prefix) for each item of a
// GContainer directory, in directory order (0 is the primary); visit may
// change `text` at or after the tag and returns where the search goes on.
template <class Visit>
void ForEachContainerItem(std::string& text, Visit visit) {
    // Prefixes come from the packet's xmlns declarations, with the usual ones as fallback.
    const std::string container = PrefixOf(text, "http://ns.google.com/photos/1.0/container/", "Container");
    const std::string item = PrefixOf(text, "http://ns.google.com/photos/1.0/container/item/", "Item");
    const std::string open = "<" + container + ":Item";
    size_t number = 0;
    for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
        const size_t after = at + open.size();
        if (after >= text.size()) break;
        const char c = text[after];
        // The name must end here, so a longer element name beginning with the same text is not
        // taken for an item.
        if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '/' || c == '>')) continue;
        const size_t close = text.find('>', after);
        if (close == std::string::npos) break;
        // number counts accepted tags only, item 0 first; the tag passed excludes its closing '>'.
        visit(number++, at, std::string_view(text.data() + at, close - at), item);
    }
}

// Accepts 1 to 19 decimal digits only; 19 digits stay below 2^64, so n cannot overflow.
std::optional<uint64_t> NumberValue(std::string_view tag, const std::string& name) {
    const auto value = AttributeValue(tag, name);
    if (!value || value->first == value->second || value->second - value->first > 19) return std::nullopt;
    uint64_t n = 0;
    for (size_t i = value->first; i < value->second; ++i) {
        if (tag[i] < '0' || tag[i] > '9') return std::nullopt;
        n = n * 10 + uint64_t(tag[i] - '0');
    }
    return n;
}

}  // namespace

// Works on a copy because ForEachContainerItem takes mutable text. Item 0 gives only its padding;
// each later item records whether its Mime is image/jpeg, its Length if readable, and its Padding
// (0 when absent).
ContainerDirectory ParseContainerDirectory(std::string_view packet) {
    ContainerDirectory directory;
    std::string text(packet);
    ForEachContainerItem(text, [&](size_t number, size_t, std::string_view tag, const std::string& item) {
        const uint64_t padding = NumberValue(tag, item + ":Padding").value_or(0);
        if (number == 0) {
            directory.primaryPadding = padding;
            return;
        }
        const auto mime = AttributeValue(tag, item + ":Mime");
        ContainerItem entry;
        entry.jpeg = mime && tag.substr(mime->first, mime->second - mime->first) == "image/jpeg";
        entry.length = NumberValue(tag, item + ":Length");
        entry.padding = padding;
        directory.items.push_back(entry);
    });
    return directory;
}

ContainerDirectory ReadContainerDirectory(std::span<const uint8_t> jpeg) noexcept {
    try {
        const std::optional<Segment> xmp = FirstXmpSegment(jpeg);
        if (!xmp) return {};
        // The packet runs from after the namespace and its NUL to the segment's end.
        const size_t packet = xmp->payload + kXmpNamespaceSize;
        return ParseContainerDirectory(
            std::string_view(reinterpret_cast<const char*>(jpeg.data()) + packet, xmp->end - packet));
    } catch (...) {
        return {};
    }
}

// Finds where each non-primary item starts, nullopt where it cannot be told, following lengths and
// paddings from the main image's end. A position is accepted if an unclaimed index image starts
// there, or if it is clear of index images and, for JPEG items, jpegAt confirms a JPEG. Example:
// main ends at 5000, no padding, lengths 3000 and 800: items at 5000 and 8000.
std::vector<std::optional<uint64_t>> PlaceContainerItems(const ContainerDirectory& directory,
                                                         const std::vector<MpPlace>& listed, uint64_t mainEnd,
                                                         uint64_t fileSize, const JpegAt& jpegAt) {
    std::vector<std::optional<uint64_t>> at(directory.items.size());
    std::vector<bool> taken(listed.size(), false);
    // Where the next item stands when the directory tells the whole truth;
    // unknown once an item could not be placed.
    uint64_t cursor = mainEnd + directory.primaryPadding;
    // A primary padding beyond the file leaves the cursor unknown from the start.
    bool cursorKnown = directory.primaryPadding <= fileSize;
    uint64_t after = mainEnd;  // no item stands before this
    const auto listedAt = [&](uint64_t where) {
        for (size_t i = 0; i < listed.size(); ++i)
            if (listed[i].at == where && !taken[i]) return i;
        return listed.size();
    };
    // Whether [from, from + size) lies in the file and clear of every image the index lists.
    const auto clear = [&](uint64_t from, uint64_t size) {
        if (from > fileSize || fileSize - from < size) return false;
        for (const MpPlace& p : listed)
            if (p.at < from + size && from < p.at + p.size) return false;
        return true;
    };
    for (size_t k = 0; k < directory.items.size(); ++k) {
        const ContainerItem& item = directory.items[k];
        // Without a usable length the item stays unplaced, and so does the next position.
        if (!item.length || *item.length > fileSize || item.padding > fileSize) {
            cursorKnown = false;  // its end is not known, nor where the next item begins
            continue;
        }
        const uint64_t length = *item.length;
        size_t image = listed.size();  // the index's image this item is
        bool placed = false;
        if (cursorKnown) {
            image = listedAt(cursor);
            // Anything else there is an item the index does not list (a depth map, a video).
            placed = image < listed.size() || (clear(cursor, length) && (!item.jpeg || jpegAt(cursor, length)));
        }
        if (!placed && item.jpeg) {
            // Bytes the directory does not count (a gap nobody declared) may
            // stand before an image: the next image the index lists, when its
            // size is the item's, is this item.
            for (size_t i = 0; i < listed.size(); ++i)
                if (!taken[i] && listed[i].at >= after && listed[i].size == length &&
                    (image == listed.size() || listed[i].at < listed[image].at))
                    image = i;
            placed = image < listed.size();
            if (placed) cursor = listed[image].at;
        }
        if (!placed) {
            cursorKnown = false;
            continue;
        }
        // An item placed clear of index images claims none but still moves the cursor.
        if (image < listed.size()) taken[image] = true;
        at[k] = cursor;
        after = cursor + length;
        // Example: placed at 5000 with length 3000 and padding 16, the next item is sought at
        // 8016.
        cursor = after + item.padding;
        cursorKnown = true;
    }
    return at;
}

// lengths[k] is the new length of item k+1; nullopt entries, and items without a Length attribute,
// keep their text. Returns nullopt when nothing changed, so no edit is added.
std::optional<std::string> SetContainerLengths(std::string_view packet,
                                               const std::vector<std::optional<uint64_t>>& lengths) {
    std::string out(packet);
    bool changed = false;
    ForEachContainerItem(out, [&](size_t number, size_t at, std::string_view tag, const std::string& item) {
        // Item 0 is the primary image, the file's own main image.
        if (number == 0 || number > lengths.size() || !lengths[number - 1]) return;
        const auto length = AttributeValue(tag, item + ":Length");
        if (!length) return;
        const std::string value = std::to_string(*lengths[number - 1]);
        if (tag.substr(length->first, length->second - length->first) == value) return;
        // Replacing shifts later text; the search resumes from the tag's start in the updated
        // string, so later items are still found.
        out.replace(at + length->first, length->second - length->first, value);
        changed = true;
    });
    if (!changed) return std::nullopt;
    return out;
}

// Writes new lengths into the first XMP segment; if an edit already replaces that whole segment,
// its bytes are edited instead, keeping one splice per range. True also when nothing changes;
// false when the segment would outgrow its 16-bit length or memory runs out.
bool AddContainerLengthEdit(std::span<const uint8_t> jpeg, std::vector<ByteSplice>& edits,
                            const std::vector<std::optional<uint64_t>>& lengths) noexcept {
    try {
        const std::optional<Segment> xmp = FirstXmpSegment(jpeg);
        if (!xmp) return true;
        auto same = std::find_if(edits.begin(), edits.end(), [&](const ByteSplice& e) {
            return e.offset == xmp->at && e.length == xmp->end - xmp->at;
        });
        std::vector<uint8_t> segment =
            same != edits.end() ? same->bytes : std::vector<uint8_t>(jpeg.begin() + xmp->at, jpeg.begin() + xmp->end);
        // The marker (2 bytes), the length field (2) and the namespace with its NUL.
        constexpr size_t kHead = 4 + kXmpNamespaceSize;
        if (segment.size() < kHead) return true;
        const std::string_view packet(reinterpret_cast<const char*>(segment.data()) + kHead, segment.size() - kHead);
        const std::optional<std::string> changed = SetContainerLengths(packet, lengths);
        if (!changed) return true;
        // The length field counts itself but not the marker: a 1000-byte packet gives 2 + 29 +
        // 1000 = 1031.
        const size_t length = 2 + kXmpNamespaceSize + changed->size();
        if (length > 0xFFFF) return false;
        std::vector<uint8_t> rebuilt(segment.begin(), segment.begin() + kHead);
        rebuilt[2] = uint8_t(length >> 8);
        rebuilt[3] = uint8_t(length);
        rebuilt.insert(rebuilt.end(), changed->begin(), changed->end());
        if (same != edits.end()) {
            same->bytes = std::move(rebuilt);
        } else {
            edits.push_back(ByteSplice{xmp->at, xmp->end - xmp->at, std::move(rebuilt)});
            // The new splice was appended, so the list is sorted again to keep offsets ascending.
            std::sort(edits.begin(), edits.end(),
                      [](const ByteSplice& a, const ByteSplice& b) { return a.offset < b.offset; });
        }
        return true;
    } catch (...) {
        return false;
    }
}

// The first listed image, in file order, typed as a VGA or full-HD large preview. Nullopt if the
// index is unusable, the main image has no end, or any listed image is not exactly one JPEG.
std::optional<MpPreview> FindLargePreview(std::span<const uint8_t> file) noexcept {
    try {
        const MpIndex index = ReadMpIndex(file);
        if (index.status != MpIndex::kOk) return std::nullopt;
        const std::optional<size_t> mainEnd = JpegImageEnd(file);
        if (!mainEnd) return std::nullopt;
        std::string problem;
        const std::optional<std::vector<MpPlace>> places = PlaceListedImages(index, *mainEnd, file.size(), problem);
        if (!places) return std::nullopt;
        std::optional<MpPreview> preview;
        for (const MpPlace& p : *places) {
            if (!JpegEndsExactly(file.subspan(p.at, p.size))) return std::nullopt;
            const uint32_t type = MpImageType(index.entries[p.entry].attribute);
            if (!preview && (type == kMpTypeLargePreviewVga || type == kMpTypeLargePreviewFullHd))
                preview = MpPreview{p.at, p.size};
        }
        return preview;
    } catch (...) {
        return std::nullopt;
    }
}

// Whether a pw by ph preview matches the W by H photo's aspect within 1% and is at least needWidth
// by needHeight. Cross-multiplied in double, e.g. 1920x1440 against 4000x3000 gives 5,760,000 both
// ways.
bool PreviewCovers(uint32_t pw, uint32_t ph, uint32_t W, uint32_t H, int needWidth, int needHeight) {
    if (pw == 0 || ph == 0 || W == 0 || H == 0) return false;
    const double a = double(pw) * H, b = double(ph) * W;
    if (std::abs(a - b) > 0.01 * std::max(a, b)) return false;
    // Compared as int64 so that needWidth and needHeight are compared as signed values against the
    // unsigned sizes.
    return int64_t(pw) >= needWidth && int64_t(ph) >= needHeight;
}

}  // namespace orvex

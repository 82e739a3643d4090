// The in-place Orientation patcher: what it writes, where, and what it leaves alone.
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "core/jpeg/exif_orientation.h"
#include "core/jpeg/exif_reader.h"
#include "support/fixtures.h"

using namespace orvex;
using namespace orvex::test;

namespace {

// File offset of the TIFF header of the first EXIF block.
size_t TiffStart(const Bytes& file) {
    // Finds the first "Exif" followed by two zero bytes anywhere in the file. It returns the
    // offset just past those six bytes, where the TIFF header with its II or MM mark begins. It
    // scans raw bytes rather than JPEG segments, which suffices for builder-made files.
    static const uint8_t exif[] = {'E', 'x', 'i', 'f', 0, 0};
    auto it = std::search(file.begin(), file.end(), std::begin(exif), std::end(exif));
    if (it == file.end()) throw std::runtime_error("no EXIF block");
    return static_cast<size_t>(it - file.begin()) + 6;
}

// Reads with an explicit byte order rather than the host's: be true means most significant byte
// first, as in an MM header.
uint32_t Read32(const Bytes& b, size_t at, bool be) {
    return be ? (uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3])
              : (uint32_t(b[at + 3]) << 24 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 1]) << 8 | b[at]);
}
uint16_t Read16(const Bytes& b, size_t at, bool be) {
    return be ? uint16_t(b[at] << 8 | b[at + 1]) : uint16_t(b[at + 1] << 8 | b[at]);
}
// Writes the four bytes most significant first when be is true. Tests use it to corrupt offsets in
// the file's own byte order.
void Write32(Bytes& b, size_t at, uint32_t v, bool be) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(be ? v >> (24 - 8 * i) : v >> (8 * i));
}

// File offsets found by Locate, used to check exactly which bytes a patch may touch.
struct Layout {
    size_t tiff = 0;
    bool be = false;
    std::vector<size_t> orientationFields;  // file offsets of every Orientation value field
    size_t ifd0Next = 0;  // file offset of IFD0's next-IFD field
    size_t exifPointerField = 0;  // file offset of the Exif pointer's value field
};

// The layout the builder makes (no loops, all offsets sound).
Layout Locate(const Bytes& file) {
    Layout l;
    l.tiff = TiffStart(file);
    l.be = file[l.tiff] == 'M';
    // Walks the directories depth first, starting from the IFD0 offset held in TIFF header bytes 4
    // to 7. It follows Exif pointers and next-directory offsets but keeps no visited set. It
    // therefore works only on builder files without loops, and the loop tests corrupt the bytes
    // only after calling it.
    std::vector<uint32_t> todo = {Read32(file, l.tiff + 4, l.be)};
    bool first = true;
    while (!todo.empty()) {
        uint32_t off = todo.back();
        todo.pop_back();
        size_t p = l.tiff + off;
        uint16_t n = Read16(file, p, l.be);
        for (uint16_t i = 0; i < n; ++i) {
            // A directory is a 2-byte entry count followed by 12-byte entries, each with the tag
            // at +0, type at +2, count at +4 and value or offset at +8.
            size_t e = p + 2 + 12 * i;
            uint16_t tag = Read16(file, e, l.be);
            if (tag == 0x0112) l.orientationFields.push_back(e + 8);
            if (tag == 0x8769) {
                l.exifPointerField = e + 8;
                todo.push_back(Read32(file, e + 8, l.be));
            }
        }
        size_t next = p + 2 + 12 * n;
        if (first) l.ifd0Next = next;
        first = false;
        if (uint32_t nx = Read32(file, next, l.be)) todo.push_back(nx);
    }
    // Sorting by file position fixes the index order. The tests below read index 0 as IFD0's
    // entry.
    std::sort(l.orientationFields.begin(), l.orientationFields.end());
    return l;
}

// The four bytes of an entry's value field.
Bytes Field(const Bytes& b, size_t at) { return Bytes(b.begin() + at, b.begin() + at + 4); }

// The file after the patch, and a check that its length did not change.
Bytes PatchAndRead(const fs::path& file, uint16_t value) {
    // Every patch must keep the file length. The check runs inside the caller's SCOPED_TRACE, so a
    // failure names the case.
    auto before = fs::file_size(file);
    WriteExifOrientation(file, Orientation(value));
    EXPECT_EQ(before, fs::file_size(file));
    return ReadFileBytes(file);
}

// A 32 by 16 JPEG with 4:2:0 sampling, used as the base that EXIF blocks are added to.
Bytes Jpeg() { return MakeJpeg({32, 16, Sampling::S420}); }

}  // namespace

TEST(WriteExifOrientation, WritesValueAsShortThenTwoZeroBytesInBlockOrder) {
    for (bool be : {false, true}) {
        SCOPED_TRACE(be ? "MM" : "II");
        TempDir dir;
        Bytes original =
            WithExif(Jpeg(), ExifBuilder(be).orientation(6).ascii(ExifBuilder::Ifd0, 0x010F, "Cam").build());
        WriteFileBytes(dir / "a.jpg", original);
        Layout l = Locate(original);
        ASSERT_EQ(1u, l.orientationFields.size());
        Bytes after = PatchAndRead(dir / "a.jpg", 1);
        // Value 1 is written as a SHORT, 01 00 in II order and 00 01 in MM, followed by the
        // field's two unused bytes as zeros.
        EXPECT_EQ(be ? Bytes({0, 1, 0, 0}) : Bytes({1, 0, 0, 0}), Field(after, l.orientationFields[0]));
        // Nothing else moved.
        for (int i = 0; i < 4; ++i) after[l.orientationFields[0] + i] = original[l.orientationFields[0] + i];
        EXPECT_EQ(original, after);
    }
}

TEST(WriteExifOrientation, PatchesEveryDirectoryReached) {
    // IFD0, the Exif sub-IFD and IFD1 (the thumbnail's directory) each hold an Orientation entry.
    for (bool be : {false, true}) {
        SCOPED_TRACE(be ? "MM" : "II");
        TempDir dir;
        Bytes original = WithExif(Jpeg(), ExifBuilder(be)
                                              .orientation(6, ExifBuilder::Ifd0)
                                              .orientation(3, ExifBuilder::ExifIfd)
                                              .orientation(8, ExifBuilder::Ifd1)
                                              .build());
        WriteFileBytes(dir / "a.jpg", original);
        Layout l = Locate(original);
        ASSERT_EQ(3u, l.orientationFields.size());
        // 0x0305 has two distinct bytes, so a byte-order slip in any directory would show: II
        // stores 05 03 and MM 03 05.
        Bytes after = PatchAndRead(dir / "a.jpg", 0x0305);
        for (size_t f : l.orientationFields)
            EXPECT_EQ(be ? Bytes({3, 5, 0, 0}) : Bytes({5, 3, 0, 0}), Field(after, f)) << "field at " << f;
    }
}

// The value takes the width and byte order of the entry's own type; an entry
// whose value does not live in its field is left alone.
TEST(WriteExifOrientation, WritesTheValueInTheWidthOfTheEntrysType) {
    struct Case {
        const char* name;
        uint16_t type;
        Bytes hostSix;
        Bytes littleEndian;
        Bytes bigEndian;
    };
    // hostSix is the entry's value 6 as the builder's add takes it. The expected bytes show 1
    // written at the type's width in the file's order, so a LONG in MM becomes 00 00 00 01. A BYTE
    // is 01 00 00 00 in both orders.
    const Case cases[] = {
        {"SHORT", 3, {6, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}},
        {"LONG", 4, {6, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}},
        {"SLONG", 9, {6, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}},
        {"BYTE", 1, {6}, {1, 0, 0, 0}, {1, 0, 0, 0}},
    };
    for (const auto& c : cases)
        for (bool be : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (be ? " MM" : " II"));
            TempDir dir;
            Bytes original =
                WithExif(Jpeg(), ExifBuilder(be).add(ExifBuilder::Ifd0, 0x0112, c.type, 1, c.hostSix).build());
            WriteFileBytes(dir / "a.jpg", original);
            Layout l = Locate(original);
            Bytes after = PatchAndRead(dir / "a.jpg", 1);
            // at(0) throws if Locate found no entry, so the case fails instead of reading out of
            // range.
            EXPECT_EQ(be ? c.bigEndian : c.littleEndian, Field(after, l.orientationFields.at(0)));
        }
    TempDir dir;
    // A RATIONAL needs eight bytes, more than the four-byte field holds, so its value lives
    // elsewhere. The file must therefore come back byte for byte equal.
    Bytes rational = WithExif(Jpeg(), ExifBuilder().rational(ExifBuilder::Ifd0, 0x0112, 6, 1).build());
    WriteFileBytes(dir / "r.jpg", rational);
    EXPECT_EQ(rational, PatchAndRead(dir / "r.jpg", 1));
}

// The reader and the patcher go by one rule for where the EXIF block is: what
// the reader takes for the Orientation is what the patch changes.
TEST(WriteExifOrientation, PatchesTheBlockTheReaderReads) {
    const Bytes jpeg = Jpeg();
    Bytes sixthByte = ExifBuilder().orientation(6).build();
    // Byte 5 of the builder's output is the second zero after "Exif". Set to 0xFF, the reader
    // still accepts it, as the ASSERT below confirms, so the patch must accept it too.
    sixthByte[5] = 0xFF;
    Bytes strayByte = WithExif(jpeg, ExifBuilder().orientation(6).build());
    // Byte 2 is where the marker after SOI starts; the inserted 0x00 is junk between segments.
    strayByte.insert(strayByte.begin() + 2, 0x00);  // a stray byte where a marker belongs
    Bytes fillByte = WithExif(jpeg, ExifBuilder().orientation(6).build());
    // Here the inserted 0xFF is an extra fill byte ahead of the APP1 marker.
    fillByte.insert(fillByte.begin() + 2, 0xFF);
    for (const Bytes& bytes : {WithExif(jpeg, sixthByte), strayByte, fillByte}) {
        TempDir dir;
        WriteFileBytes(dir / "a.jpg", bytes);
        // The reader must see 6 first, or the check after the patch would prove nothing.
        ASSERT_EQ(6, TagValue(ReadFileOrientation(dir / "a.jpg")));
        PatchAndRead(dir / "a.jpg", 1);
        EXPECT_EQ(1, TagValue(ReadFileOrientation(dir / "a.jpg")));
    }
}

TEST(WriteExifOrientation, LeavesFilesWithoutAFittingExifBlockUntouched) {
    const Bytes jpeg = Jpeg();
    const Bytes exif = ExifBuilder().orientation(6).build();
    // Spoils one byte of the EXIF payload. Offset 4 is the first zero after "Exif", offset 6 is
    // the first byte-order letter, and offset 8 is where the default builder keeps the TIFF number
    // 42.
    auto withBadTiff = [&](size_t offset, uint8_t byte) {
        Bytes e = exif;
        e[offset] = byte;
        return WithExif(jpeg, e);
    };
    Bytes eoiFirst = {0xFF, 0xD8, 0xFF, 0xD9};
    Bytes afterEoi = WithExif(jpeg, exif);
    // SOI, then EOI, then the EXIF-bearing file minus its own SOI, so the APP1 lies after the end
    // of image and must not be reached.
    eoiFirst.insert(eoiFirst.end(), afterEoi.begin() + 2, afterEoi.end());
    const Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D, 'I', 'H', 'D', 'R'};

    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"no APP1 at all", jpeg},
        {"a PNG", png},
        {"an empty file", {}},
        {"just SOI", {0xFF, 0xD8}},
        {"end of image before the APP1", eoiFirst},
        {"\"Exif\" not followed by a zero byte", withBadTiff(4, 1)},
        {"byte order neither II nor MM", withBadTiff(6, 'X')},
        {"TIFF number not 42", withBadTiff(8, 43)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteFileBytes(dir / "a.jpg", c.bytes);
        // Every case must come back unchanged, including files too short to hold any segment.
        EXPECT_EQ(c.bytes, PatchAndRead(dir / "a.jpg", 1));
    }
}

// Readers find the EXIF block behind an XMP packet, so the patch must reach it
// too: otherwise a turned photo would keep the old value and display wrong.
TEST(WriteExifOrientation, PatchesTheExifBlockBehindAnXmpPacket) {
    // The APP1 payload is a namespace-like text ending in a zero, so it is an APP1 that is not
    // EXIF. InsertSegment places it where the patch must look past it to reach the EXIF block.
    const Bytes xmp = {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', '.',
                       'a', 'd', 'o', 'b', 'e', '.', 'c', 'o', 'm', 0};
    for (bool be : {false, true}) {
        TempDir dir;
        Bytes original = InsertSegment(WithExif(Jpeg(), ExifBuilder(be).orientation(6).build()), 0xE1, xmp);
        WriteFileBytes(dir / "a.jpg", original);
        Bytes after = PatchAndRead(dir / "a.jpg", 1);
        ASSERT_EQ(original.size(), after.size());
        // Success is judged through the reader, which must now see 1.
        EXPECT_EQ(1, TagValue(ReadFileOrientation(dir / "a.jpg")));
    }
}

TEST(WriteExifOrientation, LeavesAReadOnlyFileUntouched) {
    TempDir dir;
    Bytes original = WithExif(Jpeg(), ExifBuilder().orientation(6).build());
    WriteFileBytes(dir / "a.jpg", original);
    // Once the file is read-only for everyone, the patch must neither change it nor throw.
    fs::permissions(dir / "a.jpg", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    WriteExifOrientation(dir / "a.jpg", Orientation(1));
    EXPECT_EQ(original, ReadFileBytes(dir / "a.jpg"));
}

TEST(WriteExifOrientation, MissingFileIsNotCreated) {
    TempDir dir;
    // Opening for writing must not create the file.
    WriteExifOrientation(dir / "none.jpg", Orientation(1));
    EXPECT_FALSE(fs::exists(dir / "none.jpg"));
}

TEST(WriteExifOrientation, ValueZeroDoesNotOpenTheFile) {
    TempDir dir;
    WriteFileBytes(dir / "a.jpg", WithExif(Jpeg(), ExifBuilder().orientation(6).build()));
    // A non-blocking inotify watch records any open, read or write of the photo, so an empty queue
    // means no access happened.
    int in = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(in, 0);
    ASSERT_GE(inotify_add_watch(in, (dir / "a.jpg").c_str(), IN_OPEN | IN_ACCESS | IN_MODIFY), 0);
    // Returns the bytes of queued events, or 0 when none. On an empty non-blocking queue, read
    // fails and its -1 is turned into 0.
    auto events = [&] {
        alignas(inotify_event) char buf[4096];
        ssize_t n = read(in, buf, sizeof buf);
        return n > 0 ? n : 0;
    };
    // Orientation 0 is taken as nothing to write, so the file must not even be opened.
    WriteExifOrientation(dir / "a.jpg", Orientation(0));
    EXPECT_EQ(0, events()) << "the file was opened";
    WriteExifOrientation(dir / "a.jpg", Orientation(1));  // the watch works: a real patch is seen
    EXPECT_GT(events(), 0);
    close(in);
}

TEST(WriteExifOrientation, NextDirectoryOffsetBounds) {
    // IFD1's Orientation is reached only through IFD0's next-directory offset.
    struct Case {
        const char* name;
        int64_t next;
        bool ifd1Patched;
    };  // next < 0: keep the real one
    // -1 keeps the builder's offset and -2 sets its top bit. Offsets of 0 or 65535, or with the
    // top bit set, must all stop the walk before IFD1, while IFD0 is still patched.
    const Case cases[] = {
        {"real offset", -1, true},
        {"0 ends the chain", 0, false},
        {"65535 ends the chain", 65535, false},
        {"top bit set ends the chain", -2, false},
    };
    for (bool be : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (be ? " MM" : " II"));
            TempDir dir;
            Bytes file = WithExif(Jpeg(), ExifBuilder(be).orientation(6).orientation(6, ExifBuilder::Ifd1).build());
            Layout l = Locate(file);
            ASSERT_EQ(2u, l.orientationFields.size());
            uint32_t real = Read32(file, l.ifd0Next, be);
            // Setting bit 31 leaves the offset negative if read as a signed 32-bit value, and past
            // any block if read unsigned.
            if (c.next == -2) Write32(file, l.ifd0Next, real | 0x80000000u, be);
            else if (c.next >= 0) Write32(file, l.ifd0Next, uint32_t(c.next), be);
            WriteFileBytes(dir / "a.jpg", file);
            Bytes after = PatchAndRead(dir / "a.jpg", 1);
            EXPECT_EQ(1, Read16(after, l.orientationFields[0], be));  // IFD0 always
            // IFD1 keeps its 6 unless its directory was reached.
            EXPECT_EQ(c.ifd1Patched ? 1 : 6, Read16(after, l.orientationFields[1], be));
        }
    }
}

TEST(WriteExifOrientation, LoopsAreCut) {
    for (bool be : {false, true}) {
        SCOPED_TRACE(be ? "MM" : "II");
        Bytes base = WithExif(Jpeg(), ExifBuilder(be).orientation(6).orientation(3, ExifBuilder::ExifIfd).build());
        Layout l = Locate(base);
        // IFD0's offset from the TIFF header, the target each corrupted pointer is made to lead
        // back to.
        uint32_t ifd0 = Read32(base, l.tiff + 4, be);

        Bytes selfChain = base;  // IFD0's next directory is IFD0 itself
        Write32(selfChain, l.ifd0Next, ifd0, be);
        Bytes exifBack = base;  // the Exif pointer leads back to IFD0
        Write32(exifBack, l.exifPointerField, ifd0, be);
        // The Exif directory's next directory leads back to IFD0.
        Bytes exifNextBack = base;
        uint32_t exifOff = Read32(base, l.exifPointerField, be);
        // The Exif directory's next field sits after its count and entries: TIFF start plus
        // offset, plus 2, plus 12 per entry.
        size_t exifNextField = l.tiff + exifOff + 2 + 12 * Read16(base, l.tiff + exifOff, be);
        Write32(exifNextBack, exifNextField, ifd0, be);

        // Each cyclic file must let the patch finish with IFD0 patched, and PatchAndRead also
        // checks that its length is unchanged.
        for (const Bytes* file : {&selfChain, &exifBack, &exifNextBack}) {
            TempDir dir;
            WriteFileBytes(dir / "a.jpg", *file);
            Bytes after = PatchAndRead(dir / "a.jpg", 1);
            EXPECT_EQ(1, Read16(after, l.orientationFields[0], be));
        }
    }
}

TEST(WriteExifOrientation, NeverWritesOutsideTheExifBlock) {
    // A corrupt next-directory offset pointing past the APP1 segment, at bytes
    // that look like a directory with an Orientation entry: they stay as they are.
    Bytes file = WithExif(Jpeg(), ExifBuilder().orientation(6).build());
    Layout l = Locate(file);
    // The fake directory starts at the old end of the file, beyond the APP1 segment and the
    // end-of-image marker.
    size_t fake = file.size();
    // Little-endian bytes: an entry count of one, then tag 0x0112 as a SHORT with count 1 and
    // value 6, then a zero next offset, laid out exactly like a real Orientation directory.
    Bytes ifd = {1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
    file.insert(file.end(), ifd.begin(), ifd.end());
    // IFD0's next offset is pointed at the fake directory, written in II order to match the
    // default builder's file.
    Write32(file, l.ifd0Next, uint32_t(fake - l.tiff), false);
    TempDir dir;
    WriteFileBytes(dir / "a.jpg", file);
    Bytes after = PatchAndRead(dir / "a.jpg", 1);
    EXPECT_EQ(1, Read16(after, l.orientationFields[0], false));
    // Everything from the fake directory on must be unchanged, even though IFD0 was patched.
    EXPECT_EQ(Bytes(file.begin() + long(fake), file.end()), Bytes(after.begin() + long(fake), after.end()));
}

TEST(WriteExifOrientation, TruncatedFilesNeverCrashOrChangeLength) {
    for (bool be : {false, true}) {
        const Bytes full = WithExif(Jpeg(), ExifBuilder(be)
                                                .orientation(6)
                                                .ascii(ExifBuilder::Ifd0, 0x010F, "Some camera maker")
                                                .orientation(3, ExifBuilder::ExifIfd)
                                                .orientation(8, ExifBuilder::Ifd1)
                                                .build());
        const Layout l = Locate(full);
        TempDir dir;
        // Cut lengths run from 0 to 400 bytes past the TIFF start, capped by the file size. The
        // cuts thus land in the SOI, the APP1 header, the directories and their offsets.
        const size_t upTo = std::min(full.size(), l.tiff + 400);
        for (size_t len = 0; len <= upTo; ++len) {
            Bytes cut(full.begin(), full.begin() + long(len));
            WriteFileBytes(dir / "a.jpg", cut);
            Bytes after = PatchAndRead(dir / "a.jpg", 1);
            ASSERT_EQ(cut.size(), after.size());
            // Only Orientation fields may differ.
            for (size_t f : l.orientationFields)
                for (size_t i = f; i < f + 4 && i < after.size(); ++i) after[i] = cut[i];
            // ASSERT stops at the first bad length, which the message names.
            ASSERT_EQ(cut, after) << "length " << len;
        }
    }
}

// The transform patches the turned photo in memory before writing it; that walk
// must be the very same as the one on disk, byte for byte.
TEST(WriteExifOrientation, InMemoryPatchEqualsThePatchOnDisk) {
    // Covers two directories in II, a second Orientation SHORT in an MM Exif directory, an XMP
    // APP1 ahead of the EXIF block, a JPEG without EXIF, and an APP1 cut off inside its length
    // field.
    const Bytes xmp = {'x', 'm', 'p', 0};
    const Bytes photos[] = {
        WithExif(Jpeg(), ExifBuilder(false).orientation(6).orientation(6, ExifBuilder::Ifd1).build()),
        WithExif(Jpeg(), ExifBuilder(true).orientation(8).shortValue(ExifBuilder::ExifIfd, 0x0112, 3).build()),
        InsertSegment(WithExif(Jpeg(), ExifBuilder().orientation(3).build()), 0xE1, xmp),
        Jpeg(),
        Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0x00},
    };
    for (const Bytes& photo : photos) {
        TempDir dir;
        WriteFileBytes(dir / "a.jpg", photo);
        const Bytes onDisk = PatchAndRead(dir / "a.jpg", 1);
        Bytes inMemory = photo;
        // The buffer form patches in place within size bytes and must leave exactly the bytes the
        // file form leaves.
        WriteExifOrientation(inMemory.data(), inMemory.size(), Orientation(1));
        EXPECT_EQ(onDisk, inMemory);
    }
}

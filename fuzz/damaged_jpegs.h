#pragma once
// A set of damaged and strange JPEG files made on the spot: truncations, EXIF
// blocks whose counts and offsets point nowhere, directory loops, segments
// longer than the file, a PNG under a .jpg name. The damaged-file test runs
// them through every file operation; fuzz/make_seeds writes them into the
// seed corpus of the fuzz targets. Built on the test fixtures.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/fixtures.h"

namespace orvex::test::damaged {

using Case = std::pair<std::string, Bytes>;  // file name, contents

// A little-endian TIFF block written entry by entry, for EXIF blocks that the
// fixtures' builder would (rightly) refuse to make.
struct RawTiff {
    Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    void u16(uint16_t v) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
    }
    void u32(uint32_t v) {
        u16(static_cast<uint16_t>(v));
        u16(static_cast<uint16_t>(v >> 16));
    }
    void entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t valueOrOffset) {
        u16(tag);
        u16(type);
        u32(count);
        u32(valueOrOffset);
    }
    void set32(size_t pos, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[pos + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    Bytes app1() const {
        Bytes p = {'E', 'x', 'i', 'f', 0, 0};
        p.insert(p.end(), b.begin(), b.end());
        return p;
    }
};

// The photo every case starts from: 64 x 48, 4:2:0, Orientation 6 in IFD0 with
// a few more fields, an Exif sub-directory and a second directory.
inline Bytes BasePhoto() {
    ExifBuilder exif(false);
    exif.orientation(6)
        .ascii(ExifBuilder::Ifd0, 0x010F, "Orvex Test Camera")
        .rational(ExifBuilder::Ifd0, 0x011A, 72, 1)
        .shortValue(ExifBuilder::ExifIfd, 0xA002, 64)
        .ascii(ExifBuilder::ExifIfd, 0x9003, "2024:01:02 03:04:05")
        .orientation(6, ExifBuilder::Ifd1)
        .longValue(ExifBuilder::Ifd1, 0x0201, 0);
    return WithExif(MakeJpeg({64, 48, Sampling::S420, false, 90, 7}), exif.build());
}

// Where the first frame header (FF C0/C2) starts, or 0.
inline size_t FindFrame(const Bytes& j) {
    for (size_t i = 2; i + 9 < j.size(); ++i)
        if (j[i] == 0xFF && (j[i + 1] == 0xC0 || j[i + 1] == 0xC2)) return i;
    return 0;
}

inline Bytes WithTiff(const RawTiff& t) { return WithExif(MakeJpeg({32, 32, Sampling::S420, false, 90, 3}), t.app1()); }

// truncations: how many cut lengths of the base photo to include (spread over
// its whole length, always with the first few bytes and the one just before the end).
inline std::vector<Case> MakeDamagedJpegs(size_t truncations = 40) {
    std::vector<Case> cases;
    const Bytes base = BasePhoto();

    cases.push_back({"zero-length.jpg", {}});
    {
        std::vector<size_t> cuts = {1, 2, 3, 4, 5, 6, 8, 12, 20, 30, base.size() - 2, base.size() - 1};
        for (size_t i = 1; i <= truncations; ++i) cuts.push_back(base.size() * i / (truncations + 1));
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        for (size_t n : cuts)
            cases.push_back({"truncated-" + std::to_string(n) + ".jpg", Bytes(base.begin(), base.begin() + n)});
    }
    {  // An ASCII field claiming four billion characters.
        RawTiff t;
        t.u16(2);
        t.entry(0x0112, 3, 1, 6);
        t.entry(0x010F, 2, 0xFFFFFFFFu, 8);
        t.u32(0);
        cases.push_back({"exif-huge-count.jpg", WithTiff(t)});
    }
    {  // Orientation itself with a huge count, so its value lies out of line, past the end.
        RawTiff t;
        t.u16(1);
        t.entry(0x0112, 3, 0x7FFFFFFFu, 0x100);
        t.u32(0);
        cases.push_back({"exif-orientation-huge-count.jpg", WithTiff(t)});
    }
    {  // Value offsets and the Exif pointer past the end of the block.
        RawTiff t;
        t.u16(3);
        t.entry(0x0112, 3, 1, 8);
        t.entry(0x010F, 2, 20, 0xFFFFFF00u);
        t.entry(0x8769, 4, 1, 0xFFFFFFF0u);
        t.u32(0x7FFFFFFF);
        cases.push_back({"exif-offsets-past-end.jpg", WithTiff(t)});
    }
    {  // The first directory itself past the end.
        RawTiff t;
        t.set32(4, 0xFFFFFFF0u);
        t.u16(0);
        cases.push_back({"exif-ifd0-past-end.jpg", WithTiff(t)});
    }
    {  // A directory whose next pointer points at itself.
        RawTiff t;
        t.u16(1);
        t.entry(0x0112, 3, 1, 6);
        t.u32(8);
        cases.push_back({"exif-ifd-self-loop.jpg", WithTiff(t)});
    }
    {  // Two directories pointing at each other, and an Exif pointer back to the first.
        RawTiff t;
        t.u16(2);
        t.entry(0x0112, 3, 1, 8);
        t.entry(0x8769, 4, 1, 8);
        t.u32(8 + 2 + 24 + 4);  // the next directory follows
        t.u16(1);
        t.entry(0x0112, 3, 1, 3);
        t.u32(8);
        cases.push_back({"exif-ifd-cycle.jpg", WithTiff(t)});
    }
    {  // Orientation 6 in the first directory and 3 in the second, in a photo cut
        // short: the failed transform must put back each value as it was.
        RawTiff t;
        t.u16(1);
        t.entry(0x0112, 3, 1, 6);
        t.u32(8 + 2 + 12 + 4);
        t.u16(1);
        t.entry(0x0112, 3, 1, 3);
        t.u32(0);
        Bytes j = WithTiff(t);
        j.erase(j.end() - 40, j.end());
        cases.push_back({"exif-two-orientations-cut.jpg", j});
    }
    {  // A directory claiming 65535 entries in a block of a few bytes.
        RawTiff t;
        t.u16(0xFFFF);
        t.entry(0x0112, 3, 1, 6);
        cases.push_back({"exif-entry-count-past-end.jpg", WithTiff(t)});
    }
    {  // Orientation stored as ASCII, and a second one as a LONG of 36865.
        RawTiff t;
        t.u16(2);
        t.entry(0x0112, 2, 1, 'x');
        t.entry(0x0112, 4, 1, 36865);
        t.u32(0);
        cases.push_back({"exif-orientation-wrong-types.jpg", WithTiff(t)});
    }
    {  // A TIFF header with an unknown byte order.
        Bytes p = {'E', 'x', 'i', 'f', 0, 0, 'X', 'Y', 42, 0, 8, 0, 0, 0, 0, 0};
        cases.push_back({"exif-bad-byte-order.jpg", WithExif(MakeJpeg({32, 32}), p)});
    }
    {  // An EXIF block cut right after its name.
        Bytes p = {'E', 'x', 'i', 'f', 0, 0};
        cases.push_back({"exif-empty-block.jpg", WithExif(MakeJpeg({32, 32}), p)});
    }
    {  // APP1 whose length runs past the end of a file that holds nothing else.
        Bytes j = {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF};
        RawTiff t;
        t.u16(1);
        t.entry(0x0112, 3, 1, 6);
        t.u32(0);
        Bytes p = t.app1();
        j.insert(j.end(), p.begin(), p.end());
        cases.push_back({"app1-length-past-end.jpg", j});
    }
    {  // APP1 in a whole photo, its length running past the end of the file.
        Bytes j = base;
        const size_t len = std::min<size_t>(0xFFFF, j.size());  // more than what follows it
        // The EXIF segment sits right after the JFIF segment.
        const size_t app1 = 4 + ((static_cast<size_t>(j[4]) << 8) | j[5]);
        j[app1 + 2] = static_cast<uint8_t>(len >> 8);
        j[app1 + 3] = static_cast<uint8_t>(len);
        cases.push_back({"app1-length-past-end-of-photo.jpg", j});
        // The same, its length swallowing the tables and the frame header.
        Bytes k = base;
        const size_t frame = FindFrame(k);
        const size_t swallow = frame - app1 + 6;
        k[app1 + 2] = static_cast<uint8_t>(swallow >> 8);
        k[app1 + 3] = static_cast<uint8_t>(swallow);
        cases.push_back({"app1-length-into-frame.jpg", k});
        // And lengths of 0 and 1, which cannot even hold themselves.
        for (uint8_t l : {0, 1}) {
            Bytes m = base;
            m[app1 + 2] = 0;
            m[app1 + 3] = l;
            cases.push_back({"app1-length-" + std::to_string(l) + ".jpg", m});
        }
    }
    {  // A frame header declaring 0 rows, and one declaring 65535 x 65535.
        Bytes j = base;
        const size_t f = FindFrame(j);
        j[f + 5] = 0;
        j[f + 6] = 0;
        cases.push_back({"frame-zero-height.jpg", j});
        Bytes k = base;
        for (size_t i = 5; i < 9; ++i) k[f + i] = 0xFF;
        cases.push_back({"frame-65535-square.jpg", k});
    }
    {  // The compressed pixels overwritten with noise after the first few hundred bytes.
        Bytes j = base;
        const size_t start = FindFrame(j) + 600;
        uint32_t x = 12345;
        for (size_t i = start; i + 2 < j.size(); ++i) {
            x = x * 1103515245u + 12345u;
            j[i] = static_cast<uint8_t>(x >> 16);
        }
        cases.push_back({"scan-noise.jpg", j});
    }
    {  // Only fill bytes after the start of image, more than any reader should skip.
        Bytes j = {0xFF, 0xD8};
        j.insert(j.end(), 70000, 0xFF);
        j.push_back(0xD9);
        cases.push_back({"fill-bytes.jpg", j});
    }
    {  // A PNG under a .jpg name.
        Bytes png = {0x89, 'P',  'N',  'G', 0x0D, 0x0A, 0x1A, 0x0A, 0,   0,   0,   13,   'I',  'H',  'D',
                     'R',  0,    0,    0,   6,    0,    0,    0,    6,   8,   2,   0,    0,    0,    0x6F,
                     0x26, 0xE5, 0x36, 0,   0,    0,    0,    'I',  'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
        cases.push_back({"png-renamed.jpg", png});
    }
    {  // Text, and the start of a JPEG followed by text.
        const std::string text = "This is not a photo.\n";
        cases.push_back({"text.jpg", Bytes(text.begin(), text.end())});
        Bytes j = {0xFF, 0xD8};
        j.insert(j.end(), text.begin(), text.end());
        cases.push_back({"soi-then-text.jpg", j});
    }
    return cases;
}

}  // namespace orvex::test::damaged

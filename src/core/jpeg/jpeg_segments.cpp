/*
 * Walks a JPEG's marker segments without decoding them. JpegSegments checks for SOI, and next
 * yields one segment at a time until it stops with a reason. EntropyCodedDataEnd skips a scan's
 * compressed bytes, and JpegImageEnd alternates the two through resumeAt until it reaches EOI.
 */
#include "core/jpeg/jpeg_segments.h"

#include <algorithm>

namespace orvex {

// The first component's sampling factors and the maxima over all components are kept. complete is
// false when the component table is cut short: 3 components need 6 + 9 = 15 bytes, and a 14-byte
// payload yields only the first two components. A single component counts as 1x1 whatever its
// factors say.
std::optional<JpegFrame> DecodeFrameHeader(uint8_t marker, std::span<const uint8_t> p) {
    if (p.size() < 6) return std::nullopt;
    JpegFrame f;
    f.marker = marker;
    f.precision = p[0];
    f.height = uint32_t(p[1]) << 8 | p[2];
    f.width = uint32_t(p[3]) << 8 | p[4];
    f.components = p[5];
    f.complete = p.size() >= 6u + 3u * f.components;
    for (size_t c = 0; c < f.components && 6 + 3 * c + 2 < p.size(); ++c) {
        const uint8_t hv = p[6 + 3 * c + 1];
        if (c == 0) {
            f.samplingH = hv >> 4;
            f.samplingV = hv & 0x0F;
        }
        f.maxH = std::max(f.maxH, hv >> 4);
        f.maxV = std::max(f.maxV, hv & 0x0F);
    }
    if (f.components == 1) f.maxH = f.maxV = 1;
    return f;
}

JpegSegments::JpegSegments(std::span<const uint8_t> d, Options options)
    : memory_(d), bytes_(memory_), options_(options) {
    uint8_t soi[2];
    if (!bytes_.read(0, soi, 2) || soi[0] != 0xFF || soi[1] != 0xD8) stop_ = Stop::NotJpeg;
}

JpegSegments::JpegSegments(JpegBytes& bytes, Options options) : bytes_(bytes), options_(options) {
    uint8_t soi[2];
    if (!bytes_.read(0, soi, 2) || soi[0] != 0xFF || soi[1] != 0xD8) stop_ = Stop::NotJpeg;
}

// Restarts the walk at offset, which JpegImageEnd sets to the first marker after a scan's data;
// the stop reason and saved scan are cleared.
void JpegSegments::resumeAt(uint64_t offset) {
    pos_ = offset;
    stop_ = Stop::Running;
    stoppedAt_ = 0;
    scan_ = {};
}

bool JpegSegments::next(JpegSegment& s) {
    if (stop_ != Stop::Running) return false;
    auto end = [&](Stop why) {
        stop_ = why;
        return false;
    };
    uint8_t c = 0;
    uint64_t at = 0;
    for (;;) {
        // The FF of the next marker; before it, as many stray bytes as allowed.
        uint64_t stray = 0;
        for (;;) {
            if (!bytes_.read(pos_, &c, 1)) return end(Stop::Cut);
            if (c == 0xFF) break;
            if (++stray > options_.strayBytes) return end(Stop::NotAMarker);
            ++pos_;
        }
        // Fill bytes: the last FF belongs to the marker.
        at = pos_;
        for (;;) {
            if (!bytes_.read(at + 1, &c, 1)) return end(Stop::Cut);
            if (c != 0xFF) break;
            ++at;
        }
        if (c != 0x00) break;
        // FF 00 stands only inside compressed data; a decoder skips it as stray bytes.
        if (options_.strayBytes == 0) return end(Stop::NotAMarker);
        pos_ = at + 2;
    }
    s = {};
    s.marker = c;
    s.at = at;
    // EOI and a second SOI are not handed out: the walk stops and stoppedAt keeps the marker's
    // offset, so the image ends at stoppedAt + 2.
    if (c == 0xD9 || c == 0xD8) {
        stoppedAt_ = at;
        return end(c == 0xD9 ? Stop::EndOfImage : Stop::SecondStart);
    }
    if (c == 0x01 || (c >= 0xD0 && c <= 0xD7)) {
        s.standalone = true;
        s.payload = s.end = pos_ = at + 2;
        return true;
    }
    uint8_t len[2];
    if (!bytes_.read(at + 2, len, 2)) return end(Stop::Cut);
    const uint32_t length = uint32_t(len[0]) << 8 | len[1];
    if (length < 2) return end(Stop::BadLength);
    s.payload = at + 4;
    s.end = at + 2 + length;
    s.cut = s.end > bytes_.size();
    pos_ = s.end;
    // SOS is kept in scan_ instead of being returned, because what follows it is compressed data,
    // not segments; the caller reads scan() and resumes past that data.
    if (c == 0xDA) {
        scan_ = s;
        stoppedAt_ = at;
        return end(Stop::Scan);
    }
    if (s.cut) stop_ = Stop::Cut;  // this one is given; the walk ends after it
    return true;
}

// FF 00 (a stuffed byte) and FF D0 to D7 (restarts) lie inside the data and are skipped two bytes
// at a time; any other FF xx returns its offset. A lone FF in the last byte returns its own
// offset, and no FF at all returns the size.
uint64_t EntropyCodedDataEnd(std::span<const uint8_t> d, uint64_t from) {
    uint64_t pos = from;
    while (pos < d.size()) {
        const void* ff = std::memchr(d.data() + pos, 0xFF, d.size() - pos);
        if (!ff) return d.size();
        pos = static_cast<uint64_t>(static_cast<const uint8_t*>(ff) - d.data());
        if (pos + 1 >= d.size()) return pos;
        const uint8_t m = d[pos + 1];
        if (m == 0x00 || (m >= 0xD0 && m <= 0xD7)) {
            pos += 2;
            continue;
        }
        return pos;
    }
    return d.size();
}

std::optional<size_t> JpegImageEnd(std::span<const uint8_t> d) noexcept {
    // Stray bytes between segments are passed over as a decoder passes them.
    JpegSegments walk(d, {.strayBytes = UINT64_MAX});
    JpegSegment s;
    for (;;) {
        while (walk.next(s)) {}
        switch (walk.stop()) {
            case JpegSegments::Stop::EndOfImage: return static_cast<size_t>(walk.stoppedAt() + 2);
            case JpegSegments::Stop::Scan: {
                if (walk.scan().cut) return std::nullopt;
                const uint64_t next = EntropyCodedDataEnd(d, walk.scan().end);
                if (next >= d.size()) return std::nullopt;
                walk.resumeAt(next);
                break;
            }
            default: return std::nullopt;
        }
    }
}

}  // namespace orvex

#pragma once
// The one walk along a JPEG's markers that every reader of the file's header
// uses: from the start-of-image marker, segment after segment, up to the first
// scan, where the compressed pixels begin.
//
//   JpegSegments walk(bytes);
//   JpegSegment s;
//   while (walk.next(s)) { ... s.marker, s.payload, s.end ... }
//   walk.stop()   why the walk ended; at a scan, walk.scan() is its header and
//                 the compressed data start at walk.scan().end
//
// Fill bytes (FF FF ...) before a marker code are passed over; the restart
// markers RST0..RST7 and TEM carry no length and come as standalone segments.
// A second start-of-image before the first scan ends the walk: that image
// never got to its pixels. A segment whose length runs past the data is still
// given (with `cut` set, so a reader may take what is there) and ends the walk.
// Every read is bounded by the data that is really there.
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace orvex {

// Bytes at an offset: in memory, or read from a file through a window.
class JpegBytes {
public:
    virtual ~JpegBytes() = default;
    virtual uint64_t size() const = 0;
    // All n bytes at offset, or false.
    virtual bool read(uint64_t offset, void* out, size_t n) = 0;
};

class JpegMemory : public JpegBytes {
public:
    explicit JpegMemory(std::span<const uint8_t> d) : d_(d) {}
    uint64_t size() const override { return d_.size(); }
    bool read(uint64_t offset, void* out, size_t n) override {
        if (offset > d_.size() || n > d_.size() - offset) return false;
        if (n) std::memcpy(out, d_.data() + offset, n);
        return true;
    }

private:
    std::span<const uint8_t> d_;
};

struct JpegSegment {
    uint8_t marker = 0;  // the marker code: 0xE1 for APP1, 0xC0 for a baseline frame, ...
    uint64_t at = 0;  // the FF right before the code (fill bytes before it are not counted)
    uint64_t payload = 0;  // the first byte after the length field (after the code when standalone)
    uint64_t end = 0;  // one past the segment, as its length field says
    bool standalone = false;  // RSTn or TEM: no length field, no payload
    bool cut = false;  // the data end before `end`

    uint64_t payloadSize() const { return end - payload; }
    // The payload that is really there, of data of the given size.
    uint64_t availablePayload(uint64_t dataSize) const {
        return payload >= dataSize ? 0 : (end < dataSize ? end : dataSize) - payload;
    }
};

// A frame header's code: SOF0..SOF15 without DHT (C4), JPG (C8) and DAC (CC).
constexpr bool IsFrameMarker(uint8_t code) {
    return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

// What a frame header (the payload of an SOFn segment) says about the picture.
struct JpegFrame {
    uint8_t marker = 0;
    int precision = 0;  // bits per sample
    uint32_t width = 0, height = 0;
    uint8_t components = 0;  // as the header says
    uint8_t samplingH = 0, samplingV = 0;  // the first component's sampling factors
    // The largest sampling factors of the components listed; 1 x 1 for a
    // single component, which is not interleaved (its block is 8 x 8 whatever
    // its factors say). A compression block (iMCU) is 8 x these in pixels.
    int maxH = 1, maxV = 1;
    bool complete = false;  // every component the header counts is there

    bool progressive() const { return marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE; }
    bool lossless() const { return marker == 0xC3 || marker == 0xC7 || marker == 0xCB || marker == 0xCF; }
};
// Reads a frame header's payload; nothing when even the size and the
// component count (6 bytes) are not there.
std::optional<JpegFrame> DecodeFrameHeader(uint8_t marker, std::span<const uint8_t> payload);

class JpegSegments {
public:
    enum class Stop {
        Running,  // next() may still give a segment
        NotJpeg,  // the data do not begin with FF D8
        Scan,  // a start-of-scan: scan() is its header
        EndOfImage,  // FF D9 before any scan
        SecondStart,  // FF D8 again before any scan
        NotAMarker,  // a byte other than FF where a marker should stand (too many, when strays are allowed)
        Cut,  // the data end inside a marker or a segment
        BadLength,  // a length field below 2
    };

    struct Options {
        // Bytes other than FF passed over before a marker, as a decoder passes
        // over them; 0: the first such byte ends the walk (Stop::NotAMarker).
        uint64_t strayBytes = 0;
    };

    explicit JpegSegments(std::span<const uint8_t> d) : JpegSegments(d, Options{}) {}
    JpegSegments(std::span<const uint8_t> d, Options options);
    // Over bytes the caller keeps alive for the walk's lifetime.
    JpegSegments(JpegBytes& bytes, Options options);
    JpegSegments(const JpegSegments&) = delete;
    JpegSegments& operator=(const JpegSegments&) = delete;

    // The next segment before the first scan; false when the walk has ended.
    bool next(JpegSegment& segment);
    Stop stop() const { return stop_; }
    // Where the marker that ended the walk stands (its FF), for Scan,
    // EndOfImage and SecondStart.
    uint64_t stoppedAt() const { return stoppedAt_; }
    // With Stop::Scan: the start-of-scan segment; the compressed data begin at its end.
    const JpegSegment& scan() const { return scan_; }

    // Where the walk stands: the first byte not yet walked over.
    uint64_t position() const { return pos_; }
    // Continues a walk at a marker inside the file (after a scan's compressed data).
    void resumeAt(uint64_t offset);

private:
    // Declared before bytes_, which refers to it when the walk is over memory.
    JpegMemory memory_{{}};
    JpegBytes& bytes_;
    Options options_;
    uint64_t pos_ = 2;
    Stop stop_ = Stop::Running;
    uint64_t stoppedAt_ = 0;
    JpegSegment scan_;
};

// Where the compressed data that begin at `from` end: the offset of the first
// FF that starts a marker other than a stuffed zero (FF 00) or a restart
// (FF D0..D7); the data's size when there is none.
uint64_t EntropyCodedDataEnd(std::span<const uint8_t> d, uint64_t from);

// Where a JPEG's own end-of-image marker ends: its segments are skipped by
// their lengths (so the markers of a thumbnail inside the EXIF block never
// count) and its compressed data are stepped through, scan after scan, up to
// FF D9. Nothing when the data do not begin with FF D8, a second FF D8 comes
// first (that image never ended), or no end marker is found in d.
std::optional<size_t> JpegImageEnd(std::span<const uint8_t> d) noexcept;

}  // namespace orvex

#include "core/thumbnails/baseline_eighth.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <span>

#include "core/jpeg/jpeg_segments.h"

namespace orvex {
namespace {

// A sample of the inverse DCT's output: the library's range table, which
// clamps to 0..255 within +-512 of mid-grey and wraps beyond it.
inline uint8_t RangeLimit(int x) {
    const int i = x & 1023;
    return static_cast<uint8_t>(i < 512 ? std::min(i + 128, 255) : std::max(i - 1024 + 128, 0));
}

inline int Extend(uint32_t v, int s) { return static_cast<int>(v) - ((v >> (s - 1)) ? 0 : (1 << s) - 1); }

// The compressed bits, most significant first, with the zero byte after each
// FF taken out. At a marker or the data's end zeros are fed in and counted:
// a picture that needed any of them was cut short.
struct BitReader {
    const uint8_t* p = nullptr;
    const uint8_t* end = nullptr;
    uint64_t acc = 0;  // the next bits from the top; below `bits`, zeros or the next byte's first bits
    int bits = 0;
    int64_t padded = 0;  // zero bits fed in past the data

    BitReader(const uint8_t* from, const uint8_t* to) : p(from), end(to) {}

    // At least 56 bits in acc.
    void refill() {
        if (end - p >= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            // Eight bytes without an FF: all of them are data, read in one go.
            const uint64_t x = ~w;
            if (((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) == 0) {
                acc |= __builtin_bswap64(w) >> bits;
                p += (63 - bits) >> 3;
                bits |= 56;
                return;
            }
        }
        *this = refilledByteByByte(*this);
    }
    // Near an FF or the end. Taken and given back by value, so that the
    // reader of the hot loop stays in registers.
    [[gnu::noinline]] static BitReader refilledByteByByte(BitReader r) {
        r.acc = r.bits ? r.acc & (~uint64_t(0) << (64 - r.bits)) : 0;
        while (r.bits <= 56) {
            uint64_t b = 0;
            if (r.p < r.end && *r.p != 0xFF) {
                b = *r.p++;
            } else if (r.p + 1 < r.end && r.p[1] == 0x00) {
                b = 0xFF;
                r.p += 2;
            } else {
                r.padded += 8;  // a marker or the end: p stays there
            }
            r.acc |= b << (56 - r.bits);
            r.bits += 8;
        }
        return r;
    }
    void ensure(int n) {
        if (bits < n) refill();
    }
    uint32_t peek(int n) const { return static_cast<uint32_t>(acc >> (64 - n)); }
    void skip(int n) {
        acc <<= n;
        bits -= n;
    }
    uint32_t take(int n) {
        const uint32_t v = peek(n);
        skip(n);
        return v;
    }
    // Every bit taken was in the data.
    bool whole() const { return padded <= bits; }
};

struct Huffman {
    static constexpr int kLook = 9;
    bool defined = false;
    uint8_t counts[16] = {};
    uint8_t values[256] = {};
    // Codes of up to kLook bits: (length << 8) | symbol; 0 for the longer ones.
    uint16_t look[1 << kLook] = {};
    int32_t maxCode[18] = {};
    int32_t offset[17] = {};
    // For values that are needed (every DC, the AC of colour at half size):
    // the first code in the next kValueBits bits with its extra bits, when
    // both fit. Bits 0-4: the bits they take (0: they do not fit); 8-11: the
    // run of zeros before it; 12-15: its size category; 16-31: its value.
    static constexpr int kValueBits = 10;
    uint32_t valued[1 << kValueBits] = {};
    // The canonical codes of the counts and values, as the standard builds
    // them; false for a table no decoder accepts (a code that overflows its
    // length or the all-ones code, a DC category beyond 8-bit samples).
    bool build(bool dc) {
        std::fill(std::begin(look), std::end(look), 0);
        int32_t code = 0;
        int k = 0;
        for (int len = 1; len <= 16; ++len) {
            const int n = counts[len - 1];
            offset[len] = k - code;
            maxCode[len] = n ? code + n - 1 : -1;
            for (int i = 0; i < n; ++i, ++k, ++code) {
                // Past the codes of this length, or the all-ones code: not a table.
                if (code >= (int32_t(1) << len) - 1) return false;
                if (dc && values[k] > 11) return false;
                if (len <= kLook) {
                    const int shift = kLook - len;
                    for (int j = 0; j < (1 << shift); ++j)
                        look[(code << shift) | j] = static_cast<uint16_t>(len << 8 | values[k]);
                }
            }
            code <<= 1;
        }
        maxCode[17] = INT32_MAX;
        buildValued();
        defined = true;
        return true;
    }

    void buildValued() {
        std::fill(std::begin(valued), std::end(valued), 0);
        int32_t code = 0;
        int k = 0;
        for (int len = 1; len <= kValueBits; ++len, code <<= 1)
            for (int i = 0; i < counts[len - 1]; ++i, ++k, ++code) {
                const int symbol = values[k], run = symbol >> 4, size = symbol & 15;
                if (len + size > kValueBits) continue;
                const int rest = kValueBits - len - size;
                for (uint32_t extra = 0; extra < (1u << size); ++extra) {
                    const int value = size ? Extend(extra, size) : 0;
                    const uint32_t e = uint32_t(len + size) | uint32_t(run) << 8 | uint32_t(size) << 12 |
                                       uint32_t(uint16_t(value)) << 16;
                    const uint32_t first = ((uint32_t(code) << size | extra) << rest);
                    for (uint32_t j = 0; j < (1u << rest); ++j) valued[first | j] = e;
                }
            }
    }

    // The symbol of the code at the top of the reader; -1 for no code. At
    // least 16 bits must be there.
    [[gnu::always_inline]] int decode(BitReader& r) const {
        const uint16_t e = look[r.peek(kLook)];
        if (e) {
            r.skip(e >> 8);
            return e & 0xFF;
        }
        int len = kLook + 1;
        int32_t c = static_cast<int32_t>(r.peek(len));
        while (c > maxCode[len]) c = static_cast<int32_t>(r.peek(++len));
        if (len > 16) return -1;
        r.skip(len);
        return values[c + offset[len]];
    }

    // The symbol of the first code in the top `avail` bits of window, and
    // its length; false when no whole code is there.
    bool decodeIn(uint32_t window, int avail, int& symbol, int& length) const {
        for (int len = 1; len <= std::min(avail, 16); ++len) {
            const int32_t c = static_cast<int32_t>(window >> (avail - len));
            if (maxCode[len] >= 0 && c <= maxCode[len]) {
                symbol = values[c + offset[len]];
                length = len;
                return true;
            }
        }
        return false;
    }
};

// An AC table with what it takes to step over coefficients fast.
struct AcTable : Huffman {
    static constexpr int kStepBits = 14;
    // What the next kStepBits bits hold in whole codes with their extra bits.
    // Bits 0-3: the bits they take; 4-11: how many coefficients they advance
    // by; 12: the last of them ends the block.
    uint16_t steps[1 << kStepBits] = {};
    bool stepsBuilt = false;

    void buildSteps() {
        for (uint32_t w = 0; w < (1u << kStepBits); ++w) {
            int used = 0, advance = 0;
            bool ends = false;
            for (;;) {
                const int avail = kStepBits - used;
                int symbol = 0, length = 0;
                if (!decodeIn(w & ((1u << avail) - 1), avail, symbol, length)) break;
                const int run = symbol >> 4, s = symbol & 15;
                if (length + s > avail) break;
                used += length + s;
                if (s == 0 && run != 15) {
                    ends = true;
                    break;
                }
                advance += s ? run + 1 : 16;
                if (advance >= 64) break;
            }
            // Nothing fits: an advance no block has room for sends the reader the long way.
            steps[w] = used ? static_cast<uint16_t>(used | std::min(advance, 255) << 4 | (ends ? 1 << 12 : 0))
                            : uint16_t(255 << 4);
        }
        stepsBuilt = true;
    }
};

struct Component {
    int id = 0, h = 1, v = 1, quant = 0;
    int dcTable = 0, acTable = 0;
    int scale = 1;  // its samples per block edge at 1/8: 1, or 2 for colour kept at half size
    int repeatX = 1, repeatY = 1;  // how many output pixels each sample covers
    int stride = 0;  // samples a row
    int last = 0;  // DC of the block before
    uint8_t* plane = nullptr;  // its samples of the MCU row being decoded
};

// The inverse DCT of a block to 2 x 2 samples, as the library does for
// colour kept at half size: only the coefficients of rows and columns 0, 1,
// 3, 5 and 7 take part. Which those are (the DC aside), by row-major position:
constexpr std::array<bool, 64> kTakesPart2x2 = [] {
    std::array<bool, 64> a{};
    for (int row : {0, 1, 3, 5, 7})
        for (int col : {0, 1, 3, 5, 7}) a[size_t(row * 8 + col)] = row + col > 0;
    return a;
}();

// False, with nothing written, when a sample lies beyond +-512 of mid-grey:
// there the library's plain C transform wraps round its range table while its
// SIMD transform (x86-64, ARM) saturates, so which picture the library gives
// depends on the machine; such a block is left to the library itself.
bool Idct2x2(const int16_t* coef, const uint16_t* q, uint8_t* out, int stride) {
    constexpr int64_t k1 = 29692, k3 = -10426, k5 = 6967, k7 = -5906;  // 13-bit fixed point
    int64_t ws[2][8] = {};
    for (int col : {0, 1, 3, 5, 7}) {
        auto z = [&](int row) { return int64_t(coef[row * 8 + col]) * q[row * 8 + col]; };
        const int64_t even = z(0) << 15;
        const int64_t odd = z(7) * k7 + z(5) * k5 + z(3) * k3 + z(1) * k1;
        ws[0][col] = (even + odd + (int64_t(1) << 12)) >> 13;
        ws[1][col] = (even - odd + (int64_t(1) << 12)) >> 13;
    }
    int64_t samples[2][2];
    for (int row = 0; row < 2; ++row) {
        const int64_t* w = ws[row];
        const int64_t even = w[0] << 15;
        const int64_t odd = w[7] * k7 + w[5] * k5 + w[3] * k3 + w[1] * k1;
        samples[row][0] = (even + odd + (int64_t(1) << 19)) >> 20;
        samples[row][1] = (even - odd + (int64_t(1) << 19)) >> 20;
    }
    for (const auto& row : samples)
        for (int64_t x : row)
            if (x < -512 || x > 511) return false;
    for (int row = 0; row < 2; ++row) {
        out[row * stride] = RangeLimit(static_cast<int>(samples[row][0]));
        out[row * stride + 1] = RangeLimit(static_cast<int>(samples[row][1]));
    }
    return true;
}

struct Frame {
    uint32_t width = 0, height = 0;
    int maxH = 1, maxV = 1;
    std::vector<Component> comps;  // in the frame's order: Y, Cb, Cr
    std::vector<int> scanOrder;  // indices into comps, in the scan's order
    std::array<std::array<uint16_t, 64>, 4> quant{};  // row-major
    std::array<bool, 4> quantDefined{};
    std::array<Huffman, 4>* dc = nullptr;
    std::array<AcTable*, 4> ac{};  // from the thread's built tables; null until defined
    unsigned restartInterval = 0;
    size_t dataStart = 0;
    // The picture, filled MCU row by MCU row as each is decoded.
    uint8_t* out = nullptr;
    int outWidth = 0, outHeight = 0;
};

bool ReadQuant(const uint8_t* p, size_t n, Frame& f) {
    while (n > 0) {
        const int precision = p[0] >> 4, id = p[0] & 15;
        const size_t len = 1 + 64 * (precision ? 2 : 1);
        if (id > 3 || precision > 1 || n < len) return false;
        for (int i = 0; i < 64; ++i)
            f.quant[id][kZigzagToRowMajor[i]] = precision ? uint16_t(p[1 + 2 * i] << 8 | p[2 + 2 * i]) : p[1 + i];
        f.quantDefined[id] = true;
        p += len;
        n -= len;
    }
    return true;
}

// The AC tables this thread built last, stepping tables and all: photo after
// photo from one camera bring the same ones, and a folder mixes a few cameras.
// A table the photo being read still uses is never the one built over.
class BuiltAcTables {
public:
    AcTable* find(const uint8_t* counts, const uint8_t* values, int total, const std::array<AcTable*, 4>& inUse) {
        AcTable* oldest = nullptr;
        for (size_t i = 0; i < slots_.size(); ++i) {
            AcTable& t = slots_[i];
            if (t.stepsBuilt && std::memcmp(t.counts, counts, 16) == 0 &&
                std::memcmp(t.values, values, size_t(total)) == 0) {
                used_[i] = ++clock_;
                return &t;
            }
            if (std::find(inUse.begin(), inUse.end(), &t) == inUse.end() &&
                (!oldest || used_[i] < used_[size_t(oldest - slots_.data())]))
                oldest = &t;
        }
        std::memcpy(oldest->counts, counts, 16);
        std::memcpy(oldest->values, values, size_t(total));
        used_[size_t(oldest - slots_.data())] = ++clock_;
        oldest->stepsBuilt = false;
        if (!oldest->build(false)) return nullptr;
        oldest->buildSteps();
        return oldest;
    }

private:
    // More than the four a photo can use at once.
    std::array<AcTable, 5> slots_;
    std::array<uint64_t, 5> used_{};
    static_assert(std::tuple_size_v<decltype(slots_)> > 4);
    uint64_t clock_ = 0;
};

bool ReadHuffman(const uint8_t* p, size_t n, Frame& f, BuiltAcTables& built) {
    while (n > 0) {
        if (n < 17) return false;
        const int cls = p[0] >> 4, id = p[0] & 15;
        if (cls > 1 || id > 3) return false;
        int total = 0;
        for (int i = 0; i < 16; ++i) total += p[1 + i];
        if (total > 256 || n < size_t(17 + total)) return false;
        if (cls == 1) {
            f.ac[id] = built.find(p + 1, p + 17, total, f.ac);
            if (!f.ac[id]) return false;
        } else {
            Huffman& t = (*f.dc)[id];
            std::memcpy(t.counts, p + 1, 16);
            std::memcpy(t.values, p + 17, size_t(total));
            if (!t.build(true)) return false;
        }
        p += 17 + total;
        n -= 17 + total;
    }
    return true;
}

bool ReadFrame(const uint8_t* p, size_t n, Frame& f) {
    if (n < 6 || p[0] != 8) return false;
    f.height = uint32_t(p[1] << 8 | p[2]);
    f.width = uint32_t(p[3] << 8 | p[4]);
    const int count = p[5];
    if (f.width == 0 || f.height == 0 || (count != 1 && count != 3) || n < size_t(6 + 3 * count)) return false;
    for (int i = 0; i < count; ++i) {
        Component c;
        c.id = p[6 + 3 * i];
        c.h = p[7 + 3 * i] >> 4;
        c.v = p[7 + 3 * i] & 15;
        c.quant = p[8 + 3 * i];
        if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4 || c.quant > 3) return false;
        for (const Component& o : f.comps)
            if (o.id == c.id) return false;
        f.comps.push_back(c);
    }
    if (count == 1) f.comps[0].h = f.comps[0].v = 1;  // one component is never interleaved
    for (const Component& c : f.comps) {
        f.maxH = std::max(f.maxH, c.h);
        f.maxV = std::max(f.maxV, c.v);
    }
    return true;
}

bool ReadScan(const uint8_t* p, size_t n, Frame& f) {
    if (n < 1) return false;
    const int count = p[0];
    if (count != int(f.comps.size()) || n < size_t(4 + 2 * count)) return false;
    for (int i = 0; i < count; ++i) {
        auto it =
            std::find_if(f.comps.begin(), f.comps.end(), [&](const Component& c) { return c.id == p[1 + 2 * i]; });
        if (it == f.comps.end()) return false;
        const int index = int(it - f.comps.begin());
        if (std::find(f.scanOrder.begin(), f.scanOrder.end(), index) != f.scanOrder.end()) return false;
        it->dcTable = p[2 + 2 * i] >> 4;
        it->acTable = p[2 + 2 * i] & 15;
        if (it->dcTable > 3 || it->acTable > 3 || !(*f.dc)[it->dcTable].defined || !f.ac[it->acTable] ||
            !f.quantDefined[it->quant])
            return false;
        f.scanOrder.push_back(index);
    }
    const uint8_t* tail = p + 1 + 2 * count;
    return tail[0] == 0 && tail[1] == 63 && tail[2] == 0;  // the whole block in one scan
}

// The file's tables, frame and scan, up to its compressed data.
bool ReadHeader(const uint8_t* data, size_t size, Frame& f, BuiltAcTables& built) {
    JpegSegments walk(std::span<const uint8_t>(data, size));
    JpegSegment s;
    bool sawFrame = false;
    while (walk.next(s)) {
        if (s.cut || s.standalone) return false;
        const uint8_t* p = data + s.payload;
        const size_t n = static_cast<size_t>(s.payloadSize());
        switch (s.marker) {
            case 0xDB:
                if (!ReadQuant(p, n, f)) return false;
                break;
            case 0xC4:
                if (!ReadHuffman(p, n, f, built)) return false;
                break;
            case 0xDD:
                if (n < 2) return false;
                f.restartInterval = unsigned(p[0] << 8 | p[1]);
                break;
            case 0xC0:
            case 0xC1:
                if (sawFrame || !ReadFrame(p, n, f)) return false;
                sawFrame = true;
                break;
            default:
                if (IsFrameMarker(s.marker) || s.marker == 0xCC || s.marker == 0xDC) return false;
                break;
        }
    }
    if (walk.stop() != JpegSegments::Stop::Scan || !sawFrame) return false;
    const JpegSegment& scan = walk.scan();
    if (scan.cut) return false;
    f.dataStart = static_cast<size_t>(scan.end);
    return ReadScan(data + scan.payload, static_cast<size_t>(scan.payloadSize()), f);
}

// The next code of table t with its extra bits: the zeros before it (AC
// tables), its size category (0: no value follows, which ends an AC block or
// stands for 16 zeros) and its value. False for bits that are no code of t.
[[gnu::always_inline]] inline bool NextCode(BitReader& r, const Huffman& t, int& run, int& size, int& value) {
    r.ensure(32);
    if (const uint32_t e = t.valued[r.peek(Huffman::kValueBits)]; e & 31) {
        r.skip(e & 31);
        run = (e >> 8) & 15;
        size = (e >> 12) & 15;
        value = int16_t(e >> 16);
        return true;
    }
    const int symbol = t.decode(r);
    if (symbol < 0) return false;
    run = symbol >> 4;
    size = symbol & 15;
    value = size ? Extend(r.take(size), size) : 0;
    return true;
}

// Steps over a brightness block's 63 AC coefficients.
[[gnu::always_inline]] inline bool SkipAc(BitReader& r, const AcTable& t) {
    int k = 1;
    for (;;) {
        // One refill serves four steps of at most 14 bits each.
        r.refill();
        for (int step = 0; step < 4; ++step) {
            const uint32_t e = t.steps[r.peek(AcTable::kStepBits)];
            const int advance = (e >> 4) & 0xFF, ends = (e >> 12) & 1;
            if (k + advance + ends > 64) [[unlikely]]
                goto oneCode;
            r.skip(e & 15);
            k += advance;
            if (ends | (k == 64)) return true;
        }
        continue;
    oneCode:
        // Near the block's end, or a code too long for the table: one at a time.
        int run = 0, size = 0, value = 0;
        if (!NextCode(r, t, run, size, value)) return false;
        if (size) {
            k += run;
            if (k > 63 || size > 10) return false;
            ++k;
        } else if (run == 15) {
            k += 16;
            if (k > 64) return false;
        } else {
            return true;
        }
        if (k == 64) return true;
    }
}

[[gnu::always_inline]] inline bool DecodeDc(BitReader& r, const Huffman& t, Component& c, int16_t& dc) {
    int run = 0, size = 0, diff = 0;
    if (!NextCode(r, t, run, size, diff)) return false;
    c.last += diff;
    dc = static_cast<int16_t>(c.last);
    return true;
}

[[gnu::always_inline]] inline bool DecodeBlockWith(BitReader& r, Frame& f, Component& c, int bx, int by) {
    int16_t dc = 0;
    if (!DecodeDc(r, (*f.dc)[c.dcTable], c, dc)) return false;
    const uint16_t* q = f.quant[c.quant].data();
    if (c.scale == 1) {
        // The library keeps the table's steps as 16-bit signed numbers.
        c.plane[size_t(by) * c.stride + bx] = RangeLimit(static_cast<int>((int64_t(dc) * int16_t(q[0]) + 4) >> 3));
        return SkipAc(r, *f.ac[c.acTable]);
    }
    // Colour kept at half size needs its low AC coefficients' values too. The
    // library works them out in 16 bits, where a coefficient ten times as
    // large overflows on the way: one beyond 3,000 is left to it. Samples of
    // 8 bits give at most about 2,200 (2,048 and half a quantisation step);
    // only damaged data go beyond.
    auto fits16 = [&](int value, int pos) { return std::abs(value * int(q[pos])) <= 3000; };
    if (!fits16(dc, 0)) return false;
    int16_t coef[64] = {};
    coef[0] = dc;
    bool flat = true;  // no coefficient but the DC takes part: the four samples are the DC's
    const AcTable& t = *f.ac[c.acTable];
    for (int k = 1; k < 64;) {
        int run = 0, size = 0, value = 0;
        if (!NextCode(r, t, run, size, value)) return false;
        if (size) {
            k += run;
            if (k > 63 || size > 10) return false;
            const int pos = kZigzagToRowMajor[k];
            coef[pos] = static_cast<int16_t>(value);
            if (kTakesPart2x2[pos]) {
                if (!fits16(value, pos)) return false;
                flat = false;
            }
            ++k;
        } else if (run == 15) {
            k += 16;
            if (k > 64) return false;
        } else {
            break;
        }
    }
    uint8_t* out = c.plane + size_t(by) * 2 * c.stride + size_t(bx) * 2;
    if (flat) {
        out[0] = out[1] = out[c.stride] = out[c.stride + 1] =
            RangeLimit(static_cast<int>((int64_t(dc) * q[0] + 4) >> 3));
    } else if (!Idct2x2(coef, q, out, c.stride)) {
        return false;
    }
    return true;
}

struct ColourTables {
    int crR[256], cbB[256];
    int32_t crG[256], cbG[256];
    ColourTables() {
        auto fix = [](double x) { return int32_t(x * 65536 + 0.5); };
        for (int i = 0; i < 256; ++i) {
            const int32_t x = i - 128;
            crR[i] = (fix(1.40200) * x + 32768) >> 16;
            cbB[i] = (fix(1.77200) * x + 32768) >> 16;
            crG[i] = -fix(0.71414) * x;
            cbG[i] = -fix(0.34414) * x + 32768;
        }
    }
};

inline uint8_t Clamp(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// The output rows of MCU row my, from the samples of that row: colour kept at
// a lower resolution is repeated, as the library does at this scale, and turned
// into B, G, R with the library's tables.
void EmitRow(const Frame& f, uint32_t my) {
    const int first = int(my) * f.maxV, last = std::min(f.outHeight, first + f.maxV);
    for (int oy = first; oy < last; ++oy) {
        uint8_t* out = f.out + size_t(oy) * f.outWidth * 4;
        const int local = oy - first;
        if (f.comps.size() == 1) {
            const uint8_t* row = f.comps[0].plane;
            for (int x = 0; x < f.outWidth; ++x, out += 4) out[0] = out[1] = out[2] = row[x], out[3] = 255;
            continue;
        }
        static const ColourTables t;
        const Component &cy = f.comps[0], &cb = f.comps[1], &cr = f.comps[2];
        const uint8_t* ry = cy.plane + size_t(local / cy.repeatY) * cy.stride;
        const uint8_t* rb = cb.plane + size_t(local / cb.repeatY) * cb.stride;
        const uint8_t* rr = cr.plane + size_t(local / cr.repeatY) * cr.stride;
        for (int x = 0; x < f.outWidth; ++x, out += 4) {
            const int Y = ry[x / cy.repeatX], B = rb[x / cb.repeatX], R = rr[x / cr.repeatX];
            out[0] = Clamp(Y + t.cbB[B]);
            out[1] = Clamp(Y + ((t.cbG[B] + t.crG[R]) >> 16));
            out[2] = Clamp(Y + t.crR[R]);
            out[3] = 255;
        }
    }
}

// The MCUs of one restart interval (of the whole scan without restarts).
// The reader is a local copy, kept in registers: one behind a pointer would be
// read back after every store of a sample.
[[gnu::noinline]] bool DecodeInterval(BitReader& reader, Frame& f, uint64_t count, uint32_t mcusX, uint32_t& mx,
                                      uint32_t& my) {
    BitReader r = reader;
    const bool interleaved = f.comps.size() > 1;
    for (uint64_t n = 0; n < count; ++n) {
        for (int index : f.scanOrder) {
            Component& c = f.comps[size_t(index)];
            if (!interleaved) {
                if (!DecodeBlockWith(r, f, c, int(mx), 0)) return false;
                continue;
            }
            for (int y = 0; y < c.v; ++y)
                for (int x = 0; x < c.h; ++x)
                    if (!DecodeBlockWith(r, f, c, int(mx) * c.h + x, y)) return false;
        }
        if (++mx == mcusX) {
            if (!r.whole()) return false;  // cut short: no point going on
            EmitRow(f, my);
            mx = 0;
            ++my;
        }
    }
    reader = r;
    return r.whole();
}

// Where each restart interval's data begin and end: false when the markers
// are not the ones, in the order, the frame's interval asks for.
bool FindIntervals(const uint8_t* data, size_t size, size_t from, unsigned count,
                   std::vector<std::pair<size_t, size_t>>& intervals) {
    intervals.clear();
    size_t start = from, q = from;
    for (;;) {
        const void* hit = q < size ? std::memchr(data + q, 0xFF, size - q) : nullptr;
        if (!hit) break;
        const size_t i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data);
        if (i + 1 >= size) break;
        const uint8_t m = data[i + 1];
        if (m == 0x00) {
            q = i + 2;
        } else if (m == 0xFF) {
            q = i + 1;
        } else if (m >= 0xD0 && m <= 0xD7) {
            if (m != 0xD0 + intervals.size() % 8 || intervals.size() + 1 >= count) return false;
            intervals.emplace_back(start, i);
            start = q = i + 2;
        } else {
            intervals.emplace_back(start, i);
            return intervals.size() == count;
        }
    }
    intervals.emplace_back(start, size);
    return intervals.size() == count;
}

struct Scratch {
    std::array<Huffman, 4> dc;
    BuiltAcTables ac;
    std::vector<uint8_t> planes;
    std::vector<std::pair<size_t, size_t>> intervals;
};

bool Decode(const uint8_t* data, size_t size, BaselineColour colour, uint64_t pixelBudget, Scratch& scratch,
            std::vector<uint8_t>& bgrx, int& width, int& height) {
    for (Huffman& t : scratch.dc) t.defined = false;
    Frame f;
    f.dc = &scratch.dc;
    if (!ReadHeader(data, size, f, scratch.ac)) return false;
    if (f.comps.size() != (colour == BaselineColour::Gray ? 1u : 3u)) return false;
    if (uint64_t(f.width) * f.height > pixelBudget) return false;

    // The block layout of the scan, and each component's samples at 1/8:
    // colour the library scales up through a 2 x 2 inverse DCT rather than by
    // repeating samples is made the same way here.
    const uint32_t mcusX = (f.width + 8 * f.maxH - 1) / (8 * f.maxH);
    const uint32_t mcusY = (f.height + 8 * f.maxV - 1) / (8 * f.maxV);
    size_t planeBytes = 0;
    int blocksPerMcu = 0;
    for (Component& c : f.comps) {
        blocksPerMcu += c.h * c.v;
        c.scale = EighthScaleBlockSide(c.h, c.v, f.maxH, f.maxV);
        if (c.scale > 2) return false;  // a 4 x 4 or 8 x 8 transform
        if (f.maxH % (c.h * c.scale) || f.maxV % (c.v * c.scale)) return false;
        c.repeatX = f.maxH / (c.h * c.scale);
        c.repeatY = f.maxV / (c.v * c.scale);
        c.stride = int(mcusX) * c.h * c.scale;
        planeBytes += size_t(c.stride) * c.v * c.scale;
    }
    if (blocksPerMcu > 10) return false;  // beyond what the standard allows
    scratch.planes.resize(planeBytes);
    size_t at = 0;
    for (Component& c : f.comps) {
        c.plane = scratch.planes.data() + at;
        at += size_t(c.stride) * c.v * c.scale;
    }
    f.outWidth = static_cast<int>((f.width + 7) / 8);
    f.outHeight = static_cast<int>((f.height + 7) / 8);
    bgrx.resize(size_t(f.outWidth) * f.outHeight * 4);
    f.out = bgrx.data();

    const uint64_t totalMcus = uint64_t(mcusX) * mcusY;
    const uint64_t perInterval = f.restartInterval ? f.restartInterval : totalMcus;
    const uint64_t intervalCount = (totalMcus + perInterval - 1) / perInterval;
    if (f.restartInterval) {
        if (!FindIntervals(data, size, f.dataStart, static_cast<unsigned>(std::min<uint64_t>(intervalCount, 1u << 30)),
                           scratch.intervals))
            return false;
    } else {
        scratch.intervals.assign(1, {f.dataStart, size});
    }

    uint64_t mcu = 0;
    uint32_t mx = 0, my = 0;
    for (const auto& [begin, finish] : scratch.intervals) {
        BitReader r(data + begin, data + finish);
        for (Component& c : f.comps) c.last = 0;
        const uint64_t count = std::min(totalMcus - mcu, perInterval);
        if (!DecodeInterval(r, f, count, mcusX, mx, my)) return false;
        mcu += count;
    }

    width = f.outWidth;
    height = f.outHeight;
    return true;
}

}  // namespace

int EighthScaleBlockSide(int h, int v, int maxH, int maxV) {
    int side = 1;
    while (side < 8 && maxH % (h * side * 2) == 0 && maxV % (v * side * 2) == 0) side *= 2;
    return side;
}

bool DecodeBaselineEighth(const uint8_t* data, size_t size, BaselineColour colour, uint64_t pixelBudget,
                          std::vector<uint8_t>& bgrx, int& width, int& height) {
    if (!data || size < 4) return false;
    // On the heap, made by the first decode: a thread-local object of this
    // size would be cleared for every thread the program starts.
    thread_local std::unique_ptr<Scratch> scratch;
    try {
        if (!scratch) scratch = std::make_unique<Scratch>();
        const bool ok = Decode(data, size, colour, pixelBudget, *scratch, bgrx, width, height);
        // The samples of an unusually wide photo are not kept for the thread's life.
        if (scratch->planes.capacity() > 1024u * 1024) std::vector<uint8_t>().swap(scratch->planes);
        return ok;
    } catch (const std::bad_alloc&) {
        return false;  // the library may still manage with less
    }
}

}  // namespace orvex

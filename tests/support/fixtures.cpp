/*
 * Builds test inputs. It makes JPEGs through TurboJPEG or directly through libjpeg (from pixels,
 * from raw coefficients, or by recoding another JPEG's coefficients), and edits the headers of
 * such JPEGs. It also builds EXIF TIFF blocks and APP segments spliced into a JPEG, creates
 * temporary and very deep folders, and runs the program as a child with a controlled environment.
 * The libjpeg helpers turn the library's fatal errors into exceptions through a jmp_buf kept
 * beside the error manager, and setjmp must be armed before any call that can fail. Each builder
 * returns a new byte vector and leaves its input unchanged.
 */
#include "support/fixtures.h"

#include <turbojpeg.h>

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string_view>

namespace orvex::test {

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "orvex-test-XXXXXX").string();
    // mkdtemp replaces the six X's in the buffer itself, so the chosen name is read back from
    // tmpl.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests take write permission away from files and folders; give it back so cleanup works.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Symlinks are skipped because fs::permissions follows links and would change the target
        // instead; any error is only recorded in ec.
        if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    // The iterator does not visit the root itself, so the root gets its write permission back
    // separately.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

StateHome::StateHome() {
    // HOME is saved only when it is set; in the destructor, an unset HOME and an empty one both
    // end in unsetenv.
    if (const char* h = std::getenv("HOME")) oldHome = h;
    ::setenv("XDG_STATE_HOME", dir.path().c_str(), 1);
    ::setenv("HOME", home.path().c_str(), 1);
}

StateHome::~StateHome() {
    ::unsetenv("XDG_STATE_HOME");
    if (oldHome.empty()) ::unsetenv("HOME");
    else ::setenv("HOME", oldHome.c_str(), 1);
}

size_t StateHome::copiesLeft() const {
    // XDG_STATE_HOME points at dir, so the orvex folder under it holds the copies. Entries are
    // counted one level deep, and a missing folder counts as zero.
    if (!fs::exists(dir / "orvex")) return 0;
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir / "orvex"), fs::directory_iterator()));
}

Bytes ReadFileBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    // istreambuf_iterator reads every byte unformatted, including bytes that formatted input would
    // treat as whitespace.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const fs::path& file, const Bytes& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The stream is checked only after the write, so a failed open and a short write both throw;
    // the file may already have been truncated.
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

Bytes MakeJpeg(const JpegOptions& o) {
    const bool gray = o.sampling == Sampling::Gray;
    const int channels = gray ? 1 : 3;
    // One byte per channel, so the default 64 x 48 RGB picture needs 9216 bytes.
    std::vector<unsigned char> pixels(static_cast<size_t>(o.width) * o.height * channels);
    std::mt19937 rng(o.seed);
    for (int y = 0; y < o.height; ++y)
        for (int x = 0; x < o.width; ++x)
            for (int c = 0; c < channels; ++c) {
                // Example with seed 1 at x=2, y=1, c=0: 2*3 + 1*5 + 17 = 28, and the noise then
                // adds 0 to 47. The slopes depend on c, so the channels differ.
                int v = (x * (3 + c) + y * (5 - c) + static_cast<int>(o.seed) * 17) % 256;
                v = (v + static_cast<int>(rng() % 48)) % 256;
                pixels[(static_cast<size_t>(y) * o.width + x) * channels + c] = static_cast<unsigned char>(v);
            }
    int subsamp = TJSAMP_420;
    switch (o.sampling) {
        case Sampling::S444: subsamp = TJSAMP_444; break;
        case Sampling::S422: subsamp = TJSAMP_422; break;
        case Sampling::S420: subsamp = TJSAMP_420; break;
        case Sampling::Gray: subsamp = TJSAMP_GRAY; break;
        case Sampling::S440: subsamp = TJSAMP_440; break;
        case Sampling::S411: subsamp = TJSAMP_411; break;
    }
    tjhandle h = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    int flags = o.progressive ? TJFLAG_PROGRESSIVE : 0;
    // A pitch of 0 tells TurboJPEG that the rows are packed with no padding between them.
    int rc = tjCompress2(h, pixels.data(), o.width, 0, o.height, gray ? TJPF_GRAY : TJPF_RGB, &out, &outSize, subsamp,
                         o.quality, flags);
    if (rc != 0) {
        // The message is copied before tjDestroy because the string belongs to the handle.
        std::string err = tjGetErrorStr2(h);
        tjDestroy(h);
        throw std::runtime_error("tjCompress2: " + err);
    }
    // TurboJPEG allocated the output, so it is copied and then released with tjFree rather than
    // free.
    Bytes result(out, out + outSize);
    tjFree(out);
    tjDestroy(h);
    return result;
}

namespace {
// pub comes first so that the c->err pointer libjpeg passes to error_exit can be cast back to
// reach jump.
struct RecodeError {
    jpeg_error_mgr pub;
    jmp_buf jump;
};
}  // namespace

Bytes RecodeJpeg(const Bytes& jpeg, const Recoding& how) {
    jpeg_decompress_struct in{};
    jpeg_compress_struct out{};
    RecodeError err;
    // Reader and writer share one error manager, so a failure in either one lands in the same
    // cleanup below.
    in.err = out.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = [](j_common_ptr c) { longjmp(reinterpret_cast<RecodeError*>(c->err)->jump, 1); };
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // setjmp returns nonzero after error_exit jumps. Both structs started zeroed, so destroying
    // them is allowed even before they were created. The memory destination allocates buffer with
    // malloc, which is why it is released with free.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&in);
        jpeg_destroy_compress(&out);
        std::free(buffer);
        throw std::runtime_error("recoding the JPEG failed");
    }
    jpeg_create_decompress(&in);
    jpeg_create_compress(&out);
    jpeg_mem_src(&in, jpeg.data(), jpeg.size());
    jpeg_read_header(&in, TRUE);
    // Reads the quantised DCT coefficients without decoding to pixels, so the output keeps exactly
    // the same coefficients.
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&in);
    jpeg_mem_dest(&out, &buffer, &size);
    // Copies size, colour space, sampling and quantisation tables from the input. This also resets
    // the other compression settings, so the options below must come after it.
    jpeg_copy_critical_parameters(&in, &out);
    out.optimize_coding = how.optimize ? TRUE : FALSE;
    // The interval counts MCUs, and 0 writes no restart markers.
    out.restart_interval = how.restartMcus;
    jpeg_write_coefficients(&out, coefficients);
    // The coefficient arrays live in the decompressor's memory, so compression must finish before
    // jpeg_finish_decompress releases them.
    jpeg_finish_compress(&out);
    jpeg_finish_decompress(&in);
    // buffer and size are valid only after jpeg_finish_compress, and the result is copied before
    // the buffer is freed.
    Bytes result(buffer, buffer + size);
    jpeg_destroy_compress(&out);
    jpeg_destroy_decompress(&in);
    std::free(buffer);
    return result;
}

namespace {

// The pixels MakeJpeg draws: gradients and noise in every channel.
std::vector<unsigned char> BusyPixels(int width, int height, int channels, unsigned seed) {
    // Uses the same formula and generator as MakeJpeg, so the same seed gives the same pixels.
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * channels);
    std::mt19937 rng(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                int v = (x * (3 + c) + y * (5 - c) + static_cast<int>(seed) * 17) % 256;
                v = (v + static_cast<int>(rng() % 48)) % 256;
                pixels[(static_cast<size_t>(y) * width + x) * channels + c] = static_cast<unsigned char>(v);
            }
    return pixels;
}

// A compressor writing to memory whose errors become exceptions.
struct Compressor {
    // The struct starts zeroed, and the jump target is left to the caller, which must setjmp in
    // its own frame before using c.
    jpeg_compress_struct c{};
    RecodeError err;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    Compressor() {
        c.err = jpeg_std_error(&err.pub);
        err.pub.error_exit = [](j_common_ptr cinfo) { longjmp(reinterpret_cast<RecodeError*>(cinfo->err)->jump, 1); };
        jpeg_create_compress(&c);
        // libjpeg mallocs and grows buffer as it writes and updates buffer and size, so the
        // destructor frees it.
        jpeg_mem_dest(&c, &buffer, &size);
    }
    ~Compressor() {
        jpeg_destroy_compress(&c);
        std::free(buffer);
    }
    // Holds the whole JPEG only after jpeg_finish_compress.
    Bytes bytes() const { return Bytes(buffer, buffer + size); }
    // Entries go to components in order, and components beyond the list keep their defaults. This
    // must run after jpeg_set_defaults, which resets the factors.
    void setFactors(const std::vector<Factors>& factors) {
        for (size_t i = 0; i < factors.size(); ++i) {
            c.comp_info[i].h_samp_factor = factors[i].h;
            c.comp_info[i].v_samp_factor = factors[i].v;
        }
    }
};

}  // namespace

Bytes MakeJpegSampled(int width, int height, const std::vector<Factors>& factors, bool progressive, unsigned seed) {
    std::vector<unsigned char> pixels = BusyPixels(width, height, 3, seed);
    Compressor z;
    // On a libjpeg error, control comes back here and the throw unwinds z, whose destructor
    // releases the libjpeg state.
    if (setjmp(z.err.jump)) throw std::runtime_error("libjpeg refused the sampling");
    z.c.image_width = static_cast<JDIMENSION>(width);
    z.c.image_height = static_cast<JDIMENSION>(height);
    z.c.input_components = 3;
    z.c.in_color_space = JCS_RGB;
    // jpeg_set_defaults reads in_color_space, so the size and colour space must be set before it.
    // The defaults give YCbCr with 2 x 2 luma, which setFactors then overrides.
    jpeg_set_defaults(&z.c);
    // Forcing baseline keeps every quantisation value within 1..255.
    jpeg_set_quality(&z.c, 90, TRUE);
    z.setFactors(factors);
    if (progressive) jpeg_simple_progression(&z.c);
    jpeg_start_compress(&z.c, TRUE);
    while (z.c.next_scanline < z.c.image_height) {
        // Feeds one row at a time, starting at next_scanline * width * 3 bytes; for example, row 2
        // of a 64-wide picture starts at byte 384.
        JSAMPROW row = pixels.data() + static_cast<size_t>(z.c.next_scanline) * width * 3;
        jpeg_write_scanlines(&z.c, &row, 1);
    }
    jpeg_finish_compress(&z.c);
    return z.bytes();
}

Bytes JpegFromCoefficients(int width, int height, const std::vector<Factors>& factors, int step,
                           const std::function<void(int, int, int, int16_t*)>& fill) {
    const int n = static_cast<int>(factors.size());
    std::vector<jvirt_barray_ptr> arrays(static_cast<size_t>(n));
    std::vector<std::pair<int, int>> blocks(static_cast<size_t>(n));
    Compressor z;
    if (setjmp(z.err.jump)) throw std::runtime_error("libjpeg refused the coefficients");
    z.c.image_width = static_cast<JDIMENSION>(width);
    z.c.image_height = static_cast<JDIMENSION>(height);
    // One component is coded as grey and several as YCbCr, because jpeg_set_defaults derives the
    // JPEG colour space from in_color_space.
    z.c.input_components = n;
    z.c.in_color_space = n == 1 ? JCS_GRAYSCALE : JCS_YCbCr;
    jpeg_set_defaults(&z.c);
    const std::vector<unsigned int> steps(64, static_cast<unsigned int>(step));
    // Tables 0 and 1 are the two that the defaults assign. With scale 100, each entry stays equal
    // to step, and baseline clamps it to 1..255.
    for (int t = 0; t < 2; ++t) jpeg_add_quant_table(&z.c, t, steps.data(), 100, TRUE);
    z.setFactors(factors);
    int maxH = 1, maxV = 1;
    // The largest factors set the MCU size: 8*maxH by 8*maxV pixels.
    for (const Factors& f : factors) maxH = std::max(maxH, f.h), maxV = std::max(maxV, f.v);
    for (int i = 0; i < n; ++i) {
        // A grey photo's blocks are counted as if its factors were 1 x 1.
        const Factors f = n == 1 ? Factors{1, 1} : factors[size_t(i)];
        // Blocks covering the component: ceil(size*factor / (8*max)). For width 50 with Y at 2 x 2
        // and chroma at 1 x 1, Y gets (100+15)/16 = 7 blocks and chroma gets (50+15)/16 = 4.
        const int bw = (width * f.h + 8 * maxH - 1) / (8 * maxH), bh = (height * f.v + 8 * maxV - 1) / (8 * maxV);
        blocks[size_t(i)] = {bw, bh};
        // Arrays are rounded up to whole multiples of the factors, since the coder writes complete
        // MCUs. pre_zero makes the padding blocks that fill never touches all zero. Access is at
        // most f.v block rows at a time.
        arrays[size_t(i)] = (*z.c.mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(&z.c), JPOOL_IMAGE, TRUE,
                                                            static_cast<JDIMENSION>((bw + f.h - 1) / f.h * f.h),
                                                            static_cast<JDIMENSION>((bh + f.v - 1) / f.v * f.v),
                                                            static_cast<JDIMENSION>(f.v));
    }
    // jpeg_write_coefficients realises the virtual arrays, so the arrays can be accessed only
    // after this call; the data itself is coded at jpeg_finish_compress.
    jpeg_write_coefficients(&z.c, arrays.data());
    for (int i = 0; i < n; ++i)
        for (int by = 0; by < blocks[size_t(i)].second; ++by) {
            // Writable access to one block row; row[0][bx] is the 64 coefficients of block bx.
            JBLOCKARRAY row = (*z.c.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&z.c), arrays[size_t(i)],
                                                             static_cast<JDIMENSION>(by), 1, TRUE);
            for (int bx = 0; bx < blocks[size_t(i)].first; ++bx) fill(i, bx, by, row[0][bx]);
        }
    jpeg_finish_compress(&z.c);
    return z.bytes();
}

// Expects SOI, then an APP0 marker at bytes 2-3 and "JFIF\0" at bytes 6-10, which is the layout
// MakeJpeg writes.
Bytes WithHeaderQuirk(const Bytes& jpeg, HeaderQuirk quirk) {
    if (jpeg.size() < 20 || jpeg[2] != 0xFF || jpeg[3] != 0xE0 || std::memcmp(&jpeg[6], "JFIF", 5) != 0)
        throw std::runtime_error("not a photo with a JFIF header first");
    Bytes out = jpeg;
    switch (quirk) {
        case HeaderQuirk::StrayByteBeforeTables: {
            const uint8_t dqt[] = {0xFF, 0xDB};
            const auto at = std::search(out.begin(), out.end(), std::begin(dqt), std::end(dqt));
            if (at == out.end()) throw std::runtime_error("no quantisation table");
            // The zero byte lands just before the FF DB of the first quantisation table, between
            // two segments.
            out.insert(at, 0x00);
            break;
        }
        case HeaderQuirk::JfifVersion2:
            // Bytes 11 and 12 are the JFIF major and minor version, giving 2.01.
            out[11] = 2;
            out[12] = 1;
            break;
        case HeaderQuirk::AdobeTransform2: {
            // The APP0 length at bytes 4-5 counts itself but not the marker, so the segment ends
            // at 4 + length; the usual 16-byte JFIF header ends at 20.
            const size_t app0End = 4 + (size_t(out[4]) << 8 | out[5]);
            const Bytes adobe = {0xFF, 0xEE, 0x00, 0x0E, 'A',  'd',  'o',  'b',
                                 'e',  0x00, 0x64, 0x00, 0x00, 0x00, 0x00, 0x02};
            // The whole APP0 is removed and the 14-byte Adobe segment takes its place directly
            // after SOI.
            out.erase(out.begin() + 2, out.begin() + std::ptrdiff_t(app0End));
            out.insert(out.begin() + 2, adobe.begin(), adobe.end());
            break;
        }
    }
    return out;
}

namespace {

// Byte size of one value of each TIFF field type. An unknown type counts as 1, so its value is
// never byte-swapped.
int typeSize(uint16_t type) {
    switch (type) {
        case 1:
        case 2:
        case 6:
        case 7: return 1;
        case 3:
        case 8: return 2;
        case 4:
        case 9:
        case 11: return 4;
        case 5:
        case 10:
        case 12: return 8;
        default: return 1;
    }
}

// be selects the byte order. u32 is built from two u16 calls, so the order applies at both levels.
struct Writer {
    bool be;
    Bytes out;
    void u8(uint8_t v) { out.push_back(v); }
    void u16(uint16_t v) {
        if (be) {
            u8(v >> 8);
            u8(v & 0xFF);
        } else {
            u8(v & 0xFF);
            u8(v >> 8);
        }
    }
    void u32(uint32_t v) {
        if (be) {
            u16(v >> 16);
            u16(v & 0xFFFF);
        } else {
            u16(v & 0xFFFF);
            u16(v >> 16);
        }
    }
    // Overwrites a 4-byte field that is already written, in the block's order, by encoding through
    // a scratch Writer; pos+4 must be within out.
    void at32(size_t pos, uint32_t v) {
        Writer w{be, {}};
        w.u32(v);
        std::memcpy(&out[pos], w.out.data(), 4);
    }
};

// Values given in host order become the block's byte order, element by element.
Bytes toOrder(const Bytes& host, uint16_t type, bool be) {
    int unit = typeSize(type);
    // A rational is swapped as two separate 4-byte numbers, not as one 8-byte value.
    if (unit == 8) unit = 4;  // a rational is two 32-bit numbers
    Bytes r = host;
    bool hostLittle = true;
    // The host is taken as little-endian, so only a big-endian block is reversed: a SHORT 0x0112
    // held as 12 01 is written as 01 12 for "MM".
    if (unit > 1 && be == hostLittle)
        for (size_t i = 0; i + unit <= r.size(); i += unit) std::reverse(r.begin() + i, r.begin() + i + unit);
    return r;
}

}  // namespace

ExifBuilder& ExifBuilder::add(Ifd ifd, uint16_t tag, uint16_t type, uint32_t count, const Bytes& value) {
    entries_.push_back({ifd, tag, type, count, value});
    return *this;
}
ExifBuilder& ExifBuilder::shortValue(Ifd ifd, uint16_t tag, uint16_t v) {
    // memcpy stores the value in host order, as add expects.
    Bytes b(2);
    std::memcpy(b.data(), &v, 2);
    return add(ifd, tag, 3, 1, b);
}
ExifBuilder& ExifBuilder::longValue(Ifd ifd, uint16_t tag, uint32_t v) {
    Bytes b(4);
    std::memcpy(b.data(), &v, 4);
    return add(ifd, tag, 4, 1, b);
}
ExifBuilder& ExifBuilder::ascii(Ifd ifd, uint16_t tag, const std::string& text) {
    Bytes b(text.begin(), text.end());
    b.push_back(0);
    // The count includes the added NUL; "ab" gives a count of 3, which still fits inline.
    return add(ifd, tag, 2, static_cast<uint32_t>(b.size()), b);
}
ExifBuilder& ExifBuilder::rational(Ifd ifd, uint16_t tag, uint32_t num, uint32_t den, bool isSigned) {
    // Eight bytes never fit in the 4-byte field, so a rational always goes to the data area after
    // its IFD.
    Bytes b(8);
    std::memcpy(b.data(), &num, 4);
    std::memcpy(b.data() + 4, &den, 4);
    return add(ifd, tag, isSigned ? 10 : 5, 1, b);
}

// Offsets inside TIFF count from the byte-order mark, which is offset 0 of w.out; that is why
// "Exif\0\0" is only put in front at the end. The header's 8 points at IFD0 immediately after it.
Bytes ExifBuilder::build() const {
    Writer w{bigEndian_, {}};
    w.u8(bigEndian_ ? 'M' : 'I');
    w.u8(bigEndian_ ? 'M' : 'I');
    w.u16(42);
    w.u32(8);

    auto entriesOf = [&](Ifd ifd) {
        std::vector<const Entry*> v;
        for (auto& e : entries_)
            if (e.ifd == ifd) v.push_back(&e);
        return v;
    };
    auto exifEntries = entriesOf(ExifIfd), gpsEntries = entriesOf(GpsIfd), ifd1Entries = entriesOf(Ifd1);
    // IFD0 carries the pointers to the sub-IFDs that have entries.
    auto ifd0 = entriesOf(Ifd0);
    // The pointer entries are placeholders holding 4 zero bytes. They are recognised by address in
    // writeIfd and patched once the sub-IFDs have been placed.
    Entry exifPtr{Ifd0, 0x8769, 4, 1, Bytes(4)}, gpsPtr{Ifd0, 0x8825, 4, 1, Bytes(4)};
    // Entries are written in the order they were added, and nothing sorts them by tag.
    if (!exifEntries.empty()) ifd0.push_back(&exifPtr);
    if (!gpsEntries.empty()) ifd0.push_back(&gpsPtr);

    size_t exifPtrField = 0, gpsPtrField = 0, nextOfIfd0 = 0;
    // Writes one IFD with its out-of-line values right after it; returns the next-IFD field position.
    auto writeIfd = [&](const std::vector<const Entry*>& list) {
        size_t start = w.out.size();
        w.u16(static_cast<uint16_t>(list.size()));
        // The data area follows the entry count (2 bytes), 12 bytes per entry and the next-IFD
        // field (4 bytes). With 3 entries starting at 8, it begins at 8 + 2 + 36 + 4 = 50.
        size_t dataPos = start + 2 + 12 * list.size() + 4;
        Bytes extra;
        for (auto* e : list) {
            w.u16(e->tag);
            w.u16(e->type);
            w.u32(e->count);
            Bytes v = toOrder(e->value, e->type, bigEndian_);
            // Records where the pointer's value field sits so it can be patched later.
            if (e == &exifPtr) exifPtrField = w.out.size();
            if (e == &gpsPtr) gpsPtrField = w.out.size();
            // Values of 4 bytes or fewer are stored inline, left-aligned and padded with zeros.
            if (v.size() <= 4) {
                v.resize(4, 0);
                for (auto b : v) w.u8(b);
            } else {
                w.u32(static_cast<uint32_t>(dataPos + extra.size()));
                extra.insert(extra.end(), v.begin(), v.end());
                // Each out-of-line value is padded to an even length so the next one starts on a
                // word boundary.
                if (extra.size() % 2) extra.push_back(0);
            }
        }
        size_t next = w.out.size();
        // A next-IFD offset of 0 ends the chain unless it is patched below.
        w.u32(0);
        w.out.insert(w.out.end(), extra.begin(), extra.end());
        return next;
    };
    // The order is IFD0, then the Exif IFD, GPS IFD and IFD1, each placed at the current end of
    // the block. A pointer field is patched only under the same condition that added its entry to
    // IFD0.
    nextOfIfd0 = writeIfd(ifd0);
    if (!exifEntries.empty()) {
        w.at32(exifPtrField, static_cast<uint32_t>(w.out.size()));
        writeIfd(exifEntries);
    }
    if (!gpsEntries.empty()) {
        w.at32(gpsPtrField, static_cast<uint32_t>(w.out.size()));
        writeIfd(gpsEntries);
    }
    if (!ifd1Entries.empty()) {
        // IFD1 is reached through IFD0's next-IFD field, not through a tag.
        w.at32(nextOfIfd0, static_cast<uint32_t>(w.out.size()));
        writeIfd(ifd1Entries);
    }
    Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
    payload.insert(payload.end(), w.out.begin(), w.out.end());
    return payload;
}

Bytes InsertSegment(const Bytes& jpeg, uint8_t marker, const Bytes& payload, bool afterApp0) {
    if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) throw std::runtime_error("not a JPEG");
    size_t pos = 2;
    // The APP0 length counts its own two bytes, so 4 + length is the first byte after APP0.
    if (afterApp0 && jpeg.size() > 6 && jpeg[2] == 0xFF && jpeg[3] == 0xE0)
        pos = 4 + ((static_cast<size_t>(jpeg[4]) << 8) | jpeg[5]);
    size_t len = payload.size() + 2;
    // The length field counts itself, so the payload can be at most 65533 bytes.
    if (len > 0xFFFF) throw std::runtime_error("segment too long");
    Bytes seg = {0xFF, marker, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len & 0xFF)};
    seg.insert(seg.end(), payload.begin(), payload.end());
    Bytes out(jpeg.begin(), jpeg.begin() + static_cast<long>(pos));
    out.insert(out.end(), seg.begin(), seg.end());
    out.insert(out.end(), jpeg.begin() + static_cast<long>(pos), jpeg.end());
    return out;
}

namespace {

// Works relative to folder descriptors, so no full path is ever built. O_NOFOLLOW keeps it from
// descending through a symlink. Names are gathered before anything is removed so the directory is
// not changed while it is being read, and any entry not reported as DT_DIR is unlinked as a file.
void RemoveTreeAt(int parent, const char* name) {
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        DIR* d = ::fdopendir(fd);
        std::vector<std::pair<std::string, bool>> entries;
        while (dirent* e = ::readdir(d))
            if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..")
                entries.emplace_back(e->d_name, e->d_type == DT_DIR);
        for (const auto& [n, isDir] : entries) {
            if (isDir) RemoveTreeAt(::dirfd(d), n.c_str());
            else ::unlinkat(::dirfd(d), n.c_str(), 0);
        }
        ::closedir(d);
    }
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

}  // namespace

DeepFolder::DeepFolder(const fs::path& parent, const std::string& level, int count)
    : parent_(parent), level_(level), count_(count) {
    // Each call is given a single name relative to the previous folder's descriptor, so the chain
    // can grow deeper than any one path call allows. mkdirat's result is ignored, so an existing
    // level is reused. A failed open stops the loop and leaves fd_ at -1.
    int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < count && fd >= 0; ++i) {
        ::mkdirat(fd, level.c_str(), 0755);
        const int next = ::openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    fd_ = fd;
}

DeepFolder::~DeepFolder() {
    if (fd_ >= 0) ::close(fd_);
    // Removal starts at parent and takes the first level with everything under it.
    const int top = ::open(parent_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) return;
    RemoveTreeAt(top, level_.c_str());
    ::close(top);
}

// The string may be too long for path-based calls; fd(), write and read reach the folder through
// its descriptor instead.
std::string DeepFolder::path() const {
    std::string p = parent_.string();
    for (int i = 0; i < count_; ++i) p += "/" + level_;
    return p;
}

bool DeepFolder::write(const std::string& name, const Bytes& bytes) const {
    const int out = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return false;
    // A single write call, where a short write counts as failure; the file is still closed either
    // way.
    const bool whole = ::write(out, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    return ::close(out) == 0 && whole;
}

Bytes DeepFolder::read(const std::string& name) const {
    Bytes bytes;
    const int in = ::openat(fd_, name.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return bytes;
    uint8_t buffer[65536];
    // Reads until end of file or an error; a file that cannot be opened also yields empty bytes,
    // just like an empty file.
    for (ssize_t n; (n = ::read(in, buffer, sizeof buffer)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
    ::close(in);
    return bytes;
}

std::optional<fs::path> TestDataDir() {
    // A set ORVEX_TESTDATA decides alone: if it is not a folder, the result is nullopt with no
    // fallback to the built-in location.
    if (const char* env = std::getenv("ORVEX_TESTDATA")) {
        if (fs::is_directory(env)) return fs::path(env);
        return std::nullopt;
    }
    fs::path p = ORVEX_TESTDATA_DIR;
    std::error_code ec;
    // The built-in location counts only when MANIFEST.md is there.
    if (fs::is_regular_file(p / "MANIFEST.md", ec)) return fs::canonical(p, ec);
    return std::nullopt;
}

fs::path OrvexExe() {
    // ORVEX_EXE, when set, replaces the built executable's path.
    if (const char* env = std::getenv("ORVEX_EXE")) return env;
    return fs::path(ORVEX_BINARY_DIR) / "src" / "orvex";
}

ProcessResult RunOrvexProcess(const std::vector<std::string>& arguments, const fs::path& configHome,
                              const fs::path& cwd, const std::vector<std::string>& extraEnvironment);

ProcessResult RunOrvexHeadless(const std::vector<std::string>& arguments, const fs::path& configHome,
                               const fs::path& cwd) {
    return RunOrvexProcess(arguments, configHome, cwd, {});
}

ProcessResult RunOrvexWithEnvironment(const std::vector<std::string>& arguments, const fs::path& configHome,
                                      const std::vector<std::string>& extraEnvironment) {
    return RunOrvexProcess(arguments, configHome, {}, extraEnvironment);
}

ProcessResult RunOrvexProcess(const std::vector<std::string>& arguments, const fs::path& configHome,
                              const fs::path& cwd, const std::vector<std::string>& extraEnvironment) {
    // The child gets the tester's environment without display, config-home and locale variables.
    // The config home is replaced by configHome, and LANG=C.UTF-8 is added unless extraEnvironment
    // brings its own locale. The extra entries come last.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view v(*e);
        if (v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY=") || v.starts_with("QT_QPA_PLATFORM=") ||
            v.starts_with("XDG_CONFIG_HOME="))
            continue;
        // A first start speaks the desktop's language: the tester's own must not decide.
        if (v.starts_with("LANGUAGE=") || v.starts_with("LC_ALL=") || v.starts_with("LC_MESSAGES=") ||
            v.starts_with("LANG="))
            continue;
        env.emplace_back(v);
    }
    fs::create_directories(configHome);
    env.push_back("XDG_CONFIG_HOME=" + configHome.string());
    const bool ownLocale = std::any_of(extraEnvironment.begin(), extraEnvironment.end(), [](const std::string& e) {
        return e.starts_with("LANG=") || e.starts_with("LC_ALL=") || e.starts_with("LC_MESSAGES=") ||
               e.starts_with("LANGUAGE=");
    });
    if (!ownLocale) env.push_back("LANG=C.UTF-8");
    env.insert(env.end(), extraEnvironment.begin(), extraEnvironment.end());
    const std::string exe = fs::absolute(OrvexExe()).string();
    std::vector<std::string> argv{exe};
    argv.insert(argv.end(), arguments.begin(), arguments.end());

    int pipeFd[2];
    // If the pipe cannot be made, the default result with exitStatus -1 is returned.
    if (pipe(pipeFd) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, 0);
        dup2(devNull, 1);
        dup2(pipeFd[1], 2);
        close(pipeFd[0]);
        // 126 and 127 follow the shell's codes for a failed chdir and a failed exec.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<char*> a, e;
        for (auto& s : argv) a.push_back(s.data());
        a.push_back(nullptr);
        for (auto& s : env) e.push_back(s.data());
        e.push_back(nullptr);
        execve(exe.c_str(), a.data(), e.data());
        _exit(127);
    }
    // The parent closes its copy of the write end so that read sees end of file once the child's
    // copies are closed.
    close(pipeFd[1]);
    ProcessResult r;
    char buf[4096];
    ssize_t n;
    while ((n = read(pipeFd[0], buf, sizeof buf)) > 0) r.err.append(buf, static_cast<size_t>(n));
    close(pipeFd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A killed child reports 128 + signal; SIGKILL (9) gives 137.
    r.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

}  // namespace orvex::test

#pragma once
// Fixtures the tests make for themselves: JPEGs of any size and sampling,
// EXIF blocks of a few bytes, temporary folders, and the real photos when present.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvex::test {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }
private:
    fs::path path_;
};

// The copies of originals kept during in-place writes go to a state folder of
// the test's own, and the home every run also looks in is the test's own too:
// a test never writes into, nor recovers from, the real user's folders.
struct StateHome {
    TempDir dir;
    TempDir home;
    std::string oldHome;
    StateHome();
    ~StateHome();
    StateHome(const StateHome&) = delete;
    StateHome& operator=(const StateHome&) = delete;
    // The copies left in the state folder.
    size_t copiesLeft() const;
};

Bytes ReadFileBytes(const fs::path& file);
void WriteFileBytes(const fs::path& file, const Bytes& bytes);

// A chain of folders under parent, count deep, each named level, made and
// removed through folder descriptors: its path may be longer than the system
// takes in one call, which the plain file functions above cannot reach.
class DeepFolder {
public:
    DeepFolder(const fs::path& parent, const std::string& level, int count);
    ~DeepFolder();  // removes the chain with everything in it
    DeepFolder(const DeepFolder&) = delete;
    DeepFolder& operator=(const DeepFolder&) = delete;
    bool ok() const { return fd_ >= 0; }
    // The deepest folder, parent/level/level/...
    std::string path() const;
    std::string operator/(const std::string& name) const { return path() + "/" + name; }
    int fd() const { return fd_; }
    bool write(const std::string& name, const Bytes& bytes) const;
    Bytes read(const std::string& name) const;

private:
    fs::path parent_;
    std::string level_;
    int count_ = 0;
    int fd_ = -1;
};

// Sampling of MakeJpeg, as TurboJPEG names them.
enum class Sampling { S444, S422, S420, Gray, S440, S411 };

struct JpegOptions {
    int width = 64;
    int height = 48;
    Sampling sampling = Sampling::S420;
    bool progressive = false;
    int quality = 90;
    unsigned seed = 1;  // varies the picture
};

// A JPEG of the given size and sampling with a busy picture (gradients and noise),
// so every block has coefficients worth comparing.
Bytes MakeJpeg(const JpegOptions& options);

// The same coefficients coded again by libjpeg: with a restart marker every
// restartMcus MCUs (0: none), and with Huffman tables fitted to the photo
// when optimize is set. Throws when the library refuses the input.
struct Recoding {
    unsigned restartMcus = 0;
    bool optimize = false;
};
Bytes RecodeJpeg(const Bytes& jpeg, const Recoding& how);

// A component's sampling factors: h across, v down.
struct Factors {
    int h = 1, v = 1;
};

// A colour JPEG whose three components take the given sampling factors, as
// libjpeg writes them: any the standard allows, also those TurboJPEG has no
// name for (3 x 1, 1 x 4, a factor of its own for each colour, ...).
Bytes MakeJpegSampled(int width, int height, const std::vector<Factors>& factors, bool progressive = false,
                      unsigned seed = 1);

// A baseline JPEG made straight from coefficients, every quantisation step
// `step`: fill(component, bx, by, block) sets each block (64 quantised values,
// row-major; a DC within +-2047 of its neighbour's, AC within +-1023) of each
// component (one: grey; three: YCbCr) with the given factors.
Bytes JpegFromCoefficients(int width, int height, const std::vector<Factors>& factors, int step,
                           const std::function<void(int, int, int, int16_t*)>& fill);

// Headers that make the JPEG library warn although the compressed data are
// whole, as real cameras and editors write them (djpeg and jpegtran warn and go on).
enum class HeaderQuirk {
    StrayByteBeforeTables,  // one byte between two segments: "1 extraneous bytes before marker 0xdb"
    JfifVersion2,  // a JFIF 2.01 header: "unknown JFIF revision number 2.01"
    AdobeTransform2,  // the JFIF header replaced by an Adobe one of transform 2 on a three-colour photo
};
// The photo (as MakeJpeg writes it, JFIF header first) with that header.
Bytes WithHeaderQuirk(const Bytes& jpeg, HeaderQuirk quirk);

// Builds an APP1 payload: "Exif\0\0" and a TIFF block in either byte order.
class ExifBuilder {
public:
    enum Ifd { Ifd0, ExifIfd, Ifd1, GpsIfd };
    explicit ExifBuilder(bool bigEndian = false) : bigEndian_(bigEndian) {}

    // values are in host order; they are written in the block's byte order.
    ExifBuilder& add(Ifd ifd, uint16_t tag, uint16_t type, uint32_t count, const Bytes& hostOrderValue);
    ExifBuilder& shortValue(Ifd ifd, uint16_t tag, uint16_t value);
    ExifBuilder& longValue(Ifd ifd, uint16_t tag, uint32_t value);
    ExifBuilder& ascii(Ifd ifd, uint16_t tag, const std::string& text);  // NUL added
    ExifBuilder& rational(Ifd ifd, uint16_t tag, uint32_t num, uint32_t den, bool isSigned = false);
    ExifBuilder& orientation(uint16_t value, Ifd ifd = Ifd0) { return shortValue(ifd, 0x0112, value); }

    Bytes build() const;  // the whole APP1 payload, "Exif\0\0" first

private:
    struct Entry {
        Ifd ifd;
        uint16_t tag;
        uint16_t type;
        uint32_t count;
        Bytes value;
    };
    bool bigEndian_;
    std::vector<Entry> entries_;
};

// Inserts an APP-n segment with the payload right after SOI (after any APP0 when afterApp0).
Bytes InsertSegment(const Bytes& jpeg, uint8_t marker, const Bytes& payload, bool afterApp0 = true);
inline Bytes WithExif(const Bytes& jpeg, const Bytes& app1) { return InsertSegment(jpeg, 0xE1, app1); }

// The real photos beside the checkout, when present.
std::optional<fs::path> TestDataDir();

// The built orvex executable.
fs::path OrvexExe();

// What a run of the program left behind.
struct ProcessResult {
    int exitStatus = -1;  // 128 + signal when it was killed
    std::string err;  // all it wrote to stderr
};

// Runs the program as a user on a machine without a display: no DISPLAY or
// WAYLAND_DISPLAY, settings in configHome, stdin and stdout on /dev/null.
// cwd, when given, is the folder it starts in.
ProcessResult RunOrvexHeadless(const std::vector<std::string>& arguments, const fs::path& configHome,
                               const fs::path& cwd = {});
// The same with further "NAME=value" entries in its environment (a DISPLAY, ...).
ProcessResult RunOrvexWithEnvironment(const std::vector<std::string>& arguments, const fs::path& configHome,
                                      const std::vector<std::string>& extraEnvironment);

}  // namespace orvex::test

// Skips the current test when the real photos are not beside the checkout.
#define ORVEX_REQUIRE_TESTDATA(var)                                                 \
    auto var##_opt = ::orvex::test::TestDataDir();                                  \
    if (!var##_opt) GTEST_SKIP() << "real photos not present (../shared/testdata)"; \
    const ::std::filesystem::path var = *var##_opt

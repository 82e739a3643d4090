/*
 * Gives fuzz targets a scratch folder for each process, whole-file byte writes and reads, and
 * small JPEGs built in memory with TurboJPEG. ScratchDir creates the folder on its first call
 * through a function-local static, and that static's destructor removes the folder at normal exit.
 * MakeSmallJpegWithOrientation builds on MakeSmallJpeg and splices an EXIF segment into its
 * output. Every failure goes to Fail, which aborts.
 */
#include "fuzz_support.h"

#include <turbojpeg.h>
#include <unistd.h>

#include <fstream>
#include <system_error>

namespace orvex::fuzz {

namespace fs = std::filesystem;

namespace {

struct Scratch {
    fs::path path;
    Scratch() {
        std::error_code ec;
        // /dev/shm is used only when it is a directory and this process may write it; any other
        // case falls back to the system temporary directory.
        fs::path base = fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm")
                                                                                            : fs::temp_directory_path();
        std::string pattern = (base / "orvex-fuzz-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place inside pattern's buffer, so pattern then holds the
        // name of the folder it actually created.
        if (!::mkdtemp(pattern.data())) Fail("cannot make a scratch folder");
        path = pattern;
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

}  // namespace

const fs::path& ScratchDir() {
    static Scratch scratch;
    return scratch.path;
}

void WriteBytes(const fs::path& file, const uint8_t* data, size_t size) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    // With size zero nothing is written, so a null data pointer is never passed on, and the
    // truncating open still leaves an empty file.
    if (size) out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    // The check comes after close because buffered bytes are flushed there, and a failed flush
    // shows up only then.
    if (!out) Fail("cannot write a scratch file");
}

Bytes ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened gives an empty vector, not an error.
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Bytes MakeSmallJpeg(int width, int height) {
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The colour values wrap through the uint8_t cast, so for example x = 40 gives a red
            // of 280, stored as 24.
            uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            p[0] = static_cast<uint8_t>(x * 7);
            p[1] = static_cast<uint8_t>(y * 5);
            p[2] = static_cast<uint8_t>((x ^ y) * 3);
        }
    tjhandle h = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    // Passing 0 as the pitch tells TurboJPEG the rows are packed tightly at width * 3 bytes; the
    // image is encoded at quality 85 with 4:2:0 chroma.
    if (!h || tjCompress2(h, rgb.data(), width, 0, height, TJPF_RGB, &out, &outSize, TJSAMP_420, 85, 0) != 0)
        Fail("cannot make a JPEG");
    Bytes jpeg(out, out + outSize);
    tjFree(out);
    tjDestroy(h);
    return jpeg;
}

Bytes MakeSmallJpegWithOrientation(int width, int height, uint16_t orientation) {
    Bytes jpeg = MakeSmallJpeg(width, height);
    // APP1: "Exif\0\0", II header, IFD0 at 8 with one SHORT entry, no next IFD.
    const uint8_t o0 = static_cast<uint8_t>(orientation), o1 = static_cast<uint8_t>(orientation >> 8);
    Bytes payload = {'E',  'x',  'i', 'f', 0, 0, 'I', 'I', 42, 0,  8, 0, 0, 0, 1, 0,
                     0x12, 0x01, 3,   0,   1, 0, 0,   0,   o0, o1, 0, 0, 0, 0, 0, 0};
    // The JPEG segment length counts its own two length bytes, so the 32-byte payload gives 34.
    const size_t len = payload.size() + 2;
    Bytes seg = {0xFF, 0xE1, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
    seg.insert(seg.end(), payload.begin(), payload.end());
    // Offset 2 places the APP1 segment right after the two-byte start-of-image marker.
    jpeg.insert(jpeg.begin() + 2, seg.begin(), seg.end());
    return jpeg;
}

}  // namespace orvex::fuzz

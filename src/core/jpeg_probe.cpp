// A quick look at the start of a JPEG for the first baseline frame header with
// three components, to learn the luminance sampling without decoding anything.
#include "jpeg_probe.h"

#include "exif_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

namespace orvex {

bool IsSampling2x1(const std::filesystem::path& fileName) noexcept {
    constexpr size_t kProbe = 32768;
    // Zero-filled: a file shorter than the probe reads as if followed by zeros.
    std::array<uint8_t, kProbe> buf{};
    int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    bool ok = true;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) ok = false;
    size_t got = 0;
    while (ok && got < kProbe) {
        ssize_t r = ::read(fd, buf.data() + got, kProbe - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) ok = false;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    ::close(fd);
    if (!ok) return false;

    // Baseline start of frame (FF C0) with a header length of 17: three components.
    for (size_t i = 0; i < kProbe - 4; ++i) {  // offsets 0 to 32763
        if (buf[i] == 0xFF && buf[i + 1] == 0xC0 && buf[i + 2] == 0x00 && buf[i + 3] == 0x11) {
            // The first component's sampling factors sit 11 bytes after the marker.
            // A header cut off by the end of the probe cannot show them: not 2 x 1.
            if (i + 11 >= kProbe) return false;
            return buf[i + 11] == 0x21;
        }
    }
    return false;
}

bool IsMainImageSampling2x1(const std::filesystem::path& fileName) noexcept {
    try {
        return IsMainImageSampling2x1(ReadImageMetadata(fileName));
    } catch (...) {
        return false;
    }
}

bool IsMainImageSampling2x1(const ImageMetadata& m) noexcept {
    return m.readable && m.marker == 0xC0 && m.components == 3 && m.samplingH == 2 && m.samplingV == 1;
}

}  // namespace orvex

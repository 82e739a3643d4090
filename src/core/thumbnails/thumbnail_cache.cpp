/*
 * Names and removes entries of the desktop's thumbnail cache. A path becomes a file URI, and the
 * MD5 of that URI in hex, plus ".png", is the entry's name in every size folder and every
 * program's fail folder. A built-in MD5 gathers bytes into 64-byte blocks and pads the last one in
 * finish. The one-argument ForgetCachedThumbnails goes through a temporary ChangedPhotoForgetter,
 * which calls the two-argument form with ThumbnailCacheFolder().
 */
#include "core/thumbnails/thumbnail_cache.h"

#include "core/files/user_folders.h"
#include "core/text/percent_encoding.h"
#include "core/thumbnails/changed_photo.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

namespace orvex {

namespace fs = std::filesystem;

namespace {

// MD5 (RFC 1321). The cache names need nothing stronger, and it spares the
// program a cryptography library.
class Md5 {
public:
    // At most 63 bytes wait in block_ between calls; length_ counts every byte for the padding.
    void update(const unsigned char* data, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            block_[used_++] = data[i];
            if (used_ == 64) {
                transform(block_.data());
                used_ = 0;
            }
        }
        length_ += n;
    }

    std::array<unsigned char, 16> finish() {
        // The length is taken before padding, because padding through update adds to length_ too.
        const uint64_t bits = length_ * 8;
        const unsigned char pad = 0x80;
        update(&pad, 1);
        const unsigned char zero = 0;
        while (used_ != 56) update(&zero, 1);
        unsigned char len[8];
        for (int i = 0; i < 8; ++i) len[i] = static_cast<unsigned char>(bits >> (8 * i));
        // The last update fills the block exactly. For a 3-byte input, 3 + 1 + 52 zeros + 8 length
        // bytes = 64, which is one transform.
        update(len, 8);
        std::array<unsigned char, 16> digest{};
        // Each state word is written low byte first.
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<unsigned char>(state_[i] >> (8 * j));
        return digest;
    }

private:
    // s is always between 4 and 23 here, so neither shift is by 32.
    static uint32_t rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

    void transform(const unsigned char* p) {
        static constexpr uint32_t K[64] = {
            0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
            0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
            0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
            0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
            0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
            0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
            0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
            0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
        static constexpr int S[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                      5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                      4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                      6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
        uint32_t m[16];
        // Message words are read low byte first.
        for (int i = 0; i < 16; ++i)
            m[i] = uint32_t(p[4 * i]) | uint32_t(p[4 * i + 1]) << 8 | uint32_t(p[4 * i + 2]) << 16 |
                   uint32_t(p[4 * i + 3]) << 24;
        uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
        for (int i = 0; i < 64; ++i) {
            uint32_t f;
            int g;
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            // The four words rotate one place each round.
            const uint32_t next = b + rotl(a + f + K[i] + m[g], S[i]);
            a = d;
            d = c;
            c = b;
            b = next;
        }
        state_[0] += a;
        state_[1] += b;
        state_[2] += c;
        state_[3] += d;
    }

    uint32_t state_[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    std::array<unsigned char, 64> block_{};
    size_t used_ = 0;
    uint64_t length_ = 0;
};

size_t ForgetUri(const std::string& uri, const fs::path& cacheFolder) {
    const std::string entry = Md5Hex(uri) + ".png";
    std::vector<fs::path> folders;
    for (const char* size : {"normal", "large", "x-large", "xx-large"}) folders.push_back(cacheFolder / size);
    // Each program that failed to make a thumbnail keeps its mark in a folder of its own.
    std::error_code ec;
    // A missing fail folder sets ec and adds nothing; an error while listing stops the loop with
    // the folders found so far.
    for (fs::directory_iterator it(cacheFolder / "fail", ec), end; !ec && it != end; it.increment(ec))
        folders.push_back(it->path());
    size_t removed = 0;
    for (const fs::path& folder : folders) {
        std::error_code rc;
        // fs::remove returns false without an error for an absent file, so only entries that
        // actually existed are counted.
        if (fs::remove(folder / entry, rc)) ++removed;
    }
    return removed;
}

}  // namespace

std::string ThumbnailUri(const fs::path& absolutePath) { return "file://" + PercentEncodedPath(absolutePath.native()); }

std::string Md5Hex(std::string_view data) {
    Md5 md5;
    md5.update(reinterpret_cast<const unsigned char*>(data.data()), data.size());
    // Each byte becomes two digits, high half first: 0x3c gives "3c".
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char b : md5.finish()) {
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    return hex;
}

fs::path ThumbnailCacheFolder() {
    const fs::path cache = XdgBaseFolder(XdgFolder::Cache);
    return cache.empty() ? fs::path() : cache / "thumbnails";
}

size_t ForgetCachedThumbnails(const fs::path& fileName) noexcept {
    try {
        // The forgetter lives only for this call, so its store, if opened, is closed again when it
        // returns.
        return ChangedPhotoForgetter().forget(fileName);
    } catch (...) {
        return 0;
    }
}

size_t ForgetCachedThumbnails(const fs::path& fileName, const fs::path& cacheFolder) noexcept {
    try {
        if (fileName.empty()) return 0;
        std::error_code ec;
        if (!fs::is_directory(cacheFolder, ec)) return 0;
        // A set, so when both names give the same URI, its entries are looked for only once.
        std::set<std::string> uris;
        const fs::path absolute = fs::absolute(fileName, ec);
        if (!ec) uris.insert(ThumbnailUri(absolute.lexically_normal()));
        // weakly_canonical resolves the links of the existing part of the path and keeps the rest,
        // so a deleted photo still gets a name.
        const fs::path resolved = fs::weakly_canonical(fileName, ec);
        if (!ec) uris.insert(ThumbnailUri(resolved));
        size_t removed = 0;
        for (const std::string& uri : uris) removed += ForgetUri(uri, cacheFolder);
        return removed;
    } catch (...) {
        return 0;
    }
}

}  // namespace orvex

/*
 * Turns a language file into a flat list of section/key/value entries and answers lookups on it.
 * load checks and reads the file, and parse drops a byte-order mark and runs SanitizeUtf8 before
 * splitting lines, so every stored text is valid UTF-8. Each entry carries its own section name
 * and is not grouped, so a section that is seen again simply continues.
 */
#include "core/text/language_file.h"
#include "core/text/text_compare.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace orvex {

namespace {

// Language files are a few kilobytes; anything this large is not one.
constexpr std::uintmax_t kMaxLanguageFileSize = 16u << 20;

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string_view TrimLeft(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    return s;
}
std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}
std::string_view Trim(std::string_view s) { return TrimRight(TrimLeft(s)); }

}  // namespace

std::string SanitizeUtf8(std::string_view in) {
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(in.size());
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    const size_t n = in.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        size_t len = 0;
        // lo and hi narrow only the second byte. They reject overlong forms after 0xE0 and 0xF0,
        // surrogates after 0xED, and code points above U+10FFFF after 0xF4.
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) len = 2;
        else if (c == 0xE0) {
            len = 3;
            lo = 0xA0;
        } else if (c >= 0xE1 && c <= 0xEC) len = 3;
        else if (c == 0xED) {
            len = 3;
            hi = 0x9F;
        }  // no UTF-16 surrogates
        else if (c >= 0xEE && c <= 0xEF)
            len = 3;
        else if (c == 0xF0) {
            len = 4;
            lo = 0x90;
        } else if (c >= 0xF1 && c <= 0xF3) len = 4;
        else if (c == 0xF4) {
            len = 4;
            hi = 0x8F;
        }
        // A byte that cannot start a sequence, such as a lone continuation byte, 0xC0, 0xC1 or
        // 0xF5 and up, gives one replacement on its own.
        if (len == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        size_t k = 1;
        // The loop also stops at the end of the input, so a sequence cut short by the end becomes
        // a single replacement.
        while (k < len && i + k < n) {
            const unsigned char b = p[i + k];
            const bool ok = (k == 1) ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
            if (!ok) break;
            ++k;
        }
        if (k == len) out.append(in.substr(i, len));
        else out += kReplacement;  // the maximal invalid prefix counts once
        // Advancing by k rather than len resumes at the byte that broke the sequence. For E2 28 A1
        // the output is a replacement, then "(", then a second replacement for the stray A1.
        i += k;
    }
    return out;
}

LanguageDocument LanguageDocument::parse(std::string_view bytes) {
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    const std::string text = SanitizeUtf8(bytes);
    std::string_view rest(text);

    LanguageDocument doc;
    std::optional<std::string> section;
    while (!rest.empty()) {
        size_t end = rest.find_first_of("\r\n");
        std::string_view raw = rest.substr(0, end);
        if (end == std::string_view::npos) {
            rest = {};
        } else {
            // CR LF counts as one line end, so it never produces an extra empty line.
            size_t skip = (rest[end] == '\r' && end + 1 < rest.size() && rest[end + 1] == '\n') ? 2 : 1;
            rest.remove_prefix(end + skip);
        }
        std::string_view line = Trim(raw);
        if (line.empty() || line.front() == ';') continue;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            section = std::string(Trim(line.substr(1, line.size() - 2)));
            continue;
        }
        if (!section) continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;  // a key without a value reads as absent
        // Only the first "=" splits the line, so a value may contain "=". A line "=x" gives an
        // empty key.
        doc.entries_.push_back(
            {*section, std::string(TrimRight(line.substr(0, eq))), std::string(TrimLeft(line.substr(eq + 1)))});
    }
    return doc;
}

std::optional<std::string> LanguageDocument::value(std::string_view section, std::string_view key) const {
    for (const auto& e : entries_)
        if (EqualNoCase(e.section, section) && EqualNoCase(e.key, key)) return e.value;
    return std::nullopt;
}

LanguageDocument LanguageDocument::load(const std::filesystem::path& path) {
    if (path.empty()) return {};
    std::error_code ec;
    // The error code is ignored here, so a path that cannot be examined also gives an empty
    // document.
    if (!std::filesystem::is_regular_file(path, ec)) return {};  // no file chosen, or gone: English

    const auto fail = [&](const std::string& why) {
        throw std::runtime_error("Cannot read the language file \"" + path.string() + "\": " + why);
    };
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) fail(ec.message());
    if (size > kMaxLanguageFileSize) fail("the file is too large");

    std::ifstream in(path, std::ios::binary);
    if (!in) fail(std::strerror(errno));
    std::string bytes;
    bytes.resize(static_cast<size_t>(size));
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) fail(std::strerror(errno));
    // The string is cut to the bytes actually read, in case the file shrank after file_size.
    bytes.resize(static_cast<size_t>(in.gcount()));
    return parse(bytes);
}

}  // namespace orvex

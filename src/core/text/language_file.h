#pragma once
// The language file: a small UTF-8 text in INI layout.
//
// Reading rules (the translator and the form translation both rely on them):
// - a UTF-8 byte-order mark at the start is skipped; bytes that are not valid
//   UTF-8 become U+FFFD (one per maximal invalid sequence), so every text that
//   comes out is valid UTF-8;
// - lines end at CR LF, LF or CR; every line is trimmed of characters <= 32;
// - empty lines and lines starting with ";" are ignored;
// - "[name]" opens a section (name trimmed); a name seen again continues it;
// - lines before the first section are ignored;
// - "key = value": key before the first "=", value after it, spaces around
//   the "=" removed, value taken literally; a line without "=" defines nothing;
// - section names and keys match without regard to ASCII letter case;
// - when a key occurs twice in a section, the first occurrence wins.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex {

class LanguageDocument {
public:
    // The value of key in section, or nullopt when there is no such entry.
    std::optional<std::string> value(std::string_view section, std::string_view key) const;

    struct Entry {
        std::string section, key, value;
    };
    const std::vector<Entry>& entries() const { return entries_; }

    static LanguageDocument parse(std::string_view bytes);

    // Empty document when path is empty or names no regular file; throws
    // std::runtime_error when the file exists but cannot be read.
    static LanguageDocument load(const std::filesystem::path& path);

private:
    std::vector<Entry> entries_;
};

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string SanitizeUtf8(std::string_view bytes);

}  // namespace orvex

/*
 * Runs shell commands and collects their output for tests that check photos with exiftool.
 * RunCapture returns everything a command writes to its output, and ShellQuoted wraps a path so
 * the shell reads it as one word. ExiftoolRead builds a single exiftool command for many files and
 * parses its JSON output line by line, giving one tag map per file in the order the files were
 * given. FirstValue and AllValues look up a key in one of those maps. FromBase64 decodes base64
 * text on its own.
 */
#include "support/exiftool.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>

namespace orvex::test {

std::string RunCapture(const std::string& command) {
    std::string out;
    // pclose is the deleter, so the pipe is closed on every return. A failed popen gives an empty
    // result.
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(command.c_str(), "r"), pclose);
    if (!p) return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p.get())) > 0) out.append(buf, n);
    return out;
}

std::string ShellQuoted(const std::filesystem::path& p) {
    std::string s = "'";
    // Each ' becomes '\'': close the quote, add an escaped quote, reopen. For example, it's ->
    // 'it'\''s'.
    for (char c : p.string()) s += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return s + "'";
}

// exiftool counts as present when "-ver" prints anything.
bool HaveExiftool() { return !RunCapture("exiftool -ver 2>/dev/null").empty(); }

std::vector<uint8_t> FromBase64(std::string_view text) {
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v = -1;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        if (v < 0) continue;
        // Each alphabet character adds 6 bits. Whenever 8 are held, the top byte is emitted. '='
        // and whitespace are skipped, and leftover bits are dropped.
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(acc >> bits));
        }
    }
    return out;
}

std::vector<ExiftoolTags> ExiftoolRead(const std::vector<std::filesystem::path>& files,
                                       const std::vector<std::string>& tagOptions) {
    std::string command = "exiftool -j -a -G1 -n -b -validate -warning";
    for (const std::string& t : tagOptions) command += " " + t;
    for (const auto& f : files) command += " " + ShellQuoted(f);
    // -json writes one "key": value per line; a line opening with { starts the next file.
    std::istringstream in(RunCapture(command + " 2>/dev/null"));
    std::vector<ExiftoolTags> result;
    std::string line;
    while (std::getline(in, line)) {
        // A new file starts at "{", or at "[{" for the first object of the array.
        if (line.rfind("{", 0) == 0 || line.rfind("[{", 0) == 0) result.emplace_back();
        const size_t q1 = line.find('"'), colon = line.find("\": ");
        if (result.empty() || q1 == std::string::npos || colon == std::string::npos) continue;
        std::string value = line.substr(colon + 3);
        if (!value.empty() && value.back() == ',') value.pop_back();
        // Only the surrounding quotes are removed. Escapes inside the value are kept as written.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        result.back().emplace(line.substr(q1 + 1, colon - q1 - 1), value);
    }
    return result;
}

std::string FirstValue(const ExiftoolTags& tags, const std::string& key) {
    const auto it = tags.find(key);
    return it == tags.end() ? std::string() : it->second;
}

std::vector<std::string> AllValues(const ExiftoolTags& tags, const std::string& key) {
    std::vector<std::string> v;
    for (auto [it, end] = tags.equal_range(key); it != end; ++it) v.push_back(it->second);
    return v;
}

}  // namespace orvex::test

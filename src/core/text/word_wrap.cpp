#include "core/text/word_wrap.h"

namespace orvex {

std::string WrapText(std::string_view text, size_t width) {
    if (width == 0) return std::string(text);
    auto isBreak = [](char c) { return c == ' ' || c == '-' || c == '\t'; };
    auto isQuote = [](char c) { return c == '\'' || c == '"'; };
    // A UTF-8 continuation byte is part of the character before it.
    auto startsCharacter = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; };
    const size_t n = text.size();
    constexpr size_t npos = std::string_view::npos;

    std::string out;
    out.reserve(n + n / width + 2);
    size_t lineStart = 0;

    // Ends the current line after position `last` (inclusive), keeps the blanks
    // that follow on it, and starts a new line unless the text ends there or a
    // line break of its own follows.
    auto cutAfter = [&](size_t last) -> size_t {
        size_t next = last + 1;
        while (next < n && text[next] == ' ') ++next;
        out.append(text.substr(lineStart, next - lineStart));
        const bool ownBreak =
            next < n && (text[next] == '\n' || (text[next] == '\r' && next + 1 < n && text[next + 1] == '\n'));
        if (next < n && !ownBreak) out += '\n';
        lineStart = next;
        return next;
    };

    size_t i = 0, column = 0, lastBreak = npos;
    bool cutAtNextBreak = false;
    while (i < n) {
        const char c = text[i];
        if (c == '\n' || (c == '\r' && i + 1 < n && text[i + 1] == '\n')) {
            const size_t end = i + (c == '\n' ? 1 : 2);
            out.append(text.substr(lineStart, end - lineStart));
            lineStart = i = end;
            column = 0;
            lastBreak = npos;
            cutAtNextBreak = false;
            continue;
        }
        if (isQuote(c)) {
            // The quoted text up to the matching quote on this line is one unbreakable piece.
            size_t close = i + 1;
            while (close < n && text[close] != c && text[close] != '\n' && text[close] != '\r') ++close;
            if (close < n && text[close] == c) {
                for (size_t k = i; k <= close; ++k) column += startsCharacter(text[k]);
                i = close + 1;
            } else {
                ++column;
                ++i;
            }
        } else {
            column += startsCharacter(c);
            ++i;
            if (isBreak(c)) {
                lastBreak = i - 1;
                if (cutAtNextBreak) {
                    i = cutAfter(lastBreak);
                    column = 0;
                    lastBreak = npos;
                    cutAtNextBreak = false;
                    continue;
                }
            }
        }
        if (column >= width && !cutAtNextBreak) {
            if (lastBreak != npos) {
                i = cutAfter(lastBreak);
                column = 0;
                lastBreak = npos;
            } else {
                cutAtNextBreak = true;
            }
        }
    }
    out.append(text.substr(lineStart));
    return out;
}

}  // namespace orvex

#pragma once
#include <string>
#include <string_view>

namespace orvex {

// Word wrap of a message at `width` characters (counted as UTF-8 characters).
// Blank, hyphen and tab are break characters: once `width` characters of a line
// have been scanned, the line is cut after the last break character seen in it
// (it stays at the line's end), or else after the next one that comes. Blanks
// right after a cut stay at the end of the cut line, so a line never starts with
// one. Text between a pair of single or double quotes on one line is never cut;
// a quote without its pair is an ordinary character. A line break already in
// the text ("\n" or "\r\n") ends a line as it is; no break is added at the end.
std::string WrapText(std::string_view text, size_t width = 50);

}  // namespace orvex

// Setting tiff:Orientation in an XMP packet by a careful text scan: the packet
// is outside input, so no position is used before it is checked, and anything
// that does not look like the property is passed over rather than guessed at.
#include "core/jpeg/xmp_orientation.h"
#include "core/jpeg/jpeg_segments.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace orvex {
namespace {

// tiff:Orientation is the property; some cameras' software also writes exif:Orientation.
constexpr std::string_view kOrientationNamespaces[] = {"http://ns.adobe.com/tiff/1.0/",
                                                       "http://ns.adobe.com/exif/1.0/"};
// The value written as a word, as some software does: where row 0 and column 0 lie.
constexpr std::string_view kOrientationWords[] = {"top-left", "top-right", "bottom-right", "bottom-left",
                                                  "left-top", "right-top", "right-bottom", "left-bottom"};
constexpr std::string_view kXmpSignature{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::string_view kPacketEnd = "<?xpacket end=";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsNameChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-' ||
           u == '.' || u >= 0x80;
}

size_t SkipSpaces(std::string_view p, size_t i) {
    while (i < p.size() && IsSpace(p[i])) ++i;
    return i;
}

// The prefixes the packet binds to a namespace with an Orientation (xmlns:tiff="...").
std::vector<std::string> OrientationPrefixes(std::string_view p) {
    std::vector<std::string> prefixes;
    constexpr std::string_view kXmlns = "xmlns:";
    for (size_t at = p.find(kXmlns); at != std::string_view::npos; at = p.find(kXmlns, at + kXmlns.size())) {
        if (at == 0 || !IsSpace(p[at - 1])) continue;
        size_t i = at + kXmlns.size();
        const size_t nameStart = i;
        while (i < p.size() && IsNameChar(p[i])) ++i;
        const std::string_view name = p.substr(nameStart, i - nameStart);
        i = SkipSpaces(p, i);
        if (name.empty() || i >= p.size() || p[i] != '=') continue;
        i = SkipSpaces(p, i + 1);
        if (i >= p.size() || (p[i] != '"' && p[i] != '\'')) continue;
        const size_t close = p.find(p[i], i + 1);
        if (close == std::string_view::npos) continue;
        const std::string_view uri = p.substr(i + 1, close - i - 1);
        if (std::find(std::begin(kOrientationNamespaces), std::end(kOrientationNamespaces), uri) !=
                std::end(kOrientationNamespaces) &&
            std::find(prefixes.begin(), prefixes.end(), name) == prefixes.end())
            prefixes.emplace_back(name);
    }
    return prefixes;
}

// Whether the value at pos belongs to the photo's own description: the first
// rdf:Description met holds it directly (as an attribute, or as a child element
// of its own). A value deeper down -- in xmpMM:DerivedFrom, a history entry, a
// nested description -- describes another document and stays. A packet without
// rdf:Description around the value is taken as it is. attribute: the value
// lies inside a tag rather than between two.
bool InPhotosOwnDescription(std::string_view p, size_t pos, bool attribute) {
    std::vector<std::string_view> open;  // element names from the root down
    size_t i = 0;
    for (;;) {
        const size_t lt = p.find('<', i);
        if (lt == std::string_view::npos || lt >= pos) break;
        auto skipTo = [&](std::string_view end) {
            const size_t at = p.find(end, lt);
            return at == std::string_view::npos ? p.size() : at + end.size();
        };
        if (p.substr(lt, 4) == "<!--") {
            i = skipTo("-->");
            continue;
        }
        if (p.substr(lt, 9) == "<![CDATA[") {
            i = skipTo("]]>");
            continue;
        }
        if (p.substr(lt, 2) == "<?" || p.substr(lt, 2) == "<!") {
            i = skipTo(">");
            continue;
        }
        // The tag's end, quoted attribute values passed over.
        size_t gt = lt + 1;
        for (char quote = 0; gt < p.size(); ++gt) {
            if (quote) {
                if (p[gt] == quote) quote = 0;
            } else if (p[gt] == '"' || p[gt] == '\'') {
                quote = p[gt];
            } else if (p[gt] == '>') {
                break;
            }
        }
        const bool closing = lt + 1 < p.size() && p[lt + 1] == '/';
        size_t nameEnd = lt + (closing ? 2 : 1);
        while (nameEnd < p.size() && (IsNameChar(p[nameEnd]) || p[nameEnd] == ':')) ++nameEnd;
        const std::string_view name = p.substr(lt + (closing ? 2 : 1), nameEnd - lt - (closing ? 2 : 1));
        if (gt >= pos) {
            // The value is an attribute of this tag.
            open.push_back(name);
            break;
        }
        if (closing) {
            if (!open.empty()) open.pop_back();
        } else if (p[gt - 1] != '/') {
            open.push_back(name);
        }
        i = gt + 1;
    }
    const auto first = std::find(open.begin(), open.end(), std::string_view("rdf:Description"));
    if (first == open.end()) return true;
    // As an attribute: of the description itself; as an element: its own child.
    return static_cast<size_t>(open.end() - first) == (attribute ? 1u : 2u);
}

// The text of one value of the property: [begin, end) of the packet.
struct ValueText {
    size_t begin = 0, end = 0;
};

std::vector<ValueText> OrientationValues(std::string_view p) {
    std::vector<ValueText> values;
    for (const std::string& prefix : OrientationPrefixes(p)) {
        const std::string name = prefix + ":Orientation";
        for (size_t at = p.find(name); at != std::string_view::npos; at = p.find(name, at + name.size())) {
            const size_t after = at + name.size();
            if (at == 0 || (after < p.size() && (IsNameChar(p[after]) || p[after] == ':'))) continue;
            const char before = p[at - 1];
            if (before == '<') {
                // <tiff:Orientation>6</tiff:Orientation>
                const size_t open = p.find('>', after);
                if (open == std::string_view::npos || p[open - 1] == '/') continue;
                if (p.substr(after, open - after).find('<') != std::string_view::npos) continue;
                const size_t close = p.find('<', open + 1);
                if (close == std::string_view::npos || p.substr(close, 2) != "</" ||
                    p.substr(close + 2, name.size()) != name)
                    continue;
                if (InPhotosOwnDescription(p, open + 1, false)) values.push_back({open + 1, close});
            } else if (IsSpace(before)) {
                // tiff:Orientation="6"
                size_t i = SkipSpaces(p, after);
                if (i >= p.size() || p[i] != '=') continue;
                i = SkipSpaces(p, i + 1);
                if (i >= p.size() || (p[i] != '"' && p[i] != '\'')) continue;
                const size_t close = p.find(p[i], i + 1);
                if (close == std::string_view::npos) continue;
                if (InPhotosOwnDescription(p, i + 1, true)) values.push_back({i + 1, close});
            }
        }
    }
    // In file order; a match inside another's value is no property of its own.
    std::sort(values.begin(), values.end(), [](const ValueText& a, const ValueText& b) { return a.begin < b.begin; });
    std::vector<ValueText> kept;
    for (const ValueText& v : values)
        if (kept.empty() || v.begin >= kept.back().end) kept.push_back(v);
    return kept;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The new value in the form of the old one: a number for a number, a word for
// a word (capitalised like the old one); nullopt for a form we do not know.
std::optional<std::string> InFormOf(std::string_view old, uint16_t value) {
    if (std::all_of(old.begin(), old.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::string(1, static_cast<char>('0' + value));
    for (std::string_view word : kOrientationWords) {
        if (old.size() != word.size() ||
            !std::equal(old.begin(), old.end(), word.begin(), [](char a, char b) { return Lower(a) == b; }))
            continue;
        std::string s(kOrientationWords[value - 1]);
        if (old[0] >= 'A' && old[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
        return s;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> SetXmpOrientation(std::string_view packet, Orientation orientation) {
    if (!IsDefined(orientation)) return std::nullopt;
    const uint16_t value = TagValue(orientation);
    std::string out;
    out.reserve(packet.size() + 8);
    size_t copied = 0;
    long grown = 0;
    bool changed = false;
    for (const ValueText& v : OrientationValues(packet)) {
        // Whitespace around the number stays where it is.
        size_t b = v.begin, e = v.end;
        while (b < e && IsSpace(packet[b])) ++b;
        while (e > b && IsSpace(packet[e - 1])) --e;
        const std::optional<std::string> text = InFormOf(packet.substr(b, e - b), value);
        if (!text || packet.substr(b, e - b) == *text) continue;
        out.append(packet.substr(copied, b - copied));
        out += *text;
        copied = e;
        grown += static_cast<long>(text->size()) - static_cast<long>(e - b);
        changed = true;
    }
    if (!changed) return std::nullopt;
    out.append(packet.substr(copied));

    // The padding before the packet's end absorbs the difference.
    const size_t end = out.rfind(kPacketEnd);
    if (grown != 0 && end != std::string::npos) {
        size_t padStart = end;
        while (padStart > 0 && IsSpace(out[padStart - 1])) --padStart;
        // The last whitespace character (usually the line break before the end) stays.
        const size_t insertAt = end > padStart ? end - 1 : end;
        if (grown > 0) {
            const size_t spare = insertAt - padStart;
            const size_t take = std::min(spare, static_cast<size_t>(grown));
            out.erase(insertAt - take, take);
        } else {
            out.insert(insertAt, static_cast<size_t>(-grown), ' ');
        }
    }
    return out;
}

std::optional<ByteSplice> XmpOrientationEdit(std::span<const uint8_t> d, Orientation value) noexcept {
    if (value == Orientation::None || d.size() < 4 || d[0] != 0xFF || d[1] != 0xD8) return std::nullopt;
    try {
        JpegSegments walk(d);
        JpegSegment seg;
        while (walk.next(seg) && !seg.cut) {
            if (seg.standalone) continue;
            const size_t pos = static_cast<size_t>(seg.at);
            const size_t len = static_cast<size_t>(seg.end - seg.at - 2);
            const std::string_view payload(reinterpret_cast<const char*>(&d[seg.payload]), len - 2);
            if (seg.marker == 0xE1 && payload.substr(0, kXmpSignature.size()) == kXmpSignature) {
                const std::optional<std::string> packet =
                    SetXmpOrientation(payload.substr(kXmpSignature.size()), value);
                if (!packet) return std::nullopt;
                const size_t length = 2 + kXmpSignature.size() + packet->size();
                if (length > 0xFFFF) return std::nullopt;
                ByteSplice s;
                s.offset = pos;
                s.length = 2 + len;
                s.bytes = {0xFF, 0xE1, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length & 0xFF)};
                s.bytes.insert(s.bytes.end(), kXmpSignature.begin(), kXmpSignature.end());
                s.bytes.insert(s.bytes.end(), packet->begin(), packet->end());
                return s;
            }
        }
    } catch (...) {
        // Out of memory: the packet stays as it was.
    }
    return std::nullopt;
}

}  // namespace orvex

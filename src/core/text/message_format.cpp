/*
 * Fills and inspects printf-like messages that know only "%s", "%u", "%d" and "%%".
 * PlaceholderSignature reads a format the same way FormatMessage does, so two texts with equal
 * signatures take the same arguments.
 */
#include "core/text/message_format.h"

namespace orvex {

namespace {

bool IsPlaceholder(char c) { return c == 's' || c == 'u' || c == 'd'; }

void AppendArg(std::string& out, const FormatArg& arg) {
    if (const auto* s = std::get_if<std::string>(&arg)) out += *s;
    else out += std::to_string(std::get<int64_t>(arg));
}

}  // namespace

std::string FormatMessage(std::string_view format, const std::vector<FormatArg>& args) {
    std::string out;
    out.reserve(format.size() + 64);
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c != '%' || i + 1 >= format.size()) {
            out += c;  // ordinary text, or a "%" at the very end
            continue;
        }
        const char k = format[i + 1];
        if (k == '%') {
            out += '%';
            ++i;
        } else if (IsPlaceholder(k)) {
            // next still advances past a missing argument, so the placeholders that follow keep
            // their positions.
            if (next < args.size()) AppendArg(out, args[next]);
            ++next;
            ++i;
        } else {
            // Only the "%" is written here. The character after it is copied on the next pass.
            out += '%';  // "%n", "%5d", "%x": not ours, shown as written
        }
    }
    return out;
}

std::string PlaceholderSignature(std::string_view format) {
    std::string sig;
    for (size_t i = 0; i + 1 < format.size(); ++i) {
        if (format[i] != '%') continue;
        const char k = format[i + 1];
        // Skipping the character after "%%" keeps "100%%s" from counting as a placeholder.
        if (k == '%' || IsPlaceholder(k)) {
            if (k != '%') sig += k;
            ++i;
        }
    }
    return sig;
}

}  // namespace orvex

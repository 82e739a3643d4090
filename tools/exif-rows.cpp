// exif-rows FILE...: the rows of the EXIF window for each file, one per line,
// label TAB value, with "." as the decimal separator, to compare with other
// readers from a shell. The message row of a file without camera data has no
// TAB. With more than one file, each file's rows follow a "==> FILE <==" line.
// Tabs, line breaks and backslashes inside a value are written as \t, \n, \r
// and \\ so that every row stays on one line.
#include <cstdio>
#include <exception>
#include <string>

#include "core/jpeg/exif_format.h"

namespace {

std::string OneLine(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\\': out += "\\\\"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: exif-rows FILE...\n");
        return 2;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        if (argc > 2) std::printf("%s==> %s <==\n", i > 1 ? "\n" : "", argv[i]);
        try {
            for (const auto& row : orvex::ReadExifProperties(argv[i], ".", nullptr)) {
                std::string line = OneLine(row.label);
                if (row.hasValue) line += "\t" + OneLine(row.value);
                std::printf("%s\n", line.c_str());
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "exif-rows: %s: %s\n", argv[i], e.what());
            status = 1;
        }
    }
    return status;
}

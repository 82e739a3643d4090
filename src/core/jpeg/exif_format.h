#pragma once
// The camera data of a photo as rows of the EXIF window: a fixed English label
// for each of the 36 tags we know, and a value text made by that tag's rule
// (a table of named codes, an APEX conversion, a fixed-decimal pattern, a
// reduced fraction, or a plain number or text by the value's type).
//
// Everything here is plain computation on property items; only
// ReadExifProperties opens a file. The window only copies the rows into its list.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/jpeg/exif_reader.h"

namespace orvex {

class Translator;

// One line of the EXIF list.
struct ExifRow {
    std::string label;  // first column
    std::string value;  // second column (may be empty and still shown)
    bool hasValue = true;  // false only for the "no EXIF data" message row, which has no second column
    int imageIndex = 0;  // the window's single square icon
};

// The English message of a file without property items (translated before it is shown).
inline constexpr const char* kNoExifDataMessage = "This file does not contain EXIF data.";

// The label of a tag we show, or nullptr for a tag that is skipped.
const char* ExifTagLabel(uint32_t id);

// The value text of one item by its type (and, for a few tags, its own rule).
// value points to length bytes in the machine's byte order. Only the first value
// of a multi-valued item is shown. Numbers use decimalSeparator and no thousands
// separator. Never reads beyond length: an item too short for its rule shows "N/A";
// a rational with denominator 0, or a conversion that is not a finite number,
// shows an empty text.
std::string FormatPropertyValue(const uint8_t* value, uint16_t type, uint32_t id, uint32_t length,
                                const std::string& decimalSeparator);

// The text of the row of one item whose tag we show: the code table's text when
// the tag has a table that lists the item's first 16-bit number, otherwise
// FormatPropertyValue.
std::string ExifValueText(const ExifField& item, const std::string& decimalSeparator);

// n/d reduced, as "whole rest/denominator" with the parts that are zero left out:
// 10/2500 -> "1/250", 14/5 -> "2 4/5", 72/1 -> "72", 0/1 -> "". Computed in 64 bits,
// so the parts of a RATIONAL (unsigned 32-bit) and of an SRATIONAL (signed)
// are taken as they are and never overflow; d = 0 gives "".
std::string RationalToFraction(int64_t numerator, int64_t denominator);

// The divisor used to reduce a fraction (Euclid's steps with the remainder taking
// the sign of the dividend, so the result may be negative); 1 when a is 0.
int32_t GreatestCommonDivisor(int32_t a, int32_t b);

// Number texts used by the rules, exposed for tests. Both round the value to 15
// significant decimal digits first (so 2.85, stored as 2.8499999..., counts as
// 2.85), then round ties half away from zero.
// Fixed notation with exactly `decimals` digits after the separator ("0.0", "0.00", "0.0000").
std::string FormatFixed(double value, int decimals, const std::string& decimalSeparator);
// Shortest text with at most 15 significant digits; fixed notation from 0.00001
// up to 15 digits before the separator, otherwise scientific as "1.5E-7" / "1E20".
std::string FormatGeneral(double value, const std::string& decimalSeparator);

// The rows of an item list: items in their order, tags we do not know skipped.
// With no item at all: the single message row, its text from translator (the
// English text when translator is null; a language file that exists but cannot
// be read raises its error, as for every message).
std::vector<ExifRow> ExifRowsFromItems(const std::vector<ExifField>& items, const std::string& decimalSeparator,
                                       const Translator* translator);

// The rows of a photo file. A file that cannot be opened or read counts as one
// without property items.
std::vector<ExifRow> ReadExifProperties(const std::filesystem::path& file, const std::string& decimalSeparator,
                                        const Translator* translator);

}  // namespace orvex

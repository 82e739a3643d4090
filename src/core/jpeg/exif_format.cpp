/*
 * Turns the EXIF fields of a photo into rows of a label and a readable value. A fixed table of
 * known tag numbers gives each tag its label and, for coded tags, a list of code texts; fields
 * whose tag is not in the table are dropped. Other values are rendered by their EXIF type:
 * integers as decimals, ASCII as UTF-8 from Latin-1, and rationals as fractions or, for a few
 * tags, as decimals with the caller's separator. The decimal formatters round on the 15
 * significant digits printf gives rather than on the binary value. ReadExifProperties starts from
 * a file; ExifRowsFromItems starts from fields already read.
 */
#include "core/jpeg/exif_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

#include "core/text/language.h"

namespace orvex {

namespace {

// One coded value of a tag and the text shown for it; ExifValueText compares the field's first two
// bytes against code.
struct Code {
    uint16_t code;
    const char* text;
};

const Code kThresholding[] = {
    {0, "Unknown"}, {1, "No dithering or halftoning"}, {2, "Ordered dither or halftone"}, {3, "Randomized dither"}};

// Looked up by tag 274; the codes are matched as read from the field, so a code outside 1 to 8
// falls through to the plain number.
const Code kOrientation[] = {{1, "Top/left-hand side (Normal)"},
                             {2, "Top/right-hand side (Mirror horizontal)"},
                             {3, "Bottom/right-hand side (Rotate 180)"},
                             {4, "Bottom/left-hand side(Mirror vertical)"},
                             {5, "Left-hand side/top (Mirror horizontal and rotate 90 CCW)"},
                             {6, "Right-hand side/top (Rotate 90 CW)"},
                             {7, "Right-hand side/bottom (Mirror horizontal and rotate 90 CW)"},
                             {8, "Left-hand side/bottom (Rotate 90 CCW)"}};

const Code kResolutionUnit[] = {{0, "Unknown"}, {1, "No-unit"}, {2, "inches"}, {3, "cm"}};

const Code kExposureProgram[] = {{0, "Not defined"},
                                 {1, "Manual control"},
                                 {2, "Program normal"},
                                 {3, "Aperture priority"},
                                 {4, "Shutter speed priority"},
                                 {5, "Creative (Slow speed)"},
                                 {6, "Action (High speed)"},
                                 {7, "Portrait mode (background out of focus)"},
                                 {8, "Landscape mode (background in focus)"}};

const Code kMeteringMode[] = {{0, "Unknown"}, {1, "Average"},    {2, "Center weighted average"},
                              {3, "Spot"},    {4, "Multi-spot"}, {5, "Multi-segment"},
                              {6, "Partial"}, {255, "Other"}};

const Code kLightSource[] = {{0, "Unknown"},
                             {1, "Daylight"},
                             {2, "Fluorescent"},
                             {3, "Tungsten (incandescent light)"},
                             {4, "Flash"},
                             {9, "Fine weather"},
                             {10, "Cloudy"},
                             {11, "Shade"},
                             {12, "Daylight fluorescent (D 5700 - 7100K)"},
                             {13, "Day white fluorescent (N 4600 - 5400K)"},
                             {14, "Cool white fluorescent (W 3900 - 4500K)"},
                             {15, "White fluorescent (WW 3200 - 3700K)"},
                             {17, "Standard light A"},
                             {18, "Standard light B"},
                             {19, "Standard light C"},
                             {20, "D55"},
                             {21, "D65"},
                             {22, "D75"},
                             {23, "D50"},
                             {24, "ISO studio tungsten"},
                             {255, "Other light source"}};

const Code kFlash[] = {{0, "Flash did not fire"},
                       {1, "Flash fired"},
                       {5, "Strobe return light not detected"},
                       {7, "Strobe return light detected"},
                       {9, "Flash fired, compulsory flash mode"},
                       {13, "Flash fired, compulsory flash mode, return light not detected"},
                       {15, "Flash fired, compulsory flash mode, return light detected"},
                       {16, "Flash did not fire, compulsory flash mode"},
                       {24, "Flash did not fire, auto mode"},
                       {25, "Flash fired, auto mode"},
                       {29, "Flash fired, auto mode, return light not detected"},
                       {31, "Flash fired, auto mode, return light detected"},
                       {32, "No flash function"},
                       {65, "Flash fired, red-eye reduction mode"},
                       {69, "Flash fired, red-eye reduction mode, return light not detected"},
                       {71, "Flash fired, red-eye reduction mode, return light detected"},
                       {73, "Flash fired, compulsory flash mode, red-eye reduction mode"},
                       {77, "Flash fired, compulsory flash mode, red-eye reduction mode, return light not detected"},
                       {79, "Flash fired, compulsory flash mode, red-eye reduction mode, return light detected"},
                       {89, "Flash fired, auto mode, red-eye reduction mode"},
                       {93, "Flash fired, auto mode, return light not detected, red-eye reduction mode"},
                       {95, "Flash fired, auto mode, return light detected, red-eye reduction mode"}};

const Code kExposureMode[] = {{0, "Auto"}, {1, "Manual"}, {2, "Auto bracket"}};
const Code kWhiteBalance[] = {{0, "Auto"}, {1, "Manual"}};
const Code kSceneCaptureType[] = {{0, "Standard"}, {1, "Landscape"}, {2, "Portrait"}, {3, "Night"}};
const Code kGainControl[] = {
    {0, "None"}, {1, "Low gain up"}, {2, "High gain up"}, {3, "Low gain down"}, {4, "High gain down"}};
// Shared by the Contrast and Sharpness rows of kTags, whose codes mean the same three texts.
const Code kContrast[] = {{0, "Normal"}, {1, "Soft"}, {2, "Hard"}};  // also Sharpness
const Code kSaturation[] = {{0, "Normal"}, {1, "Low"}, {2, "High"}};
const Code kSubjectDistanceRange[] = {{0, "Unknown"}, {1, "Macro"}, {2, "Close view"}, {3, "Distant view"}};

// A count of 0 marks a tag without coded values, which is what the empty braces in kTags give; its
// values then go to FormatPropertyValue.
struct CodeList {
    const Code* codes = nullptr;
    size_t count = 0;
};

// Takes the array by reference so N is deduced, keeping each count in step with its table without
// writing it by hand.
template <size_t N>
constexpr CodeList List(const Code (&codes)[N]) {
    return {codes, N};
}

struct TagInfo {
    uint32_t id;
    const char* label;
    CodeList table;
};

// In the order of the tag numbers; the rows themselves follow the file.
const TagInfo kTags[] = {
    {256, "Image width", {}},
    {257, "Image height", {}},
    {263, "Thresholding", List(kThresholding)},
    {271, "Digicam manufacturer", {}},
    {272, "Digicam model", {}},
    {274, "Orientation of the camera", List(kOrientation)},
    {282, "X-Resolution", {}},
    {283, "Y-Resolution", {}},
    {296, "Resolution unit", List(kResolutionUnit)},
    {306, "Date/time (Modify)", {}},
    {33434, "Exposure time (sec)", {}},
    {33437, "F-number", {}},
    {34850, "Explosure program", List(kExposureProgram)},
    {34855, "CCD sensitivity (ISO)", {}},
    {36867, "Original date/time (when the original image data was generated)", {}},
    {36868, "Digitized date/time (when the image was stored as digital data)", {}},
    {37122, "Compression (bits per pixel)", {}},
    {37377, "Shutter speed", {}},
    {37378, "Aperture value", {}},
    {37379, "Brightness value", {}},
    {37380, "Exposure bias value (Exposure compensation)", {}},
    {37381, "Max. lens aperture value (The smallest F number of the lens)", {}},
    {37382, "Distance to focus point (m)", {}},
    {37383, "Metering mode", List(kMeteringMode)},
    {37384, "Light source", List(kLightSource)},
    {37385, "Flash", List(kFlash)},
    {37386, "Actual focal length (mm)", {}},
    {41986, "Exposure mode", List(kExposureMode)},
    {41987, "White balance", List(kWhiteBalance)},
    {41989, "Equivalent focal length for 35mm film cam (mm)", {}},
    {41990, "Scene capture type", List(kSceneCaptureType)},
    {41991, "Gain control", List(kGainControl)},
    {41992, "Contrast", List(kContrast)},
    {41993, "Saturation", List(kSaturation)},
    {41994, "Sharpness", List(kContrast)},
    {41996, "Distance to the subject", List(kSubjectDistanceRange)},
};
// Guards the row count, so adding or dropping a tag is a deliberate change to this line as well.
static_assert(std::size(kTags) == 36);

// These tags get their own formatting in FormatPropertyValue instead of the generic fraction or
// decimal.
constexpr uint32_t kTagFNumber = 33437;
constexpr uint32_t kTagShutterSpeed = 37377;
constexpr uint32_t kTagMaxAperture = 37381;
constexpr uint32_t kTagFocalLength = 37386;

// Linear scan over the 36 rows; returns the first row with that id, or null for any tag not
// listed.
const TagInfo* FindTag(uint32_t id) {
    for (const auto& t : kTags)
        if (t.id == id) return &t;
    return nullptr;
}

const char kNotAvailable[] = "N/A";

// Numbers in the item are in the machine's byte order already.
template <typename T>
T ReadNative(const uint8_t* p) {
    // memcpy instead of a pointer cast, since the value bytes carry no alignment for T.
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The value's 15 significant digits and the power of ten of the first one:
// 0.0123 -> "123000000000000", -2.
struct Decimal {
    // negative holds the sign, so digits and exponent describe the magnitude alone.
    bool negative = false;
    std::string digits;  // exactly 15, first one non-zero
    int exponent = 0;
};

// "%.14e" prints one digit before the point and 14 after, which gives the 15 digits; 2.675 prints
// as 2.67500000000000e+00, so digits is "267500000000000" and exponent 0. For zero the first digit
// would be 0, so both formatters handle zero before calling this.
Decimal ToDecimal(double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.14e", value);
    Decimal d;
    const char* p = buf;
    if (*p == '-') {
        d.negative = true;
        ++p;
    }
    for (; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') d.digits.push_back(*p);
    if (*p == 'e') d.exponent = std::atoi(p + 1);
    return d;
}

// Each byte is taken as a Latin-1 character: below 0x80 it is copied, otherwise it becomes two
// bytes, so 0xE9 gives 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
std::string Latin1ToUtf8(const uint8_t* p, size_t n) {
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = p[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

}  // namespace

const char* ExifTagLabel(uint32_t id) {
    const TagInfo* t = FindTag(id);
    return t ? t->label : nullptr;
}

std::string FormatFixed(double value, int decimals, const std::string& decimalSeparator) {
    if (!std::isfinite(value)) return {};
    // Anything outside 0 to 30 decimals is pulled back into it, bounding the digit vector built
    // below.
    decimals = std::clamp(decimals, 0, 30);
    if (value == 0) return decimals ? "0" + decimalSeparator + std::string(decimals, '0') : "0";

    // Rounding works on the printed digits: 2.675 with 2 decimals takes 2, 6, 7, sees the next
    // digit 5 and becomes "2.68", although the double lies just below 2.675.
    const Decimal d = ToDecimal(value);
    // Digits for the powers of ten from top down to -decimals, then the one that decides rounding.
    const int top = std::max(d.exponent, 0);
    // Powers of ten outside the 15 known digits read as 0, so small values give leading zeros and
    // large ones trailing zeros.
    auto digitAt = [&](int power) -> int {
        int i = d.exponent - power;
        return (i >= 0 && i < static_cast<int>(d.digits.size())) ? d.digits[i] - '0' : 0;
    };
    std::vector<int> digits;
    for (int power = top; power >= -decimals; --power) digits.push_back(digitAt(power));
    // A carry that runs off the front adds a new leading 1: 9.96 with 1 decimal gives 9, 9, rounds
    // on 6 and ends as 1, 0, 0, printed "10.0".
    if (digitAt(-decimals - 1) >= 5) {  // half away from zero: we round the magnitude
        size_t i = digits.size();
        while (i > 0) {
            if (++digits[i - 1] < 10) break;
            digits[i - 1] = 0;
            --i;
        }
        if (i == 0) digits.insert(digits.begin(), 1);
    }
    const size_t intCount = digits.size() - static_cast<size_t>(decimals);
    std::string intPart, fracPart;
    for (size_t i = 0; i < digits.size(); ++i)
        (i < intCount ? intPart : fracPart).push_back(static_cast<char>('0' + digits[i]));
    // Strips leading zeros from the integer part but always leaves its last digit, so 0.5 with 2
    // decimals keeps "0.50".
    intPart.erase(0, std::min(intPart.find_first_not_of('0'), intPart.size() - 1));
    // A value that rounds to nothing prints without a sign: -0.004 with 2 decimals gives "0.00",
    // not "-0.00".
    const bool allZero = std::all_of(digits.begin(), digits.end(), [](int x) { return x == 0; });
    std::string out = (d.negative && !allZero) ? "-" : "";
    out += intPart;
    if (decimals) out += decimalSeparator + fracPart;
    return out;
}

std::string FormatGeneral(double value, const std::string& decimalSeparator) {
    if (!std::isfinite(value)) return {};
    if (value == 0) return "0";
    Decimal d = ToDecimal(value);
    std::string digits = d.digits;
    digits.erase(digits.find_last_not_of('0') + 1);  // the first digit is never 0
    const int e = d.exponent;
    std::string out = d.negative ? "-" : "";
    // Scientific form below 1E-5 or from 1E15 up; the exponent is written without padding or a
    // plus sign, as "1.23E-6".
    if (e < -5 || e >= 15) {
        out += digits[0];
        if (digits.size() > 1) out += decimalSeparator + digits.substr(1);
        out += "E" + std::to_string(e);
        return out;
    }
    if (e >= 0) {
        const size_t intCount = static_cast<size_t>(e) + 1;
        // Fewer digits than integer places are padded with zeros: digits "12" at exponent 3 give
        // "1200".
        if (digits.size() <= intCount) {
            out += digits + std::string(intCount - digits.size(), '0');
        } else {
            out += digits.substr(0, intCount) + decimalSeparator + digits.substr(intCount);
        }
    } else {
        out += "0" + decimalSeparator + std::string(static_cast<size_t>(-e - 1), '0') + digits;
    }
    return out;
}

namespace {
// Euclid's steps in 64 bits: INT32_MIN mod -1 must not trap, and a RATIONAL's
// parts reach 2^32 - 1. Every value met is a or b or a remainder smaller in
// size, so the result is as wide as the wider of the two.
int64_t Divisor(int64_t x, int64_t y) {
    // Traced for 6 and 4: 4 mod 6 is 4, so the pair becomes 4 and 2; 2 mod 4 is 2, so it becomes 2
    // and 0; 0 mod 2 is 0, and 2 is returned.
    while (true) {
        if (x == 0) return 1;
        if (y % x == 0) return x;
        const int64_t r = x % y;  // y != 0 here, since 0 mod x is 0
        x = y;
        y = r;
    }
}
}  // namespace

// Widened to 64 bits for the work and narrowed back for the result.
int32_t GreatestCommonDivisor(int32_t a, int32_t b) { return static_cast<int32_t>(Divisor(a, b)); }

// Whole part and proper fraction: 7/2 reduces by 1 and gives "3 1/2"; 4/2 reduces by 2 to 2/1,
// gives "2 " and is trimmed to "2". A zero numerator leaves no text and returns an empty string,
// as does a zero denominator.
std::string RationalToFraction(int64_t numerator, int64_t denominator) {
    if (denominator == 0) return {};
    const int64_t g = Divisor(numerator, denominator);
    const int64_t n = numerator / g;
    const int64_t d = denominator / g;
    const int64_t whole = n / d;
    const int64_t rest = n % d;
    std::string text;
    if (whole != 0) text += std::to_string(whole) + " ";
    if (rest != 0) text += std::to_string(rest) + "/" + std::to_string(d);
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string FormatPropertyValue(const uint8_t* value, uint16_t type, uint32_t id, uint32_t length,
                                const std::string& decimalSeparator) {
    // A null value counts as no bytes, so every length check below fails and the ASCII case copies
    // nothing.
    if (!value) length = 0;
    switch (type) {
        case 1:  // BYTE
            if (length < 1) return kNotAvailable;
            return std::to_string(value[0]);
        case 2: {  // ASCII: up to the first zero byte, nothing trimmed
            const uint8_t* end = value ? static_cast<const uint8_t*>(std::memchr(value, 0, length)) : nullptr;
            return Latin1ToUtf8(value, end ? static_cast<size_t>(end - value) : length);
        }
        case 3:  // SHORT
            // Each numeric type needs its full width of bytes; a shorter field shows as "N/A"
            // rather than being read past its end.
            if (length < 2) return kNotAvailable;
            return std::to_string(ReadNative<uint16_t>(value));
        case 4:  // LONG
            if (length < 4) return kNotAvailable;
            return std::to_string(ReadNative<uint32_t>(value));
        case 5: {  // RATIONAL
            if (length < 8) return kNotAvailable;
            const uint32_t n = ReadNative<uint32_t>(value);
            const uint32_t d = ReadNative<uint32_t>(value + 4);
            switch (id) {
                case kTagFNumber:
                    if (d == 0) return {};
                    return FormatFixed(static_cast<double>(n) / d, 1, decimalSeparator);
                // The stored value is an APEX number v and the F-number is sqrt(2) to the power v;
                // v = 4 prints "4.00".
                case kTagMaxAperture:  // APEX aperture value to an F-number
                    if (d == 0) return {};
                    return FormatFixed(std::pow(std::sqrt(2.0), static_cast<double>(n) / d), 2, decimalSeparator);
                case kTagFocalLength:
                    if (d == 0) return {};
                    return FormatGeneral(static_cast<double>(n) / d, decimalSeparator);
                // Reaches RationalToFraction with both parts widened to 64 bits, so values up to
                // 2^32 - 1 keep their size.
                default: return RationalToFraction(n, d);  // both parts unsigned, as RATIONAL is
            }
        }
        case 10: {  // SRATIONAL
            if (length < 8) return kNotAvailable;
            const int32_t n = ReadNative<int32_t>(value);
            const int32_t d = ReadNative<int32_t>(value + 4);
            // A zero denominator gives an empty text instead of dividing by zero.
            if (d == 0) return {};
            const double v = static_cast<double>(n) / d;
            // The value v is APEX and the time is 2 to the power -v; v = 6 is 0.015625 s, printed
            // with 4 decimals as "0.0156".
            if (id == kTagShutterSpeed)  // APEX shutter speed value to seconds
                return FormatFixed(std::pow(2.0, -v), 4, decimalSeparator);
            return FormatGeneral(v, decimalSeparator);
        }
        default: return kNotAvailable;
    }
}

// A coded tag is looked up first: its first two bytes are read as the code, and a code with no
// text falls through to the formatting by type, so a field of another type still shows its number.
std::string ExifValueText(const ExifField& item, const std::string& decimalSeparator) {
    // Never trust length beyond the bytes we actually hold.
    const uint32_t length = static_cast<uint32_t>(std::min<size_t>(item.length, item.value.size()));
    const uint8_t* value = item.value.empty() ? nullptr : item.value.data();
    const TagInfo* tag = FindTag(item.id);
    if (tag && tag->table.count) {
        // A coded tag with fewer than two bytes shows "N/A" whatever its type.
        if (length < 2) return kNotAvailable;
        const uint16_t code = ReadNative<uint16_t>(value);
        for (size_t i = 0; i < tag->table.count; ++i)
            if (tag->table.codes[i].code == code) return tag->table.codes[i].text;
    }
    return FormatPropertyValue(value, item.type, item.id, length, decimalSeparator);
}

// With no fields at all, one row carries the no-data message, translated when a translator is
// given. With fields but none of a known tag, the result is an empty list and the message is not
// shown.
std::vector<ExifRow> ExifRowsFromItems(const std::vector<ExifField>& items, const std::string& decimalSeparator,
                                       const Translator* translator) {
    std::vector<ExifRow> rows;
    if (items.empty()) {
        // An unreadable language file raises its error to the window, as every message does.
        std::string text = translator ? translator->translateUserMessage(kNoExifDataMessage) : kNoExifDataMessage;
        rows.push_back({text, {}, false, 0});
        return rows;
    }
    for (const auto& item : items) {
        const TagInfo* tag = FindTag(item.id);
        if (!tag) continue;
        // Rows keep the order of the fields as read, not the order of kTags.
        rows.push_back({tag->label, ExifValueText(item, decimalSeparator), true, 0});
    }
    return rows;
}

std::vector<ExifRow> ReadExifProperties(const std::filesystem::path& file, const std::string& decimalSeparator,
                                        const Translator* translator) {
    std::vector<ExifField> items;
    try {
        // A file read without error but marked unreadable also lands here with no fields, so it
        // gets the no-data row.
        ImageMetadata image = ReadImageMetadata(file);
        if (image.readable) items = std::move(image.items);
    } catch (const std::exception&) {
        // A file we cannot read shows as one without camera data.
        items.clear();
    }
    return ExifRowsFromItems(items, decimalSeparator, translator);
}

}  // namespace orvex

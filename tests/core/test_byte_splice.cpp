// Replacing stretches of a photo's bytes by stretches of other lengths, into a
// new buffer and where the photo lies: the same result, whatever grows or shrinks.
#include <random>

#include "core/jpeg/byte_splice.h"
#include "support/fixtures.h"

namespace orvex::test {
namespace {

// Builds the result in a fresh buffer that SplicedSize sizes, so the copying path can be set
// against the in-place one.
Bytes Spliced(const Bytes& source, const std::vector<ByteSplice>& splices) {
    Bytes out(SplicedSize(source.size(), splices));
    ApplySplices(source, splices, out.data());
    return out;
}

// The buffer is padded with 0xEE up to the larger of the old and new sizes, because a splice that
// grows needs room past the source's end. It is then cut to the spliced size, so any filler left
// inside the result shows up as a difference.
Bytes SplicedInPlace(const Bytes& source, const std::vector<ByteSplice>& splices) {
    Bytes buffer = source;
    buffer.resize(std::max(source.size(), SplicedSize(source.size(), splices)), 0xEE);
    ApplySplicesInPlace(buffer.data(), source.size(), splices);
    buffer.resize(SplicedSize(source.size(), splices));
    return buffer;
}

// Offsets and lengths count in the source, not in the result. In "one grows, one shrinks" the
// splice at 5 still replaces "fgh" after the first has added two bytes, which gives "aXYZcdeW".
TEST(ByteSplice, ReplacesStretchesByOthersOfAnyLength) {
    const Bytes source = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    struct Case {
        const char* name;
        std::vector<ByteSplice> splices;
        std::string want;
    } cases[] = {
        {"none", {}, "abcdefgh"},
        {"same length", {{2, 2, {'X', 'Y'}}}, "abXYefgh"},
        {"grows", {{1, 1, {'X', 'Y', 'Z'}}}, "aXYZcdefgh"},
        {"shrinks", {{1, 3, {'X'}}}, "aXefgh"},
        {"removes", {{0, 2, {}}}, "cdefgh"},
        {"one grows, one shrinks", {{1, 1, {'X', 'Y', 'Z'}}, {5, 3, {'W'}}}, "aXYZcdeW"},
        {"one shrinks, one grows", {{0, 3, {'X'}}, {6, 1, {'1', '2', '3', '4'}}}, "Xdef1234h"},
        {"at the end", {{8, 0, {'!', '!'}}}, "abcdefgh!!"},
    };
    // Every case must come out the same by copy and in place.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes want(c.want.begin(), c.want.end());
        EXPECT_EQ(want, Spliced(source, c.splices));
        EXPECT_EQ(want, SplicedInPlace(source, c.splices));
    }
}

TEST(ByteSplice, InPlaceAgreesWithACopyOnRandomSplices) {
    std::mt19937 rng(5);
    for (int round = 0; round < 2000; ++round) {
        Bytes source(rng() % 200);
        for (auto& b : source) b = static_cast<uint8_t>(rng());
        std::vector<ByteSplice> splices;
        size_t at = 0;
        // Each splice starts no earlier than where the last one ended, so they are in order and
        // never overlap. Lengths and replacements of zero both occur. The loop ends on a
        // one-in-three draw or once a splice reaches the end.
        while (at < source.size() && rng() % 3 != 0) {
            ByteSplice s;
            s.offset = at + rng() % (source.size() - at + 1);
            s.length = rng() % (source.size() - s.offset + 1);
            // The replacement bytes all hold the round number, up to 39 of them.
            s.bytes.resize(rng() % 40, static_cast<uint8_t>(round));
            at = s.offset + s.length;
            splices.push_back(std::move(s));
            if (at == source.size()) break;
        }
        ASSERT_EQ(Spliced(source, splices), SplicedInPlace(source, splices)) << "round " << round;
    }
}

}  // namespace
}  // namespace orvex::test

// The bounded TIFF reader every directory walk goes through.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/jpeg/tiff.h"

using namespace orvex;
using Bytes = std::vector<uint8_t>;

namespace {

// A little block writer in either byte order.
struct Writer {
    bool big;
    Bytes d;
    void u16(uint16_t v) {
        const size_t at = d.size();
        d.resize(at + 2);
        StoreTiff16(&d[at], v, big);
    }
    void u32(uint32_t v) {
        const size_t at = d.size();
        d.resize(at + 4);
        StoreTiff32(&d[at], v, big);
    }
    void header(uint32_t first) {
        d.push_back(big ? 'M' : 'I');
        d.push_back(big ? 'M' : 'I');
        u16(42);
        u32(first);
    }
    void entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t field) {
        u16(tag);
        u16(type);
        u32(count);
        if (type == 3 && count == 1) {
            u16(static_cast<uint16_t>(field));
            u16(0);
        } else {
            u32(field);
        }
    }
};

}  // namespace

TEST(TiffBlock, OpensOnlyATiffHeader) {
    struct Case {
        Bytes bytes;
        bool opens;
    } cases[] = {
        {{'I', 'I', 42, 0, 8, 0, 0, 0}, true},
        {{'M', 'M', 0, 42, 0, 0, 0, 8}, true},
        {{'I', 'M', 42, 0, 8, 0, 0, 0}, false},  // mixed order
        {{'M', 'M', 42, 0, 8, 0, 0, 0}, false},  // 42 in the other order
        {{'I', 'I', 43, 0, 8, 0, 0, 0}, false},
        {{'I', 'I', 42, 0, 8, 0, 0}, false},  // shorter than a header
        {{}, false},
    };
    for (const Case& c : cases) {
        const std::optional<TiffBlock> b = TiffBlock::open(c.bytes);
        EXPECT_EQ(b.has_value(), c.opens) << c.bytes.size();
        if (b) {
            EXPECT_EQ(b->bigEndian(), c.bytes[0] == 'M');
            EXPECT_EQ(b->firstDirectory(), 8u);
        }
    }
}

TEST(TiffBlock, ReadsDirectoriesEntriesValuesAndLinksInBothOrders) {
    for (bool big : {false, true}) {
        Writer w{big, {}};
        w.header(8);
        w.u16(3);
        w.entry(0x0112, 3, 1, 6);  // SHORT in the field
        w.entry(0x010F, 2, 12, 8 + 2 + 36 + 4);  // ASCII behind an offset
        w.entry(0x8769, 4, 1, 0x1234);  // LONG
        w.u32(0);  // no next directory
        for (char c : std::string("CameraMaker")) w.d.push_back(static_cast<uint8_t>(c));
        w.d.push_back(0);
        const std::optional<TiffBlock> b = TiffBlock::open(w.d);
        ASSERT_TRUE(b);
        const std::optional<TiffDirectory> dir = b->directory(b->firstDirectory());
        ASSERT_TRUE(dir);
        EXPECT_TRUE(dir->complete);
        EXPECT_EQ(dir->next, 0u);
        EXPECT_EQ(dir->end(), 8u + 2 + 36 + 4);
        ASSERT_EQ(dir->entries.size(), 3u);
        EXPECT_EQ(b->number(dir->find(0x0112)), 6u);
        EXPECT_EQ(b->number(dir->find(0x8769)), 0x1234u);
        EXPECT_EQ(dir->find(0x8769)->field, 0x1234u);
        EXPECT_FALSE(b->number(dir->find(0x010F)));  // text, not a number
        EXPECT_FALSE(b->number(dir->find(0x9999)));  // no such entry
        const auto text = b->value(*dir->find(0x010F));
        ASSERT_TRUE(text);
        EXPECT_EQ(std::string(text->begin(), text->end() - 1), "CameraMaker");
        const auto inField = b->value(*dir->find(0x0112));
        ASSERT_TRUE(inField);
        EXPECT_EQ(inField->size(), 2u);
        EXPECT_EQ(inField->data(), w.d.data() + 8 + 2 + 8);
    }
}

// Whatever the counts and offsets say, nothing is read from beyond the block.
TEST(TiffBlock, EveryReadStaysInsideTheBlock) {
    Writer w{false, {}};
    w.header(8);
    w.u16(0xFFFF);  // claims 65535 entries
    w.entry(0x0112, 3, 1, 1);
    w.entry(0x010F, 2, 100, 20);  // value runs past the end
    w.entry(0x0110, 5, 0x40000000, 8);  // count * 8 overflows 32 bits
    w.entry(0x0111, 4, 2, 0xFFFFFFFF);  // offset at the very end of the range
    w.entry(0x0112, 99, 1, 1);  // unknown type
    w.d.resize(w.d.size() + 5);  // part of a sixth entry
    const std::optional<TiffBlock> b = TiffBlock::open(w.d);
    ASSERT_TRUE(b);
    const std::optional<TiffDirectory> dir = b->directory(8);
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir->declared, 0xFFFF);
    EXPECT_EQ(dir->entries.size(), 5u);  // the entries that are really there
    EXPECT_FALSE(dir->complete);
    EXPECT_FALSE(dir->next);
    EXPECT_TRUE(b->value(dir->entries[0]));
    for (size_t i = 1; i < 5; ++i) EXPECT_FALSE(b->value(dir->entries[i])) << i;

    EXPECT_FALSE(b->directory(w.d.size() - 1));  // not even the count
    EXPECT_FALSE(b->directory(0xFFFFFFFFull));
    EXPECT_TRUE(b->directory(w.d.size() - 2));  // a count and nothing else
    EXPECT_FALSE(b->u32(w.d.size() - 3));
    EXPECT_FALSE(b->u16(uint64_t(1) << 40));

    // A complete table whose link is cut off.
    Writer cut{true, {}};
    cut.header(8);
    cut.u16(1);
    cut.entry(0x0112, 3, 1, 3);
    cut.d.resize(cut.d.size() + 3);
    const auto cutDir = TiffBlock::open(cut.d)->directory(8);
    ASSERT_TRUE(cutDir);
    EXPECT_TRUE(cutDir->complete);
    EXPECT_FALSE(cutDir->next);
}

TEST(TiffVisits, EntersEachDirectoryOnceAndNoMoreThanTheLimit) {
    TiffVisits visits(3);
    EXPECT_TRUE(visits.enter(8));
    EXPECT_FALSE(visits.enter(8));  // a loop back
    EXPECT_TRUE(visits.enter(100));
    EXPECT_TRUE(visits.enter(200));
    EXPECT_FALSE(visits.enter(300));  // the limit
    EXPECT_EQ(visits.entered(), 3u);
}

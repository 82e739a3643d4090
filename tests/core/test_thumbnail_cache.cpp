/*
 * Checks how the core finds and removes a photo's pictures in the desktop thumbnail cache. It
 * covers the path-to-URI encoding, the MD5 hex name built from that URI, and
 * ForgetCachedThumbnails itself. The fixture points XDG_CACHE_HOME at a fresh temporary folder and
 * plants a PNG stub under each of six folders, named as the cache names the photo. Rotation and
 * orientation reset then run with a photoChanged hook that forgets the photo, and the tests count
 * which stubs are left.
 */
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "support/fixtures.h"
#include "core/operations/orientation_reset.h"
#include "core/operations/rotate_image.h"
#include "support/scripted_prompts.h"
#include "core/thumbnails/thumbnail_cache.h"

using namespace orvex;
using namespace orvex::test;

namespace {

// Names as the desktop's own file-name-to-URI conversion makes them.
struct UriCase {
    const char* path;
    const char* uri;
};
// Each case pins one rule: space, percent, hash, semicolon, question mark, brackets, braces,
// caret, backquote, bar, backslash, quote, angle brackets and tab become %XX in uppercase hex, and
// non-ASCII bytes are encoded one at a time. The keep case's punctuation and a leading dash stay
// literal. The non-ASCII literal is split because a hex escape would also swallow a following hex
// digit such as b.
constexpr UriCase kUriCases[] = {
    {"/home/ann/My Photo.jpg", "file:///home/ann/My%20Photo.jpg"},
    {"/p/100%.jpg", "file:///p/100%25.jpg"},
    {"/p/#1.jpg", "file:///p/%231.jpg"},
    {"/p/\xC3\x9C"
     "ber \xC3\xB1"
     "and\xC3\xBA.jpg",
     "file:///p/%C3%9Cber%20%C3%B1and%C3%BA.jpg"},
    {"/p/a;b?c.jpg", "file:///p/a%3Bb%3Fc.jpg"},
    {"/p/keep-_.!~*'()&=:@+$,.jpg", "file:///p/keep-_.!~*'()&=:@+$,.jpg"},
    {"/p/[x]{y}^`|\\\"<>.jpg", "file:///p/%5Bx%5D%7By%7D%5E%60%7C%5C%22%3C%3E.jpg"},
    {"/p/tab\there.jpg", "file:///p/tab%09here.jpg"},
    {"/p/-cover.jpg", "file:///p/-cover.jpg"},
};

TEST(ThumbnailUri, EncodesLikeTheDesktop) {
    for (const UriCase& c : kUriCases) EXPECT_EQ(c.uri, ThumbnailUri(c.path)) << c.path;
}

// The x lengths sit on MD5's padding edges: 55 bytes plus the 0x80 pad byte and the 8-byte length
// fill one 64-byte block exactly, while 56 forces a second block. 119 (64 + 55) fills two blocks
// exactly.
TEST(Md5Hex, KnownDigestsAcrossTheBlockBoundaries) {
    const std::pair<std::string, const char*> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {std::string(55, 'x'), "04364420e25c512fd958a70738aa8f72"},  // length fits the last block
        {std::string(56, 'x'), "668a72d5ba17f08e62dabcafad6db14b"},  // length needs another block
        {std::string(64, 'x'), "c1bb4f81d892b2d57947682aeb252456"},
        {std::string(119, 'x'), "ab347a5f68c8a443cfcddc633f12c24f"},
        // A cache name for a real URI, as the desktop computes it.
        {"file:///home/ann/My%20Photo.jpg", "47fa89b61530e1d641d1cd14acd589ed"},
    };
    for (const auto& [data, digest] : cases) EXPECT_EQ(digest, Md5Hex(data)) << data.size() << " bytes";
}

// A cache folder of its own for each test, named by XDG_CACHE_HOME as the
// desktop does; the variable is put back afterwards.
class ThumbnailCache : public ::testing::Test {
protected:
    // Keeps any earlier value for TearDown, then overwrites it; cache_ is the thumbnails folder
    // under the temporary home.
    void SetUp() override {
        if (const char* old = std::getenv("XDG_CACHE_HOME")) saved_ = old;
        ::setenv("XDG_CACHE_HOME", (cacheHome_.path()).c_str(), 1);
        cache_ = cacheHome_.path() / "thumbnails";
    }
    // Unsets the variable when SetUp found none, so no temporary path leaks into later tests.
    void TearDown() override {
        if (saved_) ::setenv("XDG_CACHE_HOME", saved_->c_str(), 1);
        else ::unsetenv("XDG_CACHE_HOME");
    }

    // Cache plants one stub per folder, so a fully cached photo has six entries.
    static constexpr const char* kFolders[] = {
        "normal", "large", "x-large", "xx-large", "fail/gnome-thumbnail-factory", "fail/other-viewer"};

    // A cached picture of the file in every folder; returns their paths.
    std::vector<fs::path> Cache(const fs::path& absolutePath) {
        std::vector<fs::path> entries;
        for (const char* folder : kFolders) {
            fs::create_directories(cache_ / folder);
            // The name must be built from the absolute path as ForgetCachedThumbnails builds it,
            // or its removals would miss these stubs.
            entries.push_back(cache_ / folder / (Md5Hex(ThumbnailUri(absolutePath)) + ".png"));
            // Only a PNG signature's first four bytes are written; the tests look at existence,
            // never content.
            WriteFileBytes(entries.back(), {0x89, 'P', 'N', 'G'});
        }
        return entries;
    }
    static int Existing(const std::vector<fs::path>& entries) {
        int n = 0;
        for (const auto& e : entries) n += fs::exists(e) ? 1 : 0;
        return n;
    }

    TempDir cacheHome_;
    TempDir photos_;
    fs::path cache_;
    std::optional<std::string> saved_;
};

// The core reports the photos it changed; the front end forgets their pictures, as the command line does.
void ForgetAsTheCommandLineDoes(const fs::path& photo) { ForgetCachedThumbnails(photo); }

TEST_F(ThumbnailCache, TransformForgetsThePhotoAndNothingElse) {
    // The name holds a space, a hash and a percent sign, so its stubs match only if both sides
    // encode it alike; other sits beside it.
    const fs::path photo = photos_ / "Summer #1 100%.jpg";
    const fs::path other = photos_ / "Summer #2.jpg";
    WriteFileBytes(photo, MakeJpeg({64, 48}));
    WriteFileBytes(other, MakeJpeg({64, 48}));
    const auto photoEntries = Cache(photo);
    const auto otherEntries = Cache(other);
    ASSERT_EQ(6, Existing(photoEntries));

    ScriptedHost env;
    // Without this hook the rotation reports its change to nobody and no stub goes.
    env.host.photoChanged = ForgetAsTheCommandLineDoes;
    Translator lang;
    RotateImageFile(lang, photo, Transform::Rotate90, /*keepTimestamp=*/true, /*makeBackup=*/false, env.host);

    EXPECT_EQ(0, Existing(photoEntries));
    EXPECT_EQ(6, Existing(otherEntries));
}

TEST_F(ThumbnailCache, FailedTransformKeepsTheStillValidPictures) {
    const fs::path photo = photos_ / "broken.jpg";
    Bytes jpeg = MakeJpeg({64, 48});
    // Half a JPEG makes the rotation throw, and the hook must then have removed nothing: all six
    // stay.
    jpeg.resize(jpeg.size() / 2);
    WriteFileBytes(photo, jpeg);
    const auto entries = Cache(photo);
    ScriptedHost env;
    env.host.photoChanged = ForgetAsTheCommandLineDoes;
    Translator lang;
    EXPECT_ANY_THROW(RotateImageFile(lang, photo, Transform::Rotate90, false, false, env.host));
    EXPECT_EQ(6, Existing(entries));
}

TEST_F(ThumbnailCache, OrientationResetForgetsThePhoto) {
    const fs::path photo = photos_ / "turned.jpg";
    WriteFileBytes(photo, WithExif(MakeJpeg({64, 48}), ExifBuilder().orientation(6).build()));
    const auto entries = Cache(photo);
    OrientationResetSteps steps;
    steps.photoChanged = [](const std::string& p) { ForgetAsTheCommandLineDoes(p); };
    EXPECT_EQ(OrientationReset::Outcome::Reset, ResetOrientation(photo, steps).outcome);
    EXPECT_EQ(0, Existing(entries));
}

TEST_F(ThumbnailCache, ForgetsTheLinkedAndTheRealNameOfAFileNoLongerThere) {
    // Seen once through a linked folder and once under its real folder, then deleted.
    fs::create_directory(photos_ / "real");
    fs::create_directory_symlink(photos_ / "real", photos_ / "link");
    // Canonicalising the temporary folder first removes links in its own path, so real and linked
    // are the photo's only two names.
    const fs::path real = fs::canonical(photos_.path()) / "real" / "gone.jpg";
    const fs::path linked = fs::canonical(photos_.path()) / "link" / "gone.jpg";
    WriteFileBytes(real, MakeJpeg({16, 16}));
    const auto realEntries = Cache(real);
    const auto linkedEntries = Cache(linked);
    fs::remove(real);

    // The file is gone, yet forgetting through the link also reaches the real name's stubs: 6 + 6
    // = 12.
    EXPECT_EQ(12u, ForgetCachedThumbnails(linked));
    EXPECT_EQ(0, Existing(realEntries));
    EXPECT_EQ(0, Existing(linkedEntries));
}

TEST_F(ThumbnailCache, RelativeNamesAreTakenFromTheCurrentFolder) {
    const fs::path photo = fs::canonical(photos_.path()) / "-cover.jpg";
    WriteFileBytes(photo, MakeJpeg({16, 16}));
    const auto entries = Cache(photo);
    const fs::path before = fs::current_path();
    fs::current_path(photo.parent_path());
    // sub does not exist on disk, yet the name must reduce to the photo's absolute path, as six
    // removals show; the old folder is restored before checking.
    const size_t removed = ForgetCachedThumbnails("./sub/../-cover.jpg");
    fs::current_path(before);
    EXPECT_EQ(6u, removed);
    EXPECT_EQ(0, Existing(entries));
}

TEST_F(ThumbnailCache, NoCacheFolderIsNoError) {
    fs::remove_all(cache_);
    EXPECT_EQ(0u, ForgetCachedThumbnails(photos_ / "any.jpg"));
    ::setenv("XDG_CACHE_HOME", "relative/ignored", 1);
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') {
        EXPECT_EQ(fs::path(home) / ".cache" / "thumbnails", ThumbnailCacheFolder());
    }
}

}  // namespace

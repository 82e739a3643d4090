#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <mutex>

#include "cli/command_line.h"
#include "core/errors.h"
#include "core/jpeg/exif_reader.h"
#include "support/fixtures.h"
#include "support/result_checks.h"
#include "core/jpeg/lossless_transform.h"
#include "core/operations/rotate_image.h"
#include "support/scripted_prompts.h"
#include "core/settings/settings_store.h"
#include "core/thumbnails/thumbnail_cache.h"

using namespace orvex;
using namespace orvex::test;

namespace {

struct Env : ScriptedHost {
    Translator lang;

    void rotate(const fs::path& file, Transform code, bool keepTimestamp = false, bool makeBackup = false) {
        RotateImageFile(lang, file, code, keepTimestamp, makeBackup, host);
    }
};

fs::path MakePhoto(const TempDir& dir, const std::string& name, uint16_t orientation, JpegOptions options = {},
                   bool bigEndian = false) {
    Bytes jpeg = MakeJpeg(options);
    if (orientation != 0) jpeg = WithExif(jpeg, ExifBuilder(bigEndian).orientation(orientation).build());
    fs::path file = dir / name;
    WriteFileBytes(file, jpeg);
    return file;
}

// Display geometry: the point (x, y) of a w x h stored picture ends up where.
struct Pt {
    int x, y, w, h;
};
Pt Apply(int op, Pt p) {  // op: 0 id, 1 hflip, 2 vflip, 3 transpose (the group's generators)
    switch (op) {
        case 1: return {p.w - 1 - p.x, p.y, p.w, p.h};
        case 2: return {p.x, p.h - 1 - p.y, p.w, p.h};
        case 3: return {p.y, p.x, p.h, p.w};
        default: return p;
    }
}
// What a viewer does to show a photo stored with an EXIF Orientation value.
Pt Display(uint16_t orientation, Pt p) {
    switch (orientation) {
        case 2: return Apply(1, p);
        case 3: return Apply(2, Apply(1, p));
        case 4: return Apply(2, p);
        case 5: return Apply(3, p);
        case 6: return Apply(1, Apply(3, p));  // turn clockwise
        case 7: return Apply(2, Apply(1, Apply(3, p)));
        case 8: return Apply(2, Apply(3, p));  // turn counter-clockwise
        default: return p;
    }
}
// What the transform codes do to the stored pixels.
Pt Turned(Transform code, Pt p) {
    switch (CodeOf(code)) {
        case 1: return Apply(1, Apply(3, p));
        case 2: return Apply(2, Apply(1, p));
        case 3: return Apply(2, Apply(3, p));
        case 4: return Apply(2, p);
        case 5: return Apply(1, p);
        default: return p;
    }
}

}  // namespace

// The table is checked against geometry rather than restated: after the transform
// the new value must show every pixel where the old value showed it.
TEST(OrientationAfterTransform, MatchesGeometryForEveryValueAndCode) {
    for (uint16_t old = 2; old <= 8; ++old)
        for (const Transform code : kAllTransforms) {
            uint16_t now = TagValue(OrientationAfterTurn(Orientation(old), code));
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 5; ++x) {
                    Pt before = Display(old, {x, y, 5, 3});
                    Pt after = Display(now, Turned(code, {x, y, 5, 3}));
                    EXPECT_EQ(before.x, after.x) << "old " << old << " code " << code;
                    EXPECT_EQ(before.y, after.y) << "old " << old << " code " << code;
                }
        }
    for (const Transform code : kAllTransforms) {
        EXPECT_EQ(1, TagValue(OrientationAfterTurn(Orientation(1), code)));
        EXPECT_EQ(0, TagValue(OrientationAfterTurn(Orientation(0), code)));
        EXPECT_EQ(0, TagValue(OrientationAfterTurn(Orientation(9), code)));
    }
}

// All 8 x 5 cases on real files, in both byte orders: the tag after the call,
// and the stored size turned for the quarter turns.
TEST(RotateImageFile, WritesTheOrientationOfTheTable) {
    TempDir dir;
    for (bool be : {false, true})
        for (uint16_t old = 1; old <= 8; ++old)
            for (const Transform code : kAllTransforms) {
                Env env;
                fs::path file = MakePhoto(dir, "p.jpg", old, {64, 48, Sampling::S420, false, 90, old}, be);
                env.rotate(file, code);
                ImageMetadata m = ReadImageMetadata(file);
                ASSERT_TRUE(m.readable);
                EXPECT_EQ(OrientationAfterTurn(Orientation(old), code), GetImageOrientation(m))
                    << "old " << old << " code " << code << (be ? " MM" : " II");
                const bool quarter = CodeOf(code) == 1 || CodeOf(code) == 3;
                EXPECT_EQ(quarter ? 48u : 64u, m.width);
                EXPECT_EQ(quarter ? 64u : 48u, m.height);
                EXPECT_TRUE(env.prompts.shown.empty());
            }
}

// The pixels are those of the transform itself: the tag handling around it
// changes nothing but the Orientation field.
TEST(RotateImageFile, PixelsAreTheLosslessTransform) {
    TempDir dir;
    Env env;
    fs::path file = MakePhoto(dir, "a.jpg", 6);
    fs::path reference = dir / "ref.jpg";
    fs::copy_file(file, reference);
    env.rotate(file, Transform::Rotate90);
    ASSERT_TRUE(Ok(TransformJpegFile(reference, Transform::Rotate90)));
    Bytes a = ReadFileBytes(file), b = ReadFileBytes(reference);
    ASSERT_EQ(a.size(), b.size());
    size_t differing = 0;
    for (size_t i = 0; i < a.size(); ++i) differing += a[i] != b[i];
    EXPECT_LE(differing, 2u);  // only the Orientation value: 6 in the reference, 1 here
    EXPECT_EQ(1, TagValue(ReadFileOrientation(file)));
}

TEST(RotateImageFile, PhotoWithoutOrientationGetsNoTag) {
    TempDir dir;
    Env env;
    fs::path file = MakePhoto(dir, "plain.jpg", 0);
    env.rotate(file, Transform::Rotate90);
    EXPECT_EQ(0, TagValue(ReadFileOrientation(file)));
    EXPECT_EQ(48u, ReadImageMetadata(file).width);
}

// The block size is the photo's own (8 x 8 for 4:4:4 and grey, 16 x 8 for 4:2:2,
// 8 x 16 for 4:4:0, 16 x 16 for 4:2:0, 32 x 8 for 4:1:1), progressive or not;
// a half turn moves the right and the bottom edge.
TEST(RotateImageFile, CropWarningOnlyWhenBlocksArePartial) {
    struct Case {
        int w, h;
        Sampling s;
        bool progressive;
        bool warned;
    };
    const Case cases[] = {
        {64, 48, Sampling::S420, false, false},  // both whole
        {64, 48, Sampling::S444, false, false},
        {64, 40, Sampling::S422, false, false},  // 40 mod 8 = 0 with 2 x 1 sampling
        {64, 40, Sampling::S420, false, true},  // 40 mod 16 = 8
        {64, 40, Sampling::S422, true, false},  // progressive: the same blocks
        {64, 44, Sampling::S422, false, true},  // 44 mod 8 = 4
        {68, 48, Sampling::S420, false, true},  // 68 mod 16 = 4
        {72, 40, Sampling::S444, false, false},  // 8 x 8 blocks: nothing lost
        {72, 40, Sampling::Gray, true, false},
        {72, 48, Sampling::S440, false, false},  // 8 x 16 blocks
        {64, 40, Sampling::S440, false, true},
        {48, 48, Sampling::S411, false, true},  // 48 mod 32 = 16
        {64, 40, Sampling::S411, false, false},
    };
    TempDir dir;
    for (const auto& c : cases) {
        Env env;
        fs::path file = MakePhoto(dir, "c.jpg", 1, {c.w, c.h, c.s, c.progressive});
        Bytes before = ReadFileBytes(file);
        env.rotate(file, Transform::Rotate180);  // the scripted answer to a warning is Cancel
        EXPECT_EQ(c.warned ? 1u : 0u, env.prompts.count("crop")) << c.w << "x" << c.h;
        if (c.warned) {
            EXPECT_EQ(before, ReadFileBytes(file)) << "a declined warning leaves the photo alone";
            EXPECT_EQ("Orvex", env.prompts.shown[0].caption);
            EXPECT_EQ(
                "The image c.jpg cannot be rotated fully lossless. Image may be cropped by up to 15 "
                "pixels for lossless rotation. Do you want to rotate it anyway?",
                env.prompts.shown[0].text);
            EXPECT_EQ("Don't ask again", env.prompts.shown[0].checkCaption);
        } else {
            EXPECT_NE(before, ReadFileBytes(file));
        }
    }
}

// A photo smaller than one block where its edge moves cannot be turned at all:
// it is refused before the crop warning, which would otherwise be followed by
// the refusal. Where the moving edge is long enough, the warning comes as usual.
TEST(RotateImageFile, TooSmallPhotosAreRefusedBeforeTheCropWarning) {
    struct Case {
        int w, h;
        Sampling s;
        Transform code;
        bool refused;
    };
    const Case cases[] = {
        {1, 1, Sampling::S444, Transform::Rotate90, true},
        {2, 2, Sampling::S420, Transform::Rotate180, true},
        {2, 2, Sampling::Gray, Transform::FlipHorizontal, true},
        {20, 5, Sampling::S420, Transform::FlipVertical, true},  // flip vertically: the bottom edge, 5 < 16
        {20, 5, Sampling::S420, Transform::FlipHorizontal, false},  // flip horizontally: the right edge, 20 >= 16
        {5, 20, Sampling::S420, Transform::Rotate90, false},  // a right turn moves the bottom edge, 20 >= 16
        {5, 20, Sampling::S420, Transform::Rotate270, true},  // a left turn moves the right edge, 5 < 16
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " code " + std::to_string(CodeOf(c.code)));
        Env env;
        const fs::path file = MakePhoto(dir, "tiny.jpg", 1, {c.w, c.h, c.s});
        const Bytes before = ReadFileBytes(file);
        if (c.refused) {
            try {
                env.rotate(file, c.code);
                ADD_FAILURE() << "not refused";
            } catch (const OrvexError& e) {
                EXPECT_EQ(std::string("Unable to rotate the image: tiny.jpg (") + kTooSmallToTurn + ")", e.what());
            }
            EXPECT_EQ(0u, env.prompts.shown.size()) << "asked before the refusal";
        } else {
            env.rotate(file, c.code);  // the scripted answer to the warning is Cancel
            EXPECT_EQ(1u, env.prompts.count("crop"));
        }
        EXPECT_EQ(before, ReadFileBytes(file));
    }
}

TEST(RotateImageFile, DontAskAgainTurnsTheWarningOffOnlyWithOk) {
    TempDir dir;
    Env env;
    fs::path file = MakePhoto(dir, "odd.jpg", 1, {40, 40});
    env.prompts.cropAnswers = {{false, true}};  // ticked, then Cancel
    env.rotate(file, Transform::Rotate90);
    EXPECT_TRUE(env.settings.readBool("Main", "DisplayCropWarning", true));

    env.prompts.cropAnswers = {{true, true}};  // ticked, then OK
    env.rotate(file, Transform::Rotate90);
    EXPECT_FALSE(env.settings.readBool("Main", "DisplayCropWarning", true));
    EXPECT_EQ(32u, ReadImageMetadata(file).width);  // trimmed to whole blocks

    env.rotate(file, Transform::Rotate90);
    EXPECT_EQ(2u, env.prompts.count("crop")) << "no third warning";
}

TEST(RotateImageFile, SilentSwitchAsksNothingAndMakesReadOnlyWritable) {
    TempDir dir;
    Env env;
    env.host.silent = true;
    fs::path file = MakePhoto(dir, "ro.jpg", 1, {40, 40});
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read);
    env.rotate(file, Transform::Rotate90);
    EXPECT_TRUE(env.prompts.shown.empty());
    EXPECT_EQ(32u, ReadImageMetadata(file).width);
    EXPECT_EQ(fs::perms::owner_read | fs::perms::group_read, fs::status(file).permissions())
        << "read-only again afterwards";
}

TEST(RotateImageFile, ReadOnlyQuestion) {
    TempDir dir;
    for (bool yes : {false, true}) {
        Env env;
        fs::path file = MakePhoto(dir, "ro.jpg", 6);
        fs::permissions(file, fs::perms::owner_read);
        Bytes before = ReadFileBytes(file);
        env.prompts.yesNoAnswers = {yes};
        env.rotate(file, Transform::Rotate90, /*keepTimestamp=*/true);
        ASSERT_EQ(1u, env.prompts.count("yesno"));
        EXPECT_EQ("", env.prompts.shown[0].caption);
        EXPECT_EQ("Image \"" + file.string() + "\" is read-only. Do you want to rotate it anyway?",
                  env.prompts.shown[0].text);
        if (yes) {
            EXPECT_EQ(1, TagValue(ReadFileOrientation(file)));
            EXPECT_EQ(48u, ReadImageMetadata(file).width);
            EXPECT_EQ(fs::perms::owner_read, fs::status(file).permissions()) << "read-only again afterwards";
        } else {
            EXPECT_EQ(before, ReadFileBytes(file));
            EXPECT_EQ(fs::perms::none, fs::status(file).permissions() & fs::perms::owner_write);
        }
        fs::permissions(file, fs::perms::owner_all, fs::perm_options::add);
        fs::remove(file);
    }
}

TEST(RotateImageFile, KeepsAccessAndModificationTimesToTheNanosecond) {
    TempDir dir;
    Env env;
    fs::path file = MakePhoto(dir, "t.jpg", 3);
    const struct timespec old[2] = {{1000000000, 123456789}, {1100000000, 987654321}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, file.c_str(), old, 0));
    env.rotate(file, Transform::Rotate180, /*keepTimestamp=*/true);
    struct stat st {};
    ASSERT_EQ(0, stat(file.c_str(), &st));
    EXPECT_EQ(old[1].tv_sec, st.st_mtim.tv_sec);
    EXPECT_EQ(old[1].tv_nsec, st.st_mtim.tv_nsec);
    EXPECT_EQ(old[0].tv_sec, st.st_atim.tv_sec);
    EXPECT_EQ(old[0].tv_nsec, st.st_atim.tv_nsec);
    EXPECT_EQ(1, TagValue(ReadFileOrientation(file)));

    // Without the option the photo looks changed now.
    env.rotate(file, Transform::Rotate180, /*keepTimestamp=*/false);
    ASSERT_EQ(0, stat(file.c_str(), &st));
    EXPECT_GT(st.st_mtim.tv_sec, old[1].tv_sec);
}

TEST(RotateImageFile, BackupIsTheOriginalAndIsNeverReplaced) {
    TempDir dir;
    Env env;
    fs::path file = MakePhoto(dir, "IMG_1.JPG", 6);
    Bytes original = ReadFileBytes(file);
    env.rotate(file, Transform::Rotate90, false, /*makeBackup=*/true);
    fs::path backup = dir / "IMG_1_BACKUP.JPG";
    ASSERT_TRUE(fs::exists(backup));
    EXPECT_EQ(original, ReadFileBytes(backup));
    env.rotate(file, Transform::Rotate90, false, true);
    EXPECT_EQ(original, ReadFileBytes(backup)) << "the first backup stays";
    for (auto& e : fs::directory_iterator(dir.path()))
        EXPECT_TRUE(e.path().filename() == "IMG_1.JPG" || e.path().filename() == "IMG_1_BACKUP.JPG")
            << "left behind: " << e.path();
}

TEST(BackupFileName, CutsOnlyTheFileName) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"/photos/IMG_1.jpg", "/photos/IMG_1_BACKUP.jpg"}, {"/photos/IMG_1.JPG", "/photos/IMG_1_BACKUP.JPG"},
        {"/photos/a.b.jpeg", "/photos/a.b_BACKUP.jpeg"},   {"/trip.2024/photo", "/trip.2024/photo_BACKUP"},
        {"/photos/.jpg", "/photos/_BACKUP.jpg"},
    };
    for (const auto& c : cases) EXPECT_EQ(fs::path(c.out), BackupFileName(c.in)) << c.in;
}

// A failed transform leaves the photo exactly as it was, its Orientation included.
TEST(RotateImageFile, FailureLeavesThePhotoAsItWas) {
    TempDir dir;
    Env env;
    Bytes jpeg = WithExif(MakeJpeg({64, 48}), ExifBuilder().orientation(6).build());
    jpeg.resize(jpeg.size() * 2 / 3);  // the compressed pixels end too early
    fs::path file = dir / "broken.jpg";
    WriteFileBytes(file, jpeg);
    const struct timespec old[2] = {{1000000000, 5}, {1000000000, 7}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, file.c_str(), old, 0));
    try {
        env.rotate(file, Transform::Rotate90, /*keepTimestamp=*/true);
        ADD_FAILURE() << "no error raised";
    } catch (const OrvexError& e) {
        EXPECT_EQ(0, std::string(e.what()).rfind("Unable to rotate the image: broken.jpg", 0)) << e.what();
    }
    EXPECT_EQ(jpeg, ReadFileBytes(file));
    EXPECT_EQ(6, TagValue(ReadFileOrientation(file)));
    struct stat st {};
    ASSERT_EQ(0, stat(file.c_str(), &st));
    EXPECT_EQ(7, st.st_mtim.tv_nsec);
}

TEST(RotateImageFile, NotAJpegRaisesTheTranslatedError) {
    TempDir dir;
    Env env;
    fs::path file = dir / "image.jpg";
    WriteFileBytes(file, Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0});
    Bytes before = ReadFileBytes(file);
    EXPECT_THROW(env.rotate(file, Transform::Rotate270), OrvexError);
    EXPECT_EQ(before, ReadFileBytes(file));
    EXPECT_TRUE(env.prompts.shown.empty()) << "size 0 x 0: no crop warning";
}

// Cameras store a thumbnail inside the EXIF block, ahead of the photo's own frame
// header; a 2 x 1 sampled thumbnail must not let a 4:2:0 photo lose 8 rows unwarned.
TEST(RotateImageFile, ThumbnailSamplingDoesNotHideTheCropWarning) {
    TempDir dir;
    Env env;
    Bytes thumbnail = MakeJpeg({16, 8, Sampling::S422});
    Bytes exif = ExifBuilder()
                     .orientation(1)
                     .add(ExifBuilder::Ifd1, 0x927C, 7, static_cast<uint32_t>(thumbnail.size()), thumbnail)
                     .build();
    fs::path file = dir / "cam.jpg";
    WriteFileBytes(file, WithExif(MakeJpeg({64, 40, Sampling::S420}), exif));
    env.rotate(file, Transform::Rotate180);
    EXPECT_EQ(1u, env.prompts.count("crop"));
}

// The photo reaches the disk with its new tag: the transform and the tag are one write.
TEST(LosslessTransformFile, WritesTheNewOrientationWithThePixels) {
    TempDir dir;
    fs::path file = MakePhoto(dir, "a.jpg", 6);
    ASSERT_TRUE(Ok(LosslessTransformFile(file, Transform::Rotate90, Orientation::Normal)));
    EXPECT_EQ(1, TagValue(ReadFileOrientation(file)));
    EXPECT_EQ(48u, ReadImageMetadata(file).width);
    ASSERT_TRUE(Ok(LosslessTransformFile(file, Transform::Rotate270, Orientation(0))));  // 0: the tag is left as it is
    EXPECT_EQ(1, TagValue(ReadFileOrientation(file)));
}

// Phones put a motion photo's video or a depth map behind the end marker and
// find it by counting from the end of the file: it must survive every turn. A
// thumbnail's own end marker inside the EXIF block must not be taken for the photo's.
TEST(LosslessTransformFile, KeepsWhatFollowsThePhotosEndMarker) {
    TempDir dir;
    const Bytes thumbnail = MakeJpeg({16, 16});
    const Bytes exif = ExifBuilder()
                           .orientation(6)
                           .add(ExifBuilder::Ifd1, 0x927C, 7, static_cast<uint32_t>(thumbnail.size()), thumbnail)
                           .build();
    const Bytes trailer = {'M', 'o', 't', 'i', 'o', 'n', 0xFF, 0xD9, 0xFF, 0xD8, 0, 1, 2, 3};
    for (const JpegOptions& shape : {JpegOptions{64, 48}, JpegOptions{64, 48, Sampling::S420, true}}) {
        Bytes withTrailer = WithExif(MakeJpeg(shape), exif);
        withTrailer.insert(withTrailer.end(), trailer.begin(), trailer.end());
        fs::path file = dir / "motion.jpg";
        WriteFileBytes(file, withTrailer);
        for (Transform code : {Transform::Rotate90, Transform::Rotate180, Transform::FlipHorizontal}) {
            ASSERT_TRUE(Ok(LosslessTransformFile(file, code, Orientation::None)));
            const Bytes now = ReadFileBytes(file);
            ASSERT_GE(now.size(), trailer.size());
            EXPECT_TRUE(std::equal(trailer.begin(), trailer.end(), now.end() - static_cast<long>(trailer.size())));
        }
        // Without the trailer the result is exactly the photo turned alone.
        Bytes plain = WithExif(MakeJpeg(shape), exif);
        fs::path a = dir / "a.jpg", b = dir / "b.jpg";
        WriteFileBytes(a, plain);
        WriteFileBytes(b, withTrailer);
        ASSERT_TRUE(Ok(TransformJpegFile(a, Transform::Rotate270)));
        ASSERT_TRUE(Ok(TransformJpegFile(b, Transform::Rotate270)));
        Bytes expected = ReadFileBytes(a);
        expected.insert(expected.end(), trailer.begin(), trailer.end());
        EXPECT_EQ(expected, ReadFileBytes(b));
    }
}

// The tag that is read is the tag that is written: every way of storing the
// Orientation that the reader accepts takes the new value with the turn, in the
// width of its own type; a photo whose tag could not follow stays as it was,
// rather than being turned again by every automatic run.
TEST(RotateImageFile, TheOrientationReadIsTheOrientationWritten) {
    const Bytes jpeg = MakeJpeg({64, 48});
    auto sixthByte = [&](uint8_t b) {
        Bytes e = ExifBuilder().orientation(6).build();
        e[5] = b;
        return WithExif(jpeg, e);
    };
    auto fillByteBeforeExif = [&] {
        Bytes j = WithExif(jpeg, ExifBuilder().orientation(6).build());
        const uint8_t app1[] = {0xFF, 0xE1};
        auto at = std::search(j.begin(), j.end(), std::begin(app1), std::end(app1));
        j.insert(at, 0xFF);
        return j;
    };
    auto longSix = [&](bool be) {
        return WithExif(jpeg, ExifBuilder(be).add(ExifBuilder::Ifd0, 0x0112, 4, 1, Bytes{6, 0, 0, 0}).build());
    };
    struct Case {
        const char* name;
        Bytes bytes;
        bool turned;
    };
    const Case cases[] = {
        {"\"Exif\" followed by zero and FF", sixthByte(0xFF), true},
        {"a fill byte before the EXIF block", fillByteBeforeExif(), true},
        {"a 32-bit Orientation, big-endian", longSix(true), true},
        {"a 32-bit Orientation, little-endian", longSix(false), true},
        {"an Orientation only where the patch never reaches",
         WithExif(jpeg, ExifBuilder().add(ExifBuilder::GpsIfd, 0x0112, 3, 1, Bytes{6, 0}).build()), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Env env;
        const fs::path file = dir / "p.jpg";
        WriteFileBytes(file, c.bytes);
        if (!c.turned) {
            // Only IFD0's Orientation is the photo's: one in the GPS directory is
            // not read, so no run ever turns the photo for it.
            EXPECT_EQ(0, TagValue(ReadFileOrientation(file)));
            continue;
        }
        ASSERT_EQ(6, TagValue(ReadFileOrientation(file)));
        if (c.turned) {
            env.rotate(file, Transform::Rotate90);
            const ImageMetadata m = ReadImageMetadata(file);
            EXPECT_EQ(48u, m.width);
            EXPECT_EQ(1, TagValue(GetImageOrientation(m)));
            for (const auto& item : m.items)
                if (item.id == 0x0112 && item.type == 4) {
                    uint32_t v = 0;
                    std::memcpy(&v, item.value.data(), 4);
                    EXPECT_EQ(1u, v) << "the whole 32-bit value";
                }
        } else {
            EXPECT_THROW(env.rotate(file, Transform::Rotate90), OrvexError);
            EXPECT_EQ(c.bytes, ReadFileBytes(file));
        }
    }
}

// The warning comes exactly when the library's own test for a perfect transform
// fails: every sampling, every code, sizes on and off the block grid.
TEST(RotateImageFile, CropWarningAgreesWithThePerfectTransformTest) {
    TempDir dir;
    for (Sampling sampling :
         {Sampling::S444, Sampling::S422, Sampling::S420, Sampling::Gray, Sampling::S440, Sampling::S411})
        for (const auto& [w, h] : {std::pair{64, 64}, {72, 40}, {40, 72}, {96, 56}, {100, 30}})
            for (const Transform code : kAllTransforms) {
                const Bytes jpeg = MakeJpeg({w, h, sampling});
                tjhandle tj = tjInitTransform();
                tjtransform xf{};
                xf.op = CodeOf(code) == 1   ? TJXOP_ROT90
                        : CodeOf(code) == 2 ? TJXOP_ROT180
                        : CodeOf(code) == 3 ? TJXOP_ROT270
                        : CodeOf(code) == 4 ? TJXOP_VFLIP
                                            : TJXOP_HFLIP;
                xf.options = TJXOPT_PERFECT;
                unsigned char* out = nullptr;
                unsigned long outSize = 0;
                const bool perfect = tjTransform(tj, jpeg.data(), jpeg.size(), 1, &out, &outSize, &xf, 0) == 0;
                tjFree(out);
                tjDestroy(tj);

                Env env;
                const fs::path file = dir / "s.jpg";
                WriteFileBytes(file, jpeg);
                env.rotate(file, code);
                EXPECT_EQ(perfect ? 0u : 1u, env.prompts.count("crop"))
                    << "sampling " << int(sampling) << " " << w << "x" << h << " code " << code;
            }
}

namespace {

// Runs fn in a child process (as the user "nobody" when asked and we are root);
// its exit status and what it wrote to stderr come back.
struct Child {
    int status = -1;
    std::string err;
};
template <class F>
Child InChild(F fn, bool asNobody = false) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 2);
        ::close(fds[0]);
        if (asNobody && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
        ::_exit(fn());
    }
    ::close(fds[1]);
    Child c;
    char buf[1024];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) c.err.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int ws = 0;
    ::waitpid(pid, &ws, 0);
    c.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    return c;
}

}  // namespace

// A photo that is refused is left exactly as it was, mode included; a read-only
// photo that is turned is read-only again afterwards and keeps its times.
TEST(RotateImageFile, ModeAndTimesComeBackWhateverHappens) {
    struct Case {
        const char* name;
        mode_t mode;
        bool damaged;
    };
    const Case cases[] = {
        {"read-only, refused", 0444, true},
        {"no permissions at all, refused", 0000, true},
        {"read-only, turned", 0444, false},
        {"owner read-only, turned", 0400, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Env env;
        env.host.silent = true;
        Bytes jpeg = WithExif(MakeJpeg({64, 48}), ExifBuilder().orientation(6).build());
        if (c.damaged) jpeg.resize(jpeg.size() * 2 / 3);
        const fs::path file = dir / "p.jpg";
        WriteFileBytes(file, jpeg);
        const struct timespec old[2] = {{1000000000, 11}, {1100000000, 22}};
        ASSERT_EQ(0, utimensat(AT_FDCWD, file.c_str(), old, 0));
        ASSERT_EQ(0, ::chmod(file.c_str(), c.mode));
        if (c.damaged) {
            EXPECT_THROW(env.rotate(file, Transform::Rotate90, /*keepTimestamp=*/true), OrvexError);
        } else {
            env.rotate(file, Transform::Rotate90, /*keepTimestamp=*/true);
            EXPECT_EQ(48u, ReadImageMetadata(file).width);
        }
        struct stat st {};
        ASSERT_EQ(0, ::stat(file.c_str(), &st));
        EXPECT_EQ(c.mode, st.st_mode & 07777);
        EXPECT_EQ(old[1].tv_sec, st.st_mtim.tv_sec);
        EXPECT_EQ(old[1].tv_nsec, st.st_mtim.tv_nsec);
        if (c.damaged) {
            // Read after the checks above: a photo without permissions is
            // readable only to root, so the test lets itself read it.
            ASSERT_EQ(0, ::chmod(file.c_str(), c.mode | 0400));
            EXPECT_EQ(jpeg, ReadFileBytes(file));
        }
    }
}

// Someone else's photo we may write: it is turned and counts as done; that its
// times could not be kept comes back as a warning naming the photo, which the
// command line says on stderr. The transform itself writes nothing there: a
// window user would never read it.
TEST(RotateImageFile, AnotherUsersPhotoIsTurnedAndTheLostTimesAreReported) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs a second user";
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    const fs::path file = dir / "shared.jpg";
    const std::string warning = "The file times of " + file.string() + " could not be kept.";
    struct Case {
        const char* name;
        bool commandLine;
    };
    for (const Case route : {Case{"the turn's result", false}, Case{"the command line", true}}) {
        SCOPED_TRACE(route.name);
        WriteFileBytes(file, WithExif(MakeJpeg({64, 48}), ExifBuilder().orientation(6).build()));
        ASSERT_EQ(0, ::chmod(file.c_str(), 0666));
        const Child c = InChild(
            [&] {
                ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
                Env env;
                if (route.commandLine) {
                    return RunCommandLine({"orvex", "-r", file.string()}, env.host);
                }
                try {
                    const RotationResult result =
                        RotateImageFile(env.lang, file, Transform::Rotate90, /*keepTimestamp=*/true, false, env.host);
                    for (const std::string& w : result.warnings) ::fprintf(stderr, "warning: %s\n", w.c_str());
                } catch (const std::exception& e) {
                    ::fprintf(stderr, "thrown: %s", e.what());
                    return 1;
                }
                return 0;
            },
            /*asNobody=*/true);
        EXPECT_EQ(0, c.status) << c.err;
        EXPECT_EQ(48u, ReadImageMetadata(file).width);
        EXPECT_EQ(1, TagValue(ReadFileOrientation(file)));
        EXPECT_NE(std::string::npos, c.err.find(warning)) << c.err;
        EXPECT_EQ(route.commandLine ? warning + "\n" : "warning: " + warning + "\n", c.err);
    }
}

// A backup that was asked for and cannot be made stops the turn, and says why;
// one that is already there is kept and the photo turned.
TEST(RotateImageFile, APhotoIsNotTurnedWithoutItsBackup) {
    const Bytes jpeg =
        WithExif(MakeJpeg({256, 192, Sampling::S420, false, 90, 4}), ExifBuilder().orientation(6).build());
    {
        SCOPED_TRACE("backup already there");
        TempDir dir;
        Env env;
        WriteFileBytes(dir / "a.jpg", jpeg);
        WriteFileBytes(dir / "a_BACKUP.jpg", {1, 2, 3});
        env.rotate(dir / "a.jpg", Transform::Rotate90, false, true);
        EXPECT_EQ(1, TagValue(ReadFileOrientation(dir / "a.jpg")));
        EXPECT_EQ(Bytes({1, 2, 3}), ReadFileBytes(dir / "a_BACKUP.jpg"));
    }
    struct Case {
        const char* name;
        bool readOnlyFolder;
        rlim_t sizeLimit;
    };
    for (const Case c : {Case{"folder not writable", true, RLIM_INFINITY}, Case{"file size limit", false, 4096}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path folder = dir / "photos";
        fs::create_directory(folder);
        WriteFileBytes(folder / "a.jpg", jpeg);
        if (c.readOnlyFolder) {
            fs::permissions(dir.path(), fs::perms::all);
            ASSERT_EQ(0, ::chmod((folder / "a.jpg").c_str(), 0666));
            ASSERT_EQ(0, ::chmod(folder.c_str(), 0555));
        }
        const Child r = InChild(
            [&] {
                ::signal(SIGXFSZ, SIG_IGN);
                rlimit rl{c.sizeLimit, c.sizeLimit};
                ::setrlimit(RLIMIT_FSIZE, &rl);
                ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
                Env env;
                try {
                    env.rotate(folder / "a.jpg", Transform::Rotate90, false, true);
                } catch (const OrvexError& e) {
                    ::fprintf(stderr, "%s", e.what());
                    return 1;
                }
                return 0;
            },
            c.readOnlyFolder);
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(0u, r.err.rfind("The backup copy of a.jpg could not be made (", 0)) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("), so the image was not rotated.")) << r.err;
        EXPECT_EQ(jpeg, ReadFileBytes(folder / "a.jpg"));
        EXPECT_FALSE(fs::exists(folder / "a_BACKUP.jpg"));
        ::chmod(folder.c_str(), 0755);
    }
}

// The photo's Orientation is IFD0's, read in the width of its own entry: a
// stray value in the Exif directory is not the photo's, and a BYTE-typed value
// (as some cameras write it, and as the patcher keeps it) is.
TEST(RotateImage, TheOrientationIsIfd0sInItsOwnWidth) {
    TempDir dir;
    struct Case {
        const char* name;
        Bytes exif;
        uint16_t read;
    };
    const Case cases[] = {
        {"upright in IFD0, stray 6 in the Exif directory",
         ExifBuilder().orientation(1).orientation(6, ExifBuilder::ExifIfd).build(), 1},
        {"only the Exif directory has one", ExifBuilder().orientation(6, ExifBuilder::ExifIfd).build(), 0},
        {"BYTE-typed, little-endian", ExifBuilder().add(ExifBuilder::Ifd0, 0x0112, 1, 1, {6}).build(), 6},
        {"BYTE-typed, big-endian", ExifBuilder(true).add(ExifBuilder::Ifd0, 0x0112, 1, 1, {8}).build(), 8},
        {"LONG-typed, big-endian", ExifBuilder(true).longValue(ExifBuilder::Ifd0, 0x0112, 3).build(), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / "p.jpg";
        WriteFileBytes(file, WithExif(MakeJpeg({}), c.exif));
        EXPECT_EQ(c.read, TagValue(ReadFileOrientation(file)));
        if (c.read == 0 || c.read == 1) continue;
        // Turned upright, the tag reads 1 afterwards in its own width.
        Env env;
        env.host.silent = true;
        const Transform code = c.read == 6   ? Transform::Rotate90
                               : c.read == 8 ? Transform::Rotate270
                                             : Transform::Rotate180;
        env.rotate(file, code);
        EXPECT_EQ(1, TagValue(ReadFileOrientation(file)));
    }
}

namespace {

// The core reports the photo it changed and forgets no picture of it itself:
// the desktop's cache is the front end's to clear. A turn declined (the crop
// warning answered Cancel) or refused changes nothing and reports nothing.
TEST(PhotoChanged, TheCoreReportsTheTurnedPhotoAndTouchesNoCache) {
    TempDir dir, cacheHome;
    const char* saved = std::getenv("XDG_CACHE_HOME");
    const std::string keep = saved ? saved : "";
    ::setenv("XDG_CACHE_HOME", cacheHome.path().c_str(), 1);
    const fs::path photo = MakePhoto(dir, "a.jpg", 1);
    JpegOptions ragged;
    ragged.width = 61;  // a partial block on the edge a turn moves: the crop warning comes
    const fs::path cropped = MakePhoto(dir, "b.jpg", 1, ragged);
    const fs::path entry = cacheHome / "thumbnails" / "normal" / (Md5Hex(ThumbnailUri(photo)) + ".png");
    fs::create_directories(entry.parent_path());
    WriteFileBytes(entry, {1});

    Env env;
    std::vector<fs::path> told;
    std::mutex toldMutex;
    env.host.photoChanged = [&](const fs::path& p) {
        std::lock_guard<std::mutex> lock(toldMutex);
        told.push_back(p);
    };
    env.rotate(photo, Transform::Rotate90);
    EXPECT_EQ(std::vector<fs::path>{photo}, told);
    EXPECT_TRUE(fs::exists(entry)) << "the core cleared the desktop's cache itself";

    told.clear();
    const Bytes before = ReadFileBytes(cropped);
    env.rotate(cropped, Transform::Rotate180);  // Cancel: no answer scripted
    EXPECT_EQ(before, ReadFileBytes(cropped));
    EXPECT_TRUE(told.empty());
    EXPECT_THROW(env.rotate(dir / "missing.jpg", Transform::Rotate90), OrvexError);
    EXPECT_TRUE(told.empty());

    env.host.photoChanged = nullptr;  // no owner: the turn goes on all the same
    env.rotate(photo, Transform::Rotate270);
    EXPECT_EQ(Orientation::Normal, ReadFileOrientation(photo));
    ::setenv("XDG_CACHE_HOME", keep.c_str(), 1);
}

}  // namespace

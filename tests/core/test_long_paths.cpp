// Photos deeper than the longest path the system takes in one call: found,
// read, turned (by a new file or in place) and put back after a kill like any
// other photo; a name that is too long is said to be so.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cstring>

#include "cli/command_line.h"
#include "core/jpeg/exif_orientation.h"
#include "core/jpeg/exif_reader.h"
#include "support/fixtures.h"
#include "core/text/language.h"
#include "core/jpeg/lossless_transform.h"
#include "core/files/overwrite_journal.h"
#include "core/files/posix_io.h"
#include "core/operations/rotate_image.h"
#include "support/scripted_prompts.h"

using namespace orvex;
using namespace orvex::test;

namespace {

const std::string kLevel(200, 'd');
constexpr int kPastPathMax = 25;  // 25 x 201 bytes
constexpr int kPastTheCopy = 45;  // longer than a kept copy can name its photo by

// A photo stored turned (Orientation 6), and what one quarter turn makes of it
// where the path is short.
struct Photo {
    Bytes original, turned;
};

Photo MakePhoto(unsigned seed) {
    Photo p;
    JpegOptions options;
    options.seed = seed;
    p.original = WithExif(MakeJpeg(options), ExifBuilder().orientation(6).build());
    TempDir scratch;
    ScriptedHost h;
    Translator lang;
    const fs::path copy = scratch / "reference.jpg";
    WriteFileBytes(copy, p.original);
    RotateImageFile(lang, copy, Transform::Rotate90, false, false, h.host);
    p.turned = ReadFileBytes(copy);
    return p;
}

std::string Shown(const ScriptedHost& h) {
    std::string all;
    for (const auto& s : h.prompts.shown) all += s.text + "\n";
    return all;
}

int RunIn(ScriptedHost& h, const std::vector<std::string>& args) { return RunCommandLine(args, h.host); }

}  // namespace

// The automatic run over a tree turns the photos at its bottom: one by a new
// file under its name, one with a second name written over in place.
TEST(LongPaths, TheAutomaticRunTurnsPhotosDeeperThanTheLongestPath) {
    StateHome state;
    TempDir dir;
    const Photo photo = MakePhoto(3);
    DeepFolder deep(dir.path(), kLevel, kPastPathMax);
    ASSERT_TRUE(deep.ok());
    ASSERT_GT(deep.path().size(), size_t(PATH_MAX));
    ASSERT_TRUE(deep.write("own.jpg", photo.original));
    ASSERT_TRUE(deep.write("shared.jpg", photo.original));
    ASSERT_EQ(0, ::linkat(deep.fd(), "shared.jpg", deep.fd(), "shared-too.jpg", 0));

    ScriptedHost h;
    EXPECT_EQ(0, RunIn(h, {"orvex", "-autosub", "-s", dir.path().string()})) << Shown(h);
    EXPECT_EQ(0u, h.prompts.count("message")) << Shown(h);
    EXPECT_EQ(photo.turned, deep.read("own.jpg"));
    EXPECT_EQ(photo.turned, deep.read("shared.jpg"));
    EXPECT_EQ(photo.turned, deep.read("shared-too.jpg"));
}

// A folder deeper than the longest path, named whole, is turned too.
TEST(LongPaths, AFolderNamedByAPathTooLongIsTurned) {
    TempDir dir;
    const Photo photo = MakePhoto(7);
    DeepFolder deep(dir.path(), kLevel, kPastPathMax);
    ASSERT_TRUE(deep.ok());
    ASSERT_TRUE(deep.write("p.jpg", photo.original));
    ScriptedHost h;
    EXPECT_EQ(0, RunIn(h, {"orvex", "-auto", "-s", deep.path()})) << Shown(h);
    EXPECT_EQ(photo.turned, deep.read("p.jpg"));
}

// A deep photo named on the command line is turned, by a new file or in place;
// where the path is too long for the copy an in-place write keeps, the photo
// is left as it was and the reason said -- never "moved or deleted".
TEST(LongPaths, ADeepPhotoNamedOnTheCommandLineIsTurnedOrRefusedWithItsReason) {
    StateHome state;
    const Photo photo = MakePhoto(4);
    struct Case {
        const char* name;
        int levels;
        bool hardLinked;
        bool turned;
    };
    for (const Case c : {Case{"its own name", kPastPathMax, false, true},
                         Case{"hard-linked: written in place", kPastPathMax, true, true},
                         Case{"its own name, deeper than a kept copy names", kPastTheCopy, false, true},
                         Case{"hard-linked, deeper than a kept copy names", kPastTheCopy, true, false}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        DeepFolder deep(dir.path(), kLevel, c.levels);
        ASSERT_TRUE(deep.ok());
        ASSERT_TRUE(deep.write("p.jpg", photo.original));
        if (c.hardLinked) {
            ASSERT_EQ(0, ::linkat(deep.fd(), "p.jpg", deep.fd(), "q.jpg", 0));
        }

        ScriptedHost h;
        const int status = RunIn(h, {"orvex", "-r", "-s", deep / "p.jpg"});
        const std::string said = Shown(h);
        EXPECT_EQ(std::string::npos, said.find("moved or deleted")) << said;
        if (c.turned) {
            EXPECT_EQ(0, status) << said;
            EXPECT_EQ(photo.turned, deep.read("p.jpg"));
        } else {
            EXPECT_EQ(1, status);
            EXPECT_NE(std::string::npos, said.find("its path is too long")) << said;
            EXPECT_EQ(photo.original, deep.read("p.jpg"));
        }
        if (c.hardLinked) {
            EXPECT_EQ(deep.read("p.jpg"), deep.read("q.jpg"));
        }
    }
}

// A name longer than a file system takes (the file's or a folder's) is named
// as such, for a photo and for a folder.
TEST(LongPaths, ANameTooLongIsSaidToBeSo) {
    TempDir dir;
    const std::string longName(NAME_MAX + 1, 'n');
    struct Case {
        const char* name;
        std::string path;
        const char* command;
    };
    for (const Case& c : {Case{"the photo's name", (dir / (longName + ".jpg")).string(), "-r"},
                          Case{"a folder's name", (dir / longName / "p.jpg").string(), "-r"},
                          Case{"the folder to turn", (dir / longName).string(), "-autosub"}}) {
        SCOPED_TRACE(c.name);
        ScriptedHost h;
        EXPECT_EQ(1, RunIn(h, {"orvex", c.command, "-s", c.path}));
        const std::string said = Shown(h);
        EXPECT_NE(std::string::npos, said.find("is longer than a file system allows")) << said;
        EXPECT_NE(std::string::npos, said.find(longName)) << said;
        EXPECT_EQ(std::string::npos, said.find("moved or deleted")) << said;
        EXPECT_EQ(std::string::npos, said.find("Invalid folder")) << said;
    }
    // In the user's language.
    ScriptedHost german;
    german.settings.writeString("Main", "Language", (fs::path(ORVEX_SOURCE_DIR) / "lang" / "Deutsch.lng").string());
    EXPECT_EQ(1, RunIn(german, {"orvex", "-r", "-s", (dir / longName).string()}));
    EXPECT_NE(std::string::npos, Shown(german).find("ist länger, als ein Dateisystem erlaubt")) << Shown(german);
}

// The Orientation of a deep photo is read, and written by the tag patcher.
TEST(LongPaths, TheTagOfADeepPhotoIsReadAndPatched) {
    TempDir dir;
    DeepFolder deep(dir.path(), kLevel, kPastPathMax);
    ASSERT_TRUE(deep.ok());
    ASSERT_TRUE(deep.write("p.jpg", MakePhoto(5).original));
    EXPECT_EQ(6, TagValue(ReadFileOrientation(deep / "p.jpg")));
    WriteExifOrientation(deep / "p.jpg", Orientation(3));
    EXPECT_EQ(3, TagValue(ReadFileOrientation(deep / "p.jpg")));
}

// A run killed half-way through writing a deep photo in place leaves a copy
// that the next start finds the photo by, and puts back.
TEST(LongPaths, TheNextStartPutsADeepPhotoBack) {
    StateHome state;
    TempDir dir;
    DeepFolder deep(dir.path(), kLevel, kPastPathMax);
    ASSERT_TRUE(deep.ok());
    const Photo photo = MakePhoto(6);
    ASSERT_TRUE(deep.write("p.jpg", photo.original));
    const int fd = ::openat(deep.fd(), "p.jpg", O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(0, ::fstat(fd, &st));
    int err = 0;
    {
        OverwriteJournal journal;  // never finished: left as a killed run leaves it
        ASSERT_TRUE(journal.begin(fd, deep / "p.jpg", st, PhotoAttributes{}, photo.turned.data(), photo.turned.size(),
                                  uint64_t(st.st_size), 0, err))
            << std::strerror(err);
        ASSERT_TRUE(PwriteFull(fd, photo.turned.data(), photo.turned.size() / 2, 0, err));
    }
    ::close(fd);
    ASSERT_NE(photo.original, deep.read("p.jpg"));

    EXPECT_TRUE(RecoverInterruptedWrites().empty()) << "the copy could not find its photo";
    EXPECT_EQ(photo.original, deep.read("p.jpg"));
}

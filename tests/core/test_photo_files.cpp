#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/jpeg/exif_reader.h"
#include "support/fixtures.h"
#include "core/operations/orientation_reset.h"
#include "core/files/photo_files.h"

using namespace orvex;
using namespace orvex::test;

namespace {

constexpr uid_t kNobody = 65534;

Bytes Photo(uint16_t orientation, int seed = 1) {
    Bytes jpeg = MakeJpeg({64 + seed, 48});
    return orientation == 0 ? jpeg : WithExif(jpeg, ExifBuilder().orientation(orientation).build());
}

fs::path WritePhoto(const TempDir& dir, const std::string& name, const Bytes& bytes) {
    const fs::path file = dir / name;
    WriteFileBytes(file, bytes);
    return file;
}

struct stat StatOf(const fs::path& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
    return st;
}

// Times no write of today could give a file by chance.
constexpr struct timespec kOldTimes[2] = {{1000000000, 123456789}, {1100000000, 987654321}};

void GiveOldTimes(const fs::path& file) { ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), kOldTimes, 0), 0); }

// A photo only read may show a new access time; one written and given its
// times back shows both as they were.
void ExpectOldTimes(const fs::path& file, bool accessToo = true) {
    const struct stat st = StatOf(file);
    if (accessToo) {
        EXPECT_EQ(st.st_atim.tv_sec, kOldTimes[0].tv_sec);
        EXPECT_EQ(st.st_atim.tv_nsec, kOldTimes[0].tv_nsec);
    }
    EXPECT_EQ(st.st_mtim.tv_sec, kOldTimes[1].tv_sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, kOldTimes[1].tv_nsec);
}

// For a while the user nobody, as a photo's stranger is: back to root at the end.
struct AsNobody {
    bool ok = ::seteuid(kNobody) == 0;
    ~AsNobody() {
        if (ok) EXPECT_EQ(::seteuid(0), 0);
    }
};

}  // namespace

TEST(RenameWithoutReplacing, NeverReplacesAnotherFile) {
    TempDir dir;
    const Bytes mine = Photo(1, 1), theirs = Photo(1, 2);
    const fs::path from = WritePhoto(dir, "IMG_0001.JPG", mine);
    const fs::path taken = WritePhoto(dir, "other.JPG", theirs);
    EXPECT_EQ(RenameWithoutReplacing(from, taken), EEXIST);
    EXPECT_EQ(ReadFileBytes(from), mine);
    EXPECT_EQ(ReadFileBytes(taken), theirs);
}

TEST(RenameWithoutReplacing, MovesThePhotoToAFreeName) {
    TempDir dir;
    const Bytes mine = Photo(1);
    const fs::path from = WritePhoto(dir, "IMG_0001.JPG", mine);
    EXPECT_EQ(RenameWithoutReplacing(from, dir / "Holiday.JPG"), 0);
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(ReadFileBytes(dir / "Holiday.JPG"), mine);
}

// Names from old cameras and cards need not be UTF-8: their bytes are renamed as they are.
TEST(RenameWithoutReplacing, TakesNamesThatAreNotUtf8) {
    TempDir dir;
    const std::string latin1 = "Ferien_\xE9t\xE9.jpg", latin1Too = "Str\xE4nde.jpg";
    const Bytes mine = Photo(1);
    const fs::path from = WritePhoto(dir, latin1, mine);
    EXPECT_EQ(RenameWithoutReplacing(from, dir / latin1Too), 0);
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(ReadFileBytes(dir / latin1Too), mine);
    EXPECT_EQ(CheckNewName(dir.path(), "Str\xE4nde", ".jpg"), NameRefusal::None);
}

TEST(RenameWithoutReplacing, SaysWhenThePhotoIsGone) {
    TempDir dir;
    EXPECT_EQ(RenameWithoutReplacing(dir / "gone.jpg", dir / "new.jpg"), ENOENT);
    EXPECT_FALSE(fs::exists(dir / "new.jpg"));
}

TEST(CheckNewName, RefusesWhatCannotBeAName) {
    TempDir dir;
    const long most = ::pathconf(dir.path().c_str(), _PC_NAME_MAX);
    ASSERT_GT(most, 4);
    struct Case {
        std::string stem;
        NameRefusal why;
    };
    const Case cases[] = {
        {"", NameRefusal::Empty},
        {"   ", NameRefusal::Empty},
        {".", NameRefusal::NotAName},
        {"..", NameRefusal::NotAName},
        {"a/b", NameRefusal::NotAName},
        {"../x", NameRefusal::NotAName},
        {std::string("a\0b", 3), NameRefusal::NotAName},
        {std::string(300, 'x'), NameRefusal::TooLong},
        // The limit counts the extension kept: exactly at it, and one byte over.
        {std::string(size_t(most) - 4, 'x'), NameRefusal::None},
        {std::string(size_t(most) - 3, 'x'), NameRefusal::TooLong},
        // Bytes count, not characters: "ä" is two of them in UTF-8.
        {std::string(size_t(most) - 5, 'x') + "\xC3\xA4", NameRefusal::TooLong},
        {".hidden", NameRefusal::None},
        {"Holiday 2024", NameRefusal::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stem.substr(0, 20) + " (" + std::to_string(c.stem.size()) + " bytes)");
        EXPECT_EQ(CheckNewName(dir.path(), c.stem, ".JPG"), c.why);
    }
}

TEST(DeletePermanently, DeletesThePhotoOrSaysWhyNot) {
    TempDir dir;
    const fs::path photo = WritePhoto(dir, "p.jpg", Photo(1));
    EXPECT_EQ(DeletePermanently(photo), 0);
    EXPECT_FALSE(fs::exists(photo));
    EXPECT_EQ(DeletePermanently(photo), ENOENT);  // a photo already gone
    // Something no delete of a file removes has taken a photo's name.
    fs::create_directory(dir / "q.jpg");
    WriteFileBytes(dir / "q.jpg" / "inside.txt", {1, 2, 3});
    EXPECT_EQ(DeletePermanently(dir / "q.jpg"), EISDIR);
    EXPECT_TRUE(fs::exists(dir / "q.jpg" / "inside.txt"));
}

TEST(ResetOrientation, KeepsTheTimesToTheNanosecond) {
    TempDir dir;
    const fs::path photo = WritePhoto(dir, "p.jpg", Photo(6));
    GiveOldTimes(photo);
    int readsBeforeTimes = 0;
    OrientationResetSteps steps;
    steps.beforeTimesPutBack = [&] {
        // What reads the photo here sees it reset, and may move its access time.
        EXPECT_EQ(TagValue(ReadFileOrientation(photo)), 1);
        ReadFileBytes(photo);
        ++readsBeforeTimes;
    };
    const OrientationReset reset = ResetOrientation(photo, steps);
    EXPECT_EQ(reset.outcome, OrientationReset::Outcome::Reset);
    EXPECT_EQ(reset.timesLost, "");
    EXPECT_FALSE(reset.modeLost);
    EXPECT_EQ(readsBeforeTimes, 1);
    ExpectOldTimes(photo);  // before this test reads the photo itself
    EXPECT_EQ(TagValue(ReadFileOrientation(photo)), 1);
}

TEST(ResetOrientation, WithoutKeepingTimesTheWriteShows) {
    TempDir dir;
    const fs::path photo = WritePhoto(dir, "p.jpg", Photo(8));
    GiveOldTimes(photo);
    OrientationResetSteps steps;
    steps.keepTimes = false;
    EXPECT_EQ(ResetOrientation(photo, steps).outcome, OrientationReset::Outcome::Reset);
    EXPECT_EQ(TagValue(ReadFileOrientation(photo)), 1);
    EXPECT_NE(StatOf(photo).st_mtim.tv_sec, kOldTimes[1].tv_sec);
}

// Nothing to do, or nothing that could be done: the photo is left as it was,
// and the answer says which.
TEST(ResetOrientation, LeavesAPhotoAloneAndSaysWhy) {
    struct Case {
        const char* name;
        Bytes bytes;
        OrientationReset::Outcome outcome;
    };
    const Case cases[] = {
        {"already normal", Photo(1), OrientationReset::Outcome::AlreadyNormal},
        {"no EXIF block", Photo(0), OrientationReset::Outcome::NotReset},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path photo = WritePhoto(dir, "p.jpg", c.bytes);
        GiveOldTimes(photo);
        bool read = false;
        OrientationResetSteps steps;
        steps.beforeTimesPutBack = [&] { read = true; };
        const OrientationReset reset = ResetOrientation(photo, steps);
        EXPECT_EQ(reset.outcome, c.outcome);
        EXPECT_FALSE(read);
        EXPECT_EQ(ReadFileBytes(photo), c.bytes);
        ExpectOldTimes(photo, false);
    }
}

// A read-only photo is changed only when the user says so, and is read-only again afterwards.
TEST(ResetOrientation, AsksForAReadOnlyPhoto) {
    struct Case {
        const char* name;
        int answer;
        OrientationReset::Outcome outcome;
    };
    const Case cases[] = {
        {"yes", 1, OrientationReset::Outcome::Reset},
        {"no", 0, OrientationReset::Outcome::Declined},
        {"nobody to ask", -1, OrientationReset::Outcome::Declined},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const Bytes before = Photo(3);
        const fs::path photo = WritePhoto(dir, "p.jpg", before);
        ASSERT_EQ(::chmod(photo.c_str(), 0444), 0);
        GiveOldTimes(photo);
        int asked = 0;
        OrientationResetSteps steps;
        if (c.answer >= 0)
            steps.allowReadOnly = [&] {
                ++asked;
                return c.answer == 1;
            };
        const OrientationReset reset = ResetOrientation(photo, steps);
        EXPECT_EQ(reset.outcome, c.outcome);
        EXPECT_FALSE(reset.modeLost);
        EXPECT_EQ(asked, c.answer >= 0 ? 1 : 0);
        EXPECT_EQ(StatOf(photo).st_mode & 07777, 0444u);
        ExpectOldTimes(photo, c.outcome == OrientationReset::Outcome::Reset);
        if (c.outcome == OrientationReset::Outcome::Declined) EXPECT_EQ(ReadFileBytes(photo), before);
        else EXPECT_EQ(TagValue(ReadFileOrientation(photo)), 1);
    }
}

// Someone else's read-only photo cannot be made writable: the failure comes
// back as a value, the photo as it was.
TEST(ResetOrientation, SomeoneElsesReadOnlyPhotoIsAFailureNotAnException) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs a second user";
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const Bytes before = Photo(6);
    const fs::path photo = WritePhoto(dir, "p.jpg", before);
    ASSERT_EQ(::chmod(photo.c_str(), 0444), 0);
    OrientationReset reset;
    {
        AsNobody nobody;
        ASSERT_TRUE(nobody.ok);
        OrientationResetSteps steps;
        steps.allowReadOnly = [] { return true; };
        EXPECT_NO_THROW(reset = ResetOrientation(photo, steps));
    }
    EXPECT_EQ(reset.outcome, OrientationReset::Outcome::NotReset);
    EXPECT_EQ(ReadFileBytes(photo), before);
    EXPECT_EQ(StatOf(photo).st_mode & 07777, 0444u);
}

// A photo anyone may write but only its owner may give times: it is reset,
// and the times lost come back as a warning, not as an exception.
TEST(ResetOrientation, TimesThatCannotBeSetAreAWarning) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs a second user";
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const fs::path photo = WritePhoto(dir, "p.jpg", Photo(6));
    ASSERT_EQ(::chmod(photo.c_str(), 0666), 0);
    GiveOldTimes(photo);
    OrientationReset reset;
    {
        AsNobody nobody;
        ASSERT_TRUE(nobody.ok);
        EXPECT_NO_THROW(reset = ResetOrientation(photo, {}));
    }
    EXPECT_EQ(reset.outcome, OrientationReset::Outcome::Reset);
    EXPECT_EQ(reset.timesLost, std::strerror(EPERM));
    EXPECT_EQ(TagValue(ReadFileOrientation(photo)), 1);
}

// The same for any user: the photo is gone before its times could be put back.
TEST(ResetOrientation, APhotoGoneBeforeItsTimesIsAWarning) {
    TempDir dir;
    const fs::path photo = WritePhoto(dir, "p.jpg", Photo(6));
    OrientationResetSteps steps;
    steps.beforeTimesPutBack = [&] { fs::rename(photo, dir / "moved.jpg"); };
    OrientationReset reset;
    EXPECT_NO_THROW(reset = ResetOrientation(photo, steps));
    EXPECT_EQ(reset.outcome, OrientationReset::Outcome::Reset);
    EXPECT_EQ(reset.timesLost, std::strerror(ENOENT));
    EXPECT_EQ(TagValue(ReadFileOrientation(dir / "moved.jpg")), 1);
}

TEST(KeptTimes, OnlyTheOwnerOrTheAdministratorMaySetThem) {
    TempDir dir;
    const fs::path photo = WritePhoto(dir, "p.jpg", Photo(1));
    KeptTimes times = KeptTimes::read(photo);
    ASSERT_TRUE(times.known);
    EXPECT_TRUE(times.settable());
    times.owner = ::geteuid() + 1;
    EXPECT_EQ(times.settable(), ::geteuid() == 0);
    EXPECT_FALSE(KeptTimes::read(dir / "gone.jpg").known);
    EXPECT_FALSE(KeptTimes{}.settable());
    EXPECT_EQ(KeptTimes{}.putBack(photo), ENOENT);
}

// Moving photos into the desktop's trash: where they go, the information file
// that lets a file manager put them back, and what happens when no trash can be used.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/files/desktop_trash.h"
#include "support/fixtures.h"

namespace fs = std::filesystem;
using orvex::test::TempDir;

namespace {

class DesktopTrash : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
        data_ = dir_.path() / "data";
        fs::create_directories(data_);
        setenv("XDG_DATA_HOME", data_.c_str(), 1);
    }
    void TearDown() override {
        if (saved_.empty()) unsetenv("XDG_DATA_HOME");
        else setenv("XDG_DATA_HOME", saved_.c_str(), 1);
    }
    fs::path photo(const std::string& name, const std::string& content = "jpeg") {
        const fs::path p = dir_.path() / name;
        std::ofstream(p) << content;
        return p;
    }
    static std::string Read(const fs::path& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    TempDir dir_;
    fs::path data_;
    std::string saved_;
};

TEST_F(DesktopTrash, MovesThePhotoAndRecordsWhereItCameFrom) {
    const fs::path p = photo("Summer 2024 #1.jpg", "first");
    const auto r = orvex::MoveToTrash(p);
    ASSERT_TRUE(r.has_value()) << r.error().reason;
    EXPECT_FALSE(fs::exists(p));
    EXPECT_EQ(*r, data_ / "Trash/files/Summer 2024 #1.jpg");
    EXPECT_EQ(Read(*r), "first");
    const std::string info = Read(data_ / "Trash/info/Summer 2024 #1.jpg.trashinfo");
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=", 0), 0u) << info;
    EXPECT_NE(info.find("Summer%202024%20%231.jpg\n"), std::string::npos) << info;
    EXPECT_NE(info.find("\nDeletionDate=20"), std::string::npos) << info;
    struct stat st {};
    ASSERT_EQ(stat((data_ / "Trash").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(DesktopTrash, ANameAlreadyInTheTrashGetsTheNextFreeOne) {
    for (const char* content : {"one", "two", "three"})
        ASSERT_TRUE(orvex::MoveToTrash(photo("a.jpg", content)).has_value());
    EXPECT_EQ(Read(data_ / "Trash/files/a.jpg"), "one");
    EXPECT_EQ(Read(data_ / "Trash/files/a.2.jpg"), "two");
    EXPECT_EQ(Read(data_ / "Trash/files/a.3.jpg"), "three");
    EXPECT_TRUE(fs::exists(data_ / "Trash/info/a.3.jpg.trashinfo"));
}

TEST_F(DesktopTrash, NoUsableTrashLeavesThePhotoWhereItIs) {
    // A file stands where the home trash would be; the photo lives on the home's
    // file system, so no other trash is tried and nothing moves anywhere else.
    std::ofstream(data_ / "Trash") << "not a folder";
    const fs::path p = photo("keep.jpg", "keep");
    const auto r = orvex::MoveToTrash(p);
    ASSERT_FALSE(r.has_value());
    EXPECT_FALSE(r.error().reason.empty());
    EXPECT_EQ(Read(p), "keep");
    EXPECT_FALSE(fs::exists(fs::current_path() / "files" / "keep.jpg"));
}

TEST_F(DesktopTrash, AMissingFileIsReported) {
    const auto r = orvex::MoveToTrash(dir_.path() / "gone.jpg");
    ASSERT_FALSE(r.has_value());
    EXPECT_FALSE(r.error().reason.empty());
}

}  // namespace

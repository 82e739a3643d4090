// The folder scan: which names are listed, in which order, and links that loop.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <sstream>

#include "core/base/version.h"
#include "core/files/folder_scan.h"
#include "support/fixtures.h"

using namespace orvex;
using namespace orvex::test;

namespace {

void Touch(const fs::path& p) { WriteFileBytes(p, {0xFF, 0xD8}); }

// The order in which the file system lists a folder, for comparing.
std::vector<std::string> Listed(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    return names;
}

std::vector<std::string> Find(const std::string& folder, bool recursive) {
    std::vector<std::string> list;
    FindJpegFiles(folder, list, recursive);
    return list;
}

}  // namespace

TEST(FindJpegFiles, ListsJpegNamesInFileSystemOrder) {
    TempDir dir;
    for (const char* n : {"IMG1.JPG", "img2.jpeg", "img3.Jpg", "img4.png", "notes.txt", ".hidden.jpg", ".jpg", "jpg",
                          "photo.jpe", "photo.jfif", "x.jpg.bak", "a.b.JPEG"})
        Touch(dir / n);
    std::vector<std::string> expected;
    for (const auto& n : Listed(dir.path()))
        if (n == "IMG1.JPG" || n == "img2.jpeg" || n == "img3.Jpg" || n == ".hidden.jpg" || n == ".jpg" ||
            n == "a.b.JPEG")
            expected.push_back(dir.path().string() + "/" + n);
    EXPECT_EQ(6u, expected.size());
    EXPECT_EQ(expected, Find(dir.path().string(), false));
    EXPECT_EQ(expected, Find(dir.path().string(), true));
}

TEST(FindJpegFiles, FolderIsJoinedAsGiven) {
    TempDir dir;
    Touch(dir / "a.jpg");
    EXPECT_EQ(std::vector<std::string>{dir.path().string() + "//a.jpg"}, Find(dir.path().string() + "/", false));
}

TEST(FindJpegFiles, AppendsToTheList) {
    TempDir dir;
    Touch(dir / "a.jpg");
    std::vector<std::string> list = {"kept"};
    FindJpegFiles(dir.path().string(), list, false);
    EXPECT_EQ((std::vector<std::string>{"kept", dir.path().string() + "/a.jpg"}), list);
}

TEST(FindJpegFiles, SubfoldersComeFirstAtThePlaceMet) {
    TempDir dir;
    fs::create_directories(dir / "sub" / "deeper");
    Touch(dir / "a.jpg");
    Touch(dir / "z.jpg");
    Touch(dir / "sub" / "s.jpg");
    Touch(dir / "sub" / "deeper" / "d.jpg");
    std::function<void(const fs::path&, std::vector<std::string>&)> walk = [&](const fs::path& f,
                                                                               std::vector<std::string>& out) {
        for (const auto& n : Listed(f)) {
            if (fs::is_directory(f / n)) walk(f / n, out);
            else out.push_back(f.string() + "/" + n);
        }
    };
    std::vector<std::string> expected;
    walk(dir.path(), expected);
    EXPECT_EQ(4u, expected.size());
    EXPECT_EQ(expected, Find(dir.path().string(), true));
    EXPECT_EQ(2u, Find(dir.path().string(), false).size());
}

TEST(FindJpegFiles, AFolderNamedLikeAPhotoIsWalkedButNeverListed) {
    TempDir dir;
    fs::create_directory(dir / "Trip.jpg");
    Touch(dir / "Trip.jpg" / "beach.jpg");
    EXPECT_EQ(std::vector<std::string>{dir.path().string() + "/Trip.jpg/beach.jpg"}, Find(dir.path().string(), true));
    EXPECT_TRUE(Find(dir.path().string(), false).empty());
}

// The trash of a file system and other hidden folders hold no photos of the
// user's: photos moved to the trash must not come back with the subfolders.
TEST(FindJpegFiles, HiddenFoldersAndTheTrashAreNotWalked) {
    TempDir dir;
    const std::string uid = std::to_string(getuid());
    for (const fs::path sub : {fs::path(".Trash-" + uid) / "files", fs::path(".Trash") / uid / "files",
                               fs::path("a1") / ".hidden", fs::path("home") / "Trash" / "files", fs::path("a1")})
        fs::create_directories(dir / sub);
    Touch(dir / (".Trash-" + uid) / "files" / "gone.jpg");
    Touch(dir / ".Trash" / uid / "files" / "shared.jpg");
    Touch(dir / "a1" / ".hidden" / "secret.jpg");
    Touch(dir / "home" / "Trash" / "files" / "old.jpg");
    Touch(dir / "a1" / "kept.jpg");
    Touch(dir / ".dotted.jpg");  // a hidden file is still a photo of this folder
    const char* savedData = std::getenv("XDG_DATA_HOME");
    const std::string saved = savedData ? savedData : "";
    setenv("XDG_DATA_HOME", (dir / "home").c_str(), 1);
    std::vector<std::string> found = Find(dir.path().string(), true);
    if (savedData) setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
    std::sort(found.begin(), found.end());
    const std::vector<std::string> expected = {dir.path().string() + "/.dotted.jpg",
                                               dir.path().string() + "/a1/kept.jpg"};
    EXPECT_EQ(expected, found);
    // The trash opened on purpose still shows what it holds.
    EXPECT_EQ(1u, Find((dir / (".Trash-" + uid) / "files").string(), true).size());
}

// Links to photos are photos; links to folders are not followed while walking
// (one to "/" would walk the whole system), but a link given as the folder is.
TEST(FindJpegFiles, LinksToFilesAreListedLinksToFoldersNotFollowed) {
    TempDir dir, outside;
    fs::create_directories(dir / "a" / "b");
    Touch(dir / "a" / "b" / "p.jpg");
    Touch(outside / "elsewhere.jpg");
    fs::create_symlink("../..", dir / "a" / "b" / "up");  // back to the top: a loop
    fs::create_symlink("b", dir / "a" / "again");  // a second way into b
    fs::create_symlink("a/b/p.jpg", dir / "link.jpg");  // a link to a photo
    fs::create_symlink("missing.jpg", dir / "dangling.jpg");  // leads nowhere
    fs::create_symlink("a", dir / "folderlink.jpg");  // a link to a folder
    fs::create_symlink(outside.path(), dir / "out");  // out of the tree
    fs::create_symlink("/", dir / "root");  // the whole system
    std::vector<std::string> found = Find(dir.path().string(), true);
    std::sort(found.begin(), found.end());
    const std::string top = dir.path().string();
    EXPECT_EQ((std::vector<std::string>{top + "/a/b/p.jpg", top + "/link.jpg"}), found);
    EXPECT_EQ(std::vector<std::string>{top + "/link.jpg"}, Find(top, false));

    // The folder itself given as a link is walked.
    fs::create_symlink(dir.path(), outside / "photos");
    found = Find((outside / "photos").string(), true);
    std::sort(found.begin(), found.end());
    EXPECT_EQ((std::vector<std::string>{(outside / "photos").string() + "/a/b/p.jpg",
                                        (outside / "photos").string() + "/link.jpg"}),
              found);
}

TEST(FindJpegFiles, MissingOrUnreadableFoldersAddNothing) {
    TempDir dir;
    EXPECT_TRUE(Find((dir / "missing").string(), true).empty());
    EXPECT_TRUE(Find("", true).empty());
    Touch(dir / "file.jpg");
    EXPECT_TRUE(Find((dir / "file.jpg").string(), true).empty());
    if (geteuid() != 0) {  // permissions do not stop the superuser
        fs::create_directory(dir / "locked");
        Touch(dir / "locked" / "x.jpg");
        Touch(dir / "ok.jpg");
        fs::permissions(dir / "locked", fs::perms::none);
        EXPECT_EQ(2u, Find(dir.path().string(), true).size());  // file.jpg and ok.jpg
    }
}

TEST(GetAppVersion, MajorDotMinorOfTheProjectVersion) {
    // The version the build declares for the project (and the package): project(Orvex VERSION major.minor.patch).
    const std::string version = ORVEX_PROJECT_VERSION;
    ASSERT_EQ(2, std::count(version.begin(), version.end(), '.')) << version;
    auto second = version.find('.', version.find('.') + 1);
    EXPECT_EQ(version.substr(0, second), GetAppVersion());
}

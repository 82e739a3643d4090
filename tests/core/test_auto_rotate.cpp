#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>
#include <map>
#include <stdexcept>

#include "core/operations/auto_rotate.h"
#include "cli/command_line.h"
#include "cli/console_progress.h"
#include "core/errors.h"
#include "core/jpeg/exif_orientation.h"
#include "core/jpeg/exif_reader.h"
#include "support/fixtures.h"
#include "support/result_checks.h"
#include "core/files/folder_scan.h"
#include "core/jpeg/lossless_transform.h"
#include "core/operations/rotate_image.h"
#include "support/scripted_prompts.h"
#include "core/settings/settings_store.h"
#include "core/thumbnails/thumbnail_cache.h"

using namespace orvex;
using namespace orvex::test;

namespace {

constexpr const char* kNothingFound = "Orvex has not detected any images that can be \ntransformed automatically.";

std::string ConfirmText(int count) {
    return "Orvex has detected " + std::to_string(count) +
           " images that can be automatically transformed to normal orientation.\n\n"
           "Would you like to transform them now?";
}

struct Env : ScriptedHost {
    TempDir dir;
    Translator lang;

    Env() {
        // As the command line says them: on the error stream.
        host.console = [](const std::string& text) { std::cerr << text << std::flush; };
        // The photos the run reports changed forget their cached pictures, as the command line's do.
        host.photoChanged = [](const fs::path& photo) { ForgetCachedThumbnails(photo, ThumbnailCacheFolder()); };
    }

    void silent() { host.silent = true; }
    // The command line of a silent run over the folder and its subfolders.
    std::vector<std::string> silentCommandLine() const { return {"orvex", "-autosub", "-s", dir.path().string()}; }

    int run(bool subfolders = false) {
        return AutoRotateFolder(dir.path().string(), subfolders, lang, false, false, host);
    }

    // A 64 x 48 photo (whole blocks: no crop question) with the Orientation
    // value, or without EXIF for 0.
    fs::path photo(const std::string& name, uint16_t orientation, unsigned seed = 1) {
        JpegOptions options;
        options.seed = seed;
        Bytes jpeg = MakeJpeg(options);
        if (orientation != 0) jpeg = WithExif(jpeg, ExifBuilder().orientation(orientation).build());
        const fs::path file = dir / name;
        fs::create_directories(file.parent_path());
        WriteFileBytes(file, jpeg);
        return file;
    }
};

size_t CountOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

struct Decoded {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    bool operator==(const Decoded&) const = default;
};

Decoded Decode(const fs::path& file) {
    const Bytes jpeg = ReadFileBytes(file);
    Decoded d;
    tjhandle h = tjInitDecompress();
    int samp = 0, cs = 0;
    if (tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &d.width, &d.height, &samp, &cs) == 0) {
        d.rgb.resize(size_t(d.width) * d.height * 3);
        if (tjDecompress2(h, jpeg.data(), jpeg.size(), d.rgb.data(), d.width, 0, d.height, TJPF_RGB, 0) != 0)
            d.rgb.clear();
    }
    tjDestroy(h);
    return d;
}

// The photo as the transform layer turns it upright by itself.
Decoded TurnedDirectly(const Bytes& original, Transform code, const TempDir& scratch) {
    const fs::path copy = scratch / "reference.jpg";
    WriteFileBytes(copy, original);
    EXPECT_TRUE(Ok(TransformJpegFile(copy, code)));
    return Decode(copy);
}

// A photo the transform refuses: its header is sound and says 6, its pixel data stops halfway.
fs::path BrokenPhoto(Env& env, const std::string& name) {
    const fs::path file = env.photo(name, 6, 7);
    Bytes bytes = ReadFileBytes(file);
    bytes.resize(bytes.size() * 2 / 3);
    WriteFileBytes(file, bytes);
    return file;
}

}  // namespace

TEST(AutoRotate, TransformCodeTurnsOnlyTurnedPhotos) {
    const std::map<uint16_t, uint16_t> expected = {{3, 2}, {6, 1}, {8, 3}};
    for (uint16_t o = 0; o <= 10; ++o) {
        const auto it = expected.find(o);
        EXPECT_EQ(it == expected.end() ? 0 : it->second, CodeOf(UprightTransform(Orientation(o))))
            << "Orientation " << o;
    }
    EXPECT_EQ(0, CodeOf(UprightTransform(Orientation(0xFFFF))));
}

// The main case: only 3, 6 and 8 are turned; they end upright with Orientation 1,
// exactly as the transform layer turns them; everything else keeps every byte.
TEST(AutoRotate, TurnsOnlyTurnedPhotosAndLeavesTheRestByteIdentical) {
    Env env;
    struct Case {
        std::string name;
        uint16_t orientation;
        bool candidate;
    };
    const std::vector<Case> cases = {
        {"o1.jpg", 1, false}, {"o2.jpg", 2, false}, {"o3.jpg", 3, true},
        {"o4.jpg", 4, false}, {"o5.jpg", 5, false}, {"o6.jpg", 6, true},
        {"o7.jpg", 7, false}, {"o8.JPG", 8, true},  {"noexif.jpeg", 0, false},
    };
    std::map<std::string, Bytes> before;
    unsigned seed = 1;
    for (const auto& c : cases) before[c.name] = ReadFileBytes(env.photo(c.name, c.orientation, seed++));
    // Unreadable files with a JPEG name: an empty one and one of text.
    WriteFileBytes(env.dir / "empty.jpg", {});
    WriteFileBytes(env.dir / "text.jpg", Bytes{'h', 'e', 'l', 'l', 'o'});
    env.prompts.confirmAnswers.push_back({true, false});

    EXPECT_EQ(0, env.run());

    ASSERT_EQ(1u, env.prompts.shown.size());
    const auto& q = env.prompts.shown[0];
    EXPECT_EQ("confirm", q.kind);
    EXPECT_EQ("Orvex", q.caption);
    EXPECT_EQ(ConfirmText(3), q.text);
    EXPECT_FALSE(q.checkCaption.empty());
    EXPECT_FALSE(env.settings.autoRotateConfirmationSuppressed());

    EXPECT_EQ(1, env.progressWindows);
    EXPECT_EQ("Transformation is in progress...", env.progress.label);
    EXPECT_EQ("Cancel", env.progress.buttonCaption);  // through the translator, like the label
    EXPECT_EQ(3, env.progress.max);
    EXPECT_EQ(3, env.progress.position);
    EXPECT_TRUE(env.progress.destroyed);

    TempDir scratch;
    for (const auto& c : cases) {
        const fs::path file = env.dir / c.name;
        SCOPED_TRACE(c.name);
        if (c.candidate) {
            EXPECT_EQ(1, TagValue(ReadFileOrientation(file)));
            const Decoded reference =
                TurnedDirectly(before[c.name], UprightTransform(Orientation(c.orientation)), scratch);
            const Decoded after = Decode(file);
            ASSERT_FALSE(after.rgb.empty());
            EXPECT_TRUE(after == reference);
            if (c.orientation != 3) {
                EXPECT_EQ(48, after.width);  // a quarter turn swaps the sides
            }
        } else {
            EXPECT_EQ(before[c.name], ReadFileBytes(file));
        }
    }
    EXPECT_TRUE(ReadFileBytes(env.dir / "empty.jpg").empty());
    EXPECT_EQ(5u, ReadFileBytes(env.dir / "text.jpg").size());
}

TEST(AutoRotate, SubfoldersOnlyWhenAsked) {
    for (bool subfolders : {false, true}) {
        Env env;
        env.silent();
        env.photo("top.jpg", 6);
        const fs::path inner = env.photo("inner/deep.jpg", 8);
        env.run(subfolders);
        EXPECT_EQ(1, TagValue(ReadFileOrientation(env.dir / "top.jpg")));
        EXPECT_EQ(subfolders ? 1 : 8, TagValue(ReadFileOrientation(inner))) << "subfolders " << subfolders;
    }
}

// What the user sees before anything is done, by switch, stored choice and answer.
TEST(AutoRotate, QuestionAndNothingFoundMessage) {
    struct Case {
        const char* what;
        bool silent, suppressed, withCandidate;
        std::vector<ConfirmAnswer> answers;
        std::vector<std::string> shownKinds;
        bool transformed, suppressedAfter;
    };
    const std::vector<Case> cases = {
        {"asked, Yes", false, false, true, {{true, false}}, {"confirm"}, true, false},
        {"asked, No", false, false, true, {{false, false}}, {"confirm"}, false, false},
        {"asked, Yes and the box ticked", false, false, true, {{true, true}}, {"confirm"}, true, true},
        {"asked, No and the box ticked", false, false, true, {{false, true}}, {"confirm"}, false, false},
        {"chosen earlier not to be asked", false, true, true, {}, {}, true, true},
        {"silent", true, false, true, {}, {}, true, false},
        {"nothing found", false, false, false, {}, {"message"}, false, false},
        {"nothing found, silent", true, false, false, {}, {}, false, false},
        {"nothing found, not asked", false, true, false, {}, {"message"}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Env env;
        if (c.silent) env.silent();
        if (c.suppressed) env.settings.setAutoRotateConfirmationSuppressed(true);
        for (auto a : c.answers) env.prompts.confirmAnswers.push_back(a);
        const fs::path file = env.photo("a.jpg", c.withCandidate ? 6 : 1);
        const Bytes before = ReadFileBytes(file);

        EXPECT_EQ(0, env.run());

        std::vector<std::string> kinds;
        for (const auto& s : env.prompts.shown) kinds.push_back(s.kind);
        EXPECT_EQ(c.shownKinds, kinds);
        if (!c.withCandidate && !kinds.empty()) {
            EXPECT_EQ("Orvex", env.prompts.shown[0].caption);
            EXPECT_EQ(kNothingFound, env.prompts.shown[0].text);
            EXPECT_EQ(MessageIcon::Information, env.prompts.shown[0].icon);
        }
        EXPECT_EQ(c.transformed ? 1 : (c.withCandidate ? 6 : 1), TagValue(ReadFileOrientation(file)));
        if (!c.transformed) {
            EXPECT_EQ(before, ReadFileBytes(file));
            EXPECT_EQ(0, env.progressWindows);  // no progress window before the run is agreed
        }
        EXPECT_EQ(c.suppressedAfter, env.settings.autoRotateConfirmationSuppressed());
    }
}

TEST(AutoRotate, EmptyFolderAndMissingFolderSayNothingWasFound) {
    Env env;
    EXPECT_EQ(0, env.run());
    ASSERT_EQ(1u, env.prompts.shown.size());
    EXPECT_EQ(kNothingFound, env.prompts.shown[0].text);

    Env missing;
    EXPECT_EQ(0, AutoRotateFolder((missing.dir / "gone").string(), true, missing.lang, false, false, missing.host));
    EXPECT_EQ(1u, missing.prompts.count("message"));
}

// Both routes leave backup copies out: a backup turned would get a backup of its own.
TEST(AutoRotate, BackupCopiesByRoute) {
    for (bool windowed : {false, true}) {
        SCOPED_TRACE(windowed ? "windowed" : "command line");
        Env env;
        env.silent();
        const fs::path photo = env.photo("IMG_1.jpg", 6);
        const fs::path backup = env.photo("IMG_1_BACKUP.jpg", 6);
        const fs::path lower = env.photo("img_2_backup.JPEG", 3);
        const Bytes backupBefore = ReadFileBytes(backup);
        if (windowed) {
            env.prompts.confirmAnswers.push_back({true, false});  // the main window asks regardless of "-s"
            AutoRotateRoute route;
            route.skipBackupCopies = true;
            route.prepareFile = [&](const std::string& path, Transform code) {
                return PrepareRotation(env.lang, path, code, false, false, env.host);
            };
            EXPECT_EQ(0, RunAutoRotation(env.dir.path().string(), false, env.lang, env.prompts, env.settings, route));
        } else {
            EXPECT_EQ(0,
                      AutoRotateFolder(env.dir.path().string(), false, env.lang, false, /*makeBackup=*/true, env.host));
        }
        EXPECT_EQ(1, TagValue(ReadFileOrientation(photo)));
        EXPECT_EQ(6, TagValue(ReadFileOrientation(backup)));
        EXPECT_EQ(3, TagValue(ReadFileOrientation(lower)));
        EXPECT_EQ(backupBefore, ReadFileBytes(backup));
        EXPECT_FALSE(fs::exists(env.dir / "IMG_1_BACKUP_BACKUP.jpg"));
    }
}

// Two photos of ten cannot be turned: the other eight are, the bar ends at 8 of
// 10, and one error message lists both, one per line; the two keep every byte.
TEST(AutoRotate, FailedFilesAreCollectedIntoOneMessage) {
    Env env;
    env.silent();
    for (int i = 0; i < 10; ++i) {
        if (i == 3 || i == 7) continue;
        env.photo("p" + std::to_string(i) + ".jpg", 6, 10 + i);
    }
    const fs::path bad1 = BrokenPhoto(env, "p3.jpg");
    const fs::path bad2 = BrokenPhoto(env, "p7.jpg");
    const Bytes bad1Before = ReadFileBytes(bad1), bad2Before = ReadFileBytes(bad2);

    EXPECT_EQ(2, env.run());

    EXPECT_EQ(10, env.progress.max);
    EXPECT_EQ(8, env.progress.position);
    ASSERT_EQ(1u, env.prompts.shown.size());
    const auto& m = env.prompts.shown[0];
    EXPECT_EQ("message", m.kind);
    EXPECT_EQ("", m.caption);
    EXPECT_EQ(MessageIcon::Error, m.icon);
    // Two lines, each ending in a line break, each naming its file.
    ASSERT_EQ(2, std::count(m.text.begin(), m.text.end(), '\n'));
    EXPECT_EQ('\n', m.text.back());
    const std::string first = m.text.substr(0, m.text.find('\n'));
    const std::string second = m.text.substr(first.size() + 1);
    EXPECT_TRUE((first.find("p3.jpg") != std::string::npos && second.find("p7.jpg") != std::string::npos) ||
                (first.find("p7.jpg") != std::string::npos && second.find("p3.jpg") != std::string::npos))
        << m.text;
    EXPECT_NE(std::string::npos, first.find("Unable to rotate the image: "));
    EXPECT_EQ(bad1Before, ReadFileBytes(bad1));
    EXPECT_EQ(bad2Before, ReadFileBytes(bad2));
    for (int i = 0; i < 10; ++i) {
        if (i == 3 || i == 7) continue;
        EXPECT_EQ(1, TagValue(ReadFileOrientation(env.dir / ("p" + std::to_string(i) + ".jpg")))) << i;
    }
}

// Cancel after the third step: one photo after the other, three are done and
// stay done; with several workers, exactly the photos started are finished,
// each turned whole, as it would be alone. Either way the rest keep every
// byte, and the command line says how many were left.
TEST(AutoRotate, CancelStopsBeforeTheNextFile) {
    for (unsigned workers : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        Env env;
        env.silent();
        env.progress.cancelAfterSteps = 3;
        const int photos = workers == 1 ? 7 : 60;
        std::map<std::string, Bytes> before, alone;
        TempDir scratch;
        for (int i = 0; i < photos; ++i) {
            const fs::path f = env.photo("c" + std::to_string(i) + ".jpg", 8, 30 + i);
            before[f.string()] = ReadFileBytes(f);
            const fs::path copy = scratch / f.filename().string();
            WriteFileBytes(copy, before[f.string()]);
            RotateImageFile(env.lang, copy, Transform::Rotate270, false, false, env.host);
            alone[f.string()] = ReadFileBytes(copy);
        }
        AutoRotateRoute route;
        route.silent = true;
        route.reportStopped = true;
        route.makeProgress = env.host.makeProgress;
        std::atomic<int> started{0};
        route.workers = workers;
        route.prepareFile = [&](const std::string& path, Transform code) {
            PendingRotation p = PrepareRotation(env.lang, path, code, false, false, env.host);
            if (p) ++started;
            return p;
        };
        EXPECT_EQ(0, RunAutoRotation(env.dir.path().string(), false, env.lang, env.prompts, env.settings, route));
        EXPECT_TRUE(env.progress.destroyed);
        int turned = 0, untouched = 0;
        for (const auto& [path, bytes] : before) {
            if (TagValue(ReadFileOrientation(path)) == 1) {
                ++turned;
                EXPECT_EQ(alone[path], ReadFileBytes(path)) << path;
            } else {
                ++untouched;
                EXPECT_EQ(bytes, ReadFileBytes(path)) << path;
            }
        }
        EXPECT_EQ(turned, env.progress.position);
        EXPECT_EQ(started.load(), turned);
        if (workers == 1) {
            EXPECT_EQ(3, turned);
        } else {
            EXPECT_GE(turned, 3);
            // Before the step that asked to stop, at most two photos per
            // worker were started ahead of the bar.
            EXPECT_LE(turned, 2 + 2 * int(workers));
        }
        ASSERT_GT(untouched, 0);
        ASSERT_EQ(1u, env.prompts.shown.size());
        EXPECT_EQ("Stopped before the end: " + std::to_string(untouched) + " images were not transformed.",
                  env.prompts.shown[0].text);
        // No temporary file of a photo cut short is left behind.
        size_t entries = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(env.dir.path())) ++entries;
        EXPECT_EQ(size_t(photos), entries);
    }
}

// Several workers turn the same photos as one after the other would: every
// photo upright, the failures listed in the order of the photos.
TEST(AutoRotate, WorkersTurnEveryPhotoAndListFailuresInOrder) {
    Env env;
    env.silent();
    for (int i = 0; i < 40; ++i) env.photo("w" + std::to_string(100 + i) + ".jpg", i % 2 ? 6 : 3, 200 + i);
    Bytes broken = WithExif(MakeJpeg({}), ExifBuilder().orientation(8).build());
    broken.resize(broken.size() / 2);
    for (const char* name : {"w105.jpg", "w131.jpg"}) WriteFileBytes(env.dir / name, broken);
    EXPECT_EQ(2, env.run());
    ASSERT_EQ(1u, env.prompts.shown.size());
    const std::string& text = env.prompts.shown[0].text;
    // The order of the photos is the order the folder lists them in.
    std::vector<std::string> listed;
    FindJpegFiles(env.dir.path().string(), listed, false);
    const auto at = [&](const char* name) {
        return std::find(listed.begin(), listed.end(), (env.dir / name).string()) - listed.begin();
    };
    const bool fiveFirst = at("w105.jpg") < at("w131.jpg");
    EXPECT_EQ(std::string("Unable to rotate the image: ") + (fiveFirst ? "w105" : "w131"), text.substr(0, 32)) << text;
    int upright = 0;
    for (int i = 0; i < 40; ++i)
        upright += TagValue(ReadFileOrientation(env.dir / ("w" + std::to_string(100 + i) + ".jpg"))) == 1;
    EXPECT_EQ(38, upright);
    EXPECT_EQ(38, env.progress.position);
}

namespace {

// One photo of a folder turned both one by one and by workers.
struct FolderPhoto {
    std::string name;
    uint16_t orientation;  // 0: no EXIF
    int width = 64, height = 48;  // 60 x 40 loses a partial block: the crop question
    enum { Plain, CropOk, CropCancel, ReadOnlyYes, ReadOnlyNo, Broken } kind = Plain;
};

struct FolderRun {
    std::map<std::string, Bytes> files;
    std::vector<std::string> questions;  // kind and photo, as asked
    std::string errors;  // the error message, empty without one
    int position = 0, failed = 0;
};

// Runs automatic rotation, asking everything, on a fresh folder of these photos,
// with this many workers (1: one photo after the other).
FolderRun TurnFolder(const std::vector<FolderPhoto>& photos, unsigned workers) {
    Env env;
    for (unsigned i = 0; i < photos.size(); ++i) {
        const FolderPhoto& p = photos[i];
        JpegOptions options{.width = p.width, .height = p.height, .seed = 300 + i};
        Bytes jpeg = MakeJpeg(options);
        if (p.orientation) jpeg = WithExif(jpeg, ExifBuilder().orientation(p.orientation).build());
        if (p.kind == FolderPhoto::Broken) jpeg.resize(jpeg.size() * 2 / 3);
        WriteFileBytes(env.dir / p.name, jpeg);
        if (p.kind == FolderPhoto::ReadOnlyYes || p.kind == FolderPhoto::ReadOnlyNo)
            fs::permissions(env.dir / p.name, fs::perms::owner_read | fs::perms::group_read);
    }
    // The answers in the order the folder lists its photos: a question asked
    // out of that order gets another photo's answer.
    std::vector<std::string> listed;
    FindJpegFiles(env.dir.path().string(), listed, false);
    env.prompts.confirmAnswers.push_back({true, false});
    for (const std::string& path : listed) {
        const std::string name = fs::path(path).filename().string();
        for (const FolderPhoto& p : photos) {
            if (p.name != name) continue;
            if (p.kind == FolderPhoto::CropOk) env.prompts.cropAnswers.push_back({true, false});
            if (p.kind == FolderPhoto::CropCancel) env.prompts.cropAnswers.push_back({false, false});
            if (p.kind == FolderPhoto::ReadOnlyYes) env.prompts.yesNoAnswers.push_back(true);
            if (p.kind == FolderPhoto::ReadOnlyNo) env.prompts.yesNoAnswers.push_back(false);
        }
    }
    AutoRotateRoute route;
    route.makeProgress = env.host.makeProgress;
    route.workers = workers;
    route.prepareFile = [&](const std::string& path, Transform code) {
        return PrepareRotation(env.lang, path, code, true, false, env.host);
    };
    FolderRun run;
    run.failed = RunAutoRotation(env.dir.path().string(), false, env.lang, env.prompts, env.settings, route);
    run.position = env.progress.position;
    for (const auto& shown : env.prompts.shown) {
        if (shown.kind == "message" && shown.icon == MessageIcon::Error) run.errors = shown.text;
        if (shown.kind != "crop" && shown.kind != "yesno") continue;
        for (const FolderPhoto& p : photos)
            if (shown.text.find(p.name) != std::string::npos) run.questions.push_back(shown.kind + " " + p.name);
    }
    for (const FolderPhoto& p : photos) run.files[p.name] = ReadFileBytes(env.dir / p.name);
    return run;
}

}  // namespace

// Photos turned by workers end byte for byte as one by one; the questions come
// in list order with their own answers, the errors are listed in list order
// and the bar ends where it would.
TEST(AutoRotate, WorkersGiveTheSameFilesQuestionsAndErrorsAsOneByOne) {
    std::vector<FolderPhoto> photos = {
        {"crop_ok.jpg", 6, 60, 40, FolderPhoto::CropOk},
        {"crop_cancel.jpg", 6, 60, 40, FolderPhoto::CropCancel},
        {"readonly_yes.jpg", 8, 64, 48, FolderPhoto::ReadOnlyYes},
        {"readonly_no.jpg", 3, 64, 48, FolderPhoto::ReadOnlyNo},
        {"broken_a.jpg", 6, 64, 48, FolderPhoto::Broken},
        {"broken_b.jpg", 8, 64, 48, FolderPhoto::Broken},
    };
    const uint16_t mix[] = {3, 6, 1, 8, 0, 6, 3, 8};
    for (int i = 0; i < 24; ++i)
        photos.push_back({"mix" + std::to_string(i) + ".jpg", mix[i % 8], 64 + 16 * (i % 3), 48});
    const FolderRun one = TurnFolder(photos, 1);

    // The reference run did what was asked of it.
    EXPECT_EQ(2, one.failed);
    EXPECT_EQ(4u, one.questions.size());  // two crop questions and two read-only ones
    EXPECT_EQ(2, std::count(one.errors.begin(), one.errors.end(), '\n'));
    int turnable = 0;
    for (const FolderPhoto& p : photos)
        turnable += UprightTransform(Orientation(p.orientation)) != Transform::None || p.kind != FolderPhoto::Plain;
    EXPECT_EQ(turnable - 2, one.position);  // the two broken ones get no step

    for (unsigned workers : {3u, 8u}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        const FolderRun many = TurnFolder(photos, workers);
        EXPECT_EQ(one.questions, many.questions);
        EXPECT_EQ(one.errors, many.errors);
        EXPECT_EQ(one.failed, many.failed);
        EXPECT_EQ(one.position, many.position);
        for (const FolderPhoto& p : photos) EXPECT_TRUE(one.files.at(p.name) == many.files.at(p.name)) << p.name;
    }
}

// A memory budget smaller than any photo: each photo waits until it can go
// alone, and none waits forever.
TEST(AutoRotate, PhotosBeyondTheMemoryBudgetStillGoOneByOne) {
    Env env;
    env.silent();
    for (int i = 0; i < 12; ++i) env.photo("m" + std::to_string(i) + ".jpg", 6, 400 + i);
    std::atomic<int> prepared{0};
    uint64_t needed = 0;
    AutoRotateRoute route;
    route.silent = true;
    route.workers = 4;
    route.memoryBudget = 1;
    route.makeProgress = env.host.makeProgress;
    route.prepareFile = [&](const std::string& path, Transform code) {
        PendingRotation p = PrepareRotation(env.lang, path, code, false, false, env.host);
        ++prepared;
        needed = std::max(needed, p.memoryNeeded());
        return p;
    };
    EXPECT_EQ(0, RunAutoRotation(env.dir.path().string(), false, env.lang, env.prompts, env.settings, route));
    EXPECT_EQ(12, prepared.load());
    // The coefficients of a 64 x 48 photo before and after the turn at least.
    EXPECT_GE(needed, uint64_t(64 * 48 * 2 * 2));
    EXPECT_EQ(12, env.progress.position);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(1, TagValue(ReadFileOrientation(env.dir / ("m" + std::to_string(i) + ".jpg")))) << i;
}

// The shared steps as the main window uses them: per-file and final callbacks,
// vanished files, an Orientation changed meanwhile, errors of other kinds.
TEST(AutoRotate, SharedStepsWithRouteCallbacks) {
    Env env;
    env.silent();
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) env.photo(name, 6);
    std::vector<std::string> transformed, after;
    std::string removed, righted, failing;
    int atEnd = 0;
    AutoRotateRoute route;
    route.silent = true;
    route.makeProgress = env.host.makeProgress;
    route.prepareFile = [&](const std::string& path, Transform) -> PendingRotation {
        const std::string name = fs::path(path).filename().string();
        transformed.push_back(name);
        // While the first photo is turned, another program removes one of the
        // others and rights another; the third will fail.
        if (transformed.size() == 1) {
            std::vector<std::string> others;
            for (const char* n : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"})
                if (n != name) others.push_back(n);
            removed = others[0];
            righted = others[1];
            failing = others[2];
            fs::remove(env.dir / removed);
            WriteExifOrientation(env.dir / righted, Orientation(1));
        }
        if (name == failing) throw OrvexError(name + " failed");
        return {};
    };
    route.afterFile = [&](const std::string& path) { after.push_back(fs::path(path).filename().string()); };
    route.atEnd = [&] {
        ++atEnd;
        EXPECT_FALSE(env.progress.destroyed);  // the grid repaints before the progress window goes
    };

    EXPECT_EQ(1, RunAutoRotation(env.dir.path().string(), false, env.lang, env.prompts, env.settings, route));

    // The removed one is skipped (no step); the righted one is not transformed
    // but counts; the failing one gets no step and no afterFile.
    ASSERT_EQ(2u, transformed.size());
    EXPECT_EQ(failing, transformed[1]);
    ASSERT_EQ(2u, after.size());
    EXPECT_EQ(transformed[0], after[0]);
    EXPECT_EQ(righted, after[1]);
    EXPECT_EQ(1, atEnd);
    EXPECT_EQ(4, env.progress.max);
    EXPECT_EQ(2, env.progress.position);
    ASSERT_EQ(1u, env.prompts.shown.size());
    EXPECT_EQ(failing + " failed\n", env.prompts.shown[0].text);
    EXPECT_EQ(MessageIcon::Error, env.prompts.shown[0].icon);

    // An error of another kind (a settings file that cannot be written, ...) is
    // that photo's error too: collected with the photo's name, the run goes on.
    Env other;
    other.silent();
    other.photo("x.jpg", 6);
    other.photo("y.jpg", 6);
    int calls = 0;
    atEnd = 0;
    route.makeProgress = other.host.makeProgress;
    route.prepareFile = [&](const std::string&, Transform) -> PendingRotation {
        ++calls;
        throw std::runtime_error("settings file not writable");
    };
    route.afterFile = nullptr;
    route.atEnd = [&] { ++atEnd; };
    EXPECT_EQ(2, RunAutoRotation(other.dir.path().string(), false, other.lang, other.prompts, other.settings, route));
    EXPECT_EQ(2, calls);
    EXPECT_EQ(1, atEnd);
    ASSERT_EQ(1u, other.prompts.shown.size());
    EXPECT_NE(std::string::npos,
              other.prompts.shown[0].text.find("Unable to rotate the image: x.jpg (settings file not writable)\n"));

    // Only running out of memory ends the run at once; the end steps still run.
    Env starved;
    starved.silent();
    starved.photo("x.jpg", 6);
    starved.photo("y.jpg", 6);
    calls = 0;
    atEnd = 0;
    route.makeProgress = starved.host.makeProgress;
    route.prepareFile = [&](const std::string&, Transform) -> PendingRotation {
        ++calls;
        throw std::bad_alloc();
    };
    EXPECT_THROW(
        RunAutoRotation(starved.dir.path().string(), false, starved.lang, starved.prompts, starved.settings, route),
        std::bad_alloc);
    EXPECT_EQ(1, calls);
    EXPECT_EQ(1, atEnd);
    EXPECT_TRUE(starved.progress.destroyed);
    EXPECT_TRUE(starved.prompts.shown.empty());
}

TEST(AutoRotate, ProductNameOfTheRouteInTextsAndCaptions) {
    Env env;
    env.photo("a.jpg", 6);
    env.photo("b.jpg", 3);
    AutoRotateRoute route;
    route.productName = "Orvex - Holiday";
    route.prepareFile = [](const std::string&, Transform) { return PendingRotation{}; };
    RunAutoRotation(env.dir.path().string(), false, env.lang, env.prompts, env.settings, route);
    ASSERT_EQ(1u, env.prompts.shown.size());
    EXPECT_EQ("Orvex - Holiday", env.prompts.shown[0].caption);
    EXPECT_EQ(0u, env.prompts.shown[0].text.find("Orvex - Holiday has detected 2 images"));
}

TEST(WordWrap, Cases) {
    const std::string fifty(50, 'x');
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        // The message of an empty folder: one cut, after "can be ".
        {"Orvex has not detected any images that can be transformed automatically.",
         "Orvex has not detected any images that can be \ntransformed automatically."},
        {"", ""},
        {"Short text stays as it is.", "Short text stays as it is."},
        // Hyphen and tab break too; the break character stays at the line's end.
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa well-known words",
         "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa well-\nknown words"},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\tbbbbbbbbbb",
         "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\t\nbbbbbbbbbb"},
        // No break character in the first 50: the cut comes after the next one.
        {fifty + "yyy zzz", fifty + "yyy \nzzz"},
        {fifty + "yyy", fifty + "yyy"},
        // Blanks right after a cut stay on the cut line.
        {std::string(48, 'a') + " b   c", std::string(48, 'a') + " \nb   c"},
        {std::string(45, 'a') + " bbbbbb   c", std::string(45, 'a') + " \nbbbbbb   c"},
        {std::string(49, 'a') + "   c", std::string(49, 'a') + "   \nc"},
        // No break is added at the end of the text.
        {std::string(49, 'a') + " ", std::string(49, 'a') + " "},
        {std::string(49, 'a') + "  ", std::string(49, 'a') + "  "},
        // A line break of the text starts a new count and gets none added.
        {"first line\n" + std::string(45, 'a') + " bb", "first line\n" + std::string(45, 'a') + " bb"},
        {"first line\r\n" + std::string(45, 'a') + " bb cc", "first line\r\n" + std::string(45, 'a') + " bb \ncc"},
        {std::string(49, 'a') + " \nnext", std::string(49, 'a') + " \nnext"},
        {"line\n   indented", "line\n   indented"},
        // Quoted text is never cut: the cut goes before it.
        {"Cannot open \"/home/user/Pictures/Holiday in the mountains/IMG_0001.jpg\". Invalid folder.",
         "Cannot open \n\"/home/user/Pictures/Holiday in the mountains/IMG_0001.jpg\". \nInvalid folder."},
        {"The file 'a b c d e f g h i j k l m n o p q r s t u v w x y z' is here",
         "The file \n'a b c d e f g h i j k l m n o p q r s t u v w x y z' \nis here"},
        // A quote without its pair on the line is an ordinary character.
        {"It's " + std::string(44, 'a') + " bb", "It's " + std::string(44, 'a') + " \nbb"},
        // Characters are counted, not bytes.
        {"Orvex n'a détecté aucune image à transformer é é é é é é é automatiquement.",
         "Orvex n'a détecté aucune image à transformer é é \né é é é é automatiquement."},
    };
    for (const auto& c : cases) EXPECT_EQ(c.out, WrapText(c.in)) << "input: " << c.in;
    // Every wrapped line of plain words fits in 50 characters.
    std::string words;
    for (int i = 0; i < 60; ++i) words += "word" + std::to_string(i) + (i % 7 ? " " : "-");
    const std::string wrapped = WrapText(words);
    size_t start = 0;
    std::string joined;
    while (start <= wrapped.size()) {
        size_t end = wrapped.find('\n', start);
        if (end == std::string::npos) end = wrapped.size();
        EXPECT_LE(end - start, 50u);
        joined += wrapped.substr(start, end - start);
        start = end + 1;
    }
    EXPECT_EQ(words, joined);  // only line breaks were added
}

namespace {

// Runs f with stderr pointing at fd, and gives back what was written there.
std::string CaptureStderr(int writeFd, int readFd, const std::function<void()>& f) {
    fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    dup2(writeFd, STDERR_FILENO);
    f();
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string out;
    fcntl(readFd, F_SETFL, fcntl(readFd, F_GETFL) | O_NONBLOCK);
    char buf[4096];
    for (ssize_t n; (n = read(readFd, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    return out;
}

void Drive(ProgressSink& p) {
    p.setLabelText("Transformation is in progress...");
    p.setProgressBounds(0, 5);
    p.setProgressBy(1);
    p.setProgressBy(1);
    p.update();
}

}  // namespace

TEST(ConsoleProgress, OneLineBarOnATerminalAndNothingElsewhere) {
    int master = -1, slave = -1;
    ASSERT_EQ(0, openpty(&master, &slave, nullptr, nullptr, nullptr));
    const std::string onTerminal = CaptureStderr(slave, master, [] {
        auto p = MakeConsoleProgress();
        Drive(*p);
    });
    close(slave);
    close(master);
    EXPECT_NE(std::string::npos, onTerminal.find("\rTransformation is in progress... ["));
    EXPECT_NE(std::string::npos, onTerminal.find("2/5"));
    EXPECT_EQ(std::string::npos, onTerminal.find("3/5"));
    EXPECT_EQ(std::string::npos, onTerminal.find("/100"));  // nothing drawn before the bounds are known

    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    const std::string onPipe = CaptureStderr(fds[1], fds[0], [] {
        auto p = MakeConsoleProgress();
        Drive(*p);
    });
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ("", onPipe);
}

// Ctrl+C asks to stop at the next file; the previous handler comes back afterwards.
TEST(ConsoleProgress, InterruptAsksToCancel) {
    static int previousCalls = 0;
    struct sigaction mine {
    }, old{};
    mine.sa_handler = [](int) { ++previousCalls; };
    sigemptyset(&mine.sa_mask);
    ASSERT_EQ(0, sigaction(SIGINT, &mine, &old));
    {
        auto p = MakeConsoleProgress();
        EXPECT_FALSE(p->wantCancel());
        raise(SIGINT);
        EXPECT_TRUE(p->wantCancel());
        EXPECT_TRUE(p->wantCancel());
    }
    EXPECT_EQ(0, previousCalls);
    raise(SIGINT);
    EXPECT_EQ(1, previousCalls);
    {
        auto p = MakeConsoleProgress();  // a new run starts without a pending cancel
        EXPECT_FALSE(p->wantCancel());
    }
    sigaction(SIGINT, &old, nullptr);
}

TEST(ConsoleProgressDeathTest, SecondInterruptEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto p = MakeConsoleProgress();
            raise(SIGINT);
            raise(SIGINT);
            std::exit(0);
        },
        testing::KilledBySignal(SIGINT), "");
}

// The whole run from the command line with the console in place of the window:
// Ctrl+C during the second photo stops before the third.
TEST(ConsoleProgress, InterruptDuringARunStopsAtTheNextFile) {
    Env env;
    env.silent();
    for (int i = 0; i < 5; ++i) env.photo("i" + std::to_string(i) + ".jpg", 6, 50 + i);
    env.host.makeProgress = [] { return MakeConsoleProgress(); };
    int calls = 0;
    AutoRotateRoute route;
    route.silent = true;
    route.makeProgress = env.host.makeProgress;
    route.workers = 1;
    route.prepareFile = [&](const std::string& path, Transform code) {
        if (++calls == 2) raise(SIGINT);
        return PrepareRotation(env.lang, path, code, false, false, env.host);
    };
    EXPECT_EQ(0, RunAutoRotation(env.dir.path().string(), false, env.lang, env.prompts, env.settings, route));
    EXPECT_EQ(2, calls);
    int turned = 0;
    for (int i = 0; i < 5; ++i)
        turned += TagValue(ReadFileOrientation(env.dir / ("i" + std::to_string(i) + ".jpg"))) == 1;
    EXPECT_EQ(2, turned);
}

// Ctrl+C during an automatic run from the command line: the photo being turned
// is finished, the run stops, says how many images were left, and the exit
// status is that of an interrupted command.
TEST(ConsoleProgress, AnInterruptedCommandLineRunExits130AndCountsWhatIsLeft) {
    Env env;
    constexpr int kPhotos = 12;
    for (int i = 0; i < kPhotos; ++i) {
        Bytes jpeg = MakeJpeg({.width = 1024, .height = 768, .seed = 70u + i});
        WriteFileBytes(env.dir / ("big" + std::to_string(i) + ".jpg"),
                       WithExif(jpeg, ExifBuilder().orientation(6).build()));
    }
    env.silent();
    env.host.makeProgress = [] { return MakeConsoleProgress(); };
    std::atomic<bool> done{false};
    std::thread interrupter([&] {
        // As soon as the first photo is upright, the user presses Ctrl+C.
        while (!done) {
            for (int i = 0; i < kPhotos && !done; ++i)
                if (TagValue(ReadFileOrientation(env.dir / ("big" + std::to_string(i) + ".jpg"))) == 1) {
                    ::kill(::getpid(), SIGINT);
                    return;
                }
        }
    });
    const int status = RunCommandLine(env.silentCommandLine(), env.host);
    done = true;
    interrupter.join();
    int left = 0;
    for (int i = 0; i < kPhotos; ++i)
        left += TagValue(ReadFileOrientation(env.dir / ("big" + std::to_string(i) + ".jpg"))) == 6;
    EXPECT_EQ(130, status);
    ASSERT_GT(left, 0) << "the run ended before the interrupt";
    ASSERT_EQ(1u, env.prompts.count("message"));
    EXPECT_EQ("Stopped before the end: " + std::to_string(left) + " images were not transformed.",
              env.prompts.shown.back().text);
}

// A photo deeper than the longest path the system takes whole is found by the
// walk and turned like any other, never passed over in silence.
TEST(AutoRotate, APhotoTooDeepForOnePathIsTurned) {
    Env env;
    env.silent();
    const fs::path shallow = env.photo("top.jpg", 6);
    const Bytes original = ReadFileBytes(shallow);
    DeepFolder deep(env.dir.path(), std::string(200, 'd'), 25);
    ASSERT_TRUE(deep.ok());
    ASSERT_TRUE(deep.write("deep.jpg", ReadFileBytes(shallow)));

    EXPECT_EQ(0, env.run(/*subfolders=*/true));
    EXPECT_EQ(1, TagValue(ReadFileOrientation(shallow)));
    EXPECT_EQ(0u, env.prompts.count("message"));
    EXPECT_EQ(ReadFileBytes(shallow), deep.read("deep.jpg")) << "turned as the shallow photo is";
    EXPECT_NE(original, deep.read("deep.jpg"));
}

// Two automatic runs at once (a scheduled one and a click): a photo the other
// run turned after this one chose it is not turned a second time, and counts
// as done, not as an error.
TEST(AutoRotate, APhotoTurnedByAnotherRunMeanwhileIsNotTurnedTwice) {
    // The other run turns the photo after this one has prepared its turn, or
    // after this one read the tag to choose the turn but before it prepared it.
    for (const bool beforePreparing : {false, true})
        for (const unsigned workers : {1u, 2u}) {
            SCOPED_TRACE(std::to_string(workers) + " workers" + (beforePreparing ? ", before preparing" : ""));
            Env env;
            env.silent();
            Env other;
            other.silent();
            for (int i = 0; i < 4; ++i) env.photo("p" + std::to_string(i) + ".jpg", 6, 40 + i);
            const fs::path reference = other.photo("ref.jpg", 6, 40);
            RotateImageFile(other.lang, reference, Transform::Rotate90, false, false, other.host);
            AutoRotateRoute route;
            route.silent = true;
            route.makeProgress = env.host.makeProgress;
            // Between this run's choice and its turn, the other run turns the photo.
            auto otherRun = [&](const std::string& path) {
                RotateImageFile(other.lang, path, Transform::Rotate90, false, false, other.host);
            };
            route.workers = workers;
            route.prepareFile = [&](const std::string& path, Transform code) {
                if (beforePreparing) otherRun(path);
                PendingRotation p = PrepareRotation(env.lang, path, code, false, false, env.host);
                if (!beforePreparing) otherRun(path);
                return p;
            };
            EXPECT_EQ(0, RunAutoRotation(env.dir.path().string(), false, env.lang, env.prompts, env.settings, route));
            EXPECT_EQ(4, env.progress.position);
            EXPECT_EQ(ReadFileBytes(reference), ReadFileBytes(env.dir / "p0.jpg")) << "turned twice";
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(1, TagValue(ReadFileOrientation(env.dir / ("p" + std::to_string(i) + ".jpg"))));
        }
}

// Ctrl+C once the last photo has started stops nothing: every photo is turned,
// so the run ends as a complete one, without the "stopped" message.
TEST(ConsoleProgress, ACtrlCAfterTheLastPhotoStartedIsNoInterruptedRun) {
    // In a child: the interrupt stays noted for the rest of the process.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        Env env;
        env.photo("only.jpg", 6);
        env.silent();
        // The console display, pressed Ctrl+C on as the only photo's step is shown.
        struct Pressed : ProgressSink {
            std::unique_ptr<ProgressSink> console = MakeConsoleProgress();
            void setLabelText(const std::string& t) override { console->setLabelText(t); }
            void setButtonCaption(const std::string& c) override { console->setButtonCaption(c); }
            void setProgressBounds(int a, int b) override { console->setProgressBounds(a, b); }
            void setProgressBy(int by) override {
                ::kill(::getpid(), SIGINT);
                console->setProgressBy(by);
            }
            void update() override { console->update(); }
            bool wantCancel() const override { return console->wantCancel(); }
        };
        env.host.makeProgress = [] { return std::make_unique<Pressed>(); };
        const int status = RunCommandLine(env.silentCommandLine(), env.host);
        const bool turned = TagValue(ReadFileOrientation(env.dir / "only.jpg")) == 1;
        ::_exit(status == 0 && turned && env.prompts.count("message") == 0 ? 0 : 100 + status % 100);
    }
    int ws = 0;
    ::waitpid(pid, &ws, 0);
    ASSERT_TRUE(WIFEXITED(ws));
    EXPECT_EQ(0, WEXITSTATUS(ws)) << "130 would show as " << 100 + 130 % 100;
}

// Two names of one photo in one run (a hard link, a link and its target): the
// photo is turned once, the other names are said, and their cached desktop
// thumbnails go with the photo's own.
TEST(AutoRotate, TwoNamesOfOnePhotoAreTurnedOnce) {
    Env env;
    TempDir cache;
    ::setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
    const fs::path photo = env.photo("a.jpg", 6, 91);
    fs::create_hard_link(photo, env.dir / "b.jpg");
    fs::create_symlink("a.jpg", env.dir / "c.jpg");
    const fs::path stale =
        cache / "thumbnails" / "normal" / (Md5Hex(ThumbnailUri(fs::absolute(env.dir / "b.jpg"))) + ".png");
    fs::create_directories(stale.parent_path());
    WriteFileBytes(stale, {1});
    Env other;
    const fs::path reference = other.photo("ref.jpg", 6, 91);
    RotateImageFile(other.lang, reference, Transform::Rotate90, false, false, other.host);
    env.settings.setAutoRotateConfirmationSuppressed(true);  // not silent: the note is shown
    EXPECT_EQ(0, env.run());
    ::unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(ReadFileBytes(reference), ReadFileBytes(photo)) << "turned more than once";
    EXPECT_FALSE(fs::exists(stale));
    ASSERT_EQ(1u, env.prompts.count("message"));
    const std::string note = env.prompts.shown.back().text;
    EXPECT_NE(std::string::npos, note.find("the same photo as")) << note;
    // One line for the photo, its two other names counted in it.
    EXPECT_EQ(1u, std::count(note.begin(), note.end(), '\n')) << note;
    EXPECT_NE(std::string::npos, note.find("and 1 other name(s) are the same photo as")) << note;
}

// Many photos with many names: the note gives one line a photo. A box lists a
// few photos and counts the rest, so it fits the screen; a silent run tells
// every photo on stderr, still one line each, whatever its number of names.
TEST(AutoRotate, ManyNamesOfManyPhotosAreToldOneLineAPhoto) {
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent" : "shown");
        Env env;
        for (int i = 0; i < 7; ++i) {
            const fs::path photo = env.photo("p" + std::to_string(i) + ".jpg", 6, 40 + i);
            for (int k = 0; k < 12; ++k)
                fs::create_hard_link(photo, env.dir / ("p" + std::to_string(i) + "_" + std::to_string(k) + ".jpg"));
        }
        if (silent) env.silent();
        else env.settings.setAutoRotateConfirmationSuppressed(true);
        int fds[2];
        ASSERT_EQ(0, pipe(fds));
        int failed = -1;
        const std::string err = CaptureStderr(fds[1], fds[0], [&] { failed = env.run(); });
        close(fds[0]);
        close(fds[1]);
        EXPECT_EQ(0, failed);
        for (int i = 0; i < 7; ++i) {
            const fs::path photo = env.dir / ("p" + std::to_string(i) + ".jpg");
            EXPECT_EQ(1, TagValue(ReadFileOrientation(photo)));
            EXPECT_EQ(48u, ReadImageMetadata(photo.string()).width) << "turned more than once";
        }
        const std::string note = silent ? err : env.prompts.shown.back().text;
        EXPECT_EQ(silent ? 7 : 6, int(std::count(note.begin(), note.end(), '\n'))) << note;
        EXPECT_EQ(size_t(silent ? 7 : 5), CountOf(note, "and 11 other name(s) are the same photo as")) << note;
        EXPECT_EQ(!silent, note.find("and 2 more\n") != std::string::npos) << note;
    }
}

// The edge cases of the shared steps on the route both front ends use: the
// questions here, the turning on workers. A vanished photo is passed over, one
// righted meanwhile counts without a turn, a failure of a worker (of any kind)
// is that photo's error, and running out of memory in a worker ends the run
// with the end steps done and the photos not started untouched.
TEST(AutoRotate, SharedStepsOnWorkers) {
    Env env;
    env.silent();
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) env.photo(name, 6);
    std::vector<std::string> prepared, after;
    std::string removed, righted, failing;
    int atEnd = 0;
    AutoRotateRoute route;
    route.silent = true;
    route.workers = 1;
    route.makeProgress = env.host.makeProgress;
    route.prepareFile = [&](const std::string& path, Transform code) {
        const std::string name = fs::path(path).filename().string();
        prepared.push_back(name);
        // While the first photo is prepared, another program removes one of
        // the others and rights another; the third will fail in its worker.
        if (prepared.size() == 1) {
            std::vector<std::string> others;
            for (const char* n : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"})
                if (n != name) others.push_back(n);
            removed = others[0];
            righted = others[1];
            failing = others[2];
            fs::remove(env.dir / removed);
            WriteExifOrientation(env.dir / righted, Orientation(1));
        }
        return PrepareRotation(env.lang, path, code, false, false, env.host);
    };
    route.runPrepared = [&](PendingRotation& work, const std::string& path) {
        if (fs::path(path).filename() == failing) throw OrvexError(failing + " failed");
        return work.run();
    };
    route.afterFile = [&](const std::string& path) { after.push_back(fs::path(path).filename().string()); };
    route.atEnd = [&] {
        ++atEnd;
        EXPECT_FALSE(env.progress.destroyed);
    };
    std::map<std::string, Bytes> before;
    for (const char* n : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) before[n] = ReadFileBytes(env.dir / n);
    EXPECT_EQ(1, RunAutoRotation(env.dir.path().string(), false, env.lang, env.prompts, env.settings, route));
    ASSERT_EQ(2u, prepared.size());
    EXPECT_EQ(failing, prepared[1]);
    EXPECT_EQ((std::vector<std::string>{prepared[0], righted}), after);
    EXPECT_EQ(1, TagValue(ReadFileOrientation(env.dir / prepared[0])));
    EXPECT_EQ(before[failing], ReadFileBytes(env.dir / failing));
    EXPECT_EQ(1, atEnd);
    EXPECT_EQ(4, env.progress.max);
    EXPECT_EQ(2, env.progress.position);
    ASSERT_EQ(1u, env.prompts.shown.size());
    EXPECT_EQ(failing + " failed\n", env.prompts.shown[0].text);
    EXPECT_EQ(MessageIcon::Error, env.prompts.shown[0].icon);

    // An error of another kind in a worker: collected with the photo's name.
    Env other;
    other.silent();
    other.photo("x.jpg", 6);
    other.photo("y.jpg", 6);
    atEnd = 0;
    route.makeProgress = other.host.makeProgress;
    route.prepareFile = [&](const std::string& path, Transform code) {
        return PrepareRotation(other.lang, path, code, false, false, other.host);
    };
    route.runPrepared = [](PendingRotation&, const std::string&) -> RotationResult {
        throw std::runtime_error("settings file not writable");
    };
    route.afterFile = nullptr;
    route.atEnd = [&] { ++atEnd; };
    EXPECT_EQ(2, RunAutoRotation(other.dir.path().string(), false, other.lang, other.prompts, other.settings, route));
    EXPECT_EQ(1, atEnd);
    ASSERT_EQ(1u, other.prompts.shown.size());
    EXPECT_NE(std::string::npos,
              other.prompts.shown[0].text.find("Unable to rotate the image: x.jpg (settings file not writable)\n"));

    // Running out of memory in a worker: no photo is started after it.
    for (unsigned workers : {1u, 3u}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        Env starved;
        starved.silent();
        std::map<std::string, Bytes> before;
        for (int i = 0; i < 8; ++i) {
            const std::string name = "s" + std::to_string(i) + ".jpg";
            before[name] = ReadFileBytes(starved.photo(name, 6, 50 + i));
        }
        std::atomic<int> runs{0};
        atEnd = 0;
        route.workers = workers;
        route.makeProgress = starved.host.makeProgress;
        route.prepareFile = [&](const std::string& path, Transform code) {
            return PrepareRotation(starved.lang, path, code, false, false, starved.host);
        };
        route.runPrepared = [&](PendingRotation&, const std::string&) -> RotationResult {
            ++runs;
            throw std::bad_alloc();
        };
        EXPECT_THROW(
            RunAutoRotation(starved.dir.path().string(), false, starved.lang, starved.prompts, starved.settings, route),
            std::bad_alloc);
        EXPECT_LE(runs.load(), int(workers));  // only the photos already handed out
        EXPECT_EQ(1, atEnd);
        EXPECT_TRUE(starved.progress.destroyed);
        EXPECT_TRUE(starved.prompts.shown.empty());
        for (const auto& [name, bytes] : before) EXPECT_TRUE(bytes == ReadFileBytes(starved.dir / name)) << name;
    }
}

// What a turned photo has to say besides (its times could not be kept) comes
// back from the worker as a value: the console says it on stderr, the window
// shows it after the run's errors. It is no failure.
TEST(AutoRotate, WarningsOfTurnedPhotosByRoute) {
    struct Case {
        const char* name;
        bool withErrors;
        bool broken;
    };
    const Case cases[] = {
        {"console, a failure too", false, true},
        {"window, a failure too", true, true},
        {"window, only warnings", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Env env;
        env.silent();
        env.photo("a.jpg", 6);
        if (c.broken) BrokenPhoto(env, "b.jpg");
        env.photo("c.jpg", 8);
        AutoRotateRoute route;
        route.silent = true;
        route.workers = 3;
        route.warningsWithErrors = c.withErrors;
        route.console = env.host.console;
        route.prepareFile = [&](const std::string& path, Transform code) {
            return PrepareRotation(env.lang, path, code, false, false, env.host);
        };
        route.runPrepared = [](PendingRotation& work, const std::string& path) {
            RotationResult result = work.run();
            result.warnings.push_back("times of " + fs::path(path).filename().string() + " lost");
            return result;
        };
        int failed = -1;
        int fds[2];
        ASSERT_EQ(0, pipe(fds));
        const std::string err = CaptureStderr(fds[1], fds[0], [&] {
            failed = RunAutoRotation(env.dir.path().string(), false, env.lang, env.prompts, env.settings, route);
        });
        close(fds[0]);
        close(fds[1]);
        EXPECT_EQ(c.broken ? 1 : 0, failed);
        const std::string warnings = "times of a.jpg lost\ntimes of c.jpg lost\n";
        EXPECT_EQ(c.withErrors ? "" : warnings, err);
        ASSERT_EQ(1u, env.prompts.count("message"));
        const auto& shown = env.prompts.shown.back();
        EXPECT_EQ(c.broken ? MessageIcon::Error : MessageIcon::Warning, shown.icon);
        if (c.broken) {
            EXPECT_EQ(0u, shown.text.find("Unable to rotate the image: b.jpg")) << shown.text;
        }
        const bool endsWithWarnings =
            shown.text.size() >= warnings.size() &&
            shown.text.compare(shown.text.size() - warnings.size(), warnings.size(), warnings) == 0;
        EXPECT_EQ(c.withErrors, endsWithWarnings) << shown.text;
    }
}

// A read-only photo prepared and then found upright meanwhile is not turned,
// and was never made writable: nothing to warn about, on stderr or in the
// run's message, even when it was moved away in between.
TEST(AutoRotate, APhotoGivenUpKeepsItsWarningAsAValue) {
    Env env;
    env.silent();
    const fs::path photo = env.photo("a.jpg", 6);
    ASSERT_EQ(0, ::chmod(photo.c_str(), 0444));
    AutoRotateRoute route;
    route.silent = true;
    route.workers = 1;
    route.warningsWithErrors = true;
    route.console = env.host.console;
    route.prepareFile = [&](const std::string& path, Transform code) {
        // Another program sets the photo upright just before it is prepared...
        EXPECT_EQ(0, ::chmod(path.c_str(), 0644));
        WriteExifOrientation(path, Orientation(1));
        EXPECT_EQ(0, ::chmod(path.c_str(), 0444));
        PendingRotation work = PrepareRotation(env.lang, path, code, false, false, env.host);
        // ...and moves it away just after.
        fs::rename(path, env.dir / "moved.jpg");
        return work;
    };
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    int failed = -1;
    const std::string err = CaptureStderr(fds[1], fds[0], [&] {
        failed = RunAutoRotation(env.dir.path().string(), false, env.lang, env.prompts, env.settings, route);
    });
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(0, failed);
    EXPECT_EQ("", err);
    EXPECT_EQ(0u, env.prompts.count("message"));
    EXPECT_EQ(fs::perms(0444), fs::status(env.dir / "moved.jpg").permissions()) << "read-only throughout";
    EXPECT_EQ(1, TagValue(ReadFileOrientation(env.dir / "moved.jpg")));  // not turned
}

// A command over chosen photos: the questions in the order given, one code for
// all, and with stopAtFirstError nothing after the first failure is started.
TEST(TurnPhotos, QuestionsInTheOrderGivenAndTheFirstFailureEndsTheCommand) {
    for (bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stop at the first failure" : "go on");
        Env env;
        std::vector<std::string> files;
        for (const char* name : {"c.jpg", "a.jpg", "b.jpg", "e.jpg", "d.jpg"}) {
            const fs::path file = env.dir / name;
            Bytes jpeg = MakeJpeg({60, 40});  // a partial block: the crop question
            if (std::string(name) == "b.jpg") jpeg.resize(jpeg.size() * 2 / 3);
            WriteFileBytes(file, jpeg);
            files.push_back(file.string());
            env.prompts.cropAnswers.push_back({true, false});
        }
        std::map<std::string, Bytes> before;
        for (const std::string& f : files) before[f] = ReadFileBytes(f);
        std::vector<std::string> after;
        AutoRotateRoute route;
        route.workers = 1;
        route.stopAtFirstError = stop;
        route.makeProgress = env.host.makeProgress;
        route.prepareFile = [&](const std::string& path, Transform code) {
            EXPECT_EQ(5, CodeOf(code));
            return PrepareRotation(env.lang, path, code, false, false, env.host);
        };
        route.afterFile = [&](const std::string& path) { after.push_back(fs::path(path).filename().string()); };
        const TurnSummary summary = TurnPhotos(files, Transform::FlipHorizontal, env.lang, route);
        std::vector<std::string> asked;
        for (const auto& shown : env.prompts.shown)
            if (shown.kind == "crop") asked.push_back(shown.text.substr(10, 5));  // "The image x.jpg ..."
        EXPECT_TRUE(env.prompts.count("message") == 0) << "the caller shows the summary";
        ASSERT_EQ(1u, summary.errors.size());
        EXPECT_EQ(0u, summary.errors[0].find("Unable to rotate the image: b.jpg")) << summary.errors[0];
        EXPECT_EQ(before[files[2]], ReadFileBytes(files[2]));
        if (stop) {
            EXPECT_EQ((std::vector<std::string>{"c.jpg", "a.jpg", "b.jpg"}), asked);
            EXPECT_EQ((std::vector<std::string>{"c.jpg", "a.jpg"}), after);
            EXPECT_EQ(2u, summary.left);
            EXPECT_EQ(before[files[3]], ReadFileBytes(files[3]));
            EXPECT_EQ(before[files[4]], ReadFileBytes(files[4]));
        } else {
            EXPECT_EQ((std::vector<std::string>{"c.jpg", "a.jpg", "b.jpg", "e.jpg", "d.jpg"}), asked);
            EXPECT_EQ((std::vector<std::string>{"c.jpg", "a.jpg", "e.jpg", "d.jpg"}), after);
            EXPECT_EQ(0u, summary.left);
        }
        EXPECT_EQ(int(after.size()), env.progress.position);
        EXPECT_TRUE(env.progress.destroyed);
    }
}

// The other names a photo has in the walk go with it too, even where they are
// not turned themselves: a hard link in another folder whose name marks it as a
// backup, and a link without a photo's name. A name of another photo keeps its entry.
TEST(AutoRotate, EveryNameOfATurnedPhotoInTheWalkForgetsItsCachedThumbnails) {
    Env env;
    env.silent();
    TempDir cache;
    ::setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
    const fs::path photo = env.photo("a/IMG_1.jpg", 6, 92);
    const fs::path upright = env.photo("a/IMG_2.jpg", 1, 93);
    fs::create_directories(env.dir / "b");
    fs::create_hard_link(photo, env.dir / "b" / "IMG_1_BACKUP.jpg");
    fs::create_symlink("../a/IMG_1.jpg", env.dir / "b" / "best-of-summer");
    fs::create_symlink("../a/IMG_2.jpg", env.dir / "b" / "second-best");
    auto entry = [&](const fs::path& name) {
        return cache / "thumbnails" / "normal" / (Md5Hex(ThumbnailUri(fs::absolute(name))) + ".png");
    };
    struct Name {
        fs::path path;
        bool forgotten;
    };
    const std::vector<Name> names{{env.dir / "b" / "IMG_1_BACKUP.jpg", true},
                                  {env.dir / "b" / "best-of-summer", true},
                                  {env.dir / "b" / "second-best", false},
                                  {upright, false}};
    fs::create_directories(entry(photo).parent_path());
    for (const Name& n : names) WriteFileBytes(entry(n.path), {1});
    EXPECT_EQ(0, env.run(/*subfolders=*/true));
    ::unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(1, TagValue(ReadFileOrientation(photo)));
    for (const Name& n : names) EXPECT_EQ(!n.forgotten, fs::exists(entry(n.path))) << n.path;
}

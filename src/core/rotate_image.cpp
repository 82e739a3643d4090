#include "rotate_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <random>

#include "command_line.h"
#include "errors.h"
#include "exif_reader.h"
#include "jpeg_probe.h"
#include "lossless_transform.h"
#include "message_format.h"
#include "settings_store.h"
#include "posix_io.h"
#include "thumbnail_cache.h"

namespace orvex {

namespace fs = std::filesystem;

namespace {

constexpr const char* kAppTitle = "Orvex";

// Row: old Orientation 1..8; column: transform code 1..5.
constexpr std::array<std::array<uint16_t, 5>, 8> kOrientationAfter = {{
    {1, 1, 1, 1, 1},
    {7, 4, 5, 3, 1},
    {6, 1, 8, 2, 4},
    {5, 2, 7, 1, 3},
    {2, 7, 4, 6, 8},
    {1, 8, 3, 5, 7},
    {4, 5, 2, 8, 6},
    {3, 6, 1, 7, 5},
}};

// A photo counts as read-only when its owner may not write it, whoever we are:
// root could write it anyway, but the user marked it to be left alone.
bool IsReadOnly(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

struct SavedTimes {
    bool saved = false;
    struct timespec access {};
    struct timespec modification {};
};

// The times are only kept when the photo can be opened for writing now, as
// when it is marked read-only the user has not yet agreed to change it.
SavedTimes SaveTimes(const fs::path& file) {
    SavedTimes t;
    int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return t;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && !IsReadOnly(st)) {
        t.saved = true;
        t.access = st.st_atim;
        t.modification = st.st_mtim;
    }
    ::close(fd);
    return t;
}

void RestoreTimes(const fs::path& file, const SavedTimes& t) {
    if (!t.saved) return;
    int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return;  // the photo vanished or was locked meanwhile: times silently not restored
    const struct timespec times[2] = {t.access, t.modification};
    int rc = ::futimens(fd, times);
    int err = errno;
    ::close(fd);
    if (rc != 0) throw OrvexError(std::strerror(err));
}

// Copies the photo to its backup name, never over an existing file, and never
// leaves a half-written backup behind: the copy is made under a temporary name
// and linked to the backup name only when complete. Failures are ignored.
void MakeBackupCopy(const fs::path& file) {
    const fs::path backup = BackupFileName(file);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(backup, ec))) return;

    int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return;
    struct stat st {};
    if (::fstat(in, &st) != 0) {
        ::close(in);
        return;
    }
    std::mt19937_64 rng(std::random_device{}());
    const fs::path temp = backup.parent_path() / ("." + backup.filename().string() + ".orvex-" +
                                                   std::to_string(rng() % 1000000000ULL));
    int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        ::close(in);
        return;
    }
    bool ok = true;
    std::array<char, 1 << 16> buffer;
    int err = 0;
    for (uint64_t offset = 0;;) {
        const size_t n = PreadFull(in, buffer.data(), buffer.size(), offset);
        if (n > 0 && !PwriteFull(out, buffer.data(), n, offset, err)) {
            ok = false;
            break;
        }
        offset += n;
        if (n < buffer.size()) {
            // A short read is the end of the photo, or a read error before it.
            ok = offset >= static_cast<uint64_t>(st.st_size);
            break;
        }
    }
    ::close(in);
    if (ok) {
        // Like a file manager's copy: same permission bits and modification time.
        ::fchmod(out, st.st_mode & 07777);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out, times);
        ok = ::fsync(out) == 0;
    }
    ok = (::close(out) == 0) && ok;
    // link() refuses an existing name, so a backup made meanwhile is never replaced.
    if (ok) ::link(temp.c_str(), backup.c_str());
    ::unlink(temp.c_str());
}

}  // namespace

uint16_t OrientationAfterTransform(uint16_t oldOrientation, uint16_t transformCode) {
    if (oldOrientation < 1 || oldOrientation > 8 || transformCode < 1 || transformCode > 5) return 0;
    return kOrientationAfter[oldOrientation - 1][transformCode - 1];
}

fs::path BackupFileName(const fs::path& fileName) {
    // Only the file name is cut at its last "."; a dot in a folder name never counts.
    const std::string name = fileName.filename().string();
    const auto dot = name.rfind('.');
    const std::string backup = dot == std::string::npos
                                   ? name + "_BACKUP"
                                   : name.substr(0, dot) + "_BACKUP" + name.substr(dot);
    return fileName.parent_path() / backup;
}

void RotateImageFile(TLanguage& translator, const fs::path& fileName, uint16_t transformCode,
                     bool keepTimestamp, bool makeBackup, Host& host) {
    assert(transformCode >= 1 && transformCode <= 5);
    if (transformCode < 1 || transformCode > 5) throw std::logic_error("transform code out of range");

    const bool silent = SwitchPresent(host.args, "s");
    const bool showCropWarning =
        host.settings.readBool(settings::kSection, settings::kDisplayCropWarning, true) && !silent;
    const std::string shortName = fileName.filename().string();

    const SavedTimes times = keepTimestamp ? SaveTimes(fileName) : SavedTimes{};

    uint16_t oldOrientation = 0;
    uint32_t width = 0, height = 0;
    // Blocks are 16 x 8 only for a baseline 2 x 1 sampled photo. The photo's own
    // frame header decides: the thumbnail inside the EXIF block comes first in
    // the file and often has another sampling, which would hide a crop of 8 rows.
    uint32_t mcuHeight = 16;
    {
        const ImageMetadata image = ReadImageMetadata(fileName);
        if (image.readable) {
            oldOrientation = GetImageOrientation(image);
            width = image.width;
            height = image.height;
            if (IsMainImageSampling2x1(image)) mcuHeight = 8;
        }
    }

    if ((width % 16 != 0 || height % mcuHeight != 0) && showCropWarning) {
        const std::string text = FormatMessage(
            translator.TranslateUserMessage(
                "The image %s cannot be rotated fully lossless. Image may be cropped by up to 15 pixels "
                "for lossless rotation. Do you want to rotate it anyway?"),
            {shortName});
        const CropWarningAnswer answer =
            host.prompts.cropWarning(kAppTitle, text, translator.TranslateUserMessage("Don't ask again"));
        if (!answer.ok) return;
        if (answer.dontAskAgain) host.settings.writeBool(settings::kSection, settings::kDisplayCropWarning, false);
    }

    const uint16_t newOrientation = OrientationAfterTransform(oldOrientation, transformCode);

    struct stat st {};
    if (::stat(fileName.c_str(), &st) == 0 && IsReadOnly(st)) {
        bool proceed = silent;
        if (!silent) {
            const std::string text = FormatMessage(
                translator.TranslateUserMessage("Image \"%s\" is read-only. Do you want to rotate it anyway?"),
                {fileName.string()});
            proceed = host.prompts.askYesNo("", text);
        }
        if (!proceed) return;
        ::chmod(fileName.c_str(), (st.st_mode & 07777) | S_IWUSR);
    }

    if (makeBackup) MakeBackupCopy(fileName);

    // The Orientation is written once, into the turned photo before it reaches
    // the disk: every field the patcher reaches takes the new value. Resetting
    // the tag to 1 on disk first would leave a photo that displays turned wrong
    // whenever the transform fails or the program is stopped in between.
    if (LosslessTransformFile(fileName, transformCode, newOrientation) != 0) {
        const std::string reason = LastTransformError();
        // The photo is byte for byte what it was; give it back its times too.
        try {
            RestoreTimes(fileName, times);
        } catch (const OrvexError&) {
            // The failure to rotate is the news; the times are secondary.
        }
        std::string message = translator.TranslateUserMessage("Unable to rotate the image") + ": " + shortName;
        if (!reason.empty()) message += " (" + reason + ")";
        throw OrvexError(message);
    }

    // Kept times hide the change from file managers; their cached pictures must go.
    ForgetCachedThumbnails(fileName);
    RestoreTimes(fileName, times);
}

}  // namespace orvex

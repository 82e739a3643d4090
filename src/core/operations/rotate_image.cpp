#include "core/operations/rotate_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cassert>
#include <cerrno>
#include <cstring>

#include "core/base/version.h"
#include "core/errors.h"
#include "core/jpeg/exif_orientation.h"
#include "core/jpeg/exif_reader.h"
#include "core/jpeg/lossless_transform.h"
#include "core/files/long_path.h"
#include "core/text/message_format.h"
#include "core/files/photo_files.h"
#include "core/settings/settings_schema.h"
#include "core/settings/settings_store.h"
#include "core/files/posix_io.h"
#include "core/files/temporary_file.h"
#include "core/files/unique_fd.h"

namespace orvex {

namespace fs = std::filesystem;

namespace {

// A photo counts as read-only when its owner may not write it, whoever we are:
// root could write it anyway, but the user marked it to be left alone.
bool IsReadOnly(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

enum class Backup { Made, AlreadyThere, Failed };

// Copies the photo to its backup name, never over an existing file, and never
// leaves a half-written backup behind: the copy is made without a name (or
// under a temporary one) and linked to the backup name only when complete.
Backup MakeBackupCopy(const fs::path& file, std::string& reason) {
    const fs::path backup = BackupFileName(file);
    struct stat there {};
    if (StatAnyPath(backup.string(), there, false) == 0) return Backup::AlreadyThere;
    auto failed = [&](int err) {
        reason = FileErrorText(err);
        return Backup::Failed;
    };
    const UniqueFd opened(OpenAnyPath(file.string(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!opened) return failed(errno);
    const int in = opened.get();
    struct stat st {};
    if (::fstat(in, &st) != 0) return failed(errno);
    fs::path folder = backup.parent_path();
    if (folder.empty()) folder = ".";
    TemporaryFile out;
    int err = 0;
    if (!out.create(folder.string(), backup.filename().string(), err)) return failed(err);
    if (!CopyRange(in, 0, static_cast<uint64_t>(st.st_size), out.fd(), 0, err)) return failed(err);
    if (::ftruncate(out.fd(), st.st_size) != 0) return failed(errno);
    // Like a file manager's copy: same attributes, access list, permission bits
    // and modification time.
    CopyExtendedAttributes(in, out.fd());
    ::fchmod(out.fd(), st.st_mode & 07777);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out.fd(), times);
    if (::fsync(out.fd()) != 0) return failed(errno);
    if (!out.publish(err)) return err == EEXIST ? Backup::AlreadyThere : failed(err);
    return Backup::Made;
}

}  // namespace

fs::path BackupFileName(const fs::path& fileName) {
    // Only the file name is cut at its last "."; a dot in a folder name never counts.
    const std::string name = fileName.filename().string();
    const auto dot = name.rfind('.');
    const std::string backup =
        dot == std::string::npos ? name + "_BACKUP" : name.substr(0, dot) + "_BACKUP" + name.substr(dot);
    return fileName.parent_path() / backup;
}

struct PendingRotation::State {
    fs::path fileName;
    Transform transform = Transform::None;
    Orientation oldOrientation = Orientation::None;
    Orientation newOrientation = Orientation::None;
    struct stat before {};
    KeptTimes times;  // known only when they are to be kept
    bool readOnly = false;  // the user agreed to turn a photo marked read-only; it stays so
    bool mayDropPixels = true;  // no crop warning is due (asked and agreed, or not to be asked)
    bool requireOrientation = false;  // an automatic turn: only while the tag is still oldOrientation
    uint64_t memory = 0;
    // Texts translated on the calling thread, so the transform needs no translator.
    std::string failure;  // "Unable to rotate the image: IMG_1.jpg"
    std::string timesLost;  // "The file times of ... could not be kept."
    std::string modeLost;  // "... could not be made read-only again."
    Translator translator;  // a copy: it reads its file afresh, so any thread may ask it
    std::function<void(const fs::path&)> photoChanged;  // the host's, told once the photo is turned

    // The turn never makes the photo writable; should it be found so all
    // the same (a disk refusing the mode), it is set back. False when a photo
    // the user marked read-only stays writable: that must not go unnoticed.
    [[nodiscard]] bool stillReadOnly() const {
        struct stat now {};
        if (!readOnly || StatAnyPath(fileName.string(), now) != 0 || IsReadOnly(now)) return true;
        return ChmodAnyPath(fileName.string(), before.st_mode & 07777) == 0;
    }
    int restoreTimes() const { return times.putBack(fileName.string()); }
};

PendingRotation::PendingRotation() = default;
PendingRotation::PendingRotation(std::unique_ptr<State> state) : state_(std::move(state)) {}
PendingRotation::PendingRotation(PendingRotation&&) noexcept = default;
PendingRotation& PendingRotation::operator=(PendingRotation&&) noexcept = default;
PendingRotation::~PendingRotation() = default;

uint64_t PendingRotation::memoryNeeded() const { return state_ ? state_->memory : 0; }

Orientation PendingRotation::orientationBefore() const { return state_ ? state_->oldOrientation : Orientation::None; }

std::vector<std::string> PendingRotation::abandon() {
    // Nothing was changed before the turn: a read-only photo was never made writable.
    state_.reset();
    return {};
}

void PendingRotation::requireOrientationBefore() {
    if (state_) state_->requireOrientation = true;
}

RotationResult PendingRotation::run() {
    if (!state_) return {};
    const std::unique_ptr<State> s = std::move(state_);
    // The Orientation is written once, into the turned photo before it reaches
    // the disk: every field the patcher reaches takes the new value. Resetting
    // the tag to 1 on disk first would leave a photo that displays turned wrong
    // whenever the transform fails or the program is stopped in between.
    TurnRequest request;
    if (s->requireOrientation) {
        request.orientationAfter = s->newOrientation;
        request.orientationBefore = s->oldOrientation;
    } else {
        // An explicit turn applies to the photo as its lock finds it: another
        // turn that ran while this one waited is followed, not refused.
        request.orientationAfterOf = &OrientationAfterTurn;
    }
    request.mayDropPixels = s->mayDropPixels;
    request.mayTurnReadOnly = s->readOnly;
    // The photo's times go onto the turned photo before anyone can see it, so
    // a kill never leaves it with new times; its mode is never changed.
    request.after.setTimes = s->times.settable();
    request.after.atime = s->times.access;
    request.after.mtime = s->times.modified;
    if (const Result<TurnOutcome> turned = LosslessTransformFile(s->fileName, s->transform, request); !turned) {
        const std::string reason = s->translator.translateReason(turned.error().reason);
        // A photo the name leads to now is another program's: its mode is its own.
        if (turned.error().code == kPhotoChangedByAnother) throw PhotoChangedError(s->failure + " (" + reason + ")");
        // The photo is byte for byte what it was; give it back its times too.
        if (s->times.settable()) s->restoreTimes();
        std::string message = s->failure;
        if (!reason.empty()) message += " (" + reason + ")";
        if (!s->stillReadOnly()) message += "\n" + s->modeLost;
        throw OrvexError(message);
    }

    // Kept times hide the change from file managers; their cached pictures must go.
    if (s->photoChanged) s->photoChanged(s->fileName);
    // The photo is turned and counts as done: a script that retried on an error
    // would turn it a second time for the sake of its times. Only someone else's
    // photo (whose times only its owner may set) or a refusing disk gets here.
    RotationResult result;
    if (s->times.known && (!s->times.settable() || s->restoreTimes() != 0)) result.warnings.push_back(s->timesLost);
    if (!s->stillReadOnly()) result.warnings.push_back(s->modeLost);
    return result;
}

PendingRotation PrepareRotation(Translator& translator, const fs::path& fileName, Transform transform,
                                bool keepTimestamp, bool makeBackup, Host& host) {
    assert(IsTurn(transform));
    if (!IsTurn(transform)) throw std::logic_error("transform code out of range");

    const bool silent = host.silent;
    // A silent run asks nothing, so it reads no setting either.
    const bool showCropWarning = !silent && host.settings.read(setting::displayCropWarning);
    const std::string shortName = fileName.filename().string();

    auto s = std::make_unique<PendingRotation::State>();
    s->fileName = fileName;
    s->photoChanged = host.photoChanged;
    s->transform = transform;
    // The photo as it is now: its mode and times are given back afterwards.
    const bool haveStat = StatAnyPath(fileName.string(), s->before) == 0;
    if (keepTimestamp && haveStat) s->times = KeptTimes::of(s->before);

    Orientation oldOrientation = Orientation::None;
    bool dropsPixels = false;
    {
        // The photo's own frame header decides the block size: the thumbnail
        // inside the EXIF block comes first in the file and often has another sampling.
        const ImageMetadata image = ReadImageMetadata(fileName);
        if (image.readable) {
            oldOrientation = GetImageOrientation(image);
            // The photo's own blocks decide, as in the transform itself.
            const EdgeTrim trim =
                TrimOfTransform(image.width, image.height, image.blockWidth, image.blockHeight, transform);
            // Refused before any question: a warning about a crop would be
            // followed by the refusal anyway.
            if (trim.nothingLeft)
                throw OrvexError(translator.translateUserMessage("Unable to rotate the image") + ": " + shortName +
                                 " (" + translator.translateReason(kTooSmallToTurn) + ")");
            dropsPixels = trim.dropsPixels();
        }
        // The coefficients of every component at full size (the most any
        // sampling needs), before and after the turn, plus the file read, the
        // file written and the EXIF work on them.
        const uint64_t fileSize = haveStat ? static_cast<uint64_t>(s->before.st_size) : 0;
        s->memory = uint64_t(image.width) * image.height * 3 * sizeof(int16_t) * 2 + 3 * fileSize + (1u << 20);
    }

    // A crop the user was not asked about is refused when the turn finds one
    // (another turn meanwhile may have moved a partial edge to where it is cut).
    s->mayDropPixels = dropsPixels || !showCropWarning;
    if (dropsPixels && showCropWarning) {
        const std::string text =
            FormatMessage(translator.translateUserMessage(
                              "The image %s cannot be rotated fully lossless. Image may be cropped by up to 15 pixels "
                              "for lossless rotation. Do you want to rotate it anyway?"),
                          {shortName});
        const CropWarningAnswer answer =
            host.prompts.cropWarning(kProductName, text, translator.translateUserMessage("Don't ask again"));
        if (!answer.ok) return {};
        if (answer.dontAskAgain) host.settings.write(setting::displayCropWarning, false);
    }

    s->oldOrientation = oldOrientation;
    s->newOrientation = OrientationAfterTurn(oldOrientation, transform);

    // A read-only photo stays read-only throughout: the turned photo gets its
    // mode, and where it is written in place its safe copy keeps the mode.
    if (haveStat && IsReadOnly(s->before)) {
        bool proceed = silent;
        if (!silent) {
            const std::string text = FormatMessage(
                translator.translateUserMessage("Image \"%s\" is read-only. Do you want to rotate it anyway?"),
                {fileName.string()});
            proceed = host.prompts.askYesNo("", text);
        }
        if (!proceed) return {};
        s->modeLost = FormatMessage(translator.translateUserMessage("%s could not be made read-only again."),
                                    {fileName.string()});
        s->readOnly = true;
    }

    if (makeBackup) {
        std::string reason;
        if (MakeBackupCopy(fileName, reason) == Backup::Failed) {
            throw OrvexError(
                FormatMessage(translator.translateUserMessage(
                                  "The backup copy of %s could not be made (%s), so the image was not rotated."),
                              {shortName, translator.translateReason(reason)}));
        }
    }

    s->translator = translator;
    s->failure = translator.translateUserMessage("Unable to rotate the image") + ": " + shortName;
    s->timesLost =
        FormatMessage(translator.translateUserMessage("The file times of %s could not be kept."), {fileName.string()});
    return PendingRotation(std::move(s));
}

RotationResult RotateImageFile(Translator& translator, const fs::path& fileName, Transform transform,
                               bool keepTimestamp, bool makeBackup, Host& host) {
    return PrepareRotation(translator, fileName, transform, keepTimestamp, makeBackup, host).run();
}

}  // namespace orvex

#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/host.h"
#include "core/jpeg/transform.h"
#include "core/text/language.h"

namespace orvex {

// Rotates or flips one JPEG file losslessly, with the crop warning, the
// read-only question, the backup copy, kept file times and the corrected
// Orientation tag. Returns normally when done or when the user declined;
// throws OrvexError with a translated text when the transform fails or a backup
// that was asked for cannot be made (the photo is then not turned). A failure
// leaves the photo exactly as it was, mode and times included; a read-only
// photo stays read-only throughout, turned or not. The crop warning comes
// exactly when this transform drops pixels (a partial block of the photo's own
// block size on an edge that moves); a photo too small to keep anything after
// that trim is refused before the warning. Times that cannot be kept (someone
// else's photo) come back as a warning; the photo still counts as turned.
struct RotationResult;
RotationResult RotateImageFile(Translator& translator, const std::filesystem::path& fileName, Transform transform,
                               bool keepTimestamp, bool makeBackup, Host& host);

// What a turn that went through has to say besides, already translated, one
// text per line: the file times could not be kept, a read-only photo could
// not be made read-only again. The caller shows them (the console on stderr,
// the window with the run's errors); the photo counts as turned.
struct RotationResult {
    std::vector<std::string> warnings;
};

// One photo's transform in two parts, for turning many photos at once. The
// first part (PrepareRotation) is everything that may ask the user or change a
// setting -- the crop warning, the read-only question -- and the backup copy;
// it runs on the calling thread, like RotateImageFile, and throws the same
// errors. What it returns is the rest: reading, turning and writing the photo,
// which asks nothing, reads no setting and may run on any thread.
// RotateImageFile is exactly PrepareRotation followed by run().
class PendingRotation {
public:
    PendingRotation();
    PendingRotation(PendingRotation&&) noexcept;
    PendingRotation& operator=(PendingRotation&&) noexcept;
    ~PendingRotation();

    // False when there is nothing left to do (the user declined).
    explicit operator bool() const { return static_cast<bool>(state_); }
    // Bytes of memory the transform needs at most: the coefficients of the
    // photo and its turned copy, and the file read and written.
    uint64_t memoryNeeded() const;
    // The Orientation the photo carried when it was prepared: the turn goes
    // ahead only while the bytes it reads carry the same one.
    Orientation orientationBefore() const;
    // Turns and writes the photo; throws OrvexError with a translated text
    // when it fails, leaving the photo exactly as it was. Runs at most once.
    RotationResult run();
    // Gives up a transform that will not run. Nothing was changed before the
    // turn, so nothing is said (kept for callers that show what comes back).
    std::vector<std::string> abandon();
    // An automatic turn, chosen from the Orientation: it goes ahead only while
    // the photo still carries orientationBefore() under its lock. An explicit
    // turn (the default) applies to the photo as the lock finds it, so two
    // turns of one photo at once both apply.
    void requireOrientationBefore();

    struct State;

private:
    explicit PendingRotation(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
    friend PendingRotation PrepareRotation(Translator&, const std::filesystem::path&, Transform, bool, bool, Host&);
};

PendingRotation PrepareRotation(Translator& translator, const std::filesystem::path& fileName, Transform transform,
                                bool keepTimestamp, bool makeBackup, Host& host);

// IMG_1.jpg -> IMG_1_BACKUP.jpg; a file name without "." gets "_BACKUP" appended.
std::filesystem::path BackupFileName(const std::filesystem::path& fileName);

}  // namespace orvex

#pragma once
// Setting a photo's EXIF Orientation back to normal, as the EXIF window does:
// the read-only question, the file's times kept, and the caller told that the
// photo changed, since pictures kept of it show it the old way up.
#include <functional>
#include <string>

namespace orvex {

// What a reset came to.
struct OrientationReset {
    enum class Outcome {
        AlreadyNormal,  // nothing to do
        Declined,  // a read-only photo the user chose to leave alone
        Reset,  // the photo now says "normal"
        NotReset,  // nothing was written (no rights, a damaged or missing EXIF block)
    };
    Outcome outcome = Outcome::NotReset;
    bool modeLost = false;  // a read-only photo could not be made read-only again
    std::string timesLost;  // why the times kept could not be put back; empty when they were
};

struct OrientationResetSteps {
    bool keepTimes = true;
    // Asked for a read-only photo: false leaves it alone. Without it, a
    // read-only photo is left alone.
    std::function<bool()> allowReadOnly;
    // Runs after the write and before the times are put back: whatever reads
    // the photo then does not move the access time kept.
    std::function<void()> beforeTimesPutBack;
    // Told once the Orientation was written (whatever came of it): the front
    // end forgets the pictures kept of the photo.
    std::function<void(const std::string& path)> photoChanged;
};

// Sets the Orientation to 1 (normal) in every EXIF directory that has one.
OrientationReset ResetOrientation(const std::string& path, const OrientationResetSteps& steps);

}  // namespace orvex

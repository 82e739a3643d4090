#include "core/operations/orientation_reset.h"

#include <sys/stat.h>

#include <cstring>

#include "core/jpeg/exif_orientation.h"
#include "core/jpeg/exif_reader.h"
#include "core/files/long_path.h"
#include "core/files/photo_files.h"

namespace orvex {

OrientationReset ResetOrientation(const std::string& path, const OrientationResetSteps& steps) {
    // The times are those the photo had before anything here read it: the
    // first read may already move its access time.
    struct stat before {};
    const bool statRead = StatAnyPath(path, before) == 0;
    OrientationReset result;
    if (ReadFileOrientation(path) == Orientation::Normal) {
        result.outcome = OrientationReset::Outcome::AlreadyNormal;
        return result;
    }
    const KeptTimes times = statRead && steps.keepTimes ? KeptTimes::of(before) : KeptTimes{};
    // A read-only photo is changed only when the user says so, as a turn is,
    // and is read-only again afterwards, whatever happened.
    bool giveModeBack = false;
    if (statRead && !(before.st_mode & S_IWUSR)) {
        if (!steps.allowReadOnly || !steps.allowReadOnly()) {
            result.outcome = OrientationReset::Outcome::Declined;
            return result;
        }
        giveModeBack = ChmodAnyPath(path, (before.st_mode & 07777) | S_IWUSR) == 0;
    }
    WriteExifOrientation(path, Orientation::Normal);
    if (steps.photoChanged) steps.photoChanged(path);  // cached pictures show the old way up
    if (giveModeBack && ChmodAnyPath(path, before.st_mode & 07777) != 0) result.modeLost = true;
    if (ReadFileOrientation(path) != Orientation::Normal) {
        result.outcome = OrientationReset::Outcome::NotReset;
        return result;
    }
    result.outcome = OrientationReset::Outcome::Reset;
    if (steps.beforeTimesPutBack) steps.beforeTimesPutBack();
    if (times.known)
        if (const int error = times.putBack(path); error != 0) result.timesLost = std::strerror(error);
    return result;
}

}  // namespace orvex

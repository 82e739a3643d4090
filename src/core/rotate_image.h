#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "host.h"
#include "language.h"

namespace orvex {

// Rotates or flips one JPEG file losslessly, with the crop warning, the
// read-only question, the backup copy, kept file times and the corrected
// Orientation tag. Returns normally when done or when the user declined;
// throws OrvexError with a translated text when the transform fails or a backup
// that was asked for cannot be made (the photo is then not turned). A failure
// leaves the photo exactly as it was, mode and times included; a read-only
// photo that was turned is read-only again afterwards. The crop warning comes
// exactly when this transform drops pixels (a partial block of the photo's own
// block size on an edge that moves). Times that cannot be kept (someone else's
// photo) are reported on stderr; the photo still counts as turned.
void RotateImageFile(TLanguage& translator, const std::filesystem::path& fileName,
                     uint16_t transformCode, bool keepTimestamp, bool makeBackup, Host& host);

// The Orientation value under which the transformed pixels display as the old
// ones did; 0 (leave the tag alone) for old values 0 and 9 or more.
uint16_t OrientationAfterTransform(uint16_t oldOrientation, uint16_t transformCode);

// IMG_1.jpg -> IMG_1_BACKUP.jpg; a file name without "." gets "_BACKUP" appended.
std::filesystem::path BackupFileName(const std::filesystem::path& fileName);

}  // namespace orvex

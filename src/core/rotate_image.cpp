#include "rotate_image.h"

#include "errors.h"

namespace orvex {

// Placeholder until the one-file transform lands.
void RotateImageFile(TLanguage&, const std::filesystem::path&, uint16_t, bool, bool, Host&) {
    throw OrvexError("not built yet");
}

uint16_t OrientationAfterTransform(uint16_t, uint16_t) { return 0; }

std::filesystem::path BackupFileName(const std::filesystem::path& fileName) { return fileName; }

}  // namespace orvex

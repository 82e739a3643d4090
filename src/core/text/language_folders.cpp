#include "language_folders.h"

#include <system_error>

namespace orvex {

namespace fs = std::filesystem;

std::vector<fs::path> LanguageFolders(const fs::path& exeDir) {
    std::vector<fs::path> folders;
    if (exeDir.empty()) return folders;
    for (const fs::path& folder : {exeDir / "lang", (exeDir / ".." / "share" / "orvex" / "lang").lexically_normal()}) {
        std::error_code ec;
        if (fs::is_directory(folder, ec)) folders.push_back(folder);
    }
    return folders;
}

fs::path ExecutableFolder() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

std::string ResolveLanguageFile(const std::string& stored, const fs::path& exeDir) {
    if (stored.empty()) return stored;
    std::error_code ec;
    if (fs::exists(stored, ec)) return stored;
    const fs::path name = fs::path(stored).filename();
    if (name.empty()) return stored;
    for (const fs::path& folder : LanguageFolders(exeDir)) {
        const fs::path candidate = folder / name;
        if (fs::is_regular_file(candidate, ec)) return candidate.string();
    }
    return stored;
}

}  // namespace orvex

/*
 * Thin wrappers over POSIX calls for a photo's file: reading and restoring its access and
 * modification times, checking a typed name before a rename, renaming without overwriting, and
 * unlinking. Each answers with a value, an errno or a NameRefusal.
 */
#include "core/files/photo_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "core/files/long_path.h"

namespace orvex {

KeptTimes KeptTimes::of(const struct stat& st) {
    KeptTimes times;
    times.access = st.st_atim;
    times.modified = st.st_mtim;
    times.owner = st.st_uid;
    times.known = true;
    return times;
}

KeptTimes KeptTimes::read(const std::string& path) {
    struct stat st {};
    // A failed stat yields a default KeptTimes with known false, so putBack later answers ENOENT
    // instead of setting zero times.
    return StatAnyPath(path, st) == 0 ? of(st) : KeptTimes{};
}

bool KeptTimes::settable() const { return known && (::geteuid() == 0 || ::geteuid() == owner); }

int KeptTimes::putBack(const std::string& path) const {
    if (!known) return ENOENT;
    const struct timespec times[2] = {access, modified};
    return UtimensAnyPath(path, times) == 0 ? 0 : errno;
}

NameRefusal CheckNewName(const std::string& folder, const std::string& stem, const std::string& extension) {
    // An empty stem, or one of whitespace only, is refused as Empty before any other check.
    if (stem.find_first_not_of(" \t\r\n\f\v") == std::string::npos) return NameRefusal::Empty;
    if (stem == "." || stem == ".." || stem.find('/') != std::string::npos || stem.find('\0') != std::string::npos)
        return NameRefusal::NotAName;
    // Each file system has its own limit; 255 bytes where it says none.
    const long most = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    // The extension counts toward the limit: a 251-byte stem with ".JPG" is 255 bytes and passes,
    // a 252-byte one is TooLong.
    if (stem.size() + extension.size() > static_cast<size_t>(most > 0 ? most : 255)) return NameRefusal::TooLong;
    return NameRefusal::None;
}

int RenameWithoutReplacing(const std::string& from, const std::string& to) {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

int DeletePermanently(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

}  // namespace orvex

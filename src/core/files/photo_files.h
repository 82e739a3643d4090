#pragma once
// What the window does to a photo's file besides turning it -- a new name, a
// delete for good -- and the keeping of a file's times around a write, which
// the turn and the Orientation reset share. Each answers with a value: nothing
// here asks, shows or prints.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace orvex {

// A file's access and modification times, read before a write and put back
// after it, to the nanosecond.
struct KeptTimes {
    struct timespec access {};
    struct timespec modified {};
    uid_t owner = 0;
    bool known = false;  // false: the file could not be read, nothing to put back

    static KeptTimes of(const struct stat& st);
    static KeptTimes read(const std::string& path);
    // Only the file's owner (or the administrator) may set its times: whether
    // they can be kept is known before anything is changed.
    bool settable() const;
    // 0, or the errno of the refusal (ENOENT when nothing was known).
    int putBack(const std::string& path) const;
};

// Why a typed name cannot become a photo's new name. The stem is the name the
// user typed, the extension the photo's own (".JPG" stays ".JPG"); both are
// the bytes the file system holds.
enum class NameRefusal { None, Empty, NotAName, TooLong };
NameRefusal CheckNewName(const std::string& folder, const std::string& stem, const std::string& extension);

// Renames `from` to `to`, never over another file: 0, or the errno of the
// refusal (EEXIST when the name is taken; nothing is replaced then).
int RenameWithoutReplacing(const std::string& from, const std::string& to);

// Deletes a photo for good: 0, or the errno of the refusal.
int DeletePermanently(const std::string& path);

}  // namespace orvex

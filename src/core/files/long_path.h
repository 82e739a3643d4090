#pragma once
// Files at any depth. The system takes a path of at most PATH_MAX bytes in one
// call; a photo deeper in a tree (found by the folder walk, or named on the
// command line) is reached through the descriptor of its folder, opened folder
// by folder from where the path starts. A path short enough is used whole, as
// before. Each function returns what its system call does and leaves errno.
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

namespace orvex {

// Longer than the system takes in one call.
bool IsOverlongPath(std::string_view path);

// The folder that holds the path's last name, opened with flags (O_PATH,
// O_RDONLY, ...; O_DIRECTORY and O_CLOEXEC are added); name gets that last
// name ("." for "/"). -1 on failure.
int OpenContainingFolder(const std::string& path, std::string& name, int flags);

// open(2), stat(2)/lstat(2), chmod(2), utimensat(2), access(2) and
// readlink(2) for a path of any length.
int OpenAnyPath(const std::string& path, int flags, mode_t mode = 0);
int StatAnyPath(const std::string& path, struct stat& st, bool followLinks = true);
int ChmodAnyPath(const std::string& path, mode_t mode);
int UtimensAnyPath(const std::string& path, const struct timespec times[2]);
int AccessAnyPath(const std::string& path, int mode);
ssize_t ReadlinkAnyPath(const std::string& path, std::string& target);

// The first name in the path (a folder's or the file's) longer than a file
// system takes, so a message can name it; empty when every name fits.
std::string OverlongNameIn(std::string_view path);

}  // namespace orvex

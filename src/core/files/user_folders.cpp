/*
 * Finds the XDG base folders from the environment, accepting only absolute values, and makes or
 * checks folders that only this user may use. XdgBaseFolder prefers the variable and falls back to
 * the HOME default; the folder helpers work through mkdir, lstat and chmod and answer only with a
 * bool.
 */
#include "core/files/user_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace orvex {

namespace fs = std::filesystem;

namespace {

std::string AbsoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    // A relative, empty or unset value gives an empty string, which every caller here takes as
    // unknown.
    return value && value[0] == '/' ? std::string(value) : std::string();
}

}  // namespace

fs::path XdgVariableFolder(XdgFolder which) {
    switch (which) {
        case XdgFolder::State: return AbsoluteVariable("XDG_STATE_HOME");
        case XdgFolder::Cache: return AbsoluteVariable("XDG_CACHE_HOME");
        case XdgFolder::Config: return AbsoluteVariable("XDG_CONFIG_HOME");
        case XdgFolder::Data: return AbsoluteVariable("XDG_DATA_HOME");
    }
    return {};
}

fs::path XdgHomeDefault(XdgFolder which) {
    const std::string home = AbsoluteVariable("HOME");
    if (home.empty()) return {};
    switch (which) {
        case XdgFolder::State: return home + "/.local/state";
        case XdgFolder::Cache: return home + "/.cache";
        case XdgFolder::Config: return home + "/.config";
        case XdgFolder::Data: return home + "/.local/share";
    }
    return {};
}

fs::path XdgBaseFolder(XdgFolder which) {
    fs::path folder = XdgVariableFolder(which);
    return folder.empty() ? XdgHomeDefault(which) : folder;
}

std::string XdgRuntimeFolder() {
    std::string folder = AbsoluteVariable("XDG_RUNTIME_DIR");
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

bool MakeOwnerOnlyFolder(const std::string& path, bool withParents) {
    if (withParents)
        for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
            ::mkdir(path.substr(0, slash).c_str(), 0700);
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

bool IsOwnFolder(const std::string& path, mode_t refusedBits) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & refusedBits) == 0;
}

bool MakePrivateFolder(const fs::path& folder) {
    std::error_code ec;
    // Errors here are ignored; the stat that follows decides whether a folder exists.
    fs::create_directories(folder, ec);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    struct stat link {};
    // A symbolic link at the path, or a failed lstat, means the folder is accepted with its mode
    // untouched.
    if (::lstat(folder.c_str(), &link) != 0 || S_ISLNK(link.st_mode)) return true;
    // Only taken away from others: a folder we may not write stays so.
    if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0 && !(st.st_mode & S_ISGID))
        ::chmod(folder.c_str(), st.st_mode & 0700);
    return true;
}

}  // namespace orvex

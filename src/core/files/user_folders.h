#pragma once
// The user's own folders: where the XDG base-directory rules put state,
// caches, settings and data, and folders of ours that nobody else may enter.
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace orvex {

enum class XdgFolder { State, Cache, Config, Data };

// $XDG_STATE_HOME, $XDG_CACHE_HOME, $XDG_CONFIG_HOME or $XDG_DATA_HOME when it
// holds an absolute path; empty otherwise (unset, empty, or relative: the
// rules call a relative value invalid and say to ignore it).
std::filesystem::path XdgVariableFolder(XdgFolder which);

// The default the rules give under $HOME (~/.local/state, ~/.cache, ~/.config,
// ~/.local/share) when HOME holds an absolute path; empty otherwise.
std::filesystem::path XdgHomeDefault(XdgFolder which);

// The folder the rules give: the variable's, else the home default; empty
// when neither is known.
std::filesystem::path XdgBaseFolder(XdgFolder which);

// $XDG_RUNTIME_DIR when it holds an absolute path, without trailing slashes;
// empty otherwise. The rules give it no default.
std::string XdgRuntimeFolder();

// Makes path a folder with owner-only rights (0700) when it is missing; with
// parents, every missing folder above it too (failures on the way are left to
// the last). False when the last folder neither was there nor could be made.
// A folder already there is left as it is: check it with IsOwnFolder.
bool MakeOwnerOnlyFolder(const std::string& path, bool withParents = false);

// Whether path is a folder of ours: a real folder, not a symbolic link to
// one, owned by this user, and without any of the permission bits
// refusedBits (S_IWGRP | S_IWOTH: nobody else may put files in it).
bool IsOwnFolder(const std::string& path, mode_t refusedBits = 0);

// A folder of private pictures, made where missing (the folders above it as
// the user's umask says) and taken away from others when it is ours. A folder
// reached through a symbolic link, or one with the set-group-ID bit, was set
// up by the user (a folder shared with a group, another disk) and is used as
// it is: never change the mode of a folder we did not make ours. False when
// there is no folder at the end.
bool MakePrivateFolder(const std::filesystem::path& folder);

}  // namespace orvex

#pragma once
// The desktop's shared thumbnail cache ($XDG_CACHE_HOME/thumbnails): file
// managers and viewers keep a small PNG of each photo there, named after the
// MD5 of the photo's file URI, and show it as long as the photo's modification
// time matches. A photo turned with its times kept would go on showing the old
// picture, so whatever changes, renames or deletes a photo forgets its entries.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvex {

// "file://" and the absolute path, its bytes percent-encoded the way the cache
// names its entries (PercentEncodedPath). The path is used as given.
std::string ThumbnailUri(const std::filesystem::path& absolutePath);

// The MD5 digest of the bytes as 32 lower-case hex digits.
std::string Md5Hex(std::string_view data);

// $XDG_CACHE_HOME/thumbnails when that variable holds an absolute path,
// otherwise $HOME/.cache/thumbnails; empty when neither is known.
std::filesystem::path ThumbnailCacheFolder();

// Removes the cached thumbnails of the file: every size folder (normal, large,
// x-large, xx-large) and the failure marks under fail/<program>/. The file
// itself may already be gone (after a delete or under its old name after a
// rename). Both the path as written (made absolute) and the path with its links
// resolved are forgotten, since a file manager may have shown either. Never
// throws; returns the number of entries removed.
size_t ForgetCachedThumbnails(const std::filesystem::path& fileName, const std::filesystem::path& cacheFolder) noexcept;
// The same in ThumbnailCacheFolder(), and the file's entry in Orvex's own
// thumbnail store at its default folder when one exists there (one changed
// photo's worth of ChangedPhotoForgetter).
size_t ForgetCachedThumbnails(const std::filesystem::path& fileName) noexcept;

}  // namespace orvex

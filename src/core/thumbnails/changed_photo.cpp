/*
 * Forgets a changed photo's thumbnails in the program's store and in the desktop's cache.
 * ChangedPhotoForgetter looks for the store only once, under its mutex, at the first call, and
 * opens it only if the store's file already exists. Every call then forgets the photo under two
 * names and counts only the desktop's entries.
 */
#include "core/thumbnails/changed_photo.h"

#include <sys/stat.h>

#include <system_error>
#include <utility>

#include "core/thumbnails/thumbnail_cache.h"

namespace orvex {

namespace fs = std::filesystem;

void ForgetStoredPhoto(ThumbnailStore& store, const fs::path& photo) noexcept {
    try {
        if (photo.empty()) return;
        std::error_code ec;
        // fs::absolute gives an empty path on error, so a failed name is skipped rather than
        // forgotten.
        const fs::path absolute = fs::absolute(photo, ec).lexically_normal();
        if (!ec) store.forget(absolute.native());
        const fs::path resolved = fs::weakly_canonical(photo, ec);
        // When resolving links changes nothing, the store is not asked a second time for the same
        // entry.
        if (!ec && resolved != absolute) store.forget(resolved.native());
    } catch (...) {}
}

ChangedPhotoForgetter::ChangedPhotoForgetter(fs::path storeFolder, ThumbnailStore::Warn warn)
    : storeFolder_(std::move(storeFolder)), warn_(std::move(warn)) {}

ChangedPhotoForgetter::~ChangedPhotoForgetter() = default;

size_t ChangedPhotoForgetter::forget(const fs::path& photo) noexcept {
    try {
        if (photo.empty()) return 0;
        {
            std::lock_guard lock(mutex_);
            // looked_ is set before the check, so a folder with no store is not looked at again on
            // later calls.
            if (!looked_) {
                looked_ = true;
                struct stat st {};
                if (!storeFolder_.empty() && ::stat((storeFolder_ / ThumbnailStore::kFileName).c_str(), &st) == 0)
                    store_ = std::make_unique<ThumbnailStore>(storeFolder_, ThumbnailStore::kDefaultLimitBytes, warn_);
            }
        }
        // store_ is read after the lock is left; it is only ever set inside the locked block
        // above, which every call passes first.
        if (store_) ForgetStoredPhoto(*store_, photo);  // the store takes calls from any thread at once
        const fs::path cache = ThumbnailCacheFolder();
        // The result counts the desktop cache's entries only; what the store dropped is not
        // included.
        return cache.empty() ? 0 : ForgetCachedThumbnails(photo, cache);
    } catch (...) {
        return 0;
    }
}

}  // namespace orvex

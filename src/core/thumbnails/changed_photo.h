#pragma once
// What a program without a grid of its own (the command line) does when the
// core reports a changed photo: the desktop's cached pictures of it and Orvex's
// stored thumbnail are forgotten, under the name as written (made absolute) and
// under the name with its links resolved, since either may have been shown.
#include <filesystem>
#include <memory>
#include <mutex>

#include "core/thumbnails/thumbnail_store.h"

namespace orvex {

// Forgets the photo's entries in store under both names. Never throws.
void ForgetStoredPhoto(ThumbnailStore& store, const std::filesystem::path& photo) noexcept;

class ChangedPhotoForgetter {
public:
    // storeFolder: where the thumbnail store is looked for. It is opened at the first changed photo, and
    // only when a store exists there: a run on a machine where the window never ran makes none. warn is
    // handed what the store has to say (see ThumbnailStore::Warn).
    explicit ChangedPhotoForgetter(std::filesystem::path storeFolder = ThumbnailStore::defaultFolder(),
                                   ThumbnailStore::Warn warn = {});
    ~ChangedPhotoForgetter();
    ChangedPhotoForgetter(const ChangedPhotoForgetter&) = delete;
    ChangedPhotoForgetter& operator=(const ChangedPhotoForgetter&) = delete;

    // Forgets the photo's pictures in the desktop's cache and in the store. Safe from any thread (several
    // photos are turned at once); never throws. Returns the desktop's entries removed.
    size_t forget(const std::filesystem::path& photo) noexcept;

private:
    std::filesystem::path storeFolder_;
    ThumbnailStore::Warn warn_;
    std::mutex mutex_;
    bool looked_ = false;  // the store was looked for (under mutex_)
    std::unique_ptr<ThumbnailStore> store_;
};

}  // namespace orvex

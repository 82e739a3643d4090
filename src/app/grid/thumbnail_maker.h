#pragma once
// One finished thumbnail: the core's DCT-scaled pixels resized to the cell's
// thumbnail size at the screen's device pixel ratio. Safe on any thread: it
// makes a QImage, never a pixmap.
//
// With a thumbnail store, the photo's stored thumbnail is used while it is
// still the photo's and big enough, and the photo is not opened at all; a
// photo made afresh (high quality) leaves its thumbnail in the store, at the
// size every cell up to kStoredCellSize needs at the screen's pixel ratio, so
// another cell size or quality reuses it. A larger cell (a maximized window,
// a HiDPI screen) gets a larger stored picture, made from the same decode: the
// cell's size rounded up to a step of kStoredSideStep, up to kMaxStoredSide
// device pixels. Measured on camera photos, an entry takes about 9 KiB at 256
// pixels (the default window), 18 KiB at 384 (a window 1,600 pixels wide) and
// 43 KiB at 640 (the same at twice the pixel ratio); the default window keeps
// the small one.
#include <QImage>
#include <QString>

#include <string>

#include "core/thumbnails/thumbnail_decoder.h"

namespace orvex {
class ThumbnailStore;
struct StoreWrite;
}  // namespace orvex

struct Thumbnail {
    orvex::ThumbnailStatus status = orvex::ThumbnailStatus::Unreadable;
    QImage image;  // null unless status is Ok; its devicePixelRatio is set
    quint32 width = 0;  // the photo as stored
    quint32 height = 0;
    quint16 orientation = 0;
    bool progressive = false;
    bool fromStore = false;  // drawn from the store: the final thumbnail, the photo unopened
    bool ok() const { return status == orvex::ThumbnailStatus::Ok && !image.isNull(); }
};

// The largest cell (logical pixels) a stored thumbnail serves without going back to the photo.
constexpr int kStoredCellSize = 256;
// The largest stored picture (device pixels, long side) and the steps its size goes up by, so a window
// resized a little finds its pictures still big enough.
constexpr int kMaxStoredSide = 1024;
constexpr int kStoredSideStep = 128;

// A photo's thumbnail through the store (null: none). key: the photo's absolute path as bytes.
// With deferred, a thumbnail made afresh is not written but left there (its
// picture empty when there is nothing to keep), for a batch of writes.
Thumbnail MakeThumbnail(const std::string& path, const orvex::ThumbnailRequest& request, orvex::ThumbnailStore* store,
                        orvex::StoreWrite* deferred = nullptr);
// The photo's absolute path as bytes, the store's key.
std::string StoreKey(const std::string& path);

#include "app/grid/thumbnail_maker.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "core/base/scope_guard.h"
#include "core/thumbnails/thumbnail_codec.h"
#include "core/thumbnails/thumbnail_store.h"

namespace {

// The pixels as a QImage that does not own them: valid while pixels lives unchanged.
QImage Borrow(const std::vector<uint8_t>& pixels, int width, int height) {
    return QImage(pixels.data(), width, height, width * 4, QImage::Format_RGB32);
}

// image as a picture of its own when it still shares borrowed's pixels (a cell of
// exactly the decoded size).
QImage Detached(QImage image, const QImage& borrowed) {
    if (!image.isNull() && image.constBits() == borrowed.constBits()) {
        const double dpr = image.devicePixelRatio();
        image = image.copy();
        image.setDevicePixelRatio(dpr);
    }
    return image;
}

// A buffer kept for the next photo no larger than this.
constexpr size_t kMaxKeptBytes = 16u * 1024 * 1024;

// The cell's thumbnail size (device pixels) for a photo of W x H.
QSize CellPixels(uint32_t W, uint32_t H, const orvex::ThumbnailRequest& request) {
    const orvex::ThumbnailTarget target =
        orvex::ThumbnailSize(W, H, request.colWidth, request.rowHeight, request.enlargeSmall);
    const double dpr = request.devicePixelRatio > 0 ? request.devicePixelRatio : 1.0;
    return QSize(std::max(1, static_cast<int>(std::lround(target.width * dpr))),
                 std::max(1, static_cast<int>(std::lround(target.height * dpr))));
}

// The picture at the cell's thumbnail size (device pixels) for a photo of W x H.
QImage ToCell(const QImage& picture, uint32_t W, uint32_t H, const orvex::ThumbnailRequest& request) {
    const double dpr = request.devicePixelRatio > 0 ? request.devicePixelRatio : 1.0;
    const QSize cell = CellPixels(W, H, request);
    const int w = cell.width(), h = cell.height();
    QImage image = (picture.width() == w && picture.height() == h)
                       ? picture
                       : picture.scaled(w, h, Qt::IgnoreAspectRatio,
                                        request.highQuality ? Qt::SmoothTransformation : Qt::FastTransformation);
    if (!image.isNull()) image.setDevicePixelRatio(dpr);
    return image;
}

// The long side a stored picture gets: enough for every cell up to kStoredCellSize, and for this cell
// when it is larger (rounded up to a step, at most kMaxStoredSide).
int StoredLongSide(const orvex::ThumbnailRequest& request) {
    const double dpr = request.devicePixelRatio > 0 ? request.devicePixelRatio : 1.0;
    const int base = static_cast<int>(std::ceil(kStoredCellSize * std::max(1.0, dpr)));
    // The cell's thumbnail for a photo of either orientation: the column's width less its margin, or
    // the row's height less the caption's.
    const int cell = static_cast<int>(std::ceil(std::max(request.colWidth - 10, request.rowHeight - 30) * dpr));
    if (cell <= base) return base;
    const int stepped = (cell + kStoredSideStep - 1) / kStoredSideStep * kStoredSideStep;
    return std::max(base, std::min(stepped, kMaxStoredSide));
}

// Whether a stored picture serves this cell without the photo: it is the photo
// at full size, or at least as big as the cell's thumbnail.
bool BigEnough(const orvex::StoredThumbnail& s, const orvex::ThumbnailRequest& request) {
    if (s.pictureWidth == 0 || s.pictureHeight == 0) return false;
    if (s.pictureWidth >= s.photoWidth && s.pictureHeight >= s.photoHeight) return true;
    const orvex::ThumbnailTarget target =
        orvex::ThumbnailSize(s.photoWidth, s.photoHeight, request.colWidth, request.rowHeight, request.enlargeSmall);
    const double dpr = request.devicePixelRatio > 0 ? request.devicePixelRatio : 1.0;
    return std::lround(target.width * dpr) <= long(s.pictureWidth) &&
           std::lround(target.height * dpr) <= long(s.pictureHeight);
}

}  // namespace

std::string StoreKey(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    std::string cwd(4096, '\0');
    if (!::getcwd(cwd.data(), cwd.size())) return path;
    cwd.resize(std::char_traits<char>::length(cwd.c_str()));
    return cwd + "/" + path;
}

Thumbnail MakeThumbnail(const std::string& path, const orvex::ThumbnailRequest& request, orvex::ThumbnailStore* store,
                        orvex::StoreWrite* deferred) {
    Thumbnail t;
    const bool useStore = store && !request.embeddedOnly;
    std::string key;
    orvex::PhotoStamp stamp;
    bool stamped = false;
    if (store) {
        key = StoreKey(path);
        stamped = orvex::ReadPhotoStamp(key, stamp);
        if (stamped) {
            if (std::optional<orvex::StoredThumbnail> s = store->find(key, stamp); s && BigEnough(*s, request)) {
                // One buffer a worker thread for the stored pictures: the cell's
                // thumbnail is a copy, the buffer is the next photo's.
                thread_local std::vector<uint8_t> pixels;
                int w = 0, h = 0;
                // Decoded no bigger than the cell needs: the stored picture serves cells up to
                // kStoredCellSize, most are smaller.
                const QSize cell = CellPixels(s->photoWidth, s->photoHeight, request);
                if (orvex::DecodeThumbnailJpeg(s->jpeg, pixels, w, h, cell.width(), cell.height()) && w > 0 && h > 0) {
                    const QImage picture = Borrow(pixels, w, h);
                    QImage image = Detached(ToCell(picture, s->photoWidth, s->photoHeight, request), picture);
                    if (pixels.capacity() > kMaxKeptBytes) std::vector<uint8_t>().swap(pixels);
                    if (!image.isNull()) {
                        t.status = orvex::ThumbnailStatus::Ok;
                        t.image = std::move(image);
                        t.width = s->photoWidth;
                        t.height = s->photoHeight;
                        t.orientation = s->orientation;
                        t.fromStore = true;
                        return t;
                    }
                }
            }
        }
    }

    // Made afresh. For the store the photo is decoded at the stored size; the
    // cell's thumbnail is cut from that picture. Low quality keeps its own
    // quick way (the faster decode) and leaves the store alone.
    const bool forStore = useStore && stamped && request.highQuality;
    orvex::ThumbnailRequest decode = request;
    uint64_t fingerprint = 0;
    if (forStore) {
        // Taken before the decode: a photo changed meanwhile leaves a fingerprint that no longer matches,
        // never a picture that passes for the new photo.
        fingerprint = orvex::ReadPhotoFingerprint(key, stamp);
        const int side = StoredLongSide(request);
        decode.colWidth = side + 16;  // landscape: at least side wide
        decode.rowHeight = side + 30;  // portrait: side high
        decode.enlargeSmall = false;
        decode.devicePixelRatio = 1.0;
        decode.allowExifThumbnail = false;
    }
    orvex::ThumbnailPixels px = orvex::DecodeThumbnail(path, decode);
    t.status = px.status;
    t.width = px.width;
    t.height = px.height;
    t.orientation = px.orientation;
    t.progressive = px.progressive;
    if (px.status != orvex::ThumbnailStatus::Ok || px.pixels.empty()) {
        orvex::RecycleThumbnailPixels(std::move(px.pixels));
        if (t.status == orvex::ThumbnailStatus::Ok) t.status = orvex::ThumbnailStatus::Unreadable;
        return t;
    }
    const int pw = px.pixelWidth, ph = px.pixelHeight;
    // The decoded pixels go back to the decoder for the next photo once the
    // cell's thumbnail (a copy) is made.
    const orvex::ScopeGuard giveBack([&px] { orvex::RecycleThumbnailPixels(std::move(px.pixels)); });
    const QImage borrowed = Borrow(px.pixels, pw, ph);
    QImage decoded = borrowed;
    if (forStore) {
        // The stored picture keeps the photo's proportions exactly.
        const int side = StoredLongSide(request);
        const double f = std::min(1.0, double(side) / std::max(px.width, px.height));
        const int sw = std::max(1, int(std::lround(px.width * f))), sh = std::max(1, int(std::lround(px.height * f)));
        QImage picture =
            (sw == pw && sh == ph) ? decoded : decoded.scaled(sw, sh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (!picture.isNull()) {
            orvex::StoredThumbnail s;
            s.jpeg = orvex::EncodeThumbnailJpeg(picture.constBits(), picture.width(), picture.height());
            s.pictureWidth = static_cast<uint32_t>(picture.width());
            s.pictureHeight = static_cast<uint32_t>(picture.height());
            s.photoWidth = px.width;
            s.photoHeight = px.height;
            s.orientation = px.orientation;
            if (!s.jpeg.empty() && deferred) {
                deferred->path = key;
                deferred->stamp = stamp;
                deferred->thumbnail = std::move(s);
                deferred->fingerprint = fingerprint;
            } else if (!s.jpeg.empty()) {
                store->put(key, stamp, s, fingerprint);
            }
            decoded = picture;
        }
    }
    QImage image = Detached(ToCell(decoded, px.width, px.height, request), borrowed);
    if (image.isNull()) {
        t.status = orvex::ThumbnailStatus::Unreadable;
        return t;
    }
    t.image = std::move(image);
    return t;
}

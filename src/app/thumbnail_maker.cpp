/*
 * Turns the core's decoded thumbnail into a TThumbnail: it copies the photo's stored size,
 * orientation and progressive flag, wraps the decoded RGB32 pixels in a QImage that frees their
 * buffer itself, and scales that image to the requested target size at the device pixel ratio.
 * Whenever decoding or scaling yields nothing, the image stays null and the status is not Ok.
 */
#include "thumbnail_maker.h"

#include <cmath>
#include <memory>
#include <utility>

namespace {

// The decoded bytes become the QImage's own, without a copy.
void FreePixels(void* info) { delete static_cast<std::vector<uint8_t>*>(info); }

}  // namespace

TThumbnail MakeThumbnail(const std::string& path, const orvex::ThumbnailRequest& request) {
    orvex::ThumbnailPixels px = orvex::DecodeThumbnail(path, request);
    TThumbnail t;
    t.status = px.status;
    t.width = px.width;
    t.height = px.height;
    t.orientation = px.orientation;
    t.progressive = px.progressive;
    if (px.status != orvex::ThumbnailStatus::Ok || px.pixels.empty()) {
        // A decode that reports Ok but brings no pixels still counts as unreadable, so status and
        // ok() agree.
        if (t.status == orvex::ThumbnailStatus::Ok) t.status = orvex::ThumbnailStatus::Unreadable;
        return t;
    }
    // Moved to the heap so the bytes outlive px; FreePixels deletes them once no QImage shares the
    // buffer. The row stride is four bytes per pixel.
    auto* bytes = new std::vector<uint8_t>(std::move(px.pixels));
    QImage decoded(bytes->data(), px.pixelWidth, px.pixelHeight, px.pixelWidth * 4, QImage::Format_RGB32, FreePixels,
                   bytes);
    const double dpr = request.devicePixelRatio > 0 ? request.devicePixelRatio : 1.0;
    // A target of 96x72 at ratio 1.5 gives 144x108; a ratio of zero or less counts as 1, and each
    // side is at least 1.
    const int w = std::max(1, static_cast<int>(std::lround(px.target.width * dpr)));
    const int h = std::max(1, static_cast<int>(std::lround(px.target.height * dpr)));
    QImage image = (decoded.width() == w && decoded.height() == h)
                       ? decoded
                       : decoded.scaled(w, h, Qt::IgnoreAspectRatio,
                                        request.highQuality ? Qt::SmoothTransformation : Qt::FastTransformation);
    if (image.isNull()) {
        t.status = orvex::ThumbnailStatus::Unreadable;
        return t;
    }
    image.setDevicePixelRatio(dpr);
    t.image = std::move(image);
    return t;
}

#pragma once
// One finished thumbnail: the core's DCT-scaled pixels resized to the cell's
// thumbnail size at the screen's device pixel ratio. Safe on any thread: it
// makes a QImage, never a pixmap.
#include <QImage>
#include <QString>

#include <string>

#include "thumbnail_decoder.h"

struct TThumbnail {
    orvex::ThumbnailStatus status = orvex::ThumbnailStatus::Unreadable;
    QImage image;  // null unless status is Ok; its devicePixelRatio is set
    quint32 width = 0;   // the photo as stored
    quint32 height = 0;
    quint16 orientation = 0;
    bool progressive = false;
    bool ok() const { return status == orvex::ThumbnailStatus::Ok && !image.isNull(); }
};

TThumbnail MakeThumbnail(const std::string& path, const orvex::ThumbnailRequest& request);

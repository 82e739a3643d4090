#include "app/grid/thumbnail_model.h"

#include <QFile>

#include "core/jpeg/exif_reader.h"

void ThumbnailModel::rebuildIndex() { index_ = makeIndex(records_); }

ThumbnailModel::Index ThumbnailModel::makeIndex(const std::vector<ImageEntry>& records) {
    Index index;
    index.reserve(records.size());
    for (size_t i = 0; i < records.size(); ++i) index.emplace(records[i].native, static_cast<int>(i));
    return index;
}

int ThumbnailModel::indexOfPath(const QString& path) const { return indexOfNative(QFile::encodeName(path).toStdString()); }

void ThumbnailModel::setRecords(std::vector<ImageEntry> records, Index index) {
    records_ = std::move(records);
    index_ = std::move(index);
}

bool ThumbnailModel::readHeader(ImageEntry& e) {
    const orvex::ImageMetadata m = orvex::ReadImageMetadata(e.native);
    if (!m.readable || m.width == 0 || m.height == 0) return false;
    e.width = m.width;
    e.height = m.height;
    e.orientation = orvex::TagValue(orvex::GetImageOrientation(m));
    e.known = true;
    return true;
}

int ThumbnailModel::recordAt(int column, int row) const {
    if (column < 0 || row < 0 || column >= columns_) return -1;
    const qint64 i = qint64(row) * columns_ + column;
    return i < count() ? static_cast<int>(i) : -1;
}

int ThumbnailModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    const int n = count();
    return n == 0 ? 0 : (n + columns_ - 1) / columns_;
}

int ThumbnailModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columns_; }

Qt::ItemFlags ThumbnailModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

QVariant ThumbnailModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const int i = recordAt(index.column(), index.row());
    if (i < 0) return {};
    // The tool tip shows the size once it is known: the grid reads it in the
    // background, never here on the window's thread.
    const ImageEntry& e = records_[static_cast<size_t>(i)];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return e.name;
    case Qt::ToolTipRole: {
        // A long name is cut into lines, so the tip never grows wider than the screen.
        constexpr int kLine = 60;
        QString name;
        for (qsizetype at = 0; at < e.name.size(); at += kLine) {
            if (at) name += '\n';
            name += e.name.mid(at, kLine);
        }
        return e.known ? QStringLiteral("%1\n%2 x %3").arg(name).arg(e.width).arg(e.height) : name;
    }
    case Qt::FontRole: {
        QFont f = font_;
        f.setPointSize(8);
        f.setBold(e.orientation > 1);
        return f;
    }
    default:
        return {};
    }
}

/*
 * Keeps the grid's photo records in a vector beside a hash index from each name's bytes to its
 * row, and wraps every change in the matching list-model notification so views stay in step.
 * setRecords and takeRecords swap records and index together inside a model reset; append,
 * removeAt and removeIf keep the index equal to the current row numbers. The per-record setters
 * change one group of fields and emit dataChanged for only the roles that group feeds. data
 * derives the shown name, tool tip and font from a record and reads no file.
 */
#include "app/grid/thumbnail_model.h"

#include <QFile>

#include <utility>

// Rebuilds from scratch, one pass over every row: needed after an erase, because every row after
// the erased one moves down by one.
void ThumbnailModel::rebuildIndex() { index_ = makeIndex(records_); }

// Static and touching only its argument, so it can be built away from the model and handed to
// setRecords; emplace keeps the first row of a repeated name, so records a, b, a give a -> 0.
ThumbnailModel::Index ThumbnailModel::makeIndex(const std::vector<ImageEntry>& records) {
    Index index;
    index.reserve(records.size());
    for (size_t i = 0; i < records.size(); ++i) index.emplace(records[i].native, static_cast<int>(i));
    return index;
}

// The path is turned into file-name bytes with QFile::encodeName and looked up as bytes; a path
// whose bytes were not made that way is not found and gives -1.
int ThumbnailModel::indexOfPath(const QString& path) const {
    return indexOfNative(QFile::encodeName(path).toStdString());
}

// The index is taken as given, not checked: it must be makeIndex of these very records, or lookups
// name wrong rows.
void ThumbnailModel::setRecords(std::vector<ImageEntry> records, Index index) {
    beginResetModel();
    records_ = std::move(records);
    index_ = std::move(index);
    endResetModel();
}

std::vector<ImageEntry> ThumbnailModel::takeRecords() {
    beginResetModel();
    // A moved-from vector is valid but unspecified, so clear() leaves records_ certainly empty for
    // count() and data().
    std::vector<ImageEntry> taken = std::move(records_);
    records_.clear();
    index_.clear();
    endResetModel();
    return taken;
}

// The row is taken before push_back, so the index entry names the new last row; a duplicate name
// changes nothing and sends no signal.
bool ThumbnailModel::append(ImageEntry entry) {
    if (index_.count(entry.native)) return false;
    const int row = count();
    beginInsertRows({}, row, row);
    index_.emplace(entry.native, row);
    records_.push_back(std::move(entry));
    endInsertRows();
    return true;
}

// A row out of range is ignored without a signal.
void ThumbnailModel::removeAt(int row) {
    if (row < 0 || row >= count()) return;
    beginRemoveRows({}, row, row);
    records_.erase(records_.begin() + row);
    rebuildIndex();
    endRemoveRows();
}

// Rows are collected before any removal, so drop sees each record once in its old order. Example:
// gone 1, 2, 5 removes row 5 alone first, then rows 1 to 2 in one signal, and returns 1, 2, 5, the
// rows before anything left.
std::vector<int> ThumbnailModel::removeIf(const std::function<bool(const ImageEntry&)>& drop) {
    std::vector<int> gone;
    for (int i = 0; i < count(); ++i)
        if (drop(records_[static_cast<size_t>(i)])) gone.push_back(i);
    // From the end, a run of neighbours at a time: the rows before a run keep
    // their numbers while it leaves.
    for (size_t end = gone.size(); end > 0;) {
        size_t start = end - 1;
        while (start > 0 && gone[start - 1] + 1 == gone[start]) --start;
        const int first = gone[start], last = gone[end - 1];
        beginRemoveRows({}, first, last);
        records_.erase(records_.begin() + first, records_.begin() + last + 1);
        rebuildIndex();  // right for whoever looks a name up when told
        endRemoveRows();
        end = start;
    }
    return gone;
}

// The same name returns true with no signal; a name another photo holds returns false with nothing
// changed. The row keeps its number, so only its index entry moves.
bool ThumbnailModel::rename(int row, const std::string& native) {
    if (row < 0 || row >= count()) return false;
    ImageEntry& e = records_[static_cast<size_t>(row)];
    if (e.native == native) return true;
    if (index_.count(native)) return false;
    index_.erase(e.native);
    index_.emplace(native, row);
    // The new name's bytes as given: a folder whose name is not UTF-8 keeps its bytes.
    e.native = native;
    e.path = QFile::decodeName(QByteArray::fromStdString(native));
    // With no "/" lastIndexOf gives -1, so the whole path becomes the name.
    e.name = e.path.mid(e.path.lastIndexOf(QLatin1Char('/')) + 1);
    changed(row, {Qt::DisplayRole, Qt::AccessibleTextRole, Qt::ToolTipRole, PathRole, NativeRole});
    return true;
}

// isPreview is false whenever the picture is null, so clearing the picture never leaves a preview
// flag; only the decoration is announced.
void ThumbnailModel::setThumbnail(int row, const QImage& thumb, bool preview) {
    if (row < 0 || row >= count()) return;
    ImageEntry& e = records_[static_cast<size_t>(row)];
    e.thumb = thumb;
    e.isPreview = preview && !thumb.isNull();
    changed(row, {Qt::DecorationRole});
}

void ThumbnailModel::setHeader(int row, quint32 width, quint32 height, quint16 orientation) {
    if (row < 0 || row >= count()) return;
    ImageEntry& e = records_[static_cast<size_t>(row)];
    e.width = width;
    e.height = height;
    e.orientation = orientation;
    e.known = true;
    // The tool tip gains the size once known; the font role is announced because the orientation
    // sets its weight.
    changed(row, {Qt::ToolTipRole, Qt::FontRole});
}

void ThumbnailModel::setOrientation(int row, quint16 orientation) {
    if (row < 0 || row >= count()) return;
    records_[static_cast<size_t>(row)].orientation = orientation;
    changed(row, {Qt::FontRole});
}

// Width and height stay in the record, but the tool tip stops showing them until setHeader runs
// again.
void ThumbnailModel::forgetHeader(int row) {
    if (row < 0 || row >= count()) return;
    records_[static_cast<size_t>(row)].known = false;
    changed(row, {Qt::ToolTipRole});
}

// The name's bytes are put back after change, so an update can never move a record away from its
// index entry; empty roles reach dataChanged as an empty list, which views take as every role.
void ThumbnailModel::update(int row, const std::function<void(ImageEntry&)>& change, const QList<int>& roles) {
    if (row < 0 || row >= count()) return;
    ImageEntry& e = records_[static_cast<size_t>(row)];
    const std::string native = e.native;
    change(e);
    if (e.native != native) e.native = native;  // a new name goes through rename
    changed(row, roles);
}

void ThumbnailModel::changed(int row, const QList<int>& roles) {
    const QModelIndex i = index(row);
    emit dataChanged(i, i, roles);
}

// A flat list: a valid parent has no children.
int ThumbnailModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

Qt::ItemFlags ThumbnailModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}

QVariant ThumbnailModel::data(const QModelIndex& index, int role) const {
    // A stale index whose row is past the end gets an empty value.
    if (!index.isValid() || index.parent().isValid() || index.row() >= count()) return {};
    // The tool tip shows the size once it is known: it is read in the
    // background, never here on the window's thread.
    const ImageEntry& e = records_[static_cast<size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole: return e.name;
        case Qt::ToolTipRole: {
            // A long name is cut into lines, so the tip never grows wider than the screen.
            constexpr int kLine = 60;
            QString name;
            // A 130-character name gives lines of 60, 60 and 10 characters.
            for (qsizetype at = 0; at < e.name.size(); at += kLine) {
                if (at) name += '\n';
                name += e.name.mid(at, kLine);
            }
            // A known size is added on its own line, e.g. "4000 x 3000".
            return e.known ? QStringLiteral("%1\n%2 x %3").arg(name).arg(e.width).arg(e.height) : name;
        }
        case Qt::FontRole: {
            QFont f = font_;
            f.setPointSize(8);
            // Bold for any Orientation above 1, the EXIF value for an upright photo; 0 (not read)
            // stays plain.
            f.setBold(e.orientation > 1);
            return f;
        }
        // A null picture gives an invalid variant, so no decoration is drawn.
        case Qt::DecorationRole: return e.thumb.isNull() ? QVariant() : QVariant(e.thumb);
        case PathRole: return e.path;
        case NativeRole: return QByteArray::fromStdString(e.native);
        default: return {};
    }
}

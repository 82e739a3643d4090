#pragma once
// The photos of the grid as a table model: it owns their records (paths as
// bytes beside the display names) and lays them out in rows of a given number
// of columns, cell (c, r) showing record r * columns + c. Screen readers read
// a cell's file name from it; the view only paints and selects.
#include <QAbstractTableModel>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QString>

#include <string>
#include <unordered_map>
#include <vector>

// One photo of the list: a small record, and its thumbnail while it is kept.
struct ImageEntry {
    QString path;        // exactly as the folder scan produced it
    std::string native;  // the same name as bytes, for opening the file
    QString name;        // after the last "/"
    quint32 width = 0;   // as stored; known once read
    quint32 height = 0;
    quint16 orientation = 0;
    bool known = false;    // width, height and orientation have been read
    bool made = false;     // a thumbnail was made at least once
    bool failed = false;   // the file could not be decoded
    bool queued = false;   // waiting for (or in) a worker
    bool noExif = false;   // transformed since: the embedded picture is stale
    quint32 version = 0;   // counts remakes, so an older job's picture is dropped
    bool previewTried = false;  // the embedded picture was asked for
    bool isPreview = false;     // thumb is the embedded picture, until the thumbnail comes
    QImage thumb;          // null while not kept
};

class ThumbnailModel : public QAbstractTableModel {
public:
    // Records by the bytes of their names: two names that differ only in bytes
    // that are not UTF-8 show alike but are two photos.
    using Index = std::unordered_map<std::string, int>;

    explicit ThumbnailModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    // --- The records --------------------------------------------------------
    int count() const { return static_cast<int>(records_.size()); }
    std::vector<ImageEntry>& records() { return records_; }
    const std::vector<ImageEntry>& records() const { return records_; }
    // Call after records were added, removed or reordered.
    void rebuildIndex();
    // The index of records: the name's bytes -> position. Safe on any thread.
    static Index makeIndex(const std::vector<ImageEntry>& records);
    // Takes over records with their index (made by makeIndex), in place of the ones held.
    void setRecords(std::vector<ImageEntry> records, Index index);
    // Exact, -1 when absent.
    int indexOfNative(const std::string& native) const {
        const auto at = index_.find(native);
        return at == index_.end() ? -1 : at->second;
    }
    // The same for a shown path, which names one file only when it is UTF-8.
    int indexOfPath(const QString& path) const;
    // Reads the stored size and Orientation from the file's header; false when unreadable.
    static bool readHeader(ImageEntry& e);

    // --- The table ------------------------------------------------------------
    void setColumns(int columns) { columns_ = columns < 1 ? 1 : columns; }
    int columns() const { return columns_; }
    void setCellFont(const QFont& font) { font_ = font; }
    // The record of cell (column, row); -1 beyond the photos.
    int recordAt(int column, int row) const;
    void reset() {
        beginResetModel();
        endResetModel();
    }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<ImageEntry> records_;
    Index index_;  // the name's bytes -> position
    int columns_ = 5;
    QFont font_;
};

#pragma once
// The photos of the grid as a list model: it owns their records (paths as
// bytes beside the display names) and announces every change with the
// model's own signals: modelReset for a new folder, rowsInserted and
// rowsRemoved when photos come or go, dataChanged when a record changes
// (the roles say what: a thumbnail, a size, a name, or only the loader's
// work state). Its records change only through the methods below. It reads
// no file: sizes and thumbnails come from workers, through the loader.
//
// The view lays the list out in rows of cells; screen readers read a
// cell's file name from the data here.
#include <QAbstractListModel>
#include <QFont>
#include <QImage>
#include <QList>
#include <QString>

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

// One photo of the list: a small record, and its thumbnail while it is kept.
struct ImageEntry {
    QString path;  // exactly as the folder scan produced it
    std::string native;  // the same name as bytes, for opening the file
    QString name;  // after the last "/"
    quint32 width = 0;  // as stored; known once read
    quint32 height = 0;
    quint16 orientation = 0;
    bool known = false;  // width, height and orientation have been read
    bool made = false;  // a thumbnail was made at least once
    bool failed = false;  // the file could not be decoded
    bool queued = false;  // waiting for (or in) a worker
    bool noExif = false;  // transformed since: the embedded picture is stale
    quint32 version = 0;  // counts remakes, so an older job's picture is dropped
    bool previewTried = false;  // the embedded picture was asked for
    bool isPreview = false;  // thumb is the embedded picture, until the thumbnail comes
    QImage thumb;  // null while not kept
};

class ThumbnailModel : public QAbstractListModel {
public:
    // Records by the bytes of their names: two names that differ only in bytes
    // that are not UTF-8 show alike but are two photos.
    using Index = std::unordered_map<std::string, int>;

    enum Role {
        PathRole = Qt::UserRole + 1,  // the shown path (QString)
        NativeRole,  // the name's bytes (QByteArray)
        // The loader's bookkeeping of a record (queued, made, failed, the
        // version of its picture): announced, but nothing a cell shows.
        WorkRole,
    };

    explicit ThumbnailModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    // --- Reading the records ---------------------------------------------------
    int count() const { return static_cast<int>(records_.size()); }
    const std::vector<ImageEntry>& records() const { return records_; }
    const ImageEntry& at(int row) const { return records_[static_cast<size_t>(row)]; }
    // The index of records: the name's bytes -> position. Safe on any thread.
    static Index makeIndex(const std::vector<ImageEntry>& records);
    // Exact, -1 when absent.
    int indexOfNative(const std::string& native) const {
        const auto at = index_.find(native);
        return at == index_.end() ? -1 : at->second;
    }
    // The same for a shown path, which names one file only when it is UTF-8.
    int indexOfPath(const QString& path) const;

    // --- A new folder (modelReset) ----------------------------------------------
    // Takes over records with their index (made by makeIndex), in place of the ones held.
    void setRecords(std::vector<ImageEntry> records, Index index);
    // Gives up every record, handing them over.
    std::vector<ImageEntry> takeRecords();
    void clear() { takeRecords(); }

    // --- Photos that come or go (rowsInserted, rowsRemoved) ---------------------
    // Adds a photo at the end; false when a photo of that name is held already.
    bool append(ImageEntry entry);
    // Drops the record at row.
    void removeAt(int row);
    // Drops every record drop(record) is true for, called once a record in
    // order; returns their former rows, ascending. Each run of neighbours
    // leaves with one rowsRemoved.
    std::vector<int> removeIf(const std::function<bool(const ImageEntry&)>& drop);

    // --- A record that changes (dataChanged) ------------------------------------
    // The photo has a new name (bytes as given); false when another photo has it.
    bool rename(int row, const std::string& native);
    // Its picture: the thumbnail, the embedded stand-in (preview), or none (null).
    void setThumbnail(int row, const QImage& thumb, bool preview);
    // Its size and Orientation as stored, read by a worker.
    void setHeader(int row, quint32 width, quint32 height, quint16 orientation);
    void setOrientation(int row, quint16 orientation);
    // The size is no longer known (the photo changed): it is read again when asked for.
    void forgetHeader(int row);
    // Any other change to the record, announced for roles (all of them when empty).
    void update(int row, const std::function<void(ImageEntry&)>& change, const QList<int>& roles = {});

    // --- The list model -----------------------------------------------------------
    void setCellFont(const QFont& font) { font_ = font; }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    void changed(int row, const QList<int>& roles);
    void rebuildIndex();
    std::vector<ImageEntry> records_;
    Index index_;  // the name's bytes -> position
    QFont font_;
};

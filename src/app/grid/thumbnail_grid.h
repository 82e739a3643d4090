#pragma once
// The thumbnail grid of the main window (DrawGrid): cell geometry and drawing,
// the selection and the keys.
//
// The photos are a list model (thumbnail_model.h) that owns their records and
// announces each change; the loader (thumbnail_loader.h) fills it: it lists
// the folder, makes the thumbnails and gives up those far from the view
// within a memory budget. The grid tells it what is on screen and shows what
// it brings. The grid lays the list out in rows of thumbsInRow cells (its
// model(), a table of those cells, follows the list's signals), so screen
// readers and tests find each cell by its file name and see whether it is
// selected; the ordered selection is the grid's own.
//
// A load never locks the window: the progress window (shown by the window,
// load_progress.h) covers at most the listing and the first screen of
// thumbnails, and only when those take longer than the progress delay. Then the grid is usable while the rest of the
// folder's thumbnails are made in the background, nearest the view first; the
// status bar counts them.
#include <QColor>
#include <QImage>
#include <QHash>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTableView>

#include <atomic>
#include <memory>
#include <optional>
#include <unordered_map>
#include <string>
#include <vector>

#include "app/grid/folder_listing.h"
#include "core/thumbnails/thumbnail_decoder.h"
#include "app/grid/thumbnail_loader.h"
#include "app/grid/thumbnail_maker.h"
#include "app/grid/thumbnail_model.h"

namespace orvex {
class Translator;
class ThumbnailStore;
}  // namespace orvex
class BackgroundReads;
class GridCells;
class QPainter;
class QTimer;

class ThumbnailGrid : public QTableView {
    Q_OBJECT
public:
    explicit ThumbnailGrid(QWidget* parent = nullptr);
    ~ThumbnailGrid() override;

    // --- Loading and layout -------------------------------------------------
    // Starts loading the folder's JPEG files and returns at once: they are
    // listed and sorted on a worker thread, then shown with cell (0, 0)
    // selected. The load is busy (isBusy) until the first screen of thumbnails
    // is in; folderLoaded fires then, and the rest of the thumbnails follow in
    // the background. A folder asked for during a load replaces it; refused
    // (loadRefused: the window brings the running progress window to the
    // front) while another long operation holds the busy state.
    void loadFolder(const QString& folder, bool includeSubfolders);
    // Recomputes the cell size and row count from the width and thumbsInRow,
    // then reloads the current folder when the window is shown. Whether the
    // folder is still there is found by the listing, on its worker thread: a
    // folder found gone leaves the photos shown (selection and place too),
    // with the new cell size. During a load it runs once the load has ended.
    void layoutGrid();
    // Remakes the thumbnail of a changed photo (after a transform) with the
    // options now set, in every cell that shows that file under another name
    // too (hard links, a link and its target); sizes and Orientation are read
    // at once, the pictures follow. By the bytes of the name the folder walk
    // found, or by its shown path where that is UTF-8.
    void refreshThumbnailNative(const std::string& native);
    void refreshThumbnail(const QString& path);
    // Removes the entries with these exact names; the selection keeps its cells.
    int removeImagesNative(const std::vector<std::string>& natives);
    int removeImages(const QStringList& paths);
    // Gives the entry with exactly the old name the new one, in place.
    bool renameImageNative(const std::string& oldNative, const std::string& newNative);
    bool renameImage(const QString& oldPath, const QString& newPath);

    // Ends a running load at once (a close request during a load): during the
    // listing nothing is shown; during the first screen only the photos whose
    // thumbnails are made stay. (Cancel of the progress window instead shows
    // the photos the listing found so far.)
    void cancelLoad();
    // Thumbnails are still being made in the background (after the load).
    bool isFilling() const { return loader_->isFilling(); }
    bool isBusy() const { return loader_->isLoading() || externalBusy_; }
    bool isLoading() const { return loader_->isLoading(); }  // a folder load, before its first screen is in
    // Another long operation of the window (automatic rotation) holds the same
    // busy state: loads are refused while it is set.
    void setExternalBusy(bool busy);

    QString currentFolder() const { return currentFolder_; }
    // The recent-folder button names the folder, then calls layoutGrid.
    void setCurrentFolder(const QString& folder, bool includeSubfolders);
    bool includeSubfolders() const { return includeSubfolders_; }

    // --- Selection ----------------------------------------------------------
    // The select-cell handling: with canSelect the selection changes by the
    // Ctrl rule and the cell becomes current; without it only the current file
    // and the size in status panel 0 follow the cell (the commands' way to
    // visit the selection). The size comes from a background read: panel 0
    // changes when it is in (a photo found gone by then is no current file).
    void setCurrentCell(int col, int row, bool canSelect, bool ctrl = false);
    const QList<QPoint>& gridSelection() const { return gridSelection_; }  // (column, row) in selection order
    QStringList selectedFiles() const;  // the images of the selected cells, in selection order
    QString fileName() const { return fileName_; }
    // The same names as bytes, as the folder walk found them (file names need not be UTF-8).
    std::string fileNameNative() const;
    std::vector<std::string> selectedFilesNative() const;  // in selection order
    int selectionCount() const { return static_cast<int>(gridSelection_.size()); }
    int firstSelectedIndex() const;
    bool imageChosen() const;
    QPoint currentCell() const { return current_; }

    // --- Options (read when thumbnails are made) ----------------------------
    void setThumbsInRow(int count);  // 1..20; call layoutGrid afterwards
    int colCount() const { return colCount_; }
    void setBackColor(const QColor& color);
    QColor backColor() const { return backColor_; }
    void setForeColor(const QColor& color);
    QColor foreColor() const { return foreColor_; }
    void setEnlargeSmall(bool on) { enlargeSmall_ = on; }
    bool enlargeSmall() const { return enlargeSmall_; }
    void setHighQuality(bool on) { highQuality_ = on; }
    bool highQuality() const { return highQuality_; }
    void setTranslator(const orvex::Translator* language);

    // --- The image list -----------------------------------------------------
    // The photos' records, as a list model; model() is the table of cells they are laid out in.
    ThumbnailModel* photos() const { return model_; }
    int imageCount() const { return model_->count(); }
    QStringList imagePaths() const;
    int indexOfPath(const QString& path) const { return model_->indexOfPath(path); }  // exact, -1 when absent
    int indexOfNative(const std::string& native) const { return model_->indexOfNative(native); }
    // The names in the grid of the file native leads to, native among them;
    // just native when the file has no other name here.
    std::vector<std::string> namesOfSameFile(const std::string& native);
    const ImageEntry* entry(int index) const;
    QImage thumbnailAt(int index) const;  // null while not kept
    bool thumbnailIsFinal(int index) const;  // kept, and not the embedded stand-in
    int rowCount() const;  // at least 1, as the grid shows it
    int defaultColWidth() const { return colWidth_; }
    int defaultRowHeight() const { return rowHeight_; }
    QRect cellRect(int col, int row) const;  // in viewport coordinates
    qint64 thumbnailBytes() const { return loader_->thumbnailBytes(); }

    // What fills the records: the tuning of tests and benchmarks is set there
    // (memory budget, thumbnail store, progress delay).
    ThumbnailLoader* loader() const { return loader_; }
    void setMemoryBudget(qint64 bytes) { loader_->setMemoryBudget(bytes); }
    qint64 memoryBudget() const { return loader_->memoryBudget(); }
    void setThumbnailStore(orvex::ThumbnailStore* store, bool on = true) { loader_->setThumbnailStore(store, on); }
    void setProgressDelay(int ms) { loader_->setProgressDelay(ms); }
    quint64 resultsHandled() const { return loader_->resultsHandled(); }
    static constexpr int kMinCellWidth = 32;

    // The text drawn on the grid when it has no photos (empty otherwise).
    QString hintText() const;
    // Draws cell (col, row) into r: the item delegate's paint.
    void paintCell(QPainter* p, const QRect& r, int col, int row, bool focus) const;
    // The texts drawn on an empty grid.
    static const char* const kHintNoFolder;
    static const char* const kHintNoImages;

signals:
    void selectionChanged();
    void statusText(int panel, const QString& text);
    void imageActivated(const QString& path);
    void busyChanged(bool busy);
    // A folder was asked for while another long operation holds the busy state.
    void loadRefused();
    void folderLoaded();
    void thumbnailReady(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyboardSearch(const QString&) override {}
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex&, const QEvent*) const override {
        return QItemSelectionModel::NoUpdate;
    }

private:
    QString translated(const char* english) const;
    void startLoad(const QString& folder, bool includeSubfolders, bool keepIfGone);
    QString number(int64_t n) const;
    void noteBusy();  // busyChanged when the loading or external busy state changed
    void onListed(bool complete);
    void onLoadEnded(bool pruned, bool stopped);
    void onFillProgress(int done, int total);
    // Photos the background fill found unreadable leave the grid; the
    // selection stays on the same photos.
    void dropUnreadable();
    QString filesText() const;
    void applyCellSize();
    void resetModel();
    void syncSelectionModel();
    void updateCell(QPoint cell);
    void updateRecord(int index);
    void moveTo(int col, int row, bool ctrl, bool shift = false);
    // Shift: every photo from the anchor cell to cell, in that order.
    void selectRange(QPoint cell);
    void selectAll() override;
    void applyRestore();
    void setColumns(int columns);
    std::pair<int, int> visibleRange() const;  // first and last index on screen
    // Reads the record's size and Orientation in the background; ticket: the
    // selection it shows in panel 0 for (0: none), forTip: the tool tip waits for it.
    void readHeaderSoon(int index, quint64 ticket, bool forTip);
    orvex::ThumbnailRequest currentRequest() const;

    const std::vector<ImageEntry>& images() const { return model_->records(); }
    ThumbnailModel* model_ = nullptr;  // owns the photos' records
    GridCells* cells_ = nullptr;  // the records laid out in rows: the view's model
    ThumbnailLoader* loader_ = nullptr;  // fills them

    // The selection: its cells in selection order, the current cell and the
    // Shift anchor. The view's selection model only mirrors it for screen readers.
    QList<QPoint> gridSelection_;
    QPoint anchor_{0, 0};  // where a Shift range starts: the last cell clicked without Shift
    // What a rebuild of the same folder gives back: the selected photos (in
    // order), the current one, and the photo at the top of the view.
    struct Restore {
        QString folder;
        std::vector<std::string> selected;  // as bytes: names need not be UTF-8
        std::string current;
        std::string top;
    };
    std::optional<Restore> restore_;
    QPoint current_{0, 0};
    QString fileName_;
    QString currentFolder_;
    bool folderOpened_ = false;
    bool includeSubfolders_ = false;

    int colCount_ = 5;  // as laid out
    int thumbsInRow_ = 5;  // as asked for; laid out by the next layoutGrid
    int colWidth_ = 110;
    int rowHeight_ = 110;
    QColor backColor_ = Qt::white;
    QColor foreColor_ = Qt::black;
    bool enlargeSmall_ = false;
    bool highQuality_ = true;
    const orvex::Translator* language_ = nullptr;

    bool busyShown_ = false;  // as last told by busyChanged
    bool externalBusy_ = false;
    bool layoutPending_ = false;
    int fillDone_ = 0, fillTotal_ = 0;  // the background count the status bar shows; total 0: none
    int loadedCount_ = 0;
    QTimer* dropTimer_ = nullptr;  // gathers the unreadable photos of the fill, a few at a time
    bool dropPending_ = false;  // to be dropped once the operation holding the grid ends
    // The names of each file that has several in the grid, and each such name
    // to its file's; found when first asked for after a load, a rename or a removal.
    std::vector<std::vector<std::string>> sameFiles_;
    std::unordered_map<std::string, size_t> sameFile_;
    bool sameFileKnown_ = false;
    std::unique_ptr<BackgroundReads> reads_;  // the chosen photo's size, a tool tip's
    quint64 sizeTicket_ = 0;  // the last selection whose size panel 0 waits for
    // The same, for the background reads: one that starts after another cell
    // was chosen reads nothing (keys held down on a share queue no reads).
    std::shared_ptr<std::atomic<quint64>> latestSizeTicket_ = std::make_shared<std::atomic<quint64>>(0);
    QString tipPath_;  // the photo whose tool tip waits for its size
    QPoint tipAt_;
};

/*
 * Shows a folder's photos as a grid of equal cells: a QTableView whose GridCells model lays the
 * flat ThumbnailModel list out in rows, cell (column, row) standing for record row * columns +
 * column, and whose delegate draws each cell through paintCell. The ThumbnailLoader fills the
 * records and reports through signals, listing, end of load, fill progress and failures, which the
 * grid turns into a reset table, status texts and deferred drops. The selection is kept as cell
 * positions in gridSelection_, with current_ and anchor_, and is mirrored into the view's
 * selection model by syncSelectionModel; any change of columns or removal of photos remaps these
 * cells. Relayouts and drops asked for while isBusy() holds wait in layoutPending_ and
 * dropPending_ until setExternalBusy or onLoadEnded finds the grid idle. Sizes read from file
 * headers arrive through BackgroundReads, each tagged with a ticket so that a result for a cell no
 * longer chosen is left unshown.
 */
#include "app/grid/thumbnail_grid.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractItemDelegate>
#include <QAbstractTableModel>
#include <QFile>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <exception>
#include <map>
#include <utility>

#include "app/grid/background_reads.h"
#include "core/text/message_format.h"
#include "core/text/language.h"
#include "app/bridge/window_text.h"

// The English text is what translated() is given, both for the painted hint and for the accessible
// description.
const char* const ThumbnailGrid::kHintNoFolder = "Open a folder with Browse..., the path box or the folder tree";
const char* const ThumbnailGrid::kHintNoImages = "No JPEG images in this folder";

namespace {
// Filled over the background of every selected cell in paintCell.
const QColor kSelectionGrey(180, 180, 180);

}  // namespace

// The photos laid out in rows of a given number of cells, cell (column, row)
// showing record row * columns + column: the model the table view draws and
// screen readers read. It follows the list's signals: a record that changes
// repaints its cell; photos that come or go move every cell after them, so
// the cells are laid out anew.
class GridCells : public QAbstractTableModel {
public:
    // Only dataChanged maps to cells; every change in the number or order of records becomes a
    // full reset of the table, since one inserted or removed record shifts the cell of every
    // record after it.
    GridCells(ThumbnailModel* list, QObject* parent) : QAbstractTableModel(parent), list_(list) {
        connect(list, &QAbstractItemModel::dataChanged, this, &GridCells::recordsChanged);
        connect(list, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
        connect(list, &QAbstractItemModel::modelReset, this, [this] { endResetModel(); });
        connect(list, &QAbstractItemModel::rowsAboutToBeInserted, this, [this] { beginResetModel(); });
        connect(list, &QAbstractItemModel::rowsInserted, this, [this] { endResetModel(); });
        connect(list, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this] { beginResetModel(); });
        connect(list, &QAbstractItemModel::rowsRemoved, this, [this] { endResetModel(); });
        connect(list, &QAbstractItemModel::rowsAboutToBeMoved, this, [this] { beginResetModel(); });
        connect(list, &QAbstractItemModel::rowsMoved, this, [this] { endResetModel(); });
        connect(list, &QAbstractItemModel::layoutAboutToBeChanged, this, [this] { beginResetModel(); });
        connect(list, &QAbstractItemModel::layoutChanged, this, [this] { endResetModel(); });
    }

    // At least one column, so the divisions by columns_ never divide by zero; an unchanged count
    // sends no reset.
    void setColumns(int columns) {
        columns = std::max(1, columns);
        if (columns == columns_) return;
        beginResetModel();
        columns_ = columns;
        endResetModel();
    }
    // The cells are laid out anew (a new cell size).
    void relayout() {
        beginResetModel();
        endResetModel();
    }
    // The record of cell (column, row); -1 beyond the photos.
    int recordAt(int column, int row) const {
        // With 5 columns, cell (2, 3) is record 3 * 5 + 2 = 17; the product is taken as qint64 so
        // a large row cannot overflow before it is compared with the count.
        if (column < 0 || row < 0 || column >= columns_) return -1;
        const qint64 i = qint64(row) * columns_ + column;
        return i < list_->count() ? static_cast<int>(i) : -1;
    }

    int rowCount(const QModelIndex& parent = {}) const override {
        if (parent.isValid()) return 0;
        const int n = list_->count();
        // Rows are the count divided by the columns, rounded up: 12 photos in 5 columns give (12 +
        // 4) / 5 = 3 rows, the last with two photos and three empty cells.
        return n == 0 ? 0 : (n + columns_ - 1) / columns_;
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : columns_; }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }
    // An empty cell past the last photo answers every role with an empty QVariant; any other cell
    // forwards the role to its record in the list.
    QVariant data(const QModelIndex& index, int role) const override {
        const int i = index.isValid() ? recordAt(index.column(), index.row()) : -1;
        return i < 0 ? QVariant() : list_->data(list_->index(i), role);
    }

private:
    // A run in one row repaints just its span: with 5 columns, records 6 to 8 are row 1, columns 1
    // to 3. A run over several rows repaints those rows whole, records 3 to 7 giving rows 0 to 1,
    // all columns, so one rectangle covers it.
    void recordsChanged(const QModelIndex& first, const QModelIndex& last, const QList<int>& roles) {
        // The loader's bookkeeping changes nothing a cell shows.
        if (roles.size() == 1 && roles.first() == ThumbnailModel::WorkRole) return;
        if (!first.isValid() || !last.isValid()) return;
        const int from = first.row(), to = last.row();
        if (from / columns_ == to / columns_)
            emit dataChanged(index(from / columns_, from % columns_), index(to / columns_, to % columns_), roles);
        else emit dataChanged(index(from / columns_, 0), index(to / columns_, columns_ - 1), roles);
    }

    ThumbnailModel* list_;
    // Five columns until the grid calls setColumns.
    int columns_ = 5;
};

// Paints through the grid and gives every cell the grid's fixed cell size.
class ThumbnailDelegate : public QAbstractItemDelegate {
public:
    explicit ThumbnailDelegate(ThumbnailGrid* grid) : QAbstractItemDelegate(grid), grid_(grid) {}
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The delegate passes the cell, not the record: paintCell finds the record itself and
        // takes the selection from the grid's own gridSelection_.
        grid_->paintCell(p, option.rect, index.column(), index.row(), option.state & QStyle::State_HasFocus);
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {grid_->defaultColWidth(), grid_->defaultRowHeight()};
    }

private:
    ThumbnailGrid* grid_;
};

// The model comes before the GridCells that wraps it, and the loader after the model it fills; the
// model's cell font is the widget's font.
ThumbnailGrid::ThumbnailGrid(QWidget* parent) : QTableView(parent), reads_(std::make_unique<BackgroundReads>(this)) {
    setObjectName(QStringLiteral("DrawGrid"));
    model_ = new ThumbnailModel(this);
    model_->setCellFont(font());
    cells_ = new GridCells(model_, this);
    setModel(cells_);
    // Photos that come or go may change which names lead to one file.
    const auto forgetSameFiles = [this] { sameFileKnown_ = false; };
    connect(model_, &QAbstractItemModel::modelReset, this, forgetSameFiles);
    connect(model_, &QAbstractItemModel::rowsInserted, this, forgetSameFiles);
    connect(model_, &QAbstractItemModel::rowsRemoved, this, forgetSameFiles);
    setItemDelegate(new ThumbnailDelegate(this));
    // A minimum section size of 1 keeps the headers from holding a row or column above the cell
    // size applyCellSize sets.
    for (QHeaderView* h : {horizontalHeader(), verticalHeader()}) {
        h->hide();
        h->setMinimumSectionSize(1);
        h->setSectionResizeMode(QHeaderView::Fixed);
    }
    setShowGrid(false);
    setCornerButtonEnabled(false);
    setWordWrap(false);
    // Clicks and keys are handled by the grid's own event handlers, which accept them; the view's
    // selection model is only written through syncSelectionModel.
    setSelectionMode(QAbstractItemView::MultiSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTabKeyNavigation(false);
    setDragEnabled(false);
    // Columns wider than the grid (many a row, a narrow window) can be scrolled to.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The view moves only where the grid says (keys); a rebuild keeps the place.
    setAutoScroll(false);
    // Per-pixel scrolling, as applyRestore sets the vertical bar to a row times rowHeight_ in
    // pixels.
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFocusPolicy(Qt::StrongFocus);
    setBackColor(backColor_);
    applyCellSize();
    // With no folder yet, hintText gives the no-folder hint, so screen readers hear it too.
    setAccessibleDescription(hintText());

    loader_ = new ThumbnailLoader(model_, this);
    // The loader asks the grid which records are on screen each time it plans work.
    loader_->setVisibleRange([this] { return visibleRange(); });
    connect(loader_, &ThumbnailLoader::listed, this, &ThumbnailGrid::onListed);
    connect(loader_, &ThumbnailLoader::loadEnded, this, &ThumbnailGrid::onLoadEnded);
    connect(loader_, &ThumbnailLoader::fillProgress, this, &ThumbnailGrid::onFillProgress);
    connect(loader_, &ThumbnailLoader::unreadableFound, this,
            [this] { emit statusText(0, translated("Warning! Unable to read some images.")); });
    // A finished thumbnail repaints its cell before listeners hear of it.
    connect(loader_, &ThumbnailLoader::thumbnailReady, this, [this](int i) {
        updateRecord(i);
        emit thumbnailReady(i);
    });
    // Failures while filling are gathered for 100 ms before one dropUnreadable, so a run of
    // unreadable photos costs one reset instead of one each; a running timer is not restarted, so
    // further failures do not push the drop back.
    dropTimer_ = new QTimer(this);
    dropTimer_->setSingleShot(true);
    dropTimer_->setInterval(100);
    connect(dropTimer_, &QTimer::timeout, this, &ThumbnailGrid::dropUnreadable);
    connect(loader_, &ThumbnailLoader::failedWhileFilling, this, [this] {
        if (!dropTimer_->isActive()) dropTimer_->start();
    });
}

ThumbnailGrid::~ThumbnailGrid() {
    delete loader_;  // the walk and the workers end before the records they fill go
    loader_ = nullptr;
}

// The English text is the key; language_ may be changed later by setTranslator.
QString ThumbnailGrid::translated(const char* english) const { return windowtext::Translate(language_, english); }

// Texts already shown are said again in the new language: the file count only when a folder is
// open and no load runs, the fill progress only while a fill total is known.
void ThumbnailGrid::setTranslator(const orvex::Translator* language) {
    language_ = language;
    setAccessibleDescription(hintText());
    if (folderOpened_ && !isLoading()) emit statusText(1, filesText());
    if (fillTotal_ > 0 && !isLoading()) onFillProgress(fillDone_, fillTotal_);
    viewport()->update();
}

// Sends busyChanged only when the state differs from the last one sent, so repeated calls send
// nothing.
void ThumbnailGrid::noteBusy() {
    if (busyShown_ == isBusy()) return;
    busyShown_ = isBusy();
    emit busyChanged(busyShown_);
}

// When the grid is free again, work held back runs in this order: a drop of unreadable photos
// deferred by dropUnreadable, then a relayout deferred by layoutGrid.
void ThumbnailGrid::setExternalBusy(bool busy) {
    externalBusy_ = busy;
    noteBusy();
    if (!isBusy() && dropPending_) dropUnreadable();
    if (!isBusy() && layoutPending_) {
        layoutPending_ = false;
        layoutGrid();
    }
}

// Both roles are set, so the viewport's background and the table's base take the new colour.
void ThumbnailGrid::setBackColor(const QColor& color) {
    backColor_ = color;
    QPalette pal = viewport()->palette();
    pal.setColor(QPalette::Base, color);
    pal.setColor(QPalette::Window, color);
    viewport()->setPalette(pal);
    viewport()->update();
}

void ThumbnailGrid::setForeColor(const QColor& color) {
    foreColor_ = color;
    viewport()->update();
}

// Held to 1 to 20 a row; while busy only the wish is stored, and layoutGrid applies it later. Here
// the cell width stays as it was; layoutGrid recomputes it.
void ThumbnailGrid::setThumbsInRow(int count) {
    thumbsInRow_ = std::clamp(count, 1, 20);
    if (isBusy()) return;  // laid out when the running operation ends
    if (colCount_ != thumbsInRow_) {
        setColumns(thumbsInRow_);
        resetModel();
    }
}

// A new number a row keeps the same photos selected: cells are remapped by position in the list.
void ThumbnailGrid::setColumns(int columns) {
    // The old colCount_ is read inside remap, so it is assigned last: going from 5 to 4 columns,
    // cell (2, 3) is record 17 and becomes (1, 4).
    if (columns == colCount_) return;
    auto remap = [&](QPoint p) {
        const int i = p.y() * colCount_ + p.x();
        return QPoint(i % columns, i / columns);
    };
    for (QPoint& p : gridSelection_) p = remap(p);
    current_ = remap(current_);
    anchor_ = remap(anchor_);
    colCount_ = columns;
}

// Trailing slashes are trimmed but "/" itself stays; nothing is loaded, and the call is ignored
// while busy.
void ThumbnailGrid::setCurrentFolder(const QString& folder, bool includeSubfolders) {
    if (isBusy()) return;
    QString f = folder;
    while (f.size() > 1 && f.endsWith(QLatin1Char('/'))) f.chop(1);
    currentFolder_ = f;
    includeSubfolders_ = includeSubfolders;
}

// The device pixel ratio goes with the cell size so thumbnails are made for the screen's density.
orvex::ThumbnailRequest ThumbnailGrid::currentRequest() const {
    orvex::ThumbnailRequest r;
    r.colWidth = colWidth_;
    r.rowHeight = rowHeight_;
    r.enlargeSmall = enlargeSmall_;
    r.highQuality = highQuality_;
    r.devicePixelRatio = devicePixelRatioF();
    return r;
}

void ThumbnailGrid::applyCellSize() {
    horizontalHeader()->setDefaultSectionSize(colWidth_);
    verticalHeader()->setDefaultSectionSize(rowHeight_);
}

// The order matters: columns first, then the table is rebuilt, which empties the view's selection
// model, so the selection and the current index are written back from the grid's own state without
// selecting anything more; the loader then plans for the cells now on screen.
void ThumbnailGrid::resetModel() {
    cells_->setColumns(colCount_);
    cells_->relayout();
    applyCellSize();
    syncSelectionModel();
    const QModelIndex cur = cells_->index(current_.y(), current_.x());
    if (cur.isValid()) selectionModel()->setCurrentIndex(cur, QItemSelectionModel::NoUpdate);
    viewport()->update();
    loader_->scheduleSoon();
}

// Null for any index outside the records.
const ImageEntry* ThumbnailGrid::entry(int index) const {
    return index >= 0 && index < imageCount() ? &images()[static_cast<size_t>(index)] : nullptr;
}

QImage ThumbnailGrid::thumbnailAt(int index) const {
    const ImageEntry* e = entry(index);
    return e ? e->thumb : QImage();
}

// A preview thumbnail is not final, nor is a missing one.
bool ThumbnailGrid::thumbnailIsFinal(int index) const {
    const ImageEntry* e = entry(index);
    return e && !e->thumb.isNull() && !e->isPreview;
}

QStringList ThumbnailGrid::imagePaths() const {
    QStringList list;
    list.reserve(imageCount());
    for (const auto& e : images()) list.append(e.path);
    return list;
}

// Never below one row, unlike the table's rowCount, which gives 0 when empty: 10 photos in 4
// columns give 2 + 1 = 3 rows.
int ThumbnailGrid::rowCount() const {
    const int n = imageCount();
    return std::max(1, n / colCount_ + (n % colCount_ != 0 ? 1 : 0));
}

// A cell outside the table has an invalid index and so an empty rectangle.
QRect ThumbnailGrid::cellRect(int col, int row) const { return visualRect(cells_->index(row, col)); }

// --- Loading ---------------------------------------------------------------

void ThumbnailGrid::layoutGrid() {
    // Recomputes the cell size from the widget's width and reloads the open folder so thumbnails
    // are made at that size.
    if (isBusy()) {
        // A running load keeps one cell size; the new one follows when it ends.
        layoutPending_ = true;
        return;
    }
    setColumns(thumbsInRow_);
    // The scroll bar is counted whether or not it shows, so the cell size does
    // not depend on whether the previous folder needed one.
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    const int client = contentsRect().width();
    // For a client 1000 wide, a scroll bar of 16 and 5 columns: (1000 - 16 - 4) / 5 = 196 wide,
    // never under kMinCellWidth; each row is 20 higher, 216, for the name that paintCell writes in
    // the lowest 20 pixels.
    colWidth_ = std::max(kMinCellWidth, (client - scrollBar - 4) / colCount_);
    rowHeight_ = colWidth_ + 20;
    // A rebuild of the same folder keeps the selection and the place in it.
    Restore keep;
    keep.folder = currentFolder_;
    // Kept by native name, since the reload replaces every record and no index survives it; top is
    // the first photo on screen.
    keep.selected = selectedFilesNative();
    if (!fileName_.isEmpty()) keep.current = fileNameNative();
    const auto [first, last] = visibleRange();
    // An empty grid gives the range {0, -1}, so nothing is taken as the top.
    if (first >= 0 && first <= last) keep.top = images()[static_cast<size_t>(first)].native;
    resetModel();
    // Whether the folder is still there is not asked here: on a share that
    // answers slowly that would hold up the window. The listing finds out.
    if (window()->isVisible() && folderOpened_ && !currentFolder_.isEmpty()) {
        // startLoad clears restore_, so the kept state is stored only after it, and only when
        // there is something to restore.
        const bool any = !keep.selected.empty() || !keep.top.empty();
        startLoad(currentFolder_, includeSubfolders_, true);
        if (any) restore_ = std::move(keep);
    }
}

// Runs when the listing is complete and again when the load ends. Kept names are found anew by
// indexOfNative; names now gone are skipped, and if none remain the grid is left as the load set
// it. The kept current photo becomes current again, or else the last restored cell.
void ThumbnailGrid::applyRestore() {
    if (!restore_ || restore_->folder != currentFolder_) return;
    QList<QPoint> cells;
    for (const std::string& p : restore_->selected) {
        const int i = indexOfNative(p);
        if (i >= 0) cells.append(QPoint(i % colCount_, i / colCount_));
    }
    if (cells.isEmpty()) return;
    const int cur = restore_->current.empty() ? -1 : indexOfNative(restore_->current);
    gridSelection_ = cells;
    current_ = cur >= 0 ? QPoint(cur % colCount_, cur / colCount_) : cells.last();
    anchor_ = current_;
    syncSelectionModel();
    const QModelIndex idx = cells_->index(current_.y(), current_.x());
    if (idx.isValid()) selectionModel()->setCurrentIndex(idx, QItemSelectionModel::NoUpdate);
    const int top = indexOfNative(restore_->top);
    executeDelayedItemsLayout();  // the scroll bar's range of the new rows
    updateGeometries();
    // The row of the former top photo goes to the top: top photo 23 with 5 columns and rows 216
    // high is row 4, scrolled to 864.
    if (top >= 0) verticalScrollBar()->setValue((top / colCount_) * rowHeight_);
    setCurrentCell(current_.x(), current_.y(), false);  // the current file and its size
    viewport()->update();
}

void ThumbnailGrid::cancelLoad() { loader_->cancel(); }

// Counts loadedCount_, the photos known at the last listing, load end or removal.
QString ThumbnailGrid::filesText() const { return number(loadedCount_) + " " + translated("file(s)"); }

// A count as the chosen language writes it.
QString ThumbnailGrid::number(int64_t n) const { return windowtext::Number(language_, n); }

void ThumbnailGrid::loadFolder(const QString& folder, bool includeSubfolders) {
    startLoad(folder, includeSubfolders, false);
}

// Refused while an outside operation holds the grid, and the caller hears it through loadRefused.
// Selection, current file, fill total, pending drop and the same-file map all refer to the old
// folder's records, so they are cleared before the loader starts.
void ThumbnailGrid::startLoad(const QString& folder, bool includeSubfolders, bool keepIfGone) {
    if (externalBusy_) {
        emit loadRefused();
        return;
    }
    restore_.reset();
    gridSelection_.clear();
    fileName_.clear();
    fillTotal_ = 0;
    dropTimer_->stop();
    dropPending_ = false;
    sameFileKnown_ = false;
    QString f = folder;
    while (f.size() > 1 && f.endsWith(QLatin1Char('/'))) f.chop(1);
    currentFolder_ = f;
    includeSubfolders_ = includeSubfolders;
    folderOpened_ = true;
    current_ = QPoint(0, 0);
    loader_->load(f, includeSubfolders, currentRequest(), keepIfGone);
    // After load(), so busyChanged reflects the load just begun.
    noteBusy();
    emit statusText(0, QString());
    // Nothing is known of the new folder yet: the count of the one before goes.
    emit statusText(1, QString());
    resetModel();
    verticalScrollBar()->setValue(0);
}

// The folder's photos are in: the grid shows them at once, from the top.
void ThumbnailGrid::onListed(bool complete) {
    current_ = QPoint(0, 0);
    resetModel();
    verticalScrollBar()->setValue(0);
    loadedCount_ = imageCount();
    emit statusText(1, filesText());
    // Only a complete listing is matched against the kept names; onLoadEnded tries again unless
    // the load was stopped.
    if (complete) applyRestore();
}

// The first screen is in (or the load was cancelled): the grid is usable.
void ThumbnailGrid::onLoadEnded(bool pruned, bool stopped) {
    // When the loader pruned records, or nothing is selected, the selection starts over at cell
    // (0, 0), selected with its file and size, and then the kept selection may replace it.
    // Otherwise a selection made during the load stays and only the cells are rebuilt.
    if (pruned || gridSelection_.isEmpty()) {
        current_ = QPoint(0, 0);
        gridSelection_.clear();
        resetModel();
        verticalScrollBar()->setValue(0);
        setCurrentCell(0, 0, true, false);
        if (!stopped) applyRestore();
    } else {
        resetModel();
    }
    // Kept names belong to the load they were taken for and are not used by a later one.
    restore_.reset();
    loadedCount_ = imageCount();
    emit statusText(1, filesText());
    setAccessibleDescription(hintText());
    noteBusy();
    loader_->schedule();
    emit folderLoaded();
    // A relayout asked for during the load runs now that the cell size may change again.
    if (layoutPending_ && !isBusy()) {
        layoutPending_ = false;
        layoutGrid();
    }
}

// The status bar counts the background work; nothing once it is done.
void ThumbnailGrid::onFillProgress(int done, int total) {
    // Kept so setTranslator can write the progress again in a new language.
    fillDone_ = done;
    fillTotal_ = total;
    // No work counted: the status shows just the file count.
    if (total <= 0) {
        emit statusText(1, filesText());
        return;
    }
    const QString text =
        windowtext::Translate(language_, "Creating thumbnails: %s of %s", {int64_t(done), int64_t(total)});
    emit statusText(1, filesText() + QStringLiteral(" \u00b7 ") + text);
}

// rowAt gives -1 above or below the rows, so the top falls back to row 0 and the bottom to the
// last row. With 5 columns, rows 2 to 4 on screen and 22 photos: first 10, last min(21, 24) = 21.
// No photos gives {0, -1}, an empty range.
std::pair<int, int> ThumbnailGrid::visibleRange() const {
    const int n = imageCount();
    if (n == 0) return {0, -1};
    const int rows = cells_->rowCount();
    int top = rowAt(0), bottom = rowAt(std::max(0, viewport()->height() - 1));
    if (top < 0) top = 0;
    if (bottom < 0) bottom = rows - 1;
    const int first = top * colCount_;
    const int last = std::min(n - 1, (bottom + 1) * colCount_ - 1);
    return {std::min(first, n - 1), last};
}

// A negative index repaints nothing.
void ThumbnailGrid::updateRecord(int index) {
    if (index >= 0) updateCell(QPoint(index % colCount_, index / colCount_));
}

void ThumbnailGrid::refreshThumbnail(const QString& path) {
    // QFile::encodeName gives the name in the local file name encoding, the form the records keep
    // as native.
    refreshThumbnailNative(QFile::encodeName(path).toStdString());
}

void ThumbnailGrid::refreshThumbnailNative(const std::string& native) {
    // Every name that leads to the same file gets its thumbnail made again.
    for (const std::string& name : namesOfSameFile(native))
        updateRecord(loader_->refresh(name, enlargeSmall_, highQuality_));
}

// The map is built on first use and kept until sameFileKnown_ is cleared: by model resets, inserts
// and removals, renames, removals, drops and new loads.
std::vector<std::string> ThumbnailGrid::namesOfSameFile(const std::string& native) {
    if (!sameFileKnown_) {
        // Every name by the file it leads to: a link by its target, any other
        // by itself. A photo written in place keeps its file; one written anew
        // under its name is still the target of the links to that name.
        std::map<std::pair<dev_t, ino_t>, std::vector<std::string>> byFile;
        for (const ImageEntry& e : images()) {
            struct stat st {};
            // lstat first tells a link from a file; a link is then counted by its target through
            // stat. A name whose stat fails is left out, so it is refreshed alone.
            if (::lstat(e.native.c_str(), &st) != 0) continue;
            if (S_ISLNK(st.st_mode) && ::stat(e.native.c_str(), &st) != 0) continue;
            byFile[{st.st_dev, st.st_ino}].push_back(e.native);
        }
        sameFile_.clear();
        sameFiles_.clear();
        for (auto& [file, names] : byFile) {
            // Only files reached by two or more names are stored; a name not in the map answers
            // with itself alone.
            if (names.size() < 2) continue;
            // The group's position is the size of sameFiles_ before the push, the slot it is about
            // to take.
            for (const std::string& name : names) sameFile_[name] = sameFiles_.size();
            sameFiles_.push_back(std::move(names));
        }
        sameFileKnown_ = true;
    }
    const auto at = sameFile_.find(native);
    return at == sameFile_.end() ? std::vector<std::string>{native} : sameFiles_[at->second];
}

int ThumbnailGrid::removeImages(const QStringList& paths) {
    std::vector<std::string> natives;
    for (const QString& p : paths) natives.push_back(QFile::encodeName(p).toStdString());
    return removeImagesNative(natives);
}

int ThumbnailGrid::removeImagesNative(const std::vector<std::string>& natives) {
    // Taken before the loader removes anything: fileNameNative reads by the current cell, which
    // after removal holds another photo.
    const std::string currentNative = fileName_.isEmpty() ? std::string() : fileNameNative();
    const bool current =
        !currentNative.empty() && std::find(natives.begin(), natives.end(), currentNative) != natives.end();
    // Nothing in the grid changes when no photo was removed.
    const int removed = loader_->remove(natives);
    if (removed) {
        if (current) fileName_.clear();
        sameFileKnown_ = false;
        loadedCount_ = imageCount();
        resetModel();
        emit selectionChanged();
    }
    return removed;
}

bool ThumbnailGrid::renameImage(const QString& oldPath, const QString& newPath) {
    return renameImageNative(QFile::encodeName(oldPath).toStdString(), QFile::encodeName(newPath).toStdString());
}

bool ThumbnailGrid::renameImageNative(const std::string& oldNative, const std::string& newNative) {
    // Checked before the rename for the same reason: afterwards the current cell's name is already
    // the new one.
    const bool current = !fileName_.isEmpty() && fileNameNative() == oldNative;
    if (!loader_->rename(oldNative, newNative)) return false;
    sameFileKnown_ = false;
    const int i = indexOfNative(newNative);
    // The current file follows its photo to the new name; an index of -1 repaints nothing.
    if (current && i >= 0) fileName_ = images()[static_cast<size_t>(i)].path;
    updateRecord(i);
    return true;
}

void ThumbnailGrid::dropUnreadable() {
    // During a load nothing is left pending; during an outside operation the drop waits for
    // setExternalBusy to clear it.
    dropPending_ = false;
    if (isBusy()) {
        // A command or a load holds the grid: its photos keep their places until it ends.
        dropPending_ = !isLoading();
        return;
    }
    // remap's lower_bound takes the dropped indexes as sorted ascending.
    const std::vector<int> gone = loader_->dropFailed();
    if (gone.empty()) return;
    sameFileKnown_ = false;
    const int n = imageCount();
    // A cell's photo moves back by the number of photos dropped before it.
    auto remap = [&](QPoint p, bool* dropped) {
        const qint64 i = qint64(p.y()) * colCount_ + p.x();
        const auto below = std::lower_bound(gone.begin(), gone.end(), i);
        if (dropped) *dropped = below != gone.end() && *below == i;
        const qint64 j = i - (below - gone.begin());
        return QPoint(int(j % colCount_), int(j / colCount_));
    };
    QList<QPoint> kept;
    for (const QPoint& p : gridSelection_) {
        bool dropped = false;
        const QPoint q = remap(p, &dropped);
        if (!dropped && !kept.contains(q)) kept.append(q);
    }
    current_ = remap(current_, nullptr);
    // A current cell past the end, its photo among the last ones dropped, moves to the last photo.
    if (n > 0 && qint64(current_.y()) * colCount_ + current_.x() >= n)
        current_ = QPoint((n - 1) % colCount_, (n - 1) / colCount_);
    anchor_ = remap(anchor_, nullptr);
    // The selection is never left empty: it falls back to the current cell.
    if (kept.isEmpty()) kept.append(current_);
    gridSelection_ = kept;
    loadedCount_ = n;
    resetModel();
    setAccessibleDescription(hintText());
    // The count speaks of the photos that remain.
    if (loader_->isFilling()) loader_->updateFillStatus();
    else emit statusText(1, filesText());
    setCurrentCell(current_.x(), current_.y(), false);  // the current file, and the commands' states
}

// --- Selection ---------------------------------------------------------------

void ThumbnailGrid::updateCell(QPoint cell) {
    // Cells outside the table give an empty rectangle and repaint nothing.
    const QRect r = cellRect(cell.x(), cell.y());
    if (r.isValid()) viewport()->update(r);
}

// Cells past the table's cells are skipped; the view's selection is replaced whole.
void ThumbnailGrid::syncSelectionModel() {
    QItemSelection sel;
    for (const QPoint& p : gridSelection_) {
        const QModelIndex i = cells_->index(p.y(), p.x());
        if (i.isValid()) sel.select(i, i);
    }
    selectionModel()->select(sel, QItemSelectionModel::ClearAndSelect);
}

// Without canSelect only the current file and its size change, the selection and current_ staying
// as they are. With ctrl a cell is toggled, but the last selected cell stays; without ctrl one
// cell replaces the selection, repainting just the old and new cells when there was one, the whole
// viewport when there were more.
void ThumbnailGrid::setCurrentCell(int col, int row, bool canSelect, bool ctrl) {
    if (canSelect) {
        const QPoint cell(col, row);
        const qsizetype at = gridSelection_.indexOf(cell);
        if (ctrl) {
            if (at < 0) gridSelection_.append(cell);
            else if (gridSelection_.size() > 1) gridSelection_.removeAt(at);
            // the last selected cell cannot be deselected
            updateCell(cell);
        } else if (gridSelection_.isEmpty()) {
            gridSelection_.append(cell);
            updateCell(cell);
        } else if (gridSelection_.size() == 1) {
            const QPoint old = gridSelection_.first();
            gridSelection_[0] = cell;
            updateCell(old);
            updateCell(cell);
        } else {
            gridSelection_.clear();
            gridSelection_.append(cell);
            viewport()->update();
        }
        syncSelectionModel();
        const QPoint previous = current_;
        current_ = cell;
        anchor_ = cell;
        const QModelIndex idx = cells_->index(row, col);
        if (idx.isValid()) selectionModel()->setCurrentIndex(idx, QItemSelectionModel::NoUpdate);
        updateCell(previous);
    }
    fileName_.clear();
    const qint64 index = qint64(row) * colCount_ + col;
    const quint64 ticket = ++sizeTicket_;  // a size still on its way for an earlier cell is not shown
    // Shared with the background read, which skips a read whose ticket is no longer the latest.
    latestSizeTicket_->store(ticket);
    // An empty cell past the last photo leaves no current file; selectionChanged is still sent.
    if (col >= 0 && row >= 0 && index < imageCount()) {
        // The cell's photo at once, and its size as far as the record knows it;
        // whether it is still there and its size as stored (from the frame
        // header) come from the background read.
        const ImageEntry& e = images()[static_cast<size_t>(index)];
        fileName_ = e.path;
        if (e.known && e.width > 0 && e.height > 0)
            emit statusText(0, QStringLiteral("%1 x %2").arg(e.width).arg(e.height));
        readHeaderSoon(static_cast<int>(index), ticket, false);
    }
    emit selectionChanged();
}

// The first function works on copies, the native name, the ticket and the shared holder of the
// latest ticket, never on the record. The second finds the record again by path, since records may
// have moved or been replaced meanwhile, and takes the size only if the record's version is
// unchanged. A tool-tip read has ticket 0 and is never skipped by the first check.
void ThumbnailGrid::readHeaderSoon(int index, quint64 ticket, bool forTip) {
    const ImageEntry& e = images()[static_cast<size_t>(index)];
    reads_->run(
        [native = e.native, ticket, latest = latestSizeTicket_] {
            // Another cell chosen before this read began: nothing to read for it.
            if (ticket != 0 && ticket != latest->load()) return PhotoHeader{};
            return BackgroundReads::readHeader(native);
        },
        [this, path = e.path, version = e.version, ticket, forTip](const PhotoHeader& r) {
            const int i = indexOfPath(path);
            const ImageEntry* e = entry(i);
            if (e && e->version == version && r.readable) {
                model_->setHeader(i, r.width, r.height, r.orientation);
                updateRecord(i);
                // The tip is shown again, now with the size, only while it still shows this photo.
                if (forTip && tipPath_ == path && QToolTip::isVisible()) {
                    const QModelIndex cell = cells_->index(i / colCount_, i % colCount_);
                    QToolTip::showText(tipAt_, cells_->data(cell, Qt::ToolTipRole).toString(), viewport(),
                                       visualRect(cell));
                }
            }
            if (forTip && tipPath_ == path) tipPath_.clear();
            if (ticket != sizeTicket_ || fileName_ != path) return;  // another photo is chosen since
            if (!r.exists) {
                fileName_.clear();  // gone behind the window's back
                return;
            }
            // An unreadable header leaves the panel as it was.
            if (r.readable) emit statusText(0, QStringLiteral("%1 x %2").arg(r.width).arg(r.height));
        });
}

std::string ThumbnailGrid::fileNameNative() const {
    // By the cell, not by the shown name: two names that are not UTF-8 may show alike.
    const qint64 i = qint64(current_.y()) * colCount_ + current_.x();
    if (current_.x() < 0 || current_.y() < 0 || current_.x() >= colCount_ || i >= imageCount()) return {};
    return images()[static_cast<size_t>(i)].native;
}

std::vector<std::string> ThumbnailGrid::selectedFilesNative() const {
    // In selection order; cells past the last photo are skipped.
    std::vector<std::string> files;
    for (const QPoint& p : gridSelection_) {
        const qint64 i = qint64(p.y()) * colCount_ + p.x();
        if (p.x() >= 0 && p.y() >= 0 && i < imageCount()) files.push_back(images()[static_cast<size_t>(i)].native);
    }
    return files;
}

QStringList ThumbnailGrid::selectedFiles() const {
    QStringList files;
    for (const QPoint& p : gridSelection_) {
        const qint64 i = qint64(p.y()) * colCount_ + p.x();
        if (p.x() >= 0 && p.y() >= 0 && i < imageCount()) files.append(images()[static_cast<size_t>(i)].path);
    }
    return files;
}

// The first cell in selection order, not the lowest index.
int ThumbnailGrid::firstSelectedIndex() const {
    if (gridSelection_.isEmpty()) return -1;
    return gridSelection_.first().y() * colCount_ + gridSelection_.first().x();
}

bool ThumbnailGrid::imageChosen() const {
    const int i = firstSelectedIndex();
    return i >= 0 && i < imageCount();
}

// Targets are held inside the table, so Right on the last column or Down on the last row does
// nothing; the last row's empty cells can still be reached and leave no current file. An unchanged
// target sends nothing, so a key held at an edge is quiet.
void ThumbnailGrid::moveTo(int col, int row, bool ctrl, bool shift) {
    const int rows = cells_->rowCount();
    if (rows == 0) return;
    col = std::clamp(col, 0, colCount_ - 1);
    row = std::clamp(row, 0, rows - 1);
    if (QPoint(col, row) == current_) return;
    if (shift && !ctrl) selectRange(QPoint(col, row));
    else setCurrentCell(col, row, true, ctrl);
    scrollTo(cells_->index(row, col));
}

void ThumbnailGrid::selectRange(QPoint cell) {
    const int n = imageCount();
    // Runs from the anchor to the cell, in list order, either way: the anchor is held within the
    // photos and the end at the last photo. With 22 photos and 5 columns, anchor 3 and cell (4,
    // 4), record 24, select 3 to 21, while current_ is the clicked cell itself.
    const int from = std::clamp(anchor_.y() * colCount_ + anchor_.x(), 0, std::max(0, n - 1));
    const int to = cell.y() * colCount_ + cell.x();
    if (n == 0 || to < 0) return;
    const int end = std::min(to, n - 1);
    gridSelection_.clear();
    const int step = end >= from ? 1 : -1;
    for (int i = from;; i += step) {
        gridSelection_.append(QPoint(i % colCount_, i / colCount_));
        if (i == end) break;
    }
    syncSelectionModel();
    current_ = cell;
    const QModelIndex idx = cells_->index(cell.y(), cell.x());
    if (idx.isValid()) selectionModel()->setCurrentIndex(idx, QItemSelectionModel::NoUpdate);
    viewport()->update();
    const QPoint anchor = anchor_;
    setCurrentCell(cell.x(), cell.y(), false);  // the current file, its size, selectionChanged
    anchor_ = anchor;
}

void ThumbnailGrid::selectAll() {
    const int n = imageCount();
    if (n == 0) return;
    gridSelection_.clear();
    // Every photo in list order; the current cell stays where it was.
    for (int i = 0; i < n; ++i) gridSelection_.append(QPoint(i % colCount_, i / colCount_));
    syncSelectionModel();
    viewport()->update();
    setCurrentCell(current_.x(), current_.y(), false);
}

// --- Events ------------------------------------------------------------------

// A tool tip shows the name at once and the size once it is read.
bool ThumbnailGrid::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex cell = indexAt(help->pos());
        const int i = cell.isValid() ? cells_->recordAt(cell.column(), cell.row()) : -1;
        // Only for a photo whose size is not known, and not again while a read for the same photo
        // is on its way; tipPath_ is cleared when its result comes.
        if (i >= 0 && !images()[static_cast<size_t>(i)].known && tipPath_ != images()[static_cast<size_t>(i)].path) {
            tipPath_ = images()[static_cast<size_t>(i)].path;
            tipAt_ = help->globalPos();
            readHeaderSoon(i, 0, true);
        }
    }
    // The base handler shows the tip as it is now; the read shows it again with the size.
    return QTableView::viewportEvent(event);
}

void ThumbnailGrid::mousePressEvent(QMouseEvent* event) {
    // The base handler is not called: the selection is the grid's own. Shift without ctrl extends
    // from the anchor, ctrl toggles, any other left click selects one cell; other buttons only
    // take focus.
    setFocus(Qt::MouseFocusReason);
    if (event->button() == Qt::LeftButton) {
        const QModelIndex i = indexAt(event->position().toPoint());
        if (i.isValid()) {
            const Qt::KeyboardModifiers m = event->modifiers();
            if ((m & Qt::ShiftModifier) && !(m & Qt::ControlModifier)) selectRange(QPoint(i.column(), i.row()));
            else setCurrentCell(i.column(), i.row(), true, m & Qt::ControlModifier);
        }
    }
    event->accept();
}

// Accepted without the base handlers, so the view's own drag selection never runs.
void ThumbnailGrid::mouseMoveEvent(QMouseEvent* event) { event->accept(); }
void ThumbnailGrid::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

void ThumbnailGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    const QModelIndex i = indexAt(event->position().toPoint());
    if (!i.isValid()) return;
    // A cell not yet current is chosen first; an empty cell has no file and activates nothing.
    if (QPoint(i.column(), i.row()) != current_)
        setCurrentCell(i.column(), i.row(), true, event->modifiers() & Qt::ControlModifier);
    if (!fileName_.isEmpty()) emit imageActivated(fileName_);
}

void ThumbnailGrid::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        event->accept();
        return;
    }
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    // As many rows as fit the viewport, at least one: a viewport 700 high with rows 216 high pages
    // by 3.
    const int page = std::max(1, viewport()->height() / std::max(1, rowHeight_));
    const int n = imageCount();
    switch (event->key()) {
        case Qt::Key_Left: moveTo(current_.x() - 1, current_.y(), ctrl, shift); break;
        case Qt::Key_Right: moveTo(current_.x() + 1, current_.y(), ctrl, shift); break;
        case Qt::Key_Up: moveTo(current_.x(), current_.y() - 1, ctrl, shift); break;
        case Qt::Key_Down: moveTo(current_.x(), current_.y() + 1, ctrl, shift); break;
        case Qt::Key_PageUp: moveTo(current_.x(), current_.y() - page, ctrl, shift); break;
        case Qt::Key_PageDown: moveTo(current_.x(), current_.y() + page, ctrl, shift); break;
        case Qt::Key_Home: moveTo(0, 0, ctrl, shift); break;
        case Qt::Key_End:
            if (n > 0) moveTo((n - 1) % colCount_, (n - 1) / colCount_, ctrl, shift);
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (!fileName_.isEmpty()) emit imageActivated(fileName_);
            break;
        // Other keys are ignored so they travel on to the parent.
        default: event->ignore(); return;
    }
    event->accept();
}

void ThumbnailGrid::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    // The rows on screen may have changed, so the loader plans again.
    loader_->scheduleSoon();
}

void ThumbnailGrid::scrollContentsBy(int dx, int dy) {
    QTableView::scrollContentsBy(dx, dy);
    loader_->scheduleSoon();
}

// A hint only while there are no photos.
QString ThumbnailGrid::hintText() const {
    if (!images().empty()) return {};
    return translated(folderOpened_ ? kHintNoImages : kHintNoFolder);
}

void ThumbnailGrid::paintEvent(QPaintEvent* event) {
    QTableView::paintEvent(event);
    // With photos the hint is neither drawn nor needed.
    if (!images().empty()) return;
    QPainter p(viewport());
    p.setPen(foreColor_);
    p.drawText(viewport()->rect().adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap, hintText());
}

// The background, then the selection grey, then the thumbnail centred across the cell and 5 pixels
// from its top, at its device-independent size, so a high-density thumbnail takes its logical
// size.
void ThumbnailGrid::paintCell(QPainter* p, const QRect& R, int col, int row, bool focus) const {
    p->save();
    p->fillRect(R, backColor_);
    if (gridSelection_.contains(QPoint(col, row))) p->fillRect(R, kSelectionGrey);
    const qint64 index = qint64(row) * colCount_ + col;
    if (index < imageCount()) {
        const ImageEntry& e = images()[static_cast<size_t>(index)];
        if (!e.thumb.isNull()) {
            const QSize s = e.thumb.deviceIndependentSize().toSize();
            p->drawImage(QPoint(R.left() + (colWidth_ - s.width()) / 2, R.top() + 5), e.thumb);
        }
        // A photo whose thumbnail is on its way (or was given up far from the
        // view) keeps its name; an unreadable one shows nothing.
        if (!e.failed) {
            QFont f = font();
            f.setPointSize(8);
            // Bold when the record's orientation is above 1; the name is cut with an ellipsis to
            // fit the lowest 20 pixels of the cell.
            f.setBold(e.orientation > 1);
            p->setFont(f);
            p->setPen(foreColor_);
            const QRect box(R.left() + 2, R.top() + rowHeight_ - 20, R.width() - 2, 15);
            const QString text = QFontMetrics(f).elidedText(e.name, Qt::ElideRight, box.width());
            p->drawText(box, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, text);
        }
    }
    // The style's focus frame sits one pixel inside the cell.
    if (focus) {
        QStyleOptionFocusRect o;
        o.initFrom(this);
        o.rect = R.adjusted(1, 1, -1, -1);
        o.backgroundColor = backColor_;
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &o, p, this);
    }
    p->restore();
}

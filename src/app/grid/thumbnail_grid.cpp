#include "thumbnail_grid.h"

#include <unistd.h>

#include <QAbstractItemDelegate>
#include <QAbstractTableModel>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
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

#include <algorithm>
#include <exception>

#include "exif_reader.h"
#include "message_format.h"
#include "language.h"
#include "progress_window.h"

const char* const ThumbnailGrid::kHintNoFolder = "Open a folder with Browse..., the path box or the folder tree";
const char* const ThumbnailGrid::kHintNoImages = "No JPEG images in this folder";

namespace {
const QColor kSelectionGrey(180, 180, 180);

}  // namespace

class TThumbnailDelegate : public QAbstractItemDelegate {
public:
    explicit TThumbnailDelegate(ThumbnailGrid* grid) : QAbstractItemDelegate(grid), FGrid(grid) {}
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        FGrid->paintCell(p, option.rect, index.column(), index.row(), option.state & QStyle::State_HasFocus);
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {FGrid->DefaultColWidth(), FGrid->DefaultRowHeight()};
    }

private:
    ThumbnailGrid* FGrid;
};

ThumbnailGrid::ThumbnailGrid(QWidget* parent) : QTableView(parent) {
    setObjectName(QStringLiteral("DrawGrid"));
    FModel = new ThumbnailModel(this);
    FModel->setCellFont(font());
    setModel(FModel);
    setItemDelegate(new TThumbnailDelegate(this));
    for (QHeaderView* h : {horizontalHeader(), verticalHeader()}) {
        h->hide();
        h->setMinimumSectionSize(1);
        h->setSectionResizeMode(QHeaderView::Fixed);
    }
    setShowGrid(false);
    setCornerButtonEnabled(false);
    setWordWrap(false);
    setSelectionMode(QAbstractItemView::MultiSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTabKeyNavigation(false);
    setDragEnabled(false);
    // Columns wider than the grid (many a row, a narrow window) can be scrolled to.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The view moves only where the grid says (keys); a rebuild keeps the place.
    setAutoScroll(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFocusPolicy(Qt::StrongFocus);
    setBackColor(FBackColor);
    applyCellSize();
    setAccessibleDescription(hintText());

    FLoader = new ThumbnailLoader(FModel, this, this);
    FLoader->setVisibleRange([this] { return visibleRange(); });
    connect(FLoader, &ThumbnailLoader::listed, this, &ThumbnailGrid::onListed);
    connect(FLoader, &ThumbnailLoader::loadEnded, this, &ThumbnailGrid::onLoadEnded);
    connect(FLoader, &ThumbnailLoader::fillProgress, this, &ThumbnailGrid::onFillProgress);
    connect(FLoader, &ThumbnailLoader::unreadableFound, this,
            [this] { emit statusText(0, T("Warning! Unable to read some images.")); });
    connect(FLoader, &ThumbnailLoader::thumbnailReady, this, [this](int i) {
        updateRecord(i);
        emit thumbnailReady(i);
    });
}

ThumbnailGrid::~ThumbnailGrid() {
    delete FLoader;  // the walk and the workers end before the records they fill go
    FLoader = nullptr;
}

QString ThumbnailGrid::T(const char* english) const {
    if (FLanguage) {
        try {
            return QString::fromStdString(FLanguage->translateUserMessage(english));
        } catch (const std::exception&) {
            // An unreadable language file leaves the English text.
        }
    }
    return QString::fromUtf8(english);
}

void ThumbnailGrid::setTranslator(const orvex::Translator* language) {
    FLanguage = language;
    FLoader->setTranslator(language);
    setAccessibleDescription(hintText());
    if (FFolderOpened && !isLoading()) emit statusText(1, filesText());
    if (FFillTotal > 0 && !isLoading()) onFillProgress(FFillDone, FFillTotal);
    viewport()->update();
}

void ThumbnailGrid::noteBusy() {
    if (FBusyShown == isBusy()) return;
    FBusyShown = isBusy();
    emit busyChanged(FBusyShown);
}

void ThumbnailGrid::setExternalBusy(bool busy) {
    FExternalBusy = busy;
    noteBusy();
    if (!isBusy() && FLayoutPending) {
        FLayoutPending = false;
        LayoutGrid();
    }
}

void ThumbnailGrid::setBackColor(const QColor& color) {
    FBackColor = color;
    QPalette pal = viewport()->palette();
    pal.setColor(QPalette::Base, color);
    pal.setColor(QPalette::Window, color);
    viewport()->setPalette(pal);
    viewport()->update();
}

void ThumbnailGrid::setForeColor(const QColor& color) {
    FForeColor = color;
    viewport()->update();
}

void ThumbnailGrid::setThumbsInRow(int count) {
    FThumbsInRow = std::clamp(count, 1, 20);
    if (isBusy()) return;  // laid out when the running operation ends
    if (FColCount != FThumbsInRow) {
        setColumns(FThumbsInRow);
        resetModel();
    }
}

// A new number a row keeps the same photos selected: cells are remapped by position in the list.
void ThumbnailGrid::setColumns(int columns) {
    if (columns == FColCount) return;
    auto remap = [&](QPoint p) {
        const int i = p.y() * FColCount + p.x();
        return QPoint(i % columns, i / columns);
    };
    for (QPoint& p : FGridSelection) p = remap(p);
    FCurrent = remap(FCurrent);
    FAnchor = remap(FAnchor);
    FColCount = columns;
}

void ThumbnailGrid::setCurrentFolder(const QString& folder, bool includeSubfolders) {
    if (isBusy()) return;
    QString f = folder;
    while (f.size() > 1 && f.endsWith(QLatin1Char('/'))) f.chop(1);
    FCurrentFolder = f;
    FIncludeSubfolders = includeSubfolders;
}

orvex::ThumbnailRequest ThumbnailGrid::currentRequest() const {
    orvex::ThumbnailRequest r;
    r.colWidth = FColWidth;
    r.rowHeight = FRowHeight;
    r.enlargeSmall = FEnlargeSmall;
    r.highQuality = FHighQuality;
    r.devicePixelRatio = devicePixelRatioF();
    return r;
}

void ThumbnailGrid::applyCellSize() {
    horizontalHeader()->setDefaultSectionSize(FColWidth);
    verticalHeader()->setDefaultSectionSize(FRowHeight);
}

void ThumbnailGrid::resetModel() {
    FModel->setColumns(FColCount);
    FModel->reset();
    applyCellSize();
    syncSelectionModel();
    const QModelIndex cur = FModel->index(FCurrent.y(), FCurrent.x());
    if (cur.isValid()) selectionModel()->setCurrentIndex(cur, QItemSelectionModel::NoUpdate);
    viewport()->update();
    FLoader->scheduleSoon();
}

const TImageEntry* ThumbnailGrid::entry(int index) const {
    return index >= 0 && index < imageCount() ? &images()[static_cast<size_t>(index)] : nullptr;
}

QImage ThumbnailGrid::thumbnailAt(int index) const {
    const TImageEntry* e = entry(index);
    return e ? e->thumb : QImage();
}

bool ThumbnailGrid::thumbnailIsFinal(int index) const {
    const TImageEntry* e = entry(index);
    return e && !e->thumb.isNull() && !e->isPreview;
}

QStringList ThumbnailGrid::imagePaths() const {
    QStringList list;
    list.reserve(imageCount());
    for (const auto& e : images()) list.append(e.path);
    return list;
}

int ThumbnailGrid::RowCount() const {
    const int n = imageCount();
    return std::max(1, n / FColCount + (n % FColCount != 0 ? 1 : 0));
}

QRect ThumbnailGrid::cellRect(int col, int row) const { return visualRect(FModel->index(row, col)); }

// --- Loading ---------------------------------------------------------------

void ThumbnailGrid::ClearImages() {
    FLoader->clear();
    resetModel();
}

void ThumbnailGrid::LayoutGrid() {
    if (isBusy()) {
        // A running load keeps one cell size; the new one follows when it ends.
        FLayoutPending = true;
        return;
    }
    setColumns(FThumbsInRow);
    // The scroll bar is counted whether or not it shows, so the cell size does
    // not depend on whether the previous folder needed one.
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    const int client = contentsRect().width();
    FColWidth = std::max(kMinCellWidth, (client - scrollBar - 4) / FColCount);
    FRowHeight = FColWidth + 20;
    // A rebuild of the same folder keeps the selection and the place in it.
    Restore keep;
    keep.folder = FCurrentFolder;
    keep.selected = selectedFiles();
    keep.current = FFileName;
    const auto [first, last] = visibleRange();
    if (first >= 0 && first <= last) keep.top = images()[static_cast<size_t>(first)].path;
    resetModel();
    if (window()->isVisible() && FFolderOpened && !FCurrentFolder.isEmpty() && QFileInfo(FCurrentFolder).isDir()) {
        const bool any = !keep.selected.isEmpty() || !keep.top.isEmpty();
        LoadFolder(FCurrentFolder, FIncludeSubfolders);
        if (any) FRestore = std::move(keep);
    }
}

void ThumbnailGrid::applyRestore() {
    if (!FRestore || FRestore->folder != FCurrentFolder) return;
    QList<QPoint> cells;
    for (const QString& p : FRestore->selected) {
        const int i = indexOfPath(p);
        if (i >= 0) cells.append(QPoint(i % FColCount, i / FColCount));
    }
    if (cells.isEmpty()) return;
    const int cur = indexOfPath(FRestore->current);
    FGridSelection = cells;
    FCurrent = cur >= 0 ? QPoint(cur % FColCount, cur / FColCount) : cells.last();
    FAnchor = FCurrent;
    syncSelectionModel();
    const QModelIndex idx = FModel->index(FCurrent.y(), FCurrent.x());
    if (idx.isValid()) selectionModel()->setCurrentIndex(idx, QItemSelectionModel::NoUpdate);
    const int top = indexOfPath(FRestore->top);
    executeDelayedItemsLayout();  // the scroll bar's range of the new rows
    updateGeometries();
    if (top >= 0) verticalScrollBar()->setValue((top / FColCount) * FRowHeight);
    DrawGridSelectCell(FCurrent.x(), FCurrent.y(), false);  // the current file and its size
    viewport()->update();
}

void ThumbnailGrid::cancelLoad() { FLoader->cancel(); }

QString ThumbnailGrid::filesText() const { return QString::number(FLoadedCount) + " " + T("file(s)"); }

void ThumbnailGrid::LoadFolder(const QString& folder, bool includeSubfolders) {
    if (FExternalBusy) {
        if (ProgressDialog* w = ProgressDialog::findRunning()) {
            w->raise();
            w->activateWindow();
        }
        return;
    }
    FRestore.reset();
    FGridSelection.clear();
    FFileName.clear();
    FFillTotal = 0;
    QString f = folder;
    while (f.size() > 1 && f.endsWith(QLatin1Char('/'))) f.chop(1);
    FCurrentFolder = f;
    FIncludeSubfolders = includeSubfolders;
    FFolderOpened = true;
    FCurrent = QPoint(0, 0);
    FLoader->load(f, includeSubfolders, currentRequest());
    noteBusy();
    emit statusText(0, QString());
    resetModel();
    verticalScrollBar()->setValue(0);
}

// The folder's photos are in: the grid shows them at once, from the top.
void ThumbnailGrid::onListed(bool complete) {
    FCurrent = QPoint(0, 0);
    resetModel();
    verticalScrollBar()->setValue(0);
    FLoadedCount = imageCount();
    if (complete) applyRestore();
}

// The first screen is in (or the load was cancelled): the grid is usable.
void ThumbnailGrid::onLoadEnded(bool pruned, bool stopped) {
    if (pruned || FGridSelection.isEmpty()) {
        FCurrent = QPoint(0, 0);
        FGridSelection.clear();
        resetModel();
        verticalScrollBar()->setValue(0);
        DrawGridSelectCell(0, 0, true, false);
        if (!stopped) applyRestore();
    } else {
        resetModel();
    }
    FRestore.reset();
    FLoadedCount = imageCount();
    emit statusText(1, filesText());
    setAccessibleDescription(hintText());
    noteBusy();
    FLoader->schedule();
    emit folderLoaded();
    if (FLayoutPending && !isBusy()) {
        FLayoutPending = false;
        LayoutGrid();
    }
}

// The status bar counts the background work; nothing once it is done.
void ThumbnailGrid::onFillProgress(int done, int total) {
    FFillDone = done;
    FFillTotal = total;
    if (total <= 0) {
        emit statusText(1, filesText());
        return;
    }
    const QLocale locale;
    const std::string text = orvex::FormatMessage(T("Creating thumbnails: %s of %s").toStdString(),
                                                  {locale.toString(done).toStdString(), locale.toString(total).toStdString()});
    emit statusText(1, filesText() + QStringLiteral(" \u00b7 ") + QString::fromStdString(text));
}

std::pair<int, int> ThumbnailGrid::visibleRange() const {
    const int n = imageCount();
    if (n == 0) return {0, -1};
    const int rows = FModel->rowCount();
    int top = rowAt(0), bottom = rowAt(std::max(0, viewport()->height() - 1));
    if (top < 0) top = 0;
    if (bottom < 0) bottom = rows - 1;
    const int first = top * FColCount;
    const int last = std::min(n - 1, (bottom + 1) * FColCount - 1);
    return {std::min(first, n - 1), last};
}

void ThumbnailGrid::updateRecord(int index) {
    if (index >= 0) updateCell(QPoint(index % FColCount, index / FColCount));
}

void ThumbnailGrid::RefreshThumbnail(const QString& path) {
    updateRecord(FLoader->refresh(path, FEnlargeSmall, FHighQuality));
}

int ThumbnailGrid::RemoveImages(const QStringList& paths) {
    const bool current = paths.contains(FFileName) && indexOfPath(FFileName) >= 0;
    const int removed = FLoader->remove(paths);
    if (removed) {
        if (current) FFileName.clear();
        FLoadedCount = imageCount();
        resetModel();
        emit selectionChanged();
    }
    return removed;
}

bool ThumbnailGrid::RenameImage(const QString& oldPath, const QString& newPath) {
    if (!FLoader->rename(oldPath, newPath)) return false;
    if (FFileName == oldPath) FFileName = newPath;
    updateRecord(indexOfPath(newPath));
    return true;
}

// --- Selection ---------------------------------------------------------------

void ThumbnailGrid::updateCell(QPoint cell) {
    const QRect r = cellRect(cell.x(), cell.y());
    if (r.isValid()) viewport()->update(r);
}

void ThumbnailGrid::syncSelectionModel() {
    QItemSelection sel;
    for (const QPoint& p : FGridSelection) {
        const QModelIndex i = FModel->index(p.y(), p.x());
        if (i.isValid()) sel.select(i, i);
    }
    selectionModel()->select(sel, QItemSelectionModel::ClearAndSelect);
}

void ThumbnailGrid::DrawGridSelectCell(int col, int row, bool canSelect, bool ctrl) {
    if (canSelect) {
        const QPoint cell(col, row);
        const qsizetype at = FGridSelection.indexOf(cell);
        if (ctrl) {
            if (at < 0) FGridSelection.append(cell);
            else if (FGridSelection.size() > 1) FGridSelection.removeAt(at);
            // the last selected cell cannot be deselected
            updateCell(cell);
        } else if (FGridSelection.isEmpty()) {
            FGridSelection.append(cell);
            updateCell(cell);
        } else if (FGridSelection.size() == 1) {
            const QPoint old = FGridSelection.first();
            FGridSelection[0] = cell;
            updateCell(old);
            updateCell(cell);
        } else {
            FGridSelection.clear();
            FGridSelection.append(cell);
            viewport()->update();
        }
        syncSelectionModel();
        const QPoint previous = FCurrent;
        FCurrent = cell;
        FAnchor = cell;
        const QModelIndex idx = FModel->index(row, col);
        if (idx.isValid()) selectionModel()->setCurrentIndex(idx, QItemSelectionModel::NoUpdate);
        updateCell(previous);
    }
    FFileName.clear();
    const qint64 index = qint64(row) * FColCount + col;
    if (col >= 0 && row >= 0 && index < imageCount()) {
        TImageEntry& e = images()[static_cast<size_t>(index)];
        if (::access(e.native.c_str(), F_OK) == 0) {
            FFileName = e.path;
            // The size as stored, from the frame header; an unreadable header
            // leaves the panel as it was.
            const orvex::ImageMetadata m = orvex::ReadImageMetadata(e.native);
            if (m.readable && m.width > 0 && m.height > 0) {
                e.width = m.width;
                e.height = m.height;
                e.orientation = orvex::GetImageOrientation(m);
                e.known = true;
                emit statusText(0, QStringLiteral("%1 x %2").arg(m.width).arg(m.height));
            }
        }
    }
    emit selectionChanged();
}

std::string ThumbnailGrid::fileNameNative() const {
    // By the cell, not by the shown name: two names that are not UTF-8 may show alike.
    const qint64 i = qint64(FCurrent.y()) * FColCount + FCurrent.x();
    if (FCurrent.x() < 0 || FCurrent.y() < 0 || FCurrent.x() >= FColCount || i >= imageCount()) return {};
    return images()[static_cast<size_t>(i)].native;
}

std::vector<std::string> ThumbnailGrid::selectedFilesNative() const {
    std::vector<std::string> files;
    for (const QPoint& p : FGridSelection) {
        const qint64 i = qint64(p.y()) * FColCount + p.x();
        if (p.x() >= 0 && p.y() >= 0 && i < imageCount()) files.push_back(images()[static_cast<size_t>(i)].native);
    }
    return files;
}

QStringList ThumbnailGrid::selectedFiles() const {
    QStringList files;
    for (const QPoint& p : FGridSelection) {
        const qint64 i = qint64(p.y()) * FColCount + p.x();
        if (p.x() >= 0 && p.y() >= 0 && i < imageCount()) files.append(images()[static_cast<size_t>(i)].path);
    }
    return files;
}

int ThumbnailGrid::FirstSelectedIndex() const {
    if (FGridSelection.isEmpty()) return -1;
    return FGridSelection.first().y() * FColCount + FGridSelection.first().x();
}

bool ThumbnailGrid::ImageChosen() const {
    const int i = FirstSelectedIndex();
    return i >= 0 && i < imageCount();
}

void ThumbnailGrid::moveTo(int col, int row, bool ctrl, bool shift) {
    const int rows = FModel->rowCount();
    if (rows == 0) return;
    col = std::clamp(col, 0, FColCount - 1);
    row = std::clamp(row, 0, rows - 1);
    if (QPoint(col, row) == FCurrent) return;
    if (shift && !ctrl) selectRange(QPoint(col, row));
    else DrawGridSelectCell(col, row, true, ctrl);
    scrollTo(FModel->index(row, col));
}

void ThumbnailGrid::selectRange(QPoint cell) {
    const int n = imageCount();
    const int from = std::clamp(FAnchor.y() * FColCount + FAnchor.x(), 0, std::max(0, n - 1));
    const int to = cell.y() * FColCount + cell.x();
    if (n == 0 || to < 0) return;
    const int end = std::min(to, n - 1);
    FGridSelection.clear();
    const int step = end >= from ? 1 : -1;
    for (int i = from;; i += step) {
        FGridSelection.append(QPoint(i % FColCount, i / FColCount));
        if (i == end) break;
    }
    syncSelectionModel();
    FCurrent = cell;
    const QModelIndex idx = FModel->index(cell.y(), cell.x());
    if (idx.isValid()) selectionModel()->setCurrentIndex(idx, QItemSelectionModel::NoUpdate);
    viewport()->update();
    const QPoint anchor = FAnchor;
    DrawGridSelectCell(cell.x(), cell.y(), false);  // the current file, its size, selectionChanged
    FAnchor = anchor;
}

void ThumbnailGrid::selectAll() {
    const int n = imageCount();
    if (n == 0) return;
    FGridSelection.clear();
    for (int i = 0; i < n; ++i) FGridSelection.append(QPoint(i % FColCount, i / FColCount));
    syncSelectionModel();
    viewport()->update();
    DrawGridSelectCell(FCurrent.x(), FCurrent.y(), false);
}

// --- Events ------------------------------------------------------------------

void ThumbnailGrid::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    if (event->button() == Qt::LeftButton) {
        const QModelIndex i = indexAt(event->position().toPoint());
        if (i.isValid()) {
            const Qt::KeyboardModifiers m = event->modifiers();
            if ((m & Qt::ShiftModifier) && !(m & Qt::ControlModifier)) selectRange(QPoint(i.column(), i.row()));
            else DrawGridSelectCell(i.column(), i.row(), true, m & Qt::ControlModifier);
        }
    }
    event->accept();
}

void ThumbnailGrid::mouseMoveEvent(QMouseEvent* event) { event->accept(); }
void ThumbnailGrid::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

void ThumbnailGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    const QModelIndex i = indexAt(event->position().toPoint());
    if (!i.isValid()) return;
    if (QPoint(i.column(), i.row()) != FCurrent)
        DrawGridSelectCell(i.column(), i.row(), true, event->modifiers() & Qt::ControlModifier);
    if (!FFileName.isEmpty()) emit imageActivated(FFileName);
}

void ThumbnailGrid::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        event->accept();
        return;
    }
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const int page = std::max(1, viewport()->height() / std::max(1, FRowHeight));
    const int n = imageCount();
    switch (event->key()) {
    case Qt::Key_Left: moveTo(FCurrent.x() - 1, FCurrent.y(), ctrl, shift); break;
    case Qt::Key_Right: moveTo(FCurrent.x() + 1, FCurrent.y(), ctrl, shift); break;
    case Qt::Key_Up: moveTo(FCurrent.x(), FCurrent.y() - 1, ctrl, shift); break;
    case Qt::Key_Down: moveTo(FCurrent.x(), FCurrent.y() + 1, ctrl, shift); break;
    case Qt::Key_PageUp: moveTo(FCurrent.x(), FCurrent.y() - page, ctrl, shift); break;
    case Qt::Key_PageDown: moveTo(FCurrent.x(), FCurrent.y() + page, ctrl, shift); break;
    case Qt::Key_Home: moveTo(0, 0, ctrl, shift); break;
    case Qt::Key_End:
        if (n > 0) moveTo((n - 1) % FColCount, (n - 1) / FColCount, ctrl, shift);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!FFileName.isEmpty()) emit imageActivated(FFileName);
        break;
    default:
        event->ignore();
        return;
    }
    event->accept();
}

void ThumbnailGrid::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    FLoader->scheduleSoon();
}

void ThumbnailGrid::scrollContentsBy(int dx, int dy) {
    QTableView::scrollContentsBy(dx, dy);
    FLoader->scheduleSoon();
}

QString ThumbnailGrid::hintText() const {
    if (!images().empty()) return {};
    return T(FFolderOpened ? kHintNoImages : kHintNoFolder);
}

void ThumbnailGrid::paintEvent(QPaintEvent* event) {
    QTableView::paintEvent(event);
    if (!images().empty()) return;
    QPainter p(viewport());
    p.setPen(FForeColor);
    p.drawText(viewport()->rect().adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap, hintText());
}

void ThumbnailGrid::paintCell(QPainter* p, const QRect& R, int col, int row, bool focus) const {
    p->save();
    p->fillRect(R, FBackColor);
    if (FGridSelection.contains(QPoint(col, row))) p->fillRect(R, kSelectionGrey);
    const qint64 index = qint64(row) * FColCount + col;
    if (index < imageCount()) {
        const TImageEntry& e = images()[static_cast<size_t>(index)];
        if (!e.thumb.isNull()) {
            const QSize s = e.thumb.deviceIndependentSize().toSize();
            p->drawImage(QPoint(R.left() + (FColWidth - s.width()) / 2, R.top() + 5), e.thumb);
        }
        // A photo whose thumbnail is on its way (or was given up far from the
        // view) keeps its name; an unreadable one shows nothing.
        if (!e.failed) {
            QFont f = font();
            f.setPointSize(8);
            f.setBold(e.orientation > 1);
            p->setFont(f);
            p->setPen(FForeColor);
            const QRect box(R.left() + 2, R.top() + FRowHeight - 20, R.width() - 2, 15);
            const QString text = QFontMetrics(f).elidedText(e.name, Qt::ElideRight, box.width());
            p->drawText(box, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, text);
        }
    }
    if (focus) {
        QStyleOptionFocusRect o;
        o.initFrom(this);
        o.rect = R.adjusted(1, 1, -1, -1);
        o.backgroundColor = FBackColor;
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &o, p, this);
    }
    p->restore();
}

// The thumbnail grid in a plain window: folder loading, cell geometry and
// drawing, the selection rules, keys and mouse, what screen readers see, and
// the thumbnails made on the workers (Cancel, a second folder, the budget).
#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QPainter>
#include <QContextMenuEvent>
#include <QItemSelectionModel>
#include <QProgressBar>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/jpeg/exif_reader.h"
#include "support/fixtures.h"
#include "core/text/language.h"
#include "app/main_window/load_progress.h"
#include "app/dialogs/progress_window.h"
#include "app/grid/thumbnail_grid.h"
#include "core/thumbnails/thumbnail_store.h"

namespace fs = std::filesystem;
using orvex::test::Bytes;
using orvex::test::ExifBuilder;
using orvex::test::JpegOptions;
using orvex::test::MakeJpeg;
using orvex::test::WithExif;
using orvex::test::WriteFileBytes;

namespace {

// The decoder's open seam: counts the photos opened and can hold back or fail one.
struct OpenSeam {
    static inline std::atomic<int> opens{0};
    static inline std::mutex mutex;
    static inline std::condition_variable wake;
    static inline std::string holdName;  // a photo whose first open waits until released
    static inline bool held = false;  // it is waiting
    static inline bool released = false;
    static inline std::string failName;  // a photo whose open throws std::bad_alloc
    static void hook(const std::string& path) {
        ++opens;
        std::unique_lock<std::mutex> lock(mutex);
        const std::string name = path.substr(path.rfind('/') + 1);
        if (!failName.empty() && name == failName) throw std::bad_alloc();
        if (!holdName.empty() && name == holdName && !released && !held) {
            held = true;
            wake.notify_all();
            wake.wait(lock, [] { return released; });
        }
    }
    static void reset() {
        std::lock_guard<std::mutex> lock(mutex);
        opens = 0;
        holdName.clear();
        failName.clear();
        held = false;
        released = false;
    }
    static void release() {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        wake.notify_all();
    }
    static bool isHeld() {
        std::lock_guard<std::mutex> lock(mutex);
        return held;
    }
};

Bytes Photo(int w, int h, uint16_t orientation = 1, unsigned seed = 1) {
    const Bytes jpeg = MakeJpeg({.width = w, .height = h, .seed = seed});
    if (orientation == 0) return jpeg;
    ExifBuilder b;
    b.orientation(orientation);
    return WithExif(jpeg, b.build());
}

QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }

// A w x h JPEG, one half black and the other white.
Bytes Halves(int w, int h, bool blackLeft) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter(&image).fillRect(blackLeft ? 0 : w / 2, 0, w / 2, h, Qt::black);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return Bytes(bytes.begin(), bytes.end());
}

// The photo with an EXIF block that embeds picture (in IFD1), as cameras write it.
Bytes WithEmbeddedPicture(const Bytes& photo, const Bytes& picture) {
    auto build = [&](uint32_t offset) {
        ExifBuilder b;
        b.orientation(1);
        b.longValue(ExifBuilder::Ifd1, 0x0201, offset);
        b.longValue(ExifBuilder::Ifd1, 0x0202, static_cast<uint32_t>(picture.size()));
        return b.build();
    };
    Bytes app1 = build(static_cast<uint32_t>(build(0).size() - 6));  // offsets count from the TIFF header
    app1.insert(app1.end(), picture.begin(), picture.end());
    return WithExif(photo, app1);
}

// A fresh folder under the test's temporary folder.
class Folder {
public:
    explicit Folder(const QString& root, const QString& name)
        : path_(fs::path(root.toStdString()) / name.toStdString()) {
        fs::create_directories(path_);
    }
    fs::path add(const std::string& name, const Bytes& bytes) const {
        WriteFileBytes(path_ / name, bytes);
        return path_ / name;
    }
    QString path() const { return Q(path_); }
    QString file(const std::string& name) const { return Q(path_ / name); }

private:
    fs::path path_;
};

}  // namespace

using Cell = QPoint;
using Clicks = QList<QPair<QPoint, int>>;  // cell and modifiers (Qt::KeyboardModifiers as int)

class TestThumbnailGrid : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    std::unique_ptr<QWidget> window;
    ThumbnailGrid* grid = nullptr;
    int n = 0;

    // A window whose grid has a client area exactly clientWidth wide.
    void makeWindow(int clientWidth = 800, int height = 600) {
        window = std::make_unique<QWidget>();
        grid = new ThumbnailGrid(window.get());
        new LoadProgress(grid->loader(), grid, nullptr, window.get());  // as the main window shows it
        const int frame = grid->frameWidth();
        grid->setGeometry(0, 0, clientWidth + 2 * frame, height);
        window->resize(clientWidth + 2 * frame, height);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        grid->layoutGrid();
    }
    // The last text the grid gave a status panel: the chosen photo's size
    // (panel 0) comes from a background read, after the count (panel 1).
    static QVariantList lastOf(const QSignalSpy& status, int panel) {
        for (qsizetype i = status.size() - 1; i >= 0; --i)
            if (status.at(i).at(0).toInt() == panel) return status.at(i);
        return {};
    }
    // Starts a load and waits until the grid is usable (the first screen is in).
    void load(const QString& path, bool includeSubfolders = false) {
        grid->loadFolder(path, includeSubfolders);
        QTRY_VERIFY_WITH_TIMEOUT(!grid->isBusy(), 30000);
    }
    Folder folder(const char* prefix) { return Folder(tmp.path(), QString("%1-%2").arg(prefix).arg(++n)); }
    void click(QPoint cell, Qt::KeyboardModifiers mods = {}) {
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, mods, grid->cellRect(cell.x(), cell.y()).center());
    }
    // A folder of count copies of one photo, named img_0001.jpg, ...
    Folder copies(const char* prefix, int count, const Bytes& photo) {
        Folder f = folder(prefix);
        for (int i = 1; i <= count; ++i) f.add(QString("img_%1.jpg").arg(i, 4, 10, QChar('0')).toStdString(), photo);
        return f;
    }

private slots:
    void initTestCase() {
        // The grid's shared thumbnail store lives in this run's own folder.
        QVERIFY(tmp.isValid());
        qputenv("XDG_CACHE_HOME", QFile::encodeName(tmp.path() + "/cache"));
    }
    void init() {
        QVERIFY(tmp.isValid());
        OpenSeam::reset();
        orvex::SetThumbnailOpenHook(&OpenSeam::hook);
    }
    void cleanup() {
        OpenSeam::release();
        window.reset();
        orvex::SetThumbnailOpenHook(nullptr);
        grid = nullptr;
    }

    void cellGeometry_data() {
        QTest::addColumn<int>("client");
        QTest::addColumn<int>("perRow");
        QTest::newRow("800 pixels, 5 a row") << 800 << 5;
        QTest::newRow("800 pixels, 1 a row") << 800 << 1;
        QTest::newRow("1001 pixels, 7 a row") << 1001 << 7;
        QTest::newRow("narrow grid keeps a minimum cell") << 120 << 5;
        QTest::newRow("narrower than the scroll bar") << 10 << 20;
    }
    void cellGeometry() {
        QFETCH(int, client);
        QFETCH(int, perRow);
        makeWindow(client);
        grid->setThumbsInRow(perRow);
        grid->layoutGrid();
        const int bar = grid->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, grid);
        const int expected = std::max(ThumbnailGrid::kMinCellWidth, (client - bar - 4) / perRow);
        QCOMPARE(grid->defaultColWidth(), expected);
        QCOMPARE(grid->defaultRowHeight(), expected + 20);
        QCOMPARE(grid->colCount(), perRow);
        QCOMPARE(grid->objectName(), QString("DrawGrid"));
        QCOMPARE(grid->focusPolicy(), Qt::StrongFocus);
    }

    void rowCountFollowsTheImages() {
        makeWindow();
        const Bytes photo = Photo(64, 48);
        for (auto [count, rows] : {std::pair{10, 2}, std::pair{11, 3}, std::pair{0, 1}}) {
            Folder f = copies("rows", count, photo);
            load(f.path(), false);
            QCOMPARE(grid->imageCount(), count);
            QCOMPARE(grid->rowCount(), rows);
        }
        // Fewer per row without a reload (the window hidden): the rows follow at once.
        window->hide();
        grid->setThumbsInRow(1);
        grid->layoutGrid();
        QCOMPARE(grid->imageCount(), 0);
        QCOMPARE(grid->rowCount(), 1);
    }

    void loadSortsSelectsAndReports() {
        makeWindow();
        Folder f = folder("sort");
        f.add("IMG_10.jpg", Photo(640, 480));
        f.add("img_2.jpg", Photo(320, 240));
        f.add("IMG_1.jpg", Photo(400, 300));
        f.add("IMG_1.JPG", Photo(300, 400));  // a second photo, differing only in case
        f.add("notes.txt", Bytes{'x'});
        fs::create_directories(f.path().toStdString() + "/sub");
        Folder(f.path(), "sub").add("a.jpg", Photo(64, 48));
        QSignalSpy status(grid, &ThumbnailGrid::statusText);
        QSignalSpy loaded(grid, &ThumbnailGrid::folderLoaded);
        QSignalSpy busy(grid, &ThumbnailGrid::busyChanged);
        load(f.path() + "/", false);
        QCOMPARE(grid->currentFolder(), f.path());  // without the trailing "/"
        QCOMPARE(grid->imagePaths(),
                 QStringList({f.file("IMG_1.JPG"), f.file("IMG_1.jpg"), f.file("img_2.jpg"), f.file("IMG_10.jpg")}));
        QCOMPARE(grid->gridSelection(), QList<QPoint>({Cell(0, 0)}));
        QCOMPARE(grid->fileName(), f.file("IMG_1.JPG"));
        QCOMPARE(loaded.count(), 1);
        QCOMPARE(busy.count(), 2);
        QVERIFY(!grid->isBusy());
        QCOMPARE(status.first(), QVariantList({0, QString()}));
        QTRY_VERIFY(status.contains(QVariantList({0, QString("300 x 400")})));
        QCOMPARE(lastOf(status, 1), QVariantList({1, QString("4 file(s)")}));
        QCOMPARE(grid->verticalScrollBar()->value(), 0);

        // Exact names only: the two photos are told apart.
        QCOMPARE(grid->indexOfPath(f.file("IMG_1.jpg")), 1);
        QCOMPARE(grid->indexOfPath(f.file("img_1.jpg")), -1);
        QVERIFY(!grid->renameImage(f.file("img_1.jpg"), f.file("x.jpg")));
        QVERIFY(grid->renameImage(f.file("IMG_1.jpg"), f.file("renamed.jpg")));
        QCOMPARE(grid->imagePaths().at(1), f.file("renamed.jpg"));
        QCOMPARE(grid->indexOfPath(f.file("IMG_1.JPG")), 0);
        QCOMPARE(grid->removeImages({f.file("img_1.jpg"), f.file("IMG_1.JPG")}), 1);
        QCOMPARE(grid->imagePaths().first(), f.file("renamed.jpg"));
        QCOMPARE(grid->gridSelection(), QList<QPoint>({Cell(0, 0)}));  // the selection keeps its cell

        // With subfolders.
        load(f.path(), true);
        QCOMPARE(grid->imageCount(), 5);
        QVERIFY(grid->includeSubfolders());
    }

    void rootStaysRoot() {
        makeWindow();
        window->hide();  // no reload of a real folder by LayoutGrid
        grid->setCurrentFolder("/", false);
        QCOMPARE(grid->currentFolder(), QString("/"));
        grid->setCurrentFolder("/tmp//", false);
        QCOMPARE(grid->currentFolder(), QString("/tmp"));
    }

    void emptyGridHints() {
        makeWindow();
        QCOMPARE(grid->hintText(), QString("Open a folder with Browse..., the path box or the folder tree"));
        Folder empty = folder("empty");
        QSignalSpy status(grid, &ThumbnailGrid::statusText);
        load(empty.path(), false);
        QCOMPARE(grid->hintText(), QString("No JPEG images in this folder"));
        QCOMPARE(grid->imageCount(), 0);
        QCOMPARE(grid->rowCount(), 1);
        QCOMPARE(grid->gridSelection(), QList<QPoint>({Cell(0, 0)}));
        QVERIFY(!grid->imageChosen());
        QCOMPARE(status.last(), QVariantList({1, QString("0 file(s)")}));
        QVERIFY(!ProgressDialog::findRunning());

        // Through the translator; a broken language file leaves English.
        orvex::Translator german;
        german.setLanguageFile(ORVEX_SOURCE_DIR "/lang/Deutsch.lng");
        grid->setTranslator(&german);
        QCOMPARE(grid->hintText(), QString("Dieser Ordner enthält keine JPEG-Bilder"));
        QCOMPARE(status.last(), QVariantList({1, QString("0 Datei(en)")}));
        const std::string huge = (fs::path(tmp.path().toStdString()) / "huge.lng").string();
        { std::ofstream(huge) << "[Messages]\n"; }
        fs::resize_file(huge, 64u << 20);
        orvex::Translator broken;
        broken.setLanguageFile(huge);
        grid->setTranslator(&broken);
        QCOMPARE(grid->hintText(), QString("No JPEG images in this folder"));
        grid->setTranslator(nullptr);
    }

    void unreadablePhotosGetNoCell() {
        makeWindow();
        Folder f = folder("bad");
        f.add("a.jpg", Photo(64, 48));
        f.add("b.jpg", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'h', 'o', 't', 'o'});
        Bytes huge = Photo(64, 48);
        for (size_t i = 2; i + 9 < huge.size(); ++i)
            if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
                huge[i + 5] = huge[i + 6] = huge[i + 7] = huge[i + 8] = 0xFF;  // 65535 x 65535
                break;
            }
        f.add("c.jpg", huge);
        f.add("d.jpg", Photo(64, 48));
        QSignalSpy status(grid, &ThumbnailGrid::statusText);
        load(f.path(), false);
        QCOMPARE(grid->imagePaths(), QStringList({f.file("a.jpg"), f.file("d.jpg")}));
        QVERIFY(status.contains(QVariantList({0, QString("Warning! Unable to read some images.")})));
        QCOMPARE(lastOf(status, 1), QVariantList({1, QString("2 file(s)")}));
    }

    // Orientation 2..8 sets the name in bold; the picture is never turned.
    void boldRuleAndRefreshAfterTransform() {
        makeWindow();
        Folder f = folder("bold");
        const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
        for (int v : values) f.add("o" + std::to_string(v) + ".jpg", Photo(400, 300, uint16_t(v)));
        load(f.path(), false);
        QCOMPARE(grid->imageCount(), 9);
        for (int i = 0; i < 9; ++i) {
            const QModelIndex idx = grid->model()->index(i / grid->colCount(), i % grid->colCount());
            QCOMPARE(grid->model()->data(idx, Qt::FontRole).value<QFont>().bold(), i > 1);
            const QImage t = grid->thumbnailAt(i);
            QVERIFY(!t.isNull());
            QVERIFY(t.deviceIndependentSize().width() > t.deviceIndependentSize().height());  // as stored
        }
        // The photo with Orientation 6 is turned upright on disk: portrait, tag 1.
        f.add("o6.jpg", Photo(300, 400, 1));
        grid->refreshThumbnail(f.file("o6.jpg"));
        const QModelIndex six = grid->model()->index(6 / grid->colCount(), 6 % grid->colCount());
        QVERIFY(!grid->model()->data(six, Qt::FontRole).value<QFont>().bold());
        QTRY_VERIFY(!grid->thumbnailAt(6).isNull());
        const QSizeF s = grid->thumbnailAt(6).deviceIndependentSize();
        QVERIFY(s.height() > s.width());
        QCOMPARE(grid->model()->data(six, Qt::ToolTipRole).toString(), QString("o6.jpg\n300 x 400"));
        // A photo deleted behind our back: its cell stays empty.
        fs::remove(f.path().toStdString() + "/o7.jpg");
        grid->refreshThumbnail(f.file("o7.jpg"));
        QVERIFY(grid->thumbnailAt(7).isNull());
        QCOMPARE(grid->imageCount(), 9);
    }

    void cellDrawing() {
        makeWindow();
        Folder f = folder("draw");
        f.add("a_landscape.jpg", Photo(1600, 1200));
        f.add("b_portrait.jpg", Photo(1200, 1600));
        f.add("c_small.jpg", Photo(100, 80));
        grid->setBackColor(QColor(255, 0, 255));
        load(f.path(), false);
        QTRY_VERIFY(!grid->thumbnailAt(2).isNull());
        const int cw = grid->defaultColWidth();
        QCOMPARE(grid->thumbnailAt(0).deviceIndependentSize().toSize(), QSize(cw - 10, 1200 * (cw - 16) / 1600));
        QCOMPARE(grid->thumbnailAt(1).deviceIndependentSize().toSize(),
                 QSize(1200 * (cw + 20 - 30) / 1600, cw + 20 - 30));
        QCOMPARE(grid->thumbnailAt(2).deviceIndependentSize().toSize(), QSize(100, 80));
        const QImage shot = grid->viewport()->grab().toImage();
        auto at = [&](int x, int y) { return QColor(shot.pixel(x, y)); };
        const QColor grey(180, 180, 180), back(255, 0, 255);
        const QRect c0 = grid->cellRect(0, 0), c1 = grid->cellRect(1, 0), c2 = grid->cellRect(2, 0);
        // Cell (0, 0) is selected: grey around the thumbnail drawn 5 pixels in.
        QCOMPARE(at(c0.left() + 4, c0.top() + 30), grey);
        QCOMPARE(at(c0.left() + 30, c0.top() + 4), grey);
        QVERIFY(at(c0.left() + 5, c0.top() + 30) != grey);
        // The portrait photo is centred across the column.
        const int px = c1.left() + (cw - grid->thumbnailAt(1).deviceIndependentSize().toSize().width()) / 2;
        QCOMPARE(at(px - 1, c1.top() + 30), back);
        QVERIFY(at(px, c1.top() + 30) != back);
        QCOMPARE(at(c1.left() + 2, c1.top() + 2), back);
        // The small photo at its own size.
        QCOMPARE(at(c2.left() + (cw - 100) / 2 + 50, c2.top() + 5 + 80), back);
        QVERIFY(at(c2.left() + (cw - 100) / 2 + 50, c2.top() + 5 + 79) != back);
    }

    void selectionRules_data() {
        QTest::addColumn<Clicks>("clicks");
        QTest::addColumn<QList<QPoint>>("selection");
        QTest::addColumn<QString>("fileName");  // the name of the current file, "" when none
        QTest::addColumn<bool>("chosen");
        const int C = int(Qt::ControlModifier), S = int(Qt::ShiftModifier);
        QTest::newRow("plain click") << Clicks{{Cell(2, 0), 0}} << QList<QPoint>{Cell(2, 0)} << "p03.jpg" << true;
        QTest::newRow("ctrl adds in order") << Clicks{{Cell(2, 0), C}, {Cell(1, 1), C}}
                                            << QList<QPoint>{Cell(0, 0), Cell(2, 0), Cell(1, 1)} << "p07.jpg" << true;
        QTest::newRow("ctrl removes one of several")
            << Clicks{{Cell(2, 0), C}, {Cell(0, 0), C}} << QList<QPoint>{Cell(2, 0)} << "p01.jpg" << true;
        QTest::newRow("ctrl keeps the only one")
            << Clicks{{Cell(0, 0), C}} << QList<QPoint>{Cell(0, 0)} << "p01.jpg" << true;
        QTest::newRow("plain click after three") << Clicks{{Cell(1, 0), C}, {Cell(2, 0), C}, {Cell(4, 1), 0}}
                                                 << QList<QPoint>{Cell(4, 1)} << "p10.jpg" << true;
        QTest::newRow("shift selects from the last click")
            << Clicks{{Cell(1, 0), C}, {Cell(3, 0), S}} << QList<QPoint>{Cell(1, 0), Cell(2, 0), Cell(3, 0)}
            << "p04.jpg" << true;
        QTest::newRow("shift backwards over a row")
            << Clicks{{Cell(1, 1), 0}, {Cell(3, 0), S}} << QList<QPoint>{Cell(1, 1), Cell(0, 1), Cell(4, 0), Cell(3, 0)}
            << "p04.jpg" << true;
        QTest::newRow("shift past the last photo")
            << Clicks{{Cell(0, 2), 0}, {Cell(4, 2), S}} << QList<QPoint>{Cell(0, 2), Cell(1, 2)} << "" << true;
        QTest::newRow("empty cell after an image")
            << Clicks{{Cell(4, 2), 0}} << QList<QPoint>{Cell(4, 2)} << "" << false;
        QTest::newRow("image then empty cell")
            << Clicks{{Cell(4, 2), C}} << QList<QPoint>{Cell(0, 0), Cell(4, 2)} << "" << true;
        QTest::newRow("empty cell then image")
            << Clicks{{Cell(4, 2), 0}, {Cell(1, 0), C}} << QList<QPoint>{Cell(4, 2), Cell(1, 0)} << "p02.jpg" << false;
    }
    void selectionRules() {
        QFETCH(Clicks, clicks);
        QFETCH(QList<QPoint>, selection);
        QFETCH(QString, fileName);
        QFETCH(bool, chosen);
        makeWindow();
        Folder f = folder("sel");
        for (int i = 1; i <= 12; ++i)  // 5 a row: rows 0 and 1 full, row 2 holds two
            f.add(QString("p%1.jpg").arg(i, 2, 10, QChar('0')).toStdString(), Photo(200 + i, 100));
        load(f.path(), false);
        QSignalSpy status(grid, &ThumbnailGrid::statusText);
        for (const auto& [cell, mods] : clicks) click(cell, Qt::KeyboardModifiers(mods));
        QCOMPARE(grid->gridSelection(), selection);
        QCOMPARE(grid->fileName(), fileName.isEmpty() ? QString() : f.file(fileName.toStdString()));
        QCOMPARE(grid->imageChosen(), chosen);
        QCOMPARE(grid->selectionCount(), int(selection.size()));
        QStringList files;
        for (QPoint p : selection)
            if (p.y() * 5 + p.x() < 12) files << grid->imagePaths().at(p.y() * 5 + p.x());
        QCOMPARE(grid->selectedFiles(), files);
        // Screen readers see the same selection.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 5; ++c)
                QCOMPARE(grid->selectionModel()->isSelected(grid->model()->index(r, c)),
                         selection.contains(QPoint(c, r)));
        // Panel 0 shows the stored size of the last image cell; an empty cell leaves it.
        if (!fileName.isEmpty()) {
            const int i = grid->indexOfPath(grid->fileName());
            QTRY_COMPARE(lastOf(status, 0), QVariantList({0, QString("%1 x 100").arg(201 + i)}));
        }
    }

    void keysMoveTheSelectionAndTheWheelOnlyScrolls() {
        makeWindow(800, 300);
        Folder f = copies("keys", 40, Photo(200, 150));
        load(f.path(), false);
        grid->setFocus();
        QSignalSpy activated(grid, &ThumbnailGrid::imageActivated);
        QTest::keyClick(grid, Qt::Key_Right);
        QTest::keyClick(grid, Qt::Key_Down);
        QCOMPARE(grid->gridSelection(), QList<QPoint>({Cell(1, 1)}));
        QTest::keyClick(grid, Qt::Key_Right, Qt::ControlModifier);  // toggles on
        QTest::keyClick(grid, Qt::Key_Left, Qt::ControlModifier);  // back onto (1, 1): toggles it off
        QCOMPARE(grid->gridSelection(), QList<QPoint>({Cell(2, 1)}));
        QTest::keyClick(grid, Qt::Key_End);
        QCOMPARE(grid->gridSelection(), QList<QPoint>({Cell(4, 7)}));
        QVERIFY(grid->verticalScrollBar()->value() > 0);
        QTest::keyClick(grid, Qt::Key_Home);
        QCOMPARE(grid->gridSelection(), QList<QPoint>({Cell(0, 0)}));
        QTest::keyClick(grid, Qt::Key_PageDown);
        QVERIFY(grid->currentCell().y() >= 1);
        QCOMPARE(grid->currentCell().x(), 0);
        QTest::keyClick(grid, Qt::Key_Up);
        QTest::keyClick(grid, Qt::Key_PageUp);
        QCOMPARE(grid->gridSelection(), QList<QPoint>({Cell(0, 0)}));
        QTest::keyClick(grid, Qt::Key_Left);  // at the edge: nothing moves
        QCOMPARE(grid->gridSelection(), QList<QPoint>({Cell(0, 0)}));
        QTest::keyClick(grid, Qt::Key_Return);
        QCOMPARE(activated.count(), 1);
        QCOMPARE(activated.last().first().toString(), f.file("img_0001.jpg"));
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, grid->cellRect(1, 0).center());
        QCOMPARE(activated.last().first().toString(), f.file("img_0002.jpg"));

        const QList<QPoint> before = grid->gridSelection();
        const int top = grid->verticalScrollBar()->value();
        QWheelEvent wheel(grid->viewport()->rect().center(), grid->viewport()->mapToGlobal(QPoint(10, 10)), QPoint(),
                          QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(grid->viewport(), &wheel);
        QVERIFY(grid->verticalScrollBar()->value() > top);
        QCOMPARE(grid->gridSelection(), before);

        // The window's context menu: Qt's own signal, in viewport coordinates.
        grid->setContextMenuPolicy(Qt::CustomContextMenu);
        QSignalSpy menu(grid, &QWidget::customContextMenuRequested);
        QContextMenuEvent ev(QContextMenuEvent::Mouse, QPoint(20, 30), grid->viewport()->mapToGlobal(QPoint(20, 30)));
        QApplication::sendEvent(grid->viewport(), &ev);
        QCOMPARE(menu.count(), 1);
        QCOMPARE(grid->gridSelection(), before);
    }

    // Shift with the arrows stretches the selection from where it started;
    // Ctrl+A takes every photo, in the grid's order.
    void shiftArrowsAndSelectAll() {
        makeWindow();
        Folder f = copies("range", 12, Photo(200, 150));
        load(f.path(), false);
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_Right);
        QTest::keyClick(grid, Qt::Key_Right, Qt::ShiftModifier);
        QTest::keyClick(grid, Qt::Key_Down, Qt::ShiftModifier);
        QCOMPARE(grid->gridSelection().first(), Cell(1, 0));
        QCOMPARE(grid->gridSelection().last(), Cell(2, 1));
        QCOMPARE(grid->selectionCount(), 7);
        QCOMPARE(grid->fileName(), f.file("img_0008.jpg"));
        QTest::keyClick(grid, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(grid->selectionCount(), 12);
        QCOMPARE(grid->selectedFiles(), grid->imagePaths());
        QTest::keyClick(grid, Qt::Key_Left);  // a plain move leaves one cell
        QCOMPARE(grid->gridSelection(), QList<QPoint>({Cell(1, 1)}));
    }

    // Rebuilding the grid (a new width, Refresh) keeps the photos selected and
    // the place in the folder: no jump back to the first cell.
    void rebuildKeepsSelectionAndPlace() {
        makeWindow(800, 300);
        Folder f = copies("rebuild", 60, Photo(200, 150));
        load(f.path(), false);
        click(Cell(2, 0));
        click(Cell(4, 1), Qt::ControlModifier);
        const int row = grid->defaultRowHeight();
        grid->verticalScrollBar()->setValue(3 * row);
        const QStringList selected = grid->selectedFiles();
        grid->layoutGrid();
        QTRY_VERIFY_WITH_TIMEOUT(!grid->isBusy(), 30000);
        QCOMPARE(grid->selectedFiles(), selected);
        QCOMPARE(grid->fileName(), f.file("img_0010.jpg"));
        QCOMPARE(grid->verticalScrollBar()->value(), 3 * row);
        // Fewer a row: the same photos, the top photo still in view.
        grid->setThumbsInRow(4);
        grid->layoutGrid();
        QTRY_VERIFY_WITH_TIMEOUT(!grid->isBusy(), 30000);
        QCOMPARE(grid->selectedFiles(), selected);
        QCOMPARE(grid->verticalScrollBar()->value(), (15 / 4) * grid->defaultRowHeight());
    }

    // Columns that do not fit the grid can be scrolled to.
    void horizontalScrollBarWhenColumnsDoNotFit() {
        makeWindow(120);
        grid->setThumbsInRow(20);
        grid->layoutGrid();
        Folder f = copies("wide", 40, Photo(64, 48));
        load(f.path(), false);
        QVERIFY(grid->horizontalScrollBar()->maximum() > 0);
        QVERIFY(grid->horizontalScrollBar()->isVisible());
    }

    void accessibleCellsNameSelectionAndToolTip() {
        makeWindow();
        Folder f = folder("a11y");
        f.add("first photo.jpg", Photo(640, 480));
        f.add("second.jpg", Photo(480, 640, 6));
        load(f.path(), false);
        click(Cell(1, 0), Qt::ControlModifier);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(grid);
        QVERIFY(iface);
        QAccessibleTableInterface* table = iface->tableInterface();
        QVERIFY(table);
        QCOMPARE(table->columnCount(), 5);
        QAccessibleInterface* first = table->cellAt(0, 0);
        QAccessibleInterface* second = table->cellAt(0, 1);
        QAccessibleInterface* empty = table->cellAt(0, 2);
        QVERIFY(first && second && empty);
        QCOMPARE(first->text(QAccessible::Name), QString("first photo.jpg"));
        QCOMPARE(second->text(QAccessible::Name), QString("second.jpg"));
        QVERIFY(first->state().selected);
        QVERIFY(second->state().selected);
        QVERIFY(!empty->state().selected);
        QCOMPARE(grid->model()->data(grid->model()->index(0, 1), Qt::ToolTipRole).toString(),
                 QString("second.jpg\n480 x 640"));
    }

    // Cancel of the first screen's progress window stops the load at once; the
    // photos made so far stay, sorted.
    void cancelLeavesASortedPartialList() {
        makeWindow();
        grid->setProgressDelay(0);
        Folder f = copies("cancel", 300, Photo(1600, 1200));
        QSignalSpy status(grid, &ThumbnailGrid::statusText);
        QTimer poll;
        int seen = -1;
        connect(&poll, &QTimer::timeout, this, [&] {
            ProgressDialog* w = ProgressDialog::findRunning();
            if (w && w->barValue() >= 3 && seen < 0) {
                seen = w->barValue();
                grid->cancelLoad();
            }
        });
        poll.start(1);
        load(f.path(), false);
        poll.stop();
        QVERIFY(seen >= 3);
        const int count = grid->imageCount();
        QVERIFY2(count >= 3 && count < 300, qPrintable(QString::number(count)));
        QStringList sorted = grid->imagePaths();
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(grid->imagePaths(), sorted);
        QCOMPARE(lastOf(status, 1), QVariantList({1, QString("%1 file(s)").arg(count)}));
        QCOMPARE(grid->gridSelection(), QList<QPoint>({Cell(0, 0)}));
        QVERIFY(!grid->isBusy());
        QVERIFY(!grid->isFilling());  // no background work after Cancel
        QVERIFY(!ProgressDialog::findRunning());
        QTest::qWait(200);  // thumbnails still in the workers never come back
        QCOMPARE(grid->imageCount(), count);
    }

    // A folder asked for while one loads replaces that load; a layout waits for its end.
    void requestsDuringALoad() {
        makeWindow();
        Folder big = copies("during", 60, Photo(1600, 1200));
        Folder other = copies("other", 3, Photo(1600, 1200));
        QSignalSpy loaded(grid, &ThumbnailGrid::folderLoaded);
        grid->loadFolder(big.path(), false);
        QVERIFY(grid->isBusy());
        grid->setThumbsInRow(4);
        grid->layoutGrid();
        QCOMPARE(grid->colCount(), 5);  // not in the middle of a load
        grid->loadFolder(other.path(), false);
        QCOMPARE(grid->currentFolder(), other.path());
        // The layout ran after the load and reloaded the folder at the new size.
        QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 2, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!grid->isBusy(), 30000);
        QCOMPARE(grid->colCount(), 4);
        QCOMPARE(grid->currentFolder(), other.path());
        QCOMPARE(grid->imageCount(), 3);
        const int bar = grid->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, grid);
        QCOMPARE(grid->defaultColWidth(), (800 - bar - 4) / 4);
        QCOMPARE(grid->thumbnailAt(0).deviceIndependentSize().width(), grid->defaultColWidth() - 10);
    }

    // Beyond the first screen the thumbnails come in the background; opening
    // another folder meanwhile gets none of the first one's thumbnails.
    void secondFolderGetsNoneOfTheFirstOnesThumbnails() {
        makeWindow();
        Folder landscape = copies("first", 400, Photo(1600, 1200));
        Folder portrait = copies("second", 30, Photo(900, 1200));
        load(landscape.path(), false);
        QCOMPARE(grid->imageCount(), 400);  // all listed; the rest streams in
        QVERIFY(!grid->isBusy());
        QVERIFY(grid->isFilling());
        load(portrait.path(), false);
        QCOMPARE(grid->imageCount(), 30);
        // Waits until most cells have their thumbnail; any of the first folder's would be among them.
        auto made = [&] {
            int n = 0;
            for (int i = 0; i < grid->imageCount(); ++i) n += grid->thumbnailAt(i).isNull() ? 0 : 1;
            return n;
        };
        QTRY_VERIFY_WITH_TIMEOUT(made() >= 15, 30000);
        int seen = 0;
        for (int i = 0; i < grid->imageCount(); ++i) {
            const QImage t = grid->thumbnailAt(i);
            if (t.isNull()) continue;
            ++seen;
            QVERIFY2(t.height() > t.width(), qPrintable(QString("cell %1").arg(i)));
        }
        QVERIFY(seen >= 15);
    }

    // Once the first screen is in, the grid works while the rest is made:
    // selection, keys, scrolling, a photo turned and one removed; the status
    // bar counts the work and says nothing more once it is done.
    void usableWhileTheBackgroundFillRuns() {
        makeWindow(800, 300);
        Folder f = copies("fill", 200, Photo(1600, 1200));
        QSignalSpy status(grid, &ThumbnailGrid::statusText);
        load(f.path(), false);
        QVERIFY(grid->isFilling());
        QVERIFY(!ProgressDialog::findRunning());  // a quick first screen shows no progress window
        QCOMPARE(grid->imageCount(), 200);
        const QString counting = lastOf(status, 1).at(1).toString();
        QVERIFY2(counting.startsWith("200 file(s)") && counting.contains(" of 200"), qPrintable(counting));
        QVERIFY(counting.contains("Creating thumbnails: "));
        click(Cell(2, 0));
        click(Cell(3, 1), Qt::ControlModifier);
        QCOMPARE(grid->selectedFiles(), QStringList({f.file("img_0003.jpg"), f.file("img_0009.jpg")}));
        QCOMPARE(grid->selectedFilesNative(), std::vector<std::string>({f.file("img_0003.jpg").toStdString(),
                                                                        f.file("img_0009.jpg").toStdString()}));
        QCOMPARE(grid->fileNameNative(), f.file("img_0009.jpg").toStdString());
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_End);
        QCOMPARE(grid->gridSelection(), QList<QPoint>({Cell(4, 39)}));
        QVERIFY(grid->verticalScrollBar()->value() > 0);
        // A command during the fill: the photo turned on disk gets its new thumbnail.
        f.add("img_0200.jpg", Photo(900, 1200));
        grid->refreshThumbnail(f.file("img_0200.jpg"));
        QTRY_VERIFY_WITH_TIMEOUT(!grid->thumbnailAt(199).isNull() && grid->thumbnailIsFinal(199), 30000);
        QVERIFY(grid->thumbnailAt(199).height() > grid->thumbnailAt(199).width());
        QCOMPARE(grid->removeImages({f.file("img_0001.jpg")}), 1);
        QCOMPARE(grid->imageCount(), 199);
        QVERIFY(!grid->isBusy());
        QTRY_VERIFY_WITH_TIMEOUT(!grid->isFilling(), 60000);
        QTRY_COMPARE(lastOf(status, 1), QVariantList({1, QString("199 file(s)")}));
    }

    // The background work is over, and says so, as soon as its last thumbnail is
    // in: not at the status bar's next round.
    void fillEndsWithItsLastThumbnail() {
        makeWindow(800, 300);
        Folder f = copies("fillend", 60, Photo(800, 600));
        bool sawEnd = false, fillingAtEnd = true;
        QString statusAtEnd;
        QSignalSpy status(grid, &ThumbnailGrid::statusText);
        // Queued: runs just after the grid has taken the thumbnail in.
        connect(
            grid, &ThumbnailGrid::thumbnailReady, grid,
            [&](int) {
                if (sawEnd || grid->imageCount() != 60) return;
                for (int i = 0; i < 60; ++i)
                    if (!grid->thumbnailIsFinal(i)) return;
                sawEnd = true;
                fillingAtEnd = grid->isFilling();
                statusAtEnd = status.isEmpty() ? QString() : lastOf(status, 1).value(1).toString();
            },
            Qt::QueuedConnection);
        load(f.path(), false);
        QTRY_VERIFY_WITH_TIMEOUT(sawEnd, 60000);
        QVERIFY(!fillingAtEnd);
        QCOMPARE(statusAtEnd, QString("60 file(s)"));
    }

    // A photo turned while its thumbnail is being made shows the new picture,
    // never the one of the file before the turn.
    void photoTurnedWhileItsThumbnailIsMade() {
        makeWindow();
        Folder f = folder("turn");
        f.add("a.jpg", Photo(1600, 1200));
        f.add("b.jpg", Photo(1600, 1200));
        {
            std::lock_guard<std::mutex> lock(OpenSeam::mutex);
            OpenSeam::holdName = "b.jpg";
        }
        grid->loadFolder(f.path(), false);
        QTRY_VERIFY_WITH_TIMEOUT(OpenSeam::isHeld(), 30000);  // b's old bytes are being made
        f.add("b.jpg", Photo(1200, 1600));  // turned on disk meanwhile
        grid->refreshThumbnail(f.file("b.jpg"));
        const quint64 before = grid->resultsHandled();
        OpenSeam::release();
        QTRY_VERIFY_WITH_TIMEOUT(!grid->isBusy(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(grid->resultsHandled() >= before + 2 && grid->thumbnailIsFinal(1), 30000);
        const QImage t = grid->thumbnailAt(1);
        QVERIFY2(t.height() > t.width(), "the thumbnail of the photo before the turn");
    }

    // Whatever a photo's decoding throws (even out of memory on a worker)
    // leaves that photo unreadable and the program running.
    void aPhotoThatThrowsIsUnreadable() {
        makeWindow();
        Folder f = folder("throws");
        f.add("a.jpg", Photo(640, 480));
        f.add("b.jpg", Photo(640, 480));
        f.add("c.jpg", Photo(640, 480));
        {
            std::lock_guard<std::mutex> lock(OpenSeam::mutex);
            OpenSeam::failName = "b.jpg";
        }
        load(f.path(), false);
        QCOMPARE(grid->imagePaths(), QStringList({f.file("a.jpg"), f.file("c.jpg")}));
    }

    // A second visit (another grid, as after a restart) draws every cell from
    // the store and opens no photo; so do another cell size and low quality.
    void warmVisitOpensNoPhoto() {
        QTemporaryDir cache;
        orvex::ThumbnailStore store(fs::path(cache.path().toStdString()));
        QVERIFY(store.isUsable());
        makeWindow();
        grid->setThumbnailStore(&store);
        Folder f = copies("warm", 40, Photo(1600, 1200));
        f.add("turned.jpg", Photo(1200, 1600, 6));
        load(f.path(), false);
        QTRY_VERIFY_WITH_TIMEOUT(!grid->isFilling(), 60000);
        QCOMPARE(store.entryCount(), size_t(41));
        QVERIFY(OpenSeam::opens.load() >= 41);

        window.reset();
        OpenSeam::reset();
        makeWindow();
        grid->setThumbnailStore(&store);
        for (auto [perRow, high] : {std::pair{5, true}, std::pair{4, true}, std::pair{5, false}}) {
            grid->setThumbsInRow(perRow);
            grid->setHighQuality(high);
            grid->layoutGrid();
            load(f.path(), false);
            QTRY_VERIFY_WITH_TIMEOUT(!grid->isFilling(), 60000);
            QCOMPARE(OpenSeam::opens.load(), 0);
            const int cw = grid->defaultColWidth();
            QCOMPARE(grid->thumbnailAt(0).deviceIndependentSize().toSize(), QSize(cw - 10, 1200 * (cw - 16) / 1600));
            const int last = grid->indexOfPath(f.file("turned.jpg"));
            QCOMPARE(grid->thumbnailAt(last).deviceIndependentSize().toSize(),
                     QSize(1200 * (cw + 20 - 30) / 1600, cw + 20 - 30));
            QCOMPARE(grid->entry(last)->orientation, uint16_t(6));  // the bold rule, from the store
        }
    }

    // Low quality shows the photo as stored, never the picture embedded in its
    // EXIF block, which a tool that turned or flipped the photo may have left
    // as it was: here the embedded picture is the photo's mirror image.
    void lowQualityShowsThePhotoNotItsEmbeddedPicture() {
        makeWindow();
        grid->setThumbnailStore(nullptr, false);
        grid->setHighQuality(false);
        Folder f = folder("embedded");
        f.add("flipped.jpg", WithEmbeddedPicture(Halves(1600, 1200, true), Halves(160, 120, false)));
        load(f.path(), false);
        QTRY_VERIFY(grid->thumbnailIsFinal(0));
        const QImage t = grid->thumbnailAt(0);
        QVERIFY(qGray(t.pixel(t.width() / 4, t.height() / 2)) < 64);
        QVERIFY(qGray(t.pixel(3 * t.width() / 4, t.height() / 2)) > 192);
    }

    // Photos the background fill finds unreadable leave the grid as those of
    // the first screen do: no cell, not counted, the warning; the selection
    // stays on the photo it was on.
    void unreadablePhotosOfTheFillGetNoCell() {
        makeWindow(800, 300);
        Folder f = copies("fillbad", 60, Photo(800, 600));
        f.add("img_0040b.jpg", Bytes(600, 0x55));  // far below the first screen
        {
            std::lock_guard<std::mutex> lock(OpenSeam::mutex);
            OpenSeam::holdName = "img_0040b.jpg";  // found after the first screen is in
        }
        QSignalSpy status(grid, &ThumbnailGrid::statusText);
        load(f.path(), false);
        QCOMPARE(grid->imageCount(), 61);
        const int chosen = grid->indexOfPath(f.file("img_0050.jpg"));
        grid->setCurrentCell(chosen % grid->colCount(), chosen / grid->colCount(), true);
        QTRY_VERIFY_WITH_TIMEOUT(OpenSeam::isHeld(), 30000);
        OpenSeam::release();
        QTRY_COMPARE_WITH_TIMEOUT(grid->imageCount(), 60, 30000);
        QCOMPARE(grid->indexOfPath(f.file("img_0040b.jpg")), -1);
        QCOMPARE(grid->selectedFiles(), QStringList({f.file("img_0050.jpg")}));
        QCOMPARE(grid->fileName(), f.file("img_0050.jpg"));
        QVERIFY(status.contains(QVariantList({0, QString("Warning! Unable to read some images.")})));
        QTRY_VERIFY_WITH_TIMEOUT(!grid->isFilling(), 60000);
        QTRY_COMPARE(lastOf(status, 1), QVariantList({1, QString("60 file(s)")}));
    }

    // While a folder loads, the status bar's count speaks of that folder,
    // never of the one shown before.
    void theCountSpeaksOfTheFolderBeingLoaded() {
        makeWindow();
        Folder first = copies("count-a", 30, Photo(800, 600));
        Folder second = copies("count-b", 2, Photo(800, 600));
        // A name the first folder does not have: its background fill may still
        // open its own photos while the second folder loads.
        second.add("img_0001b.jpg", Photo(800, 600));
        load(first.path(), false);
        QSignalSpy status(grid, &ThumbnailGrid::statusText);
        auto panel1 = [&] {
            QString last = "(nothing)";
            for (const QList<QVariant>& told : status)
                if (told.at(0).toInt() == 1) last = told.at(1).toString();
            return last;
        };
        {
            std::lock_guard<std::mutex> lock(OpenSeam::mutex);
            OpenSeam::holdName = "img_0001b.jpg";  // the second folder's first screen waits
        }
        grid->loadFolder(second.path(), false);
        QCOMPARE(panel1(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(panel1(), QString("3 file(s)"), 30000);
        // Told while the second folder's photo is still being read.
        QTRY_VERIFY_WITH_TIMEOUT(OpenSeam::isHeld(), 30000);
        QCOMPARE(panel1(), QString("3 file(s)"));
        OpenSeam::release();
        QTRY_VERIFY_WITH_TIMEOUT(!grid->isBusy(), 30000);
        QVERIFY2(panel1().startsWith("3 file(s)"), qPrintable(panel1()));
    }

    void manyPhotosStayWithinTheBudget() {
        makeWindow();
        const qint64 budget = 2 << 20;
        grid->setMemoryBudget(budget);
        Folder f = copies("many", 2000, Photo(320, 240));
        load(f.path(), false);
        QCOMPARE(grid->imageCount(), 2000);  // every photo was read during the load
        QVERIFY(grid->thumbnailBytes() <= budget);
        QVERIFY(!grid->thumbnailAt(0).isNull());
        QVERIFY(grid->thumbnailAt(1999).isNull());
        grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
        QTRY_VERIFY(!grid->thumbnailAt(1999).isNull());  // remade on demand
        QVERIFY(grid->thumbnailBytes() <= budget);
    }
};

QTEST_MAIN(TestThumbnailGrid)
#include "test_thumbnail_grid.moc"

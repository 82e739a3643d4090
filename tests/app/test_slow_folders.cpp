// A folder on a share that answers slowly: every read the window asks for
// (the folder tree's branches, the chosen photo's size, a tool tip's size) and
// every stored thumbnail forgotten after a rename, a delete or a turn waits on
// a background thread, never on the window's. A gate on the background reads
// holds one path as a slow share would; meanwhile the window must go on
// repainting, and once the read is let through its result must show, unless
// the window has moved on to another folder or photo since.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "app/grid/background_reads.h"
#include "core/jpeg/exif_reader.h"
#include "support/fixtures.h"
#include "app/main_window/folder_navigator.h"
#include "app/main_window/folder_tree.h"
#include "app/main_window/main_window.h"
#include "app/main_window/photo_commands.h"
#include "support/scripted_prompts.h"
#include "core/settings/settings_store.h"
#include "app/grid/thumbnail_grid.h"
#include "app/grid/thumbnail_loader.h"
#include "app/grid/thumbnail_model.h"
#include "core/thumbnails/thumbnail_store.h"
#include "window_parts.h"

namespace t = orvex::test;

namespace {

// Holds every background access of a path ending in `hold` until released,
// as a share that does not answer. An access from the window's thread is
// never held (that would hang the test): it is noted, and fails the test.
struct Gate;
struct OpenTheGateAtEnd {
    ~OpenTheGateAtEnd();
};

struct Gate {
    static inline std::mutex mutex;
    static inline std::condition_variable wake;
    static inline std::string hold;
    static inline int held = 0;
    static inline bool released = false;
    static inline bool onWindowThread = false;
    static inline std::thread::id windowThread;

    static void hook(const std::string& path) {
        std::unique_lock<std::mutex> lock(mutex);
        if (std::this_thread::get_id() == windowThread) {
            onWindowThread = true;
            return;
        }
        if (hold.empty() || path.size() < hold.size() ||
            path.compare(path.size() - hold.size(), hold.size(), hold) != 0)
            return;
        ++held;
        wake.notify_all();
        wake.wait_for(lock, std::chrono::seconds(60), [] { return released; });
    }
    static void close(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex);
        hold = path;
        held = 0;
        released = false;
    }
    static void open() {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        wake.notify_all();
    }
    static int heldCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return held;
    }
};

// Declared after the window: a test that fails while a read is held does not
// leave the window's workers waiting on it when the window goes.
OpenTheGateAtEnd::~OpenTheGateAtEnd() { Gate::open(); }

// A 64 x 48 photo.
void WritePhoto(const QString& path, unsigned seed = 1) {
    t::JpegOptions o;
    o.seed = seed;
    t::WriteFileBytes(QFile::encodeName(path).toStdString(), t::MakeJpeg(o));
}

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* w) : QObject(w) { w->installEventFilter(this); }
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

}  // namespace

class TestSlowFolders : public QObject {
    Q_OBJECT
    QTemporaryDir cache_;
    std::unique_ptr<QTemporaryDir> dir_;
    orvex::MemorySettingsBackend backend_;
    orvex::ScriptedPrompts prompts_;

    QString path(const QString& relative) const { return dir_->path() + "/" + relative; }

    std::unique_ptr<MainWindow> openWindow() {
        MainWindow::Options options;
        options.backend = &backend_;
        options.languageFolders << QStringLiteral(ORVEX_SOURCE_DIR "/lang");
        auto form = std::make_unique<MainWindow>(options);
        form->dialogs().setShowError([](const QString& text) { QFAIL(qPrintable(text)); });
        form->commands().setPrompts(&prompts_);
        form->show();
        [&] { QVERIFY(QTest::qWaitForWindowExposed(form.get())); }();
        return form;
    }
    // Loads the folder and waits until every thumbnail of it is made and stored.
    void loadAll(MainWindow& form, const QString& folder, int photos) {
        orvex::ThumbnailStore& store = gridOf(form)->loader()->store();
        const size_t before = store.entryCount();
        form.loadFolder(folder);
        QTRY_VERIFY_WITH_TIMEOUT(!gridOf(form)->isBusy() && !gridOf(form)->isFilling(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(store.entryCount(), before + size_t(photos), 20000);
    }
    void choose(MainWindow& form, const QString& photo) {
        const int i = gridOf(form)->indexOfPath(photo);
        QVERIFY2(i >= 0, qPrintable(photo));
        gridOf(form)->setCurrentCell(i % gridOf(form)->colCount(), i / gridOf(form)->colCount(), true);
    }
    // The window's thread goes on while the gate holds a read: a repaint asked
    // for is done and a timer fires.
    static void windowGoesOn(QWidget* widget) {
        QVERIFY(Gate::heldCount() > 0);
        auto* counter = new PaintCounter(widget);
        bool fired = false;
        QTimer::singleShot(0, widget, [&] { fired = true; });
        widget->update();
        QTRY_VERIFY(fired && counter->paints > 0);
        delete counter;
        QVERIFY(Gate::heldCount() > 0);  // and the read is still held
    }

private slots:
    void initTestCase() {
        // The window's thumbnail store lives in this run's own folder.
        QVERIFY(cache_.isValid());
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cache_.path()));
        Gate::windowThread = std::this_thread::get_id();
        BackgroundReads::setAccessHook(&Gate::hook);
    }
    void cleanupTestCase() { BackgroundReads::setAccessHook(nullptr); }
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        backend_ = {};
        prompts_ = {};
        Gate::onWindowThread = false;
        Gate::close({});
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir_->path() + "/.config"));
        // The trash of a home on the photos' own file system.
        qputenv("HOME", QFile::encodeName(dir_->path()));
        QDir().mkpath(dir_->path() + "/.local/share");
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir_->path() + "/.local/share"));
        backend_.writeText("Main", "ConfirmDelete", "0");
    }
    void cleanup() {
        Gate::open();
        QVERIFY(!Gate::onWindowThread);
    }

    // Each read or store write the window asks for, held at a slow folder:
    // the window repaints meanwhile, and the result shows once it is let through.
    void theWindowGoesOnWhileAShareIsSlow_data() {
        QTest::addColumn<QString>("action");
        QTest::newRow("a branch of the folder tree") << "tree";
        QTest::newRow("the chosen photo's size") << "size";
        QTest::newRow("a tool tip's size") << "tip";
        QTest::newRow("a rename forgets the stored thumbnail") << "rename";
        QTest::newRow("a delete forgets the stored thumbnail") << "trash";
        QTest::newRow("a turn forgets it before the new one is made") << "turn";
    }
    void theWindowGoesOnWhileAShareIsSlow() {
        QFETCH(QString, action);
        QDir().mkpath(path("share/Slow/Inner"));
        WritePhoto(path("share/a.jpg"), 1);
        WritePhoto(path("share/slow.jpg"), 2);
        auto form = openWindow();
        OpenTheGateAtEnd opened;
        ThumbnailGrid* grid = gridOf(*form);
        FolderTree* tree = part<FolderTree>(*form, "ShellTree");
        loadAll(*form, path("share"), 2);
        const int slow = grid->indexOfPath(path("share/slow.jpg"));
        const size_t stored = grid->loader()->store().entryCount();
        const QModelIndex slowCell = grid->model()->index(slow / grid->colCount(), slow % grid->colCount());
        form->dialogs().setAskText([](const QString&, const QString&, const QString&, bool* ok) {
            *ok = true;
            return QStringLiteral("renamed");
        });

        if (action == "tree") {
            actionOf(*form, "ActionShowTree")->setChecked(true);
            QTRY_COMPARE(FolderTree::folderOf(tree->currentItem()), path("share"));
            Gate::close("/Slow");
            form->navigator().showFolder(path("share/Slow/Inner"));
            QTRY_VERIFY(Gate::heldCount() > 0);
            windowGoesOn(tree->viewport());
            QCOMPARE(FolderTree::folderOf(tree->currentItem()), path("share/Slow"));  // as far as listed
        } else if (action == "size") {
            choose(*form, path("share/a.jpg"));
            QTRY_COMPARE(part<QLabel>(*form, "StatusPanel0")->text(), QString("64 x 48"));
            // Not known from its thumbnail: the size must come from the share.
            grid->photos()->forgetHeader(slow);
            Gate::close("/slow.jpg");
            part<QLabel>(*form, "StatusPanel0")->clear();
            choose(*form, path("share/slow.jpg"));
            QTRY_VERIFY(Gate::heldCount() > 0);
            windowGoesOn(grid->viewport());
            QCOMPARE(part<QLabel>(*form, "StatusPanel0")->text(), QString());
            QCOMPARE(grid->fileName(), path("share/slow.jpg"));
        } else if (action == "tip") {
            grid->photos()->forgetHeader(slow);
            Gate::close("/slow.jpg");
            const QPoint at = grid->visualRect(slowCell).center();
            QHelpEvent help(QEvent::ToolTip, at, grid->viewport()->mapToGlobal(at));
            QApplication::sendEvent(grid->viewport(), &help);
            QTRY_VERIFY(Gate::heldCount() > 0);
            windowGoesOn(grid->viewport());
            QCOMPARE(grid->model()->data(slowCell, Qt::ToolTipRole).toString(), QString("slow.jpg"));
        } else if (action == "rename" || action == "trash" || action == "turn") {
            choose(*form, path("share/slow.jpg"));
            Gate::close("/slow.jpg");
            actionOf(*form, action == "rename"  ? "ActionRename"
                            : action == "trash" ? "ActionDelete"
                                                : "ActionRotateRight")
                ->trigger();
            QTRY_VERIFY(Gate::heldCount() > 0);
            windowGoesOn(grid->viewport());
            QCOMPARE(grid->loader()->store().entryCount(), stored);  // not forgotten yet
            if (action == "turn") QVERIFY(!grid->thumbnailIsFinal(slow));  // the new one waits for the forget
        }

        Gate::open();
        if (action == "tree") {
            QTRY_COMPARE(FolderTree::folderOf(tree->currentItem()), path("share/Slow/Inner"));
        } else if (action == "size") {
            QTRY_COMPARE(part<QLabel>(*form, "StatusPanel0")->text(), QString("64 x 48"));
        } else if (action == "tip") {
            QTRY_COMPARE(grid->model()->data(slowCell, Qt::ToolTipRole).toString(), QString("slow.jpg\n64 x 48"));
        } else if (action == "rename" || action == "trash") {
            QVERIFY(!QFile::exists(path("share/slow.jpg")));
            QTRY_COMPARE(grid->loader()->store().entryCount(), stored - 1);
        } else if (action == "turn") {
            // Forgotten, then made again from the turned photo and stored anew.
            QTRY_VERIFY_WITH_TIMEOUT(grid->thumbnailIsFinal(slow), 20000);
            QVERIFY(grid->thumbnailAt(slow).height() > grid->thumbnailAt(slow).width());
            QTRY_COMPARE(part<QLabel>(*form, "StatusPanel0")->text(), QString("48 x 64"));
            QTRY_COMPARE(grid->loader()->store().entryCount(), stored);
        }
    }

    // Whether a folder is there, asked before it is opened, turned or read
    // again, is asked off the window's thread: held at a slow folder, the window
    // repaints meanwhile, and the command goes on once the answer is in.
    void aFolderIsCheckedOffTheWindowThread_data() {
        QTest::addColumn<QString>("action");
        QTest::newRow("a folder typed into the path box") << "typed";
        QTest::newRow("a favourite") << "favourite";
        QTest::newRow("the subfolder box ticked") << "subfolders";
        QTest::newRow("automatic rotation of the folder shown") << "auto";
    }
    void aFolderIsCheckedOffTheWindowThread() {
        QFETCH(QString, action);
        QDir().mkpath(path("share/Slow/Inner"));
        WritePhoto(path("share/a.jpg"), 1);
        t::JpegOptions turned;
        turned.seed = 2;
        t::WriteFileBytes(QFile::encodeName(path("share/Slow/b.jpg")).toStdString(),
                          t::WithExif(t::MakeJpeg(turned), t::ExifBuilder().orientation(6).build()));
        WritePhoto(path("share/Slow/Inner/c.jpg"), 3);
        auto form = openWindow();
        OpenTheGateAtEnd opened;
        ThumbnailGrid* grid = gridOf(*form);
        const bool fromSlow = action == "subfolders" || action == "auto";
        loadAll(*form, fromSlow ? path("share/Slow") : path("share"), 1);
        const QString before = form->navigator().currentFolder();
        prompts_.confirmAnswers.push_back({true, false});

        Gate::close("/Slow");
        if (action == "typed") {
            auto* box = part<QLineEdit>(*form, "edPath");
            box->setFocus();
            box->setText(path("share/Slow"));
            QTest::keyClick(box, Qt::Key_Return);
        } else if (action == "favourite") {
            form->navigator().setMru({path("share/Slow")});
            form->navigator().openFavorite(0);
        } else if (action == "subfolders") {
            part<QCheckBox>(*form, "cbSubFolders")->setChecked(true);
        } else {
            part<QToolButton>(*form, "tbAuto")->click();
        }
        QTRY_VERIFY(Gate::heldCount() > 0);
        windowGoesOn(grid->viewport());
        QCOMPARE(form->navigator().currentFolder(), before);  // nothing done yet
        QCOMPARE(grid->imageCount(), 1);
        if (action == "auto")
            QCOMPARE(orvex::ReadFileOrientation(QFile::encodeName(path("share/Slow/b.jpg")).toStdString()),
                     orvex::Orientation::Rotate90);

        Gate::open();
        if (action == "typed" || action == "favourite") {
            QTRY_COMPARE(form->navigator().currentFolder(), path("share/Slow"));
            QTRY_VERIFY_WITH_TIMEOUT(!grid->isBusy(), 20000);
            QCOMPARE(grid->imageCount(), 1);
        } else if (action == "subfolders") {
            QTRY_VERIFY_WITH_TIMEOUT(grid->imageCount() == 2 && !grid->isBusy(), 20000);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(
                orvex::ReadFileOrientation(QFile::encodeName(path("share/Slow/b.jpg")).toStdString()),
                orvex::Orientation::Normal, 20000);
            QTRY_VERIFY_WITH_TIMEOUT(!grid->isBusy(), 20000);
        }
    }

    // A single photo turned or renamed: the questions are asked here, the
    // reading and writing wait on a share off the window's thread, which goes
    // on painting until the photo is written; the command then returns, done.
    void aSingleCommandWritesOffTheWindowThread_data() {
        QTest::addColumn<QString>("action");
        QTest::newRow("a turn") << "turn";
        QTest::newRow("a rename") << "rename";
    }
    void aSingleCommandWritesOffTheWindowThread() {
        QFETCH(QString, action);
        QDir().mkpath(path("share"));
        WritePhoto(path("share/a.jpg"), 1);
        WritePhoto(path("share/slow.jpg"), 2);
        const std::string slow = QFile::encodeName(path("share/slow.jpg")).toStdString();
        auto form = openWindow();
        OpenTheGateAtEnd opened;
        ThumbnailGrid* grid = gridOf(*form);
        loadAll(*form, path("share"), 2);
        choose(*form, path("share/slow.jpg"));
        form->dialogs().setAskText([](const QString&, const QString&, const QString&, bool* ok) {
            *ok = true;
            return QStringLiteral("renamed");
        });
        const t::Bytes original = t::ReadFileBytes(slow);

        // Checked from the window's own timers while the command is held.
        auto* counter = new PaintCounter(grid->viewport());
        int paintsAsked = -1;
        bool paintedWhileHeld = false, untouchedWhileHeld = false;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            if (Gate::heldCount() == 0) return;
            if (paintsAsked < 0) {
                paintsAsked = counter->paints;
                untouchedWhileHeld = QFile::exists(path("share/slow.jpg")) && t::ReadFileBytes(slow) == original;
                grid->viewport()->update();
            } else if (counter->paints > paintsAsked) {
                paintedWhileHeld = true;
                Gate::open();
            }
        });
        watch.start(5);
        Gate::close(action == "turn" ? "/slow.jpg" : "/renamed.jpg");
        actionOf(*form, action == "turn" ? "ActionRotateRight" : "ActionRename")->trigger();  // back once done
        watch.stop();
        delete counter;
        QVERIFY(paintedWhileHeld);
        QVERIFY(untouchedWhileHeld);
        if (action == "rename") {
            QVERIFY(!QFile::exists(path("share/slow.jpg")));
            QCOMPARE(t::ReadFileBytes(QFile::encodeName(path("share/renamed.jpg")).toStdString()), original);
            QCOMPARE(grid->fileName(), path("share/renamed.jpg"));
            return;
        }
        QVERIFY(t::ReadFileBytes(slow) != original);
        const int i = grid->indexOfPath(path("share/slow.jpg"));
        QTRY_VERIFY_WITH_TIMEOUT(grid->thumbnailIsFinal(i), 20000);
        QVERIFY(grid->thumbnailAt(i).height() > grid->thumbnailAt(i).width());
        QTRY_COMPARE(part<QLabel>(*form, "StatusPanel0")->text(), QString("48 x 64"));
    }

    // A read that comes back after the window moved on is dropped: the size
    // of the photo chosen since stays, and the tree stays at the folder shown since.
    void aLateReadIsDropped() {
        QDir().mkpath(path("share/Slow/Inner"));
        QDir().mkpath(path("share/Quick"));
        t::JpegOptions big;
        big.width = 32;
        big.height = 16;
        WritePhoto(path("share/slow.jpg"), 1);
        t::WriteFileBytes(QFile::encodeName(path("share/quick.jpg")).toStdString(), t::MakeJpeg(big));
        auto form = openWindow();
        OpenTheGateAtEnd opened;
        ThumbnailGrid* grid = gridOf(*form);
        FolderTree* tree = part<FolderTree>(*form, "ShellTree");
        actionOf(*form, "ActionShowTree")->setChecked(true);
        loadAll(*form, path("share"), 2);

        Gate::close("/Slow");
        form->navigator().showFolder(path("share/Slow/Inner"));
        QTRY_VERIFY(Gate::heldCount() > 0);
        form->navigator().showFolder(path("share/Quick"));
        QTRY_COMPARE(FolderTree::folderOf(tree->currentItem()), path("share/Quick"));
        Gate::open();
        // The slow listing is in: the tree stayed at the folder shown last.
        QTRY_COMPARE(tree->findItems("Inner", Qt::MatchExactly | Qt::MatchRecursive).size(), 1);
        QCOMPARE(FolderTree::folderOf(tree->currentItem()), path("share/Quick"));

        Gate::close("/slow.jpg");
        const int slow = grid->indexOfPath(path("share/slow.jpg"));
        grid->photos()->forgetHeader(slow);
        choose(*form, path("share/slow.jpg"));
        QTRY_VERIFY(Gate::heldCount() > 0);
        choose(*form, path("share/quick.jpg"));
        QTRY_COMPARE(part<QLabel>(*form, "StatusPanel0")->text(), QString("32 x 16"));
        Gate::open();
        // The slow photo's read is in once its header is known again.
        QTRY_VERIFY(grid->entry(slow)->known);
        QCOMPARE(part<QLabel>(*form, "StatusPanel0")->text(), QString("32 x 16"));
        QCOMPARE(grid->fileName(), path("share/quick.jpg"));
    }

    // A rebuild (Refresh, a new width or cell count) lays the grid out at once
    // and does not wait on the folder: whether it is still there is found by
    // the listing, on its own thread. A folder found gone leaves the photos
    // shown, with the selection.
    void aRebuildDoesNotWaitForTheFolder_data() {
        QTest::addColumn<bool>("gone");
        QTest::newRow("the folder is there") << false;
        QTest::newRow("the folder has gone") << true;
    }
    void aRebuildDoesNotWaitForTheFolder() {
        QFETCH(bool, gone);
        QDir().mkpath(path("share"));
        WritePhoto(path("share/a.jpg"), 1);
        WritePhoto(path("share/b.jpg"), 2);
        auto form = openWindow();
        OpenTheGateAtEnd opened;
        ThumbnailGrid* grid = gridOf(*form);
        loadAll(*form, path("share"), 2);
        choose(*form, path("share/b.jpg"));
        QTRY_COMPARE(part<QLabel>(*form, "StatusPanel0")->text(), QString("64 x 48"));
        if (gone) QVERIFY(QDir(path("share")).removeRecursively());
        QSignalSpy loaded(grid, &ThumbnailGrid::folderLoaded);
        Gate::close("/share");
        actionOf(*form, "pmiRefresh")->trigger();
        QTRY_VERIFY(Gate::heldCount() > 0);
        QVERIFY(grid->isLoading());  // the reload started at once
        windowGoesOn(grid->viewport());
        QCOMPARE(loaded.count(), 0);

        Gate::open();
        QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!grid->isBusy(), 20000);
        QCOMPARE(grid->currentFolder(), path("share"));
        QCOMPARE(grid->imagePaths(), QStringList({path("share/a.jpg"), path("share/b.jpg")}));
        QCOMPARE(grid->selectedFiles(), QStringList({path("share/b.jpg")}));
        QCOMPARE(part<QLabel>(*form, "StatusPanel1")->text(), QString("2 file(s)"));
        if (gone) {
            // The thumbnails it had stay; the chosen photo is found gone, so no file is current.
            QVERIFY(!grid->thumbnailAt(0).isNull() && !grid->thumbnailAt(1).isNull());
            QVERIFY(!grid->isFilling());
            QTRY_COMPARE(grid->fileName(), QString());
        } else {
            QCOMPARE(grid->fileName(), path("share/b.jpg"));
            QTRY_VERIFY_WITH_TIMEOUT(grid->thumbnailIsFinal(1), 20000);
        }
    }

    // A photo found gone by the background read is no current file: Enter opens nothing.
    void aPhotoGoneBehindTheWindowIsNotChosen() {
        WritePhoto(path("a.jpg"), 1);
        WritePhoto(path("b.jpg"), 2);
        auto form = openWindow();
        loadAll(*form, dir_->path(), 2);
        QVERIFY(QFile::remove(path("b.jpg")));
        choose(*form, path("b.jpg"));
        QTRY_COMPARE(gridOf(*form)->fileName(), QString());
        QVERIFY(gridOf(*form)->imageChosen());  // the cell stays selected
    }
};

QTEST_MAIN(TestSlowFolders)
#include "test_slow_folders.moc"

// The thumbnail loader on its own, with no view at all: a folder's photos and
// their thumbnails reach the model, and its signals come in the order its
// header promises. (What the grid shows of it: test_thumbnail_grid.)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>

#include "support/fixtures.h"
#include "app/grid/folder_listing.h"
#include "support/fuse_share.h"
#include "app/main_window/load_progress.h"
#include "app/dialogs/progress_window.h"
#include "app/grid/thumbnail_loader.h"
#include "app/grid/thumbnail_maker.h"
#include "app/grid/thumbnail_model.h"
#include "core/thumbnails/thumbnail_store.h"

namespace fs = std::filesystem;
using orvex::test::Bytes;
using orvex::test::MakeJpeg;
using orvex::test::WriteFileBytes;

namespace {
std::atomic<int> gOpened{0};
std::mutex gOpenedMutex;
std::set<std::string> gOpenedPaths;
void CountOpen(const std::string& path) {
    ++gOpened;
    std::lock_guard lock(gOpenedMutex);
    gOpenedPaths.insert(path);
}
}  // namespace

class TestThumbnailLoader : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;

private slots:
    void aFolderReachesTheModelWithoutAView() {
        QVERIFY(tmp.isValid());
        const fs::path folder = fs::path(tmp.path().toStdString()) / "photos";
        fs::create_directories(folder);
        const Bytes photo = MakeJpeg({.width = 96, .height = 64});
        for (int i = 1; i <= 12; ++i) WriteFileBytes(folder / ("img_" + std::to_string(100 + i) + ".jpg"), photo);
        // First in the sorted list, so the first screen (one record without a view) waits for it.
        WriteFileBytes(folder / "bad.jpg", Bytes(300, 0x42));

        orvex::ThumbnailStore store(fs::path(tmp.path().toStdString()) / "cache");
        ThumbnailModel model;
        ThumbnailLoader loader(&model, nullptr);
        loader.setThumbnailStore(&store);
        QStringList order;  // the signals as they came
        int readyBeforeListed = 0;
        connect(&loader, &ThumbnailLoader::listed, this, [&](bool complete) {
            order << (complete ? "listed" : "listed, stopped");
            QCOMPARE(model.count(), 13);
            QVERIFY(loader.isLoading());
        });
        connect(&loader, &ThumbnailLoader::thumbnailReady, this, [&](int) {
            if (!order.contains("listed")) ++readyBeforeListed;
        });
        QSignalSpy ended(&loader, &ThumbnailLoader::loadEnded);
        QSignalSpy unreadable(&loader, &ThumbnailLoader::unreadableFound);
        QSignalSpy progress(&loader, &ThumbnailLoader::fillProgress);
        connect(&loader, &ThumbnailLoader::loadEnded, this, [&](bool, bool) {
            order << "ended";
            QVERIFY(!loader.isLoading());
        });

        orvex::ThumbnailRequest request;
        request.colWidth = 60;
        request.rowHeight = 80;
        loader.load(QString::fromStdString(folder.string()), false, request);
        QVERIFY(loader.isLoading());
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 30000);
        QCOMPARE(order, QStringList({"listed", "ended"}));
        QCOMPARE(readyBeforeListed, 0);
        QCOMPARE(ended.first().at(0).toBool(), true);  // the unreadable photo left
        QCOMPARE(ended.first().at(1).toBool(), false);  // the fill follows
        QVERIFY(unreadable.count() >= 1);
        QCOMPARE(model.count(), 12);
        QCOMPARE(model.indexOfPath(QString::fromStdString((folder / "bad.jpg").string())), -1);

        // The rest are made in the background; the count ends with total 0.
        QTRY_VERIFY_WITH_TIMEOUT(!loader.isFilling(), 30000);
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last().at(1).toInt(), 0);
        for (const ImageEntry& e : model.records()) {
            QVERIFY2(e.made && !e.thumb.isNull(), qPrintable(e.name));
            QCOMPARE(e.width, 96u);
        }
        QVERIFY(loader.thumbnailBytes() > 0);

        // Every thumbnail is in the store once the fill is over, whatever the batches.
        for (const ImageEntry& e : model.records()) {
            orvex::PhotoStamp stamp;
            QVERIFY(orvex::ReadPhotoStamp(e.native, stamp));
            QVERIFY2(store.find(e.native, stamp).has_value(), qPrintable(e.name));
        }
    }

    // A folder larger than the part of the fill queued at once: the rest is
    // queued as the workers take it, and every photo gets its thumbnail.
    void aLargeFolderIsFilledToTheEnd() {
        QVERIFY(tmp.isValid());
        const fs::path folder = fs::path(tmp.path().toStdString()) / "many";
        fs::create_directories(folder);
        const Bytes photo = MakeJpeg({.width = 16, .height = 12});
        constexpr int kPhotos = 700;
        for (int i = 0; i < kPhotos; ++i) WriteFileBytes(folder / ("p" + std::to_string(i) + ".jpg"), photo);
        ThumbnailModel model;
        ThumbnailLoader loader(&model, nullptr);
        loader.setThumbnailStore(nullptr, false);
        QSignalSpy ended(&loader, &ThumbnailLoader::loadEnded);
        QSignalSpy progress(&loader, &ThumbnailLoader::fillProgress);
        orvex::ThumbnailRequest request;
        request.colWidth = 40;
        request.rowHeight = 50;
        loader.load(QString::fromStdString(folder.string()), false, request);
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!loader.isFilling(), 60000);
        QCOMPARE(model.count(), kPhotos);
        int made = 0;
        for (const ImageEntry& e : model.records()) made += e.made ? 1 : 0;
        QCOMPARE(made, kPhotos);
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last(), QVariantList({kPhotos, 0}));
    }

    // A first screen slower than the progress delay is shown in the progress
    // window as the loader tells it; the window's Cancel stops the load, only
    // the photos made so far stay, and the window goes with the load.
    void theProgressWindowShowsASlowLoadAndItsCancelStopsIt() {
        QVERIFY(tmp.isValid());
        const fs::path folder = fs::path(tmp.path().toStdString()) / "slow";
        fs::create_directories(folder);
        const Bytes photo = MakeJpeg({.width = 1600, .height = 1200});
        constexpr int kPhotos = 300;
        for (int i = 0; i < kPhotos; ++i) WriteFileBytes(folder / ("p" + std::to_string(1000 + i) + ".jpg"), photo);
        ThumbnailModel model;
        ThumbnailLoader loader(&model);
        loader.setThumbnailStore(nullptr, false);
        loader.setProgressDelay(0);
        loader.setVisibleRange([] { return std::pair<int, int>(0, kPhotos - 1); });  // all of it is the first screen
        LoadProgress shown(&loader, nullptr, nullptr);
        QSignalSpy told(&loader, &ThumbnailLoader::loadProgress);
        QSignalSpy ended(&loader, &ThumbnailLoader::loadEnded);
        int seen = -1;
        QString text;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            ProgressDialog* w = ProgressDialog::findRunning();
            if (!w || seen >= 0 || w->barValue() < 3) return;
            seen = w->barValue();
            text = w->findChild<QLabel*>("lblInfo")->text();
            w->requestCancel();
        });
        poll.start(1);
        orvex::ThumbnailRequest request;
        request.colWidth = 60;
        request.rowHeight = 80;
        loader.load(QString::fromStdString(folder.string()), false, request);
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 30000);
        poll.stop();
        QVERIFY(seen >= 3);
        QCOMPARE(text, QString("Creating thumbnails, please wait..."));
        QVERIFY(!told.isEmpty());
        QCOMPARE(told.last().at(1).toInt(), kPhotos);
        QCOMPARE(ended.first().at(1).toBool(), true);  // stopped: no background fill
        QVERIFY(!loader.isFilling());
        const int count = model.count();
        QVERIFY2(count >= 3 && count < kPhotos, qPrintable(QString::number(count)));
        for (const ImageEntry& e : model.records()) QVERIFY2(e.made, qPrintable(e.name));
        QVERIFY(!ProgressDialog::findRunning());
    }

    // A folder large enough that its names are converted on two threads:
    // every photo is listed once, in order, with its name and bytes matching.
    void aLargeListingKeepsEveryName() {
        QVERIFY(tmp.isValid());
        const fs::path folder = fs::path(tmp.path().toStdString()) / "names";
        fs::create_directories(folder);
        constexpr int kPhotos = 9001;
        for (int i = kPhotos; i >= 1; --i) WriteFileBytes(folder / ("IMG_" + std::to_string(i) + ".jpg"), Bytes{});
        WriteFileBytes(folder / "notes.txt", Bytes{});
        FolderListing listing;
        std::promise<FolderListingResult> done;
        listing.start(QString::fromStdString(folder.string()), false,
                      [&](FolderListingResult r) { done.set_value(std::move(r)); });
        FolderListingResult result = done.get_future().get();
        QVERIFY(!result.stopped);
        QCOMPARE(result.photos.size(), size_t(kPhotos));
        QCOMPARE(result.order.size(), size_t(kPhotos));
        for (size_t k = 0; k < result.order.size(); ++k) {
            const ListedPhoto& p = result.photos[result.order[k]];
            const QString name = QString("IMG_%1.jpg").arg(k + 1);
            QCOMPARE(p.name, name);
            QCOMPARE(p.path, QString::fromStdString((folder / name.toStdString()).string()));
            QCOMPARE(p.native, p.path.toStdString());
        }
    }

    // The listing's order: natural (IMG_2 before IMG_10), case folded, names
    // differing only in case kept apart in a fixed order, with the folders'
    // own names taking part when subfolders are listed.
    void photosAreSortedNaturally() {
        const QStringList expected = {
            "/p/a/2.jpg",
            "/p/a/10.jpg",
            "/p/a/x/1.jpg",
            "/p/B.jpg",
            "/p/b.jpg",
            "/p/b1.jpg",
            "/p/img_000000000000000000000005.jpg",  // a run longer than the padding
            "/p/img_0002.jpg",
            "/p/IMG_3.jpg",
            "/p/img_7.jpg",
            "/p/img_10.jpg",
            "/p/\u00dcber 2.jpg",
            "/p/\u00fcber \u0663.jpg",  // an Arabic-Indic digit is a digit too
            "/p/\u00fcber 10.jpg",
        };
        // Every order of the input gives the same list.
        for (int shift = 0; shift < expected.size(); ++shift) {
            std::vector<ListedPhoto> photos;
            for (int i = 0; i < expected.size(); ++i) {
                ListedPhoto p;
                p.path = expected[(i + shift) % expected.size()];
                photos.push_back(std::move(p));
            }
            std::reverse(photos.begin() + shift / 2, photos.end());
            SortPhotos(photos);
            QStringList got;
            for (const ListedPhoto& p : photos) got << p.path;
            QCOMPARE(got, expected);
        }
    }

    // Cells of every size a window has (the default window, a maximized one, a HiDPI screen): the
    // second visit draws each from the store, opening no photo, at the cell's full size; the default
    // window's entry stays small.
    void everyCellUpTo512DevicePixelsIsServedFromTheStore() {
        QVERIFY(tmp.isValid());
        const fs::path folder = fs::path(tmp.path().toStdString()) / "cells";
        fs::create_directories(folder);
        const std::string landscape = (folder / "wide.jpg").string();
        const std::string portrait = (folder / "tall.jpg").string();
        WriteFileBytes(landscape, MakeJpeg({.width = 2400, .height = 1600}));
        WriteFileBytes(portrait, MakeJpeg({.width = 1200, .height = 1800}));
        struct Case {
            const char* what;
            int colWidth, rowHeight;
            double dpr;
            uint32_t maxStoredSide;  // 0: no bound
        };
        const Case cases[] = {
            {"the default window", 155, 175, 1.0, 256},
            {"a maximized window", 316, 336, 1.0, 0},
            {"a maximized window on a HiDPI screen", 316, 336, 2.0, 0},
            {"cells of 512 device pixels", 522, 542, 1.0, 0},
        };
        orvex::SetThumbnailOpenHook(&CountOpen);
        for (const Case& c : cases) {
            orvex::ThumbnailStore store(fs::path(tmp.path().toStdString()) / "cells-cache" / c.what);
            orvex::ThumbnailRequest request;
            request.colWidth = c.colWidth;
            request.rowHeight = c.rowHeight;
            request.devicePixelRatio = c.dpr;
            for (const std::string& photo : {landscape, portrait}) {
                const Thumbnail cold = MakeThumbnail(photo, request, &store);
                QVERIFY2(cold.ok() && !cold.fromStore, c.what);
                gOpened = 0;
                const Thumbnail warm = MakeThumbnail(photo, request, &store);
                QVERIFY2(warm.ok() && warm.fromStore, c.what);
                QCOMPARE(gOpened.load(), 0);
                QCOMPARE(warm.image.size(), cold.image.size());
                QCOMPARE(warm.image.devicePixelRatio(), c.dpr);
                const int longSide = std::max(warm.image.width(), warm.image.height());
                QVERIFY2(longSide >= std::lround((std::max(c.colWidth - 10, c.rowHeight - 30) - 16) * c.dpr), c.what);
                orvex::PhotoStamp stamp;
                QVERIFY(orvex::ReadPhotoStamp(photo, stamp));
                const auto stored = store.find(photo, stamp);
                QVERIFY(stored.has_value());
                if (c.maxStoredSide)
                    QVERIFY2(std::max(stored->pictureWidth, stored->pictureHeight) <= c.maxStoredSide, c.what);
            }
        }
        orvex::SetThumbnailOpenHook(nullptr);
    }

    // A folder on a share seen, the share mounted again: every thumbnail comes from the store without
    // a photo decoded, except the one changed in place meanwhile with its size and time kept.
    void aShareMountedAgainIsDrawnFromTheStore() {
        if (const std::string why = orvex::test::FuseMount::WhyNot(); !why.empty())
            QSKIP(qPrintable(QString::fromStdString("no FUSE mounts: " + why)));
        QVERIFY(tmp.isValid());
        const fs::path base = fs::path(tmp.path().toStdString()) / "remount";
        const fs::path source = base / "photos", at = base / "share";
        fs::create_directories(source);
        for (int i = 0; i < 6; ++i)
            WriteFileBytes(source / ("p" + std::to_string(i) + ".jpg"),
                           MakeJpeg({.width = 400, .height = 300, .seed = unsigned(i + 1)}));
        // Two pictures of one size: the second is written over the first in place later.
        Bytes before = MakeJpeg({.width = 400, .height = 300, .seed = 40});
        Bytes after = MakeJpeg({.width = 400, .height = 300, .seed = 41});
        const size_t size = std::max(before.size(), after.size());
        before.resize(size, 0);  // after the end of the picture: read by nobody
        after.resize(size, 0);
        const fs::path changed = source / "changed.jpg";
        WriteFileBytes(changed, before);

        orvex::ThumbnailStore store(base / "cache");
        orvex::ThumbnailRequest request;
        request.colWidth = 155;
        request.rowHeight = 175;
        auto visit = [&](std::vector<QImage>& pictures) {
            ThumbnailModel model;
            ThumbnailLoader loader(&model, nullptr);
            loader.setThumbnailStore(&store);
            QSignalSpy ended(&loader, &ThumbnailLoader::loadEnded);
            gOpened = 0;
            {
                std::lock_guard lock(gOpenedMutex);
                gOpenedPaths.clear();
            }
            loader.load(QString::fromStdString(at.string()), false, request);
            QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 30000);
            QTRY_VERIFY_WITH_TIMEOUT(!loader.isFilling(), 60000);
            QCOMPARE(model.count(), 7);
            pictures.clear();
            for (const ImageEntry& e : model.records()) {
                QVERIFY2(e.made && !e.thumb.isNull(), qPrintable(e.name));
                pictures.push_back(e.thumb);
            }
        };
        orvex::SetThumbnailOpenHook(&CountOpen);
        orvex::test::FuseMount mount;
        QVERIFY(mount.share(source, at));
        std::vector<QImage> first, second;
        visit(first);
        QVERIFY(gOpened.load() >= 7);
        mount.unmount();

        // Another program writes the photo in place and keeps its time.
        struct stat st {};
        QCOMPARE(::stat(changed.c_str(), &st), 0);
        const int fd = ::open(changed.c_str(), O_WRONLY);
        QVERIFY(fd >= 0);
        QCOMPARE(::pwrite(fd, after.data(), after.size(), 0), ssize_t(after.size()));
        ::close(fd);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        QCOMPARE(::utimensat(AT_FDCWD, changed.c_str(), times, 0), 0);

        QVERIFY(mount.share(source, at));
        visit(second);
        orvex::SetThumbnailOpenHook(nullptr);
        {
            std::lock_guard lock(gOpenedMutex);  // the changed photo only
            QCOMPARE(gOpenedPaths, std::set<std::string>({(at / "changed.jpg").string()}));
        }
        QCOMPARE(second.size(), first.size());
        QVERIFY(second[0] != first[0]);  // "changed.jpg" sorts first: its new picture, never the old one
    }
};

QTEST_MAIN(TestThumbnailLoader)
#include "test_thumbnail_loader.moc"

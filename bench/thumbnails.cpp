// The thumbnail pipeline of the grid, run headless for bench/thumbnails.sh.
//
//   bench_thumbnails size FILE...          megapixels and "progressive"/"baseline" of each file
//   bench_thumbnails pipeline THREADS DIR  every JPEG of DIR through the grid's workers
//                                          (155 x 175 cells: 145-pixel thumbnails, high quality)
//   bench_thumbnails link SRC DEST COUNT   DEST/photo_00000.jpg ... as hard links cycling SRC's JPEGs
//   bench_thumbnails fillstore DIR CACHE   the thumbnail store in CACHE filled for every JPEG of DIR
//                                          as the grid leaves it (hard links share one thumbnail)
//   bench_thumbnails grid DIR CACHE UNTIL [WxH]
//                                          the grid in an 800 x 600 window (or W x H; offscreen,
//                                          QT_SCALE_FACTOR sets the pixel ratio) with its
//                                          thumbnail store in CACHE: time to the first screen of
//                                          thumbnails, to a usable grid, to every thumbnail made
//                                          (UNTIL "all") or only the first (UNTIL "usable"), the
//                                          photos opened, memory above the empty window, and the
//                                          store's size per photo
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/jpeg/exif_reader.h"
#include "core/files/folder_scan.h"
#include "app/grid/thumbnail_grid.h"
#include "core/thumbnails/thumbnail_store.h"
#include "app/grid/thumbnail_workers.h"

namespace {

long StatusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0) return std::stol(line.substr(n + 1));
    return -1;
}

int Size(int argc, char** argv) {
    for (int i = 2; i < argc; ++i) {
        const orvex::ImageMetadata m = orvex::ReadImageMetadata(argv[i]);
        std::printf("%s %.2f %s\n", argv[i], double(m.width) * m.height / 1e6,
                    m.progressive ? "progressive" : "baseline");
    }
    return 0;
}

int Link(const std::string& src, const std::string& dest, long count) {
    std::vector<std::string> files;
    orvex::FindJpegFiles(src, files, false);
    if (files.empty()) return 1;
    std::filesystem::create_directories(dest);
    char name[32];
    for (long i = 0; i < count; ++i) {
        std::snprintf(name, sizeof name, "/photo_%05ld.jpg", i);
        std::filesystem::create_hard_link(files[size_t(i) % files.size()], dest + name);
    }
    return 0;
}

int Pipeline(int threads, const std::string& dir) {
    std::vector<std::string> files;
    orvex::FindJpegFiles(dir, files, false);
    std::mutex mutex;
    std::condition_variable done;
    size_t finished = 0, failed = 0, progressive = 0;
    ThumbnailWorkers workers(
        [&](const ThumbnailWorkers::Job&, Thumbnail t) {
            std::lock_guard<std::mutex> lock(mutex);
            ++finished;
            if (!t.ok()) ++failed;
            if (t.progressive) ++progressive;
            if (finished == files.size()) done.notify_all();
        },
        threads);
    std::vector<ThumbnailWorkers::Job> jobs;
    for (const auto& f : files) {
        ThumbnailWorkers::Job job;
        job.native = f;
        job.request.colWidth = 155;
        job.request.rowHeight = 175;
        job.request.highQuality = true;
        jobs.push_back(std::move(job));
    }
    const auto t0 = std::chrono::steady_clock::now();
    workers.replaceJobs(std::move(jobs));
    {
        std::unique_lock<std::mutex> lock(mutex);
        done.wait(lock, [&] { return finished == files.size(); });
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("files %zu failed %zu progressive %zu threads %d seconds %.3f files_per_second %.1f\n", files.size(),
                failed, progressive, workers.threadCount(), s, files.size() / s);
    return failed ? 1 : 0;
}

// Fills the store for a large folder of hard links in seconds: each distinct
// photo is made once, and every name of it gets that thumbnail, as a
// finished background fill would have left them.
int FillStore(const std::string& dir, const std::string& cache) {
    std::vector<std::string> files;
    orvex::FindJpegFiles(dir, files, false);
    orvex::ThumbnailStore store{std::filesystem::path(cache)};
    orvex::ThumbnailRequest request;
    request.colWidth = 155;
    request.rowHeight = 175;
    request.highQuality = true;
    std::vector<std::pair<orvex::PhotoStamp, orvex::StoredThumbnail>> made;
    std::vector<orvex::StoreWrite> batch;
    size_t written = 0;
    for (const std::string& f : files) {
        orvex::StoreWrite w;
        w.path = StoreKey(f);
        if (!orvex::ReadPhotoStamp(w.path, w.stamp)) continue;
        auto same = std::find_if(made.begin(), made.end(), [&](const auto& m) { return m.first == w.stamp; });
        if (same == made.end()) {
            orvex::StoreWrite first;
            MakeThumbnail(f, request, &store, &first);
            if (first.thumbnail.jpeg.empty()) continue;
            same = made.insert(made.end(), {w.stamp, first.thumbnail});
        }
        w.thumbnail = same->second;
        batch.push_back(std::move(w));
        if (batch.size() == 1000) {
            store.put(batch);
            written += batch.size();
            batch.clear();
        }
    }
    store.put(batch);
    written += batch.size();
    std::printf("stored %zu of %zu photos (%zu distinct)\n", written, files.size(), made.size());
    return written == files.size() ? 0 : 1;
}

std::atomic<long> gOpens{0};
std::mutex gOpenedMutex;
std::set<std::string> gOpened;  // each photo opened, however often
void CountOpen(const std::string& path) {
    ++gOpens;
    std::lock_guard<std::mutex> lock(gOpenedMutex);
    gOpened.insert(path);
}

// The grid in an 800 x 600 window over DIR with its thumbnail store in CACHE.
// until "all": runs until every thumbnail of the folder is made (or drawn from
// the store); "usable": stops once the grid is usable and the first screen drawn.
int Grid(int argc, char** argv, const QString& dir, const std::string& cache, const std::string& until, int width = 800,
         int height = 600) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    orvex::SetThumbnailOpenHook(&CountOpen);
    orvex::ThumbnailStore store{std::filesystem::path(cache)};
    QWidget window;
    window.resize(width, height);
    auto* grid = new ThumbnailGrid(&window);
    grid->setThumbnailStore(&store);
    grid->setGeometry(window.rect());
    window.show();
    QApplication::processEvents();
    grid->layoutGrid();
    QApplication::processEvents();
    const long baseline = StatusKiB("VmRSS:");
    long peak = baseline;

    // The first screen is there when every visible cell holds its thumbnail.
    QElapsedTimer clock;
    // (Every visible cell showing a picture: the embedded one stands in while
    // the thumbnail is decoded; "final" waits for the decoded thumbnails.)
    qint64 firstScreen = -1, finalScreen = -1, usable = -1, allDone = -1;
    auto screenDone = [&](bool final) {
        const int n = grid->imageCount();
        if (n == 0) return false;
        const int rows = grid->viewport()->height() / grid->defaultRowHeight() + 1;
        const int visible = std::min(n, rows * grid->colCount());
        for (int i = 0; i < visible; ++i)
            if (final ? !grid->thumbnailIsFinal(i) : grid->thumbnailAt(i).isNull()) return false;
        return true;
    };
    auto check = [&] {
        if (firstScreen < 0 && screenDone(false)) firstScreen = clock.elapsed();
        if (finalScreen < 0 && screenDone(true)) finalScreen = clock.elapsed();
        if (usable < 0 && grid->imageCount() > 0 && !grid->isBusy()) usable = clock.elapsed();
        if (allDone < 0 && usable >= 0 && !grid->isFilling()) allDone = clock.elapsed();
    };
    // The wait ends from the checks: processEvents with a time limit would spin the
    // user-interface thread and take a core from the workers.
    QEventLoop loop;
    auto finished = [&] { return until == "usable" ? (usable >= 0 && finalScreen >= 0) : allDone >= 0; };
    auto checkAndStop = [&] {
        check();
        if (finished()) loop.quit();
    };
    QObject::connect(grid, &ThumbnailGrid::thumbnailReady, grid, [&](int) { checkAndStop(); });
    QObject::connect(grid, &ThumbnailGrid::busyChanged, grid, [&](bool) { checkAndStop(); });
    QTimer memory;
    QObject::connect(&memory, &QTimer::timeout, grid, [&] {
        peak = std::max(peak, StatusKiB("VmRSS:"));
        checkAndStop();
    });
    memory.start(20);
    clock.start();
    grid->loadFolder(dir, false);
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    if (!finished()) loop.exec();
    peak = std::max(peak, StatusKiB("VmRSS:"));
    std::printf(
        "photos %d first_screen_ms %lld first_screen_final_ms %lld usable_ms %lld all_ms %lld photos_opened %ld "
        "rss_empty_mib %.1f peak_above_empty_mib %.1f store_entries %zu store_kib_per_photo %.1f "
        "cell %d dpr %.1f distinct_photos_opened %zu\n",
        grid->imageCount(), static_cast<long long>(firstScreen), static_cast<long long>(finalScreen),
        static_cast<long long>(usable), static_cast<long long>(allDone), gOpens.load(), baseline / 1024.0,
        (peak - baseline) / 1024.0, store.entryCount(),
        store.entryCount() ? store.bytesUsed() / 1024.0 / store.entryCount() : 0.0, grid->defaultRowHeight() - 20,
        grid->devicePixelRatioF(), gOpened.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "size" && argc > 2) return Size(argc, argv);
    if (mode == "pipeline" && argc > 3) return Pipeline(std::atoi(argv[2]), argv[3]);
    if (mode == "link" && argc > 4) return Link(argv[2], argv[3], std::atol(argv[4]));
    if (mode == "fillstore" && argc > 3) return FillStore(argv[2], argv[3]);
    if (mode == "grid" && argc > 4) {
        int width = 800, height = 600;
        if (argc > 5 && std::sscanf(argv[5], "%dx%d", &width, &height) != 2) return 2;
        return Grid(argc, argv, QString::fromLocal8Bit(argv[2]), argv[3], argv[4], width, height);
    }
    std::fprintf(stderr,
                 "usage: bench_thumbnails size FILE... | pipeline THREADS DIR | link SRC DEST COUNT | "
                 "fillstore DIR CACHE | grid DIR CACHE all|usable\n");
    return 2;
}

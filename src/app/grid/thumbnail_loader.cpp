#include "app/grid/thumbnail_loader.h"

#include <QFile>
#include <QTimer>

#include <algorithm>
#include <exception>

#include "app/grid/background_reads.h"
#include "app/grid/thumbnail_model.h"
#include "app/grid/thumbnail_workers.h"

ThumbnailLoader::ThumbnailLoader(ThumbnailModel* model, QObject* parent)
    : QObject(parent), model_(model), reads_(std::make_unique<BackgroundReads>(this)) {
    listing_ = std::make_unique<FolderListing>();
    progressTimer_ = new QTimer(this);
    progressTimer_->setSingleShot(true);
    connect(progressTimer_, &QTimer::timeout, this, &ThumbnailLoader::showProgress);
    fillStatusTimer_ = new QTimer(this);
    fillStatusTimer_->setSingleShot(true);
    fillStatusTimer_->setInterval(200);
    connect(fillStatusTimer_, &QTimer::timeout, this, &ThumbnailLoader::updateFillStatus);
    scheduleTimer_ = new QTimer(this);
    scheduleTimer_->setSingleShot(true);
    scheduleTimer_->setInterval(0);
    connect(scheduleTimer_, &QTimer::timeout, this, &ThumbnailLoader::schedule);

    workers_ = std::make_unique<ThumbnailWorkers>([this](const ThumbnailWorkers::Job& job, Thumbnail t) {
        // Runs on a worker thread: the picture travels to the loader's thread.
        QMetaObject::invokeMethod(
            this,
            // A stand-in job that found the stored thumbnail brings the final one.
            [this, g = job.generation, p = job.native, v = job.version, pv = job.preview && !t.fromStore,
             t = std::move(t)] { onThumbnail(g, p, v, pv, t); },
            Qt::QueuedConnection);
    });
}

ThumbnailLoader::~ThumbnailLoader() {
    listing_.reset();  // the walk ends before the loader it reports to goes
    workers_.reset();  // the workers finish before the records they report to go
}

std::pair<int, int> ThumbnailLoader::range() const {
    const int n = model_->count();
    if (n == 0) return {0, -1};
    if (!visibleRange_) return {0, 0};
    return visibleRange_();
}

void ThumbnailLoader::scheduleSoon() { scheduleTimer_->start(); }

// --- A load ------------------------------------------------------------------

void ThumbnailLoader::clear() {
    ++generation_;
    for (auto& job : workers_->replaceJobs({})) (void)job;
    model_->clear();
    thumbBytes_ = 0;
}

void ThumbnailLoader::load(const QString& folder, bool includeSubfolders, const orvex::ThumbnailRequest& request,
                           bool keepIfGone) {
    // A load still running is replaced: its listing stops, and its thumbnails
    // are dropped when they come (the generation moves on in clear).
    listing_->stop();
    endProgress();
    phase_ = Phase::Listing;
    loading_ = true;
    cancelRequested_ = false;
    loadAll_ = false;
    std::vector<ImageEntry> shown;
    if (keepIfGone) shown = model_->takeRecords();
    clear();
    keptIfGone_ = std::move(shown);
    request_ = request;
    progressTimer_->start(std::max(0, progressDelay_));

    const quint64 generation = generation_;
    listing_->start(folder, includeSubfolders, [this, generation](FolderListingResult result) {
        // On the walk's thread: the records and their index are made here, so
        // the user-interface thread only takes them over, whatever the folder's size.
        auto listed = std::make_shared<Listed>();
        listed->stopped = result.stopped;
        listed->folderFound = result.folderFound;
        listed->records.reserve(result.order.size());
        for (size_t i : result.order) {
            ListedPhoto& p = result.photos[i];
            ImageEntry& e = listed->records.emplace_back();
            e.path = std::move(p.path);
            e.native = std::move(p.native);
            e.name = std::move(p.name);
        }
        std::vector<ListedPhoto>().swap(result.photos);
        listed->index = ThumbnailModel::makeIndex(listed->records);
        QMetaObject::invokeMethod(
            this, [this, generation, listed] { onListed(generation, *listed); }, Qt::QueuedConnection);
    });
}

void ThumbnailLoader::onListed(quint64 generation, Listed& result) {
    if (generation != generation_ || phase_ != Phase::Listing) return;  // replaced or cancelled since
    std::vector<ImageEntry> kept = std::move(keptIfGone_);
    keptIfGone_.clear();
    if (!result.folderFound && !kept.empty() && !cancelRequested_) {
        // A rebuild of a folder that has gone: the photos shown stay, with
        // their thumbnails; nothing is made for them any more.
        for (ImageEntry& e : kept) {
            e.queued = false;
            thumbBytes_ += e.thumb.sizeInBytes();
        }
        ThumbnailModel::Index index = ThumbnailModel::makeIndex(kept);
        model_->setRecords(std::move(kept), std::move(index));
        emit listed(true);
        if (generation == generation_) finishLoad(true, true);
        return;
    }
    model_->setRecords(std::move(result.records), std::move(result.index));
    const bool complete = !(result.stopped || cancelRequested_);
    emit listed(complete);
    if (generation != generation_) return;  // a listener started another load
    if (!complete) {
        // Cancel during the listing: the photos found so far, sorted.
        finishLoad(true, true);
        return;
    }
    phase_ = Phase::FirstScreen;
    const int n = model_->count();
    if (n == 0) {
        finishLoad(false, true);
        return;
    }
    const auto visible = range();
    loadTarget_ = std::min(n, std::max(1, visible.second + 1));
    loadDone_ = 0;
    if (progressTold_) emit loadProgress(loadDone_, loadTarget_);
    loadAll_ = true;
    schedule();
}

void ThumbnailLoader::showProgress() {
    if (!loading_ || progressTold_) return;
    progressTold_ = true;
    if (phase_ == Phase::FirstScreen) emit loadProgress(loadDone_, loadTarget_);
    else emit loadProgress(0, 0);  // no count while listing
}

void ThumbnailLoader::endProgress() {
    progressTimer_->stop();
    if (!progressTold_) return;
    progressTold_ = false;
    emit loadProgressEnded();
}

void ThumbnailLoader::cancel() {
    if (!loading_) return;
    cancelRequested_ = true;
    if (phase_ == Phase::Listing) {
        // A close does not wait for a slow folder's walk: the load ends now,
        // empty, and the walk's late result is dropped.
        listing_->stop();
        ++generation_;
        finishLoad(true, true);
        return;
    }
    stopLoad();
}

void ThumbnailLoader::stopLoad() {
    if (!loading_) return;
    cancelRequested_ = true;
    if (phase_ == Phase::Listing) {
        // The walk stops; its result (the photos found so far) ends the load.
        listing_->stop();
        return;
    }
    if (phase_ == Phase::FirstScreen) finishLoad(true, false);
}

void ThumbnailLoader::finishLoad(bool stopFill, bool keepUnmade) {
    endProgress();
    phase_ = Phase::Idle;
    if (stopFill) loadAll_ = false;
    for (auto& job : workers_->replaceJobs({}))
        if (job.generation == generation_ && !job.preview)
            model_->update(model_->indexOfNative(job.native), [](ImageEntry& e) { e.queued = false; },
                           {ThumbnailModel::WorkRole});
    // Unreadable photos found so far get no cell; after Cancel of the first
    // screen only the photos made so far stay.
    const bool pruned = !model_
                             ->removeIf([&](const ImageEntry& e) {
                                 const bool keep = !e.failed && (e.made || keepUnmade);
                                 if (!keep && !e.thumb.isNull()) thumbBytes_ -= e.thumb.sizeInBytes();
                                 return !keep;
                             })
                             .empty();
    loading_ = false;
    const quint64 generation = generation_;
    emit loadEnded(pruned, stopFill);
    if (generation != generation_) return;
    updateFillStatus();
    // The jobs not yet started were taken back above: the fill goes on with
    // them, whether or not a view asks for more.
    if (loadAll_) scheduleSoon();
}

// The background work's count: a few times a second, and once at its end.
void ThumbnailLoader::updateFillStatus() {
    if (loading_ || !loadAll_) return;
    int done = 0;
    for (const ImageEntry& e : model_->records()) done += (e.made || e.failed) ? 1 : 0;
    const int n = model_->count();
    fillLeft_ = n - done;
    if (done >= n) {
        fillStatusTimer_->stop();
        loadAll_ = false;
        emit fillProgress(n, 0);
        return;
    }
    emit fillProgress(done, n);
}

// --- Ordering the work ---------------------------------------------------------

void ThumbnailLoader::schedule() {
    if (!workers_) return;
    const auto& images = model_->records();
    auto setQueued = [this](int i, bool on) {
        model_->update(i, [on](ImageEntry& e) { e.queued = on; }, {ThumbnailModel::WorkRole});
    };
    // Take back the jobs not yet started; they are queued again below in the new order.
    for (auto& job : workers_->replaceJobs({}))
        if (job.generation == generation_ && !job.preview) {
            const int i = model_->indexOfNative(job.native);
            if (i >= 0 && images[static_cast<size_t>(i)].version == job.version) setQueued(i, false);
        }
    const int n = model_->count();
    if (n == 0) return;
    const auto [first, last] = range();
    // How many thumbnails fit the budget; at least the visible ones.
    const double dpr = request_.devicePixelRatio > 0 ? request_.devicePixelRatio : 1.0;
    const qint64 each =
        std::max<qint64>(1, qint64(request_.colWidth * dpr + 1) * qint64(request_.rowHeight * dpr + 1) * 4);
    const int visible = last - first + 1;
    const int keep = static_cast<int>(std::max<qint64>(visible, memoryBudget_ * 8 / 10 / each));
    // Beyond the load, thumbnails stream in near the view only: ten screens.
    const int nearView = std::min(keep, std::max(1, visible) * 10);
    const int span = loadAll_ ? n : std::min(n, nearView);
    // The background fill of a large folder is queued a part at a time: a
    // queue of every photo would cost more than the first screen's decoding,
    // and be ordered again at each move of the view. The rest follows as the
    // queue runs low (onThumbnail).
    const size_t most = static_cast<size_t>(std::max(visible, 0) + std::max(kFillAhead, nearView));

    std::vector<ThumbnailWorkers::Job> jobs;
    // In high quality a visible photo first shows its embedded picture, which
    // takes a millisecond, while its thumbnail is decoded.
    if (request_.highQuality) {
        for (int i = first; i <= last; ++i) {
            const ImageEntry& e = images[static_cast<size_t>(i)];
            if (e.failed || e.previewTried || e.noExif || !e.thumb.isNull()) continue;
            ThumbnailWorkers::Job job;
            job.generation = generation_;
            job.version = e.version;
            job.preview = true;
            job.native = e.native;
            job.request = request_;
            job.request.embeddedOnly = true;
            job.useStore = useStore_;
            job.store = store_;
            jobs.push_back(std::move(job));
            model_->update(i, [](ImageEntry& r) { r.previewTried = true; }, {ThumbnailModel::WorkRole});
        }
    }
    auto consider = [&](int i, int rank) {
        const ImageEntry& e = images[static_cast<size_t>(i)];
        if (e.failed || e.queued || (!e.thumb.isNull() && !e.isPreview)) return;
        if (rank >= nearView && !(loadAll_ && !e.made)) return;
        ThumbnailWorkers::Job job;
        job.generation = generation_;
        job.version = e.version;
        job.native = e.native;
        job.request = request_;
        // The grid shows the photo as stored: the picture embedded in its EXIF
        // block is not turned or flipped by every tool that turns the photo, and
        // nothing tells whether it still matches. The decode at 1/8 makes the
        // quick picture from the photo itself.
        job.request.allowExifThumbnail = false;
        job.useStore = useStore_;
        job.store = store_;
        jobs.push_back(std::move(job));
        setQueued(i, true);
    };
    const size_t previews = jobs.size();
    int rank = 0;
    for (int i = first; i <= last; ++i) consider(i, rank++);
    for (int d = 1; rank < span && jobs.size() < previews + most && (last + d < n || first - d >= 0); ++d) {
        if (last + d < n) consider(last + d, rank++);
        if (first - d >= 0 && rank < span) consider(first - d, rank++);
    }
    jobsOut_ = 0;
    for (const auto& job : jobs) jobsOut_ += job.preview ? 0 : 1;
    workers_->replaceJobs(std::move(jobs));
}

void ThumbnailLoader::onThumbnail(quint64 generation, const std::string& native, quint32 version, bool preview,
                                  const Thumbnail& t) {
    ++resultsHandled_;
    if (generation != generation_) return;  // a thumbnail of an earlier folder
    if (!preview && jobsOut_ > 0) --jobsOut_;  // kept or not, the job is back
    const int i = model_->indexOfNative(native);
    if (i < 0) return;
    const ImageEntry& e = model_->at(i);
    if (e.version != version) return;
    if (preview) {
        // Only while the cell is still empty: the thumbnail may have come first.
        if (!t.ok() || !e.thumb.isNull() || e.failed) return;
        model_->setThumbnail(i, t.image, true);
        thumbBytes_ += e.thumb.sizeInBytes();
        model_->setOrientation(i, t.orientation);
        emit thumbnailReady(i);
        return;
    }
    const bool counted = e.made || e.failed;
    const bool neverMade = !e.made;
    if (!e.thumb.isNull()) thumbBytes_ -= e.thumb.sizeInBytes();
    model_->update(i,
                   [ok = t.ok()](ImageEntry& r) {
                       r.queued = false;
                       (ok ? r.made : r.failed) = true;
                   },
                   {ThumbnailModel::WorkRole});
    model_->setThumbnail(i, t.ok() ? t.image : QImage(), false);
    thumbBytes_ += e.thumb.sizeInBytes();
    if (t.status != orvex::ThumbnailStatus::Missing && t.width > 0)
        model_->setHeader(i, t.width, t.height, t.orientation);
    if (!t.ok() && t.status != orvex::ThumbnailStatus::Missing) emit unreadableFound();
    // The first screen drops its failures when it ends; later ones are dropped
    // by the view, which keeps its selection on the same photos meanwhile.
    if (!t.ok() && neverMade && !loading_ && generation == generation_) emit failedWhileFilling();
    if (generation != generation_) return;  // a listener started another load
    emit thumbnailReady(i);
    if (generation != generation_) return;
    evictIfNeeded();
    // The fill's next part is queued before the workers run dry.
    if (loadAll_ && jobsOut_ <= kFillAhead / 2 && !scheduleTimer_->isActive()) scheduleSoon();
    if (phase_ == Phase::FirstScreen && !counted && i < loadTarget_) {
        ++loadDone_;
        if (progressTold_) emit loadProgress(loadDone_, loadTarget_);
        if (loadDone_ >= loadTarget_) finishLoad(false, true);
    } else if (loadAll_ && !loading_) {
        // The last thumbnail ends the count at once; until then the status
        // bar follows a few times a second.
        if (!counted && --fillLeft_ <= 0) updateFillStatus();
        else if (!fillStatusTimer_->isActive()) fillStatusTimer_->start();
    }
}

void ThumbnailLoader::evictIfNeeded() {
    if (thumbBytes_ <= memoryBudget_) return;
    const auto& images = model_->records();
    const auto [first, last] = range();
    std::vector<std::pair<int, int>> kept;  // (distance from the view, index)
    for (int i = 0; i < model_->count(); ++i) {
        if (images[static_cast<size_t>(i)].thumb.isNull()) continue;
        const int d = i < first ? first - i : (i > last ? i - last : 0);
        if (d > 0) kept.emplace_back(d, i);
    }
    std::sort(kept.begin(), kept.end(), std::greater<>());
    const qint64 goal = memoryBudget_ * 9 / 10;
    for (const auto& [d, i] : kept) {
        if (thumbBytes_ <= goal) break;
        thumbBytes_ -= images[static_cast<size_t>(i)].thumb.sizeInBytes();
        model_->setThumbnail(i, QImage(), false);
        model_->update(i, [](ImageEntry& e) { e.previewTried = false; }, {ThumbnailModel::WorkRole});
    }
}

// --- Records changed by the window -------------------------------------------------

int ThumbnailLoader::refresh(const std::string& native, bool enlargeSmall, bool highQuality) {
    const int i = model_->indexOfNative(native);
    if (i < 0) return -1;
    const ImageEntry& e = model_->at(i);
    if (!e.thumb.isNull()) thumbBytes_ -= e.thumb.sizeInBytes();
    model_->setThumbnail(i, QImage(), false);
    model_->update(i, [](ImageEntry& r) {
        ++r.version;  // a picture of the file before the change is not taken
        r.queued = false;
        r.noExif = true;
        r.failed = false;
    });
    model_->forgetHeader(i);
    request_.enlargeSmall = enlargeSmall;
    request_.highQuality = highQuality;
    // Size and Orientation are read off this thread (the photo may be on a
    // share): a local disk answers at once, before the picture is asked for;
    // a slow share's answer follows, unless the new thumbnail brought them first.
    // Until then the cell is not shown as stored turned.
    model_->setOrientation(i, 0);
    auto answering = std::make_shared<bool>(true);  // the answer came before runOrWait returned
    reads_->runOrWait([native] { return BackgroundReads::readHeader(native); },
                      [this, answering, native, version = model_->at(i).version](const PhotoHeader& h) {
                          const int at = model_->indexOfNative(native);
                          if (at < 0) return;
                          const ImageEntry& r = model_->at(at);
                          if (r.version != version || r.known) return;
                          if (!h.exists) {
                              model_->update(at, [](ImageEntry& e) { e.failed = true; });
                          } else if (h.readable) {
                              model_->setHeader(at, h.width, h.height, h.orientation);
                              if (!*answering) emit thumbnailReady(at);
                          }
                      });
    *answering = false;
    schedule();
    return i;
}

int ThumbnailLoader::remove(const std::vector<std::string>& natives) {
    if (loading_) return 0;
    int removed = 0;
    for (const std::string& p : natives) {
        const int i = model_->indexOfNative(p);
        if (i < 0) continue;
        const ImageEntry& e = model_->at(i);
        if (!e.thumb.isNull()) thumbBytes_ -= e.thumb.sizeInBytes();
        model_->removeAt(i);
        ++removed;
    }
    return removed;
}

void ThumbnailLoader::forgetStored(const std::string& native) { workers_->forget(native, store_); }

void ThumbnailLoader::clearStore() { workers_->clearStore(store_); }

orvex::ThumbnailStore& ThumbnailLoader::store() { return store_ ? *store_ : workers_->ownStore(); }

std::vector<int> ThumbnailLoader::dropFailed() {
    if (loading_) return {};
    return model_->removeIf([this](const ImageEntry& e) {
        const bool drop = e.failed && !e.made;
        if (drop && !e.thumb.isNull()) thumbBytes_ -= e.thumb.sizeInBytes();
        return drop;
    });
}

bool ThumbnailLoader::rename(const std::string& oldNative, const std::string& newNative) {
    const int i = model_->indexOfNative(oldNative);
    if (i < 0 || oldNative == newNative || model_->indexOfNative(newNative) >= 0) return false;
    // The new name's bytes as given: a folder whose name is not UTF-8 keeps its bytes.
    if (!model_->rename(i, newNative)) return false;
    if (model_->at(i).queued) {
        // Its job is under the old name and will not find it: ask again.
        model_->update(i,
                       [](ImageEntry& e) {
                           e.queued = false;
                           ++e.version;
                       },
                       {ThumbnailModel::WorkRole});
    }
    scheduleSoon();
    return true;
}

#pragma once
// Fills the grid's model with a folder's photos and their thumbnails, apart
// from the view that shows them: the folder is listed on a worker thread, the
// thumbnails come from the store or are made by the decode workers, nearest
// the view first, and pictures far from the view are given up when the memory
// budget is reached. Nothing here waits in an event loop: every result
// arrives as a queued call on the loader's (the user-interface) thread.
//
// A load has two parts. Until the first screen of thumbnails is in it is
// "loading" (isLoading); its progress is told (loadProgress) only when it takes
// longer than the progress delay, for the window to show in a progress window
// whose Cancel calls stopLoad. Then the rest of the folder's thumbnails are
// made in the background ("filling", isFilling) while the view is usable.
//
// The view tells the loader which records it shows (setVisibleRange) and that
// it moved (scheduleSoon); the loader never touches the view's selection.
//
// What the model announces meanwhile: a load resets it twice (emptied when
// the load starts, filled when the folder is listed); pictures, sizes and
// the loader's bookkeeping come as dataChanged of one record; photos dropped
// (the end of the first screen, dropFailed, remove) leave with rowsRemoved;
// rename and refresh change their record in place.
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>

#include "app/grid/folder_listing.h"
#include "core/thumbnails/thumbnail_decoder.h"
#include "app/grid/thumbnail_maker.h"
#include "app/grid/thumbnail_model.h"

namespace orvex {
class ThumbnailStore;
}
class ThumbnailWorkers;
class BackgroundReads;
class QTimer;

class ThumbnailLoader : public QObject {
    Q_OBJECT
public:
    // model: the records this loader fills (it must outlive the loader).
    explicit ThumbnailLoader(ThumbnailModel* model, QObject* parent = nullptr);
    ~ThumbnailLoader() override;  // stops the walk and waits for the photos being decoded

    // --- A load ---------------------------------------------------------------
    // Replaces the model's records with folder's JPEG files and returns at once:
    // the listing runs on a worker thread (listed follows), then the first
    // screen of thumbnails is made with request (loadEnded follows). A load
    // still running is replaced: its walk stops and its late results are dropped.
    // keepIfGone (a rebuild of the folder shown): should the listing find the
    // folder gone, the photos shown before come back, thumbnails and all, and
    // the load ends there (listed, then loadEnded without a fill).
    void load(const QString& folder, bool includeSubfolders, const orvex::ThumbnailRequest& request,
              bool keepIfGone = false);
    // Ends a running load at once: during the listing nothing is shown; during
    // the first screen only the photos whose thumbnails are made stay.
    // (Cancel of the progress window, stopLoad, instead keeps the photos listed so far.)
    void cancel();
    // The user stopped the load (Cancel of its progress window): the listing
    // ends with the photos found so far, sorted; during the first screen only
    // the photos whose thumbnails are made stay.
    void stopLoad();
    // Empties the model and drops every pending thumbnail.
    void clear();
    bool isLoading() const { return loading_; }
    bool isFilling() const { return !loading_ && loadAll_; }

    // --- Records changed by the window -----------------------------------------
    // Records are named by the bytes of their file names, as the folder walk
    // found them: names need not be UTF-8.
    // Remakes one photo's thumbnail (after a transform) with these options; its
    // size and Orientation are read on a background thread (at once when the
    // disk answers at once), the picture follows. Returns its record, -1 when absent.
    int refresh(const std::string& native, bool enlargeSmall, bool highQuality);
    // Drops the records with these exact names; returns how many. Refused (0)
    // while loading.
    int remove(const std::vector<std::string>& natives);
    // Gives the record named exactly oldNative the new name, in place.
    bool rename(const std::string& oldNative, const std::string& newNative);
    // Drops the photos the background fill found unreadable or gone before
    // they ever had a thumbnail, as the first screen drops its own; returns
    // their former record numbers, ascending. Nothing while loading.
    std::vector<int> dropFailed();
    // Tells the background count now (fillProgress), after records left.
    void updateFillStatus();
    // Forgets a changed, renamed or deleted photo's stored thumbnails (and the
    // desktop's cached ones) on a worker, before any thumbnail asked for
    // afterwards is looked up. Safe from any thread: a turn of several photos
    // reports each photo from the worker that turned it.
    void forgetStored(const std::string& native);
    // Empties the thumbnail store on a worker ("Clear Thumbnail Cache").
    void clearStore();
    // The thumbnail store in use: the one set, else the program's own, which
    // the loader's workers own (opened here when no worker has needed it yet).
    orvex::ThumbnailStore& store();

    // --- What the view tells -------------------------------------------------
    // The first and last record on screen ({0, -1}: none); asked whenever the
    // loader orders its work. Without it the loader works from the first record.
    void setVisibleRange(std::function<std::pair<int, int>()> range) { visibleRange_ = std::move(range); }
    // The view moved or was resized: the work is put in order at the next turn of the event loop.
    void scheduleSoon();
    // Puts the work in order now: the cells in view, then outward.
    void schedule();

    // --- Tuning (tests and benchmarks) ----------------------------------------
    void setMemoryBudget(qint64 bytes) { memoryBudget_ = bytes; }
    qint64 memoryBudget() const { return memoryBudget_; }
    qint64 thumbnailBytes() const { return thumbBytes_; }
    // The thumbnail store the workers use: null (the default) for the
    // program's own; off for none at all.
    void setThumbnailStore(orvex::ThumbnailStore* store, bool on = true) {
        store_ = store;
        useStore_ = on;
    }
    // How long a load runs before its progress is told (milliseconds).
    void setProgressDelay(int ms) { progressDelay_ = ms; }
    // Results of the thumbnail workers handled so far, kept or dropped.
    quint64 resultsHandled() const { return resultsHandled_; }

signals:
    // The folder's photos are in the model, sorted, and no thumbnail of them
    // yet: fires once per load, before any thumbnailReady of it. complete is
    // false when the listing was stopped (Cancel); loadEnded follows at once then.
    void listed(bool complete);
    // The load is over (isLoading is already false): its first screen is in, it
    // was cancelled, or the folder has no photos. Unreadable photos found so far
    // have left the model (and, after Cancel of the first screen, those not yet
    // made); pruned says whether any did. stopped: no background fill follows;
    // otherwise its first fillProgress comes right after.
    void loadEnded(bool pruned, bool stopped);
    // Record index has a new picture (the embedded stand-in or the thumbnail)
    // or was found unreadable; fires for the current folder only.
    void thumbnailReady(int index);
    // A photo that is not missing could not be decoded.
    void unreadableFound();
    // The background fill found a photo that never had a thumbnail unreadable
    // or gone: dropFailed takes it out of the model.
    void failedWhileFilling();
    // The background fill made progress: done of total records have their
    // thumbnail or were found unreadable. At most a few times a second, and
    // at once for the last one; total is 0 when the fill is over.
    void fillProgress(int done, int total);
    // The load has run longer than the progress delay: done of total
    // thumbnails of its first screen are in (total 0 while the folder is
    // still listed). Told again at every step, until loadProgressEnded.
    void loadProgress(int done, int total);
    // The load whose progress was told is over, or was replaced by another.
    void loadProgressEnded();

private:
    // A listing as the walk's thread leaves it for the user-interface thread.
    struct Listed {
        std::vector<ImageEntry> records;
        ThumbnailModel::Index index;
        bool stopped = false;
        bool folderFound = true;
    };
    void onListed(quint64 generation, Listed& result);
    void onThumbnail(quint64 generation, const std::string& native, quint32 version, bool preview, const Thumbnail& t);
    void showProgress();
    void endProgress();
    void finishLoad(bool stopFill, bool keepUnmade);
    void evictIfNeeded();
    std::pair<int, int> range() const;

    ThumbnailModel* model_;
    std::function<std::pair<int, int>()> visibleRange_;
    std::unique_ptr<FolderListing> listing_;
    std::unique_ptr<BackgroundReads> reads_;  // a remade photo's header
    std::unique_ptr<ThumbnailWorkers> workers_;
    std::vector<ImageEntry> keptIfGone_;  // the photos shown before a rebuild, while it is listed
    QTimer* progressTimer_ = nullptr;  // tells the progress after the delay
    bool progressTold_ = false;  // loadProgress fired for the current load
    QTimer* fillStatusTimer_ = nullptr;
    QTimer* scheduleTimer_ = nullptr;

    enum class Phase { Idle, Listing, FirstScreen };
    Phase phase_ = Phase::Idle;
    quint64 generation_ = 1;
    orvex::ThumbnailRequest request_;  // of the current load
    orvex::ThumbnailStore* store_ = nullptr;
    bool useStore_ = true;
    int progressDelay_ = 500;
    quint64 resultsHandled_ = 0;
    bool loading_ = false;
    bool cancelRequested_ = false;
    bool loadAll_ = false;  // every photo of the folder gets a thumbnail, in the background
    int loadTarget_ = 0;  // results the first screen waits for
    int loadDone_ = 0;
    int fillLeft_ = 0;  // photos the background work still owes, as last counted (a hint)
    int jobsOut_ = 0;  // thumbnail jobs queued by the last schedule and not yet back
    static constexpr int kFillAhead = 256;  // fill jobs queued at once beyond the view
    qint64 thumbBytes_ = 0;
    qint64 memoryBudget_ = 128ll * 1024 * 1024;
};

#pragma once
// The photos of a folder listed and sorted on a worker thread, so that a slow
// (network) or huge folder never freezes the window.
//
// When it fires: the callback given to start() runs once per listing, on the
// worker thread, after the walk has ended (or stopped early by stop()) and the
// names are sorted. It is never called after the FolderListing is destroyed:
// the destructor stops the walk and waits for it.
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

struct ListedPhoto {
    QString path;  // exactly as the walk produced it
    std::string native;  // the same name as bytes, for opening the file
    QString name;  // after the last "/"
};

struct FolderListingResult {
    std::vector<ListedPhoto> photos;  // as the walk found them
    // The photos sorted (natural order, case folded): photos[order[0]] comes
    // first. An order rather than a sorted copy: the taker builds its records
    // in this order in one pass.
    std::vector<size_t> order;
    bool stopped = false;  // stop() ended the walk early: the photos found so far
    bool folderFound = true;  // the folder was there, as a folder, when the walk began
};

class FolderListing {
public:
    using Done = std::function<void(FolderListingResult result)>;
    FolderListing() = default;
    ~FolderListing();  // stops the walk and waits for it
    FolderListing(const FolderListing&) = delete;
    FolderListing& operator=(const FolderListing&) = delete;

    // Lists folder (without a trailing "/", except "/" itself) on a new
    // thread; done gets the result there. Whether the folder is there at all
    // is found on that thread too: a share that answers slowly holds up no caller.
    void start(const QString& folder, bool includeSubfolders, Done done);
    // Ends the walk early; done still comes, with stopped set.
    void stop();

private:
    std::shared_ptr<std::atomic<bool>> stop_;
    std::thread thread_;
    std::vector<std::thread> retired_;  // earlier walks told to stop, joined at the end
};

// Sorts photos in place: natural order ignoring case (IMG_2 before IMG_10);
// names that differ only in case stay two photos, in a fixed order. Safe on
// any thread.
void SortPhotos(std::vector<ListedPhoto>& photos);
// The same order, as positions in photos.
std::vector<size_t> SortedOrder(const std::vector<ListedPhoto>& photos);

#pragma once
// A photo written over its own inode (where a rename would change what others
// see) is first copied whole, synced, into the user's state folder: the file
// "overwrite-XXXXXX" there names the photo and holds its original bytes, the
// bytes about to be written over them, and the mode and times the photo is to
// have afterwards. Only then is the photo overwritten, synced, given its mode
// and times, and the copy removed. A run killed in between leaves the copy; the
// next run puts the original back (RecoverInterruptedWrites), so a photo is
// never left half-written for good.
//
// The original goes back only over the photo it was taken from: same device
// and inode, and every byte either the original's or one of those written
// (untouched, half-written or complete). A file that is anything else -- a
// photo the user copied over it, a new photo that got the freed inode -- is
// left as it is, and so is the copy, as is a copy whose photo cannot be found
// (a renamed folder, a disk not mounted): those are reported, never removed.
//
// State folder: $XDG_STATE_HOME/orvex, else ~/.local/state/orvex, else (a user
// without a writable home) /var/tmp/orvex-<uid>; owner-only. Recovery looks in
// all of them. The copy is locked
// from before it has a name while its run is alive, so recovery never touches
// the copy of a live run.
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orvex {

// The mode and times a photo is to have once it is written (or put back).
struct PhotoAttributes {
    bool setMode = false;
    mode_t mode = 0;
    bool setTimes = false;
    struct timespec atime {
    }, mtime{};
};

class OverwriteJournal {
public:
    OverwriteJournal() = default;
    ~OverwriteJournal();  // a journal neither finished nor kept is left for recovery
    OverwriteJournal(const OverwriteJournal&) = delete;
    OverwriteJournal& operator=(const OverwriteJournal&) = delete;

    // Copies the photo open at photoFd (path: its real path, st: its status)
    // into the state folder with the bytes about to be written (data, then the
    // original's trailerSize bytes from trailerAt) and syncs it. false with err
    // when it cannot.
    bool begin(int photoFd, const std::string& path, const struct stat& st, const PhotoAttributes& after,
               const unsigned char* data, uint64_t dataSize, uint64_t trailerAt, uint64_t trailerSize, int& err);
    // The original's bytes inside the journal start here.
    static constexpr uint64_t kDataOffset = 8192;
    int fd() const { return fd_; }
    // Puts the original back into photoFd (synced); false with err when it cannot.
    bool restore(int photoFd, int& err) const;
    // The photo is complete on disk: the copy goes.
    void finish();
    const std::string& path() const { return path_; }
    // Whether a copy can keep this path of its photo (absolute, and short
    // enough for the copy's header) for the next run to find the photo by.
    static bool canKeepPath(const std::string& path);

private:
    // The copy's file, locked and not yet named; partName is its ".part" name
    // where the file system could not make it without one.
    bool createLocked(std::string& partName, int& err);
    int fd_ = -1;
    int dirFd_ = -1;
    std::string name_, path_;
    uint64_t size_ = 0;
};

// The folder holding the copies, made when make is true; "" when there is none.
std::string OverwriteStateFolder(bool make);
// Every folder of ours that may hold copies, whichever environment made them
// ($XDG_STATE_HOME/orvex, ~/.local/state/orvex of $HOME and of the account,
// /var/tmp/orvex-<uid>), each once.
std::vector<std::string> OverwriteStateFolders();

// A copy recovery kept, and why.
struct KeptOriginal {
    enum Reason { kPhotoNotFound, kPhotoChanged, kCannotPutBack, kUnreadable };
    std::string copy;  // the copy in the state folder
    std::string photo;  // the photo it belongs to ("" when unreadable)
    Reason reason = kPhotoNotFound;
};

// Puts back every original whose overwrite a killed run left unfinished, from
// every state folder it can reach: a copy made by a run started from cron is
// put back by the window, and the other way round. Safe to call at any time;
// copies of live runs are left alone. Returns the copies that stay, for the
// caller to report (KeptOriginalMessage).
std::vector<KeptOriginal> RecoverInterruptedWrites();

}  // namespace orvex

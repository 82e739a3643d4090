#pragma once
// A photo written over its own inode (where a rename would change what others
// see) is first copied whole, synced, into the user's state folder: the file
// "overwrite-XXXXXX" there names the photo and holds its original bytes. Only
// then is the photo overwritten and synced, and the copy removed. A run killed
// in between leaves the copy; the next run puts the original back
// (RecoverInterruptedWrites), so a photo is never left half-written for good.
//
// State folder: $XDG_STATE_HOME/orvex, else ~/.local/state/orvex, else (a user
// without a writable home) /var/tmp/orvex-<uid>; owner-only. The copy is locked
// while its run is alive, so recovery never touches the copy of a live run.
#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace orvex {

class OverwriteJournal {
public:
    OverwriteJournal() = default;
    ~OverwriteJournal();  // a journal neither finished nor kept is left for recovery
    OverwriteJournal(const OverwriteJournal&) = delete;
    OverwriteJournal& operator=(const OverwriteJournal&) = delete;

    // Copies the photo open at photoFd (path: its real path, st: its status)
    // into the state folder and syncs it. false with err when it cannot.
    bool begin(int photoFd, const std::string& path, const struct stat& st, int& err);
    // The original's bytes inside the journal start here.
    static constexpr uint64_t kDataOffset = 8192;
    int fd() const { return fd_; }
    // Puts the original back into photoFd (synced); false with err when it cannot.
    bool restore(int photoFd, int& err) const;
    // The photo is complete on disk: the copy goes.
    void finish();
    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    int dirFd_ = -1;
    std::string name_, path_;
    uint64_t size_ = 0;
};

// The folder holding the copies, made when make is true; "" when there is none.
std::string OverwriteStateFolder(bool make);

// Puts back every original whose overwrite a killed run left unfinished.
// Safe to call at any time; copies of live runs are left alone.
void RecoverInterruptedWrites();

}  // namespace orvex

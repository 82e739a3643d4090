#include "core/thumbnails/thumbnail_store.h"

#include "core/base/scope_guard.h"
#include "core/files/user_folders.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <unordered_map>

namespace orvex {

namespace fs = std::filesystem;

namespace {

// Marks the file as this program's store ("ORVT"), so a database of anyone else found under our name is
// never taken for ours, and a store of a newer layout is left to the version that wrote it.
constexpr int32_t kApplicationId = 0x4F525654;
constexpr int kSchemaVersion = 1;
// What a row costs besides its thumbnail and path: the stamp, sizes, the page's own bookkeeping.
constexpr uint64_t kRowOverhead = 96;
// How long a write waits for another Orvex process before it is dropped; a cache write is never worth more.
constexpr int kBusyMilliseconds = 500;
// Looked-up entries whose "last used" time waits to be written with the next write.
constexpr size_t kMaxPendingTouches = 100000;
// What the fingerprint reads of a photo: its head, where every header and metadata block a tool
// rewrites lives, and its tail, the end of the picture data, which any change of the pixels moves.
constexpr size_t kFingerprintHead = 60 * 1024;
constexpr size_t kFingerprintTail = 4 * 1024;
// Free space below which nothing is written: a fiftieth of the disk, within these bounds.
constexpr uint64_t kMinFreeMargin = 64ull << 20;
constexpr uint64_t kMaxFreeMargin = 1ull << 30;
// The write-ahead log is copied back into the file once it holds this share of the limit (at most
// 4 MiB); the pages may take the rest.
constexpr uint64_t kMaxLogBytes = 4ull << 20;
uint64_t LogAllowance(uint64_t limit) { return std::min(kMaxLogBytes, limit / 16); }

// The "last used" mark: the time in milliseconds, but always later than the previous mark of this
// process, so the order of uses within one millisecond is kept too.
int64_t NextUseMark() {
    static std::atomic<int64_t> last{0};
    using namespace std::chrono;
    const int64_t now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    int64_t prev = last.load();
    int64_t next;
    do {
        next = std::max(now, prev + 1);
    } while (!last.compare_exchange_weak(prev, next));
    return next;
}

int64_t Ns(const struct timespec& t) { return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

void StampFrom(const struct stat& st, PhotoStamp& out) {
    out.device = uint64_t(st.st_dev);
    out.inode = uint64_t(st.st_ino);
    out.size = uint64_t(st.st_size);
    out.mtimeNs = Ns(st.st_mtim);
    out.ctimeNs = Ns(st.st_ctim);
}

// File systems whose change times and inode numbers identify nothing: FAT-family cards (no change
// time, numbers made up by the driver), FUSE (numbers handed out afresh at each mount; sshfs reports
// the modification time as the change time) and SMB shares.
bool WeakFileSystemType(long type) {
    switch (static_cast<unsigned long>(type) & 0xffffffffu) {
        case 0x4d44:  // msdos, vfat
        case 0x2011BAB0:  // exfat
        case 0x65735546:  // fuse, fuseblk
        case 0xFF534D42:  // cifs
        case 0xFE534D42:  // smb2
        case 0x517B:  // smb
            return true;
        default: return false;
    }
}

uint64_t Mix(uint64_t h, uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 31);
}

uint64_t HashBytes(uint64_t h, const unsigned char* p, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = Mix(h, w);
    }
    uint64_t last = 0;
    for (size_t k = 0; i < n; ++i, ++k) last |= uint64_t(p[i]) << (8 * k);
    return Mix(h, last ^ (uint64_t(n & 7) << 56));
}

bool ReadAll(int fd, unsigned char* into, size_t n, off_t at) {
    while (n > 0) {
        const ssize_t got = ::pread(fd, into, n, at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        into += got;
        n -= size_t(got);
        at += got;
    }
    return true;
}

bool IsDamage(int rc) {
    rc &= 0xff;
    return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB;
}

class Statement {
public:
    Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(s_); }
    int prepare(sqlite3* db, const char* sql) {
        sqlite3_finalize(s_);
        s_ = nullptr;
        return sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s_, nullptr);
    }
    void reset() {
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
    }
    sqlite3_stmt* get() const { return s_; }
    void finalize() {
        sqlite3_finalize(s_);
        s_ = nullptr;
    }

private:
    sqlite3_stmt* s_ = nullptr;
};

// Resets a statement when the step that used it is done, whichever way it ends.
auto ResetOnExit(Statement& s) {
    return ScopeGuard([&s] { s.reset(); });
}

void BindStamp(sqlite3_stmt* s, int first, const PhotoStamp& stamp) {
    sqlite3_bind_int64(s, first, int64_t(stamp.device));
    sqlite3_bind_int64(s, first + 1, int64_t(stamp.inode));
    sqlite3_bind_int64(s, first + 2, int64_t(stamp.size));
    sqlite3_bind_int64(s, first + 3, stamp.mtimeNs);
    sqlite3_bind_int64(s, first + 4, stamp.ctimeNs);
}

PhotoStamp ColumnStamp(sqlite3_stmt* s, int first) {
    PhotoStamp stamp;
    stamp.device = uint64_t(sqlite3_column_int64(s, first));
    stamp.inode = uint64_t(sqlite3_column_int64(s, first + 1));
    stamp.size = uint64_t(sqlite3_column_int64(s, first + 2));
    stamp.mtimeNs = sqlite3_column_int64(s, first + 3);
    stamp.ctimeNs = sqlite3_column_int64(s, first + 4);
    return stamp;
}

int Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// One integer answer of a pragma or query; rc holds SQLite's result.
int64_t QueryInt(sqlite3* db, const char* sql, int& rc) {
    sqlite3_stmt* s = nullptr;
    rc = sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
    int64_t value = 0;
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(s);
        if (rc == SQLITE_ROW) {
            value = sqlite3_column_int64(s, 0);
            rc = SQLITE_OK;
        } else if (rc == SQLITE_DONE) {
            rc = SQLITE_OK;
        }
    }
    sqlite3_finalize(s);
    return value;
}

constexpr const char* kCreateSchema =
    "CREATE TABLE thumbnails("
    " id INTEGER PRIMARY KEY,"
    " path BLOB NOT NULL UNIQUE,"
    " device INTEGER NOT NULL, inode INTEGER NOT NULL, size INTEGER NOT NULL,"
    " mtime_ns INTEGER NOT NULL, ctime_ns INTEGER NOT NULL,"
    " picture_width INTEGER NOT NULL, picture_height INTEGER NOT NULL,"
    " photo_width INTEGER NOT NULL, photo_height INTEGER NOT NULL,"
    " orientation INTEGER NOT NULL,"
    " used INTEGER NOT NULL,"
    " bytes INTEGER NOT NULL,"
    " fingerprint INTEGER,"  // null: the entry serves only while device, inode and change time match
    " jpeg BLOB NOT NULL);"  // last: a stale entry is refused without reading its picture
    "CREATE INDEX thumbnails_used ON thumbnails(used);"
    // The store's size kept as it changes, by every process alike, so it is never summed over the photos.
    "CREATE TABLE totals(id INTEGER PRIMARY KEY CHECK(id=0), bytes INTEGER NOT NULL, entries INTEGER NOT NULL);"
    "INSERT INTO totals VALUES(0, 0, 0);"
    "CREATE TRIGGER thumbnails_added AFTER INSERT ON thumbnails BEGIN"
    " UPDATE totals SET bytes=bytes+new.bytes, entries=entries+1; END;"
    "CREATE TRIGGER thumbnails_removed AFTER DELETE ON thumbnails BEGIN"
    " UPDATE totals SET bytes=bytes-old.bytes, entries=entries-1; END;"
    "CREATE TRIGGER thumbnails_replaced AFTER UPDATE OF bytes ON thumbnails BEGIN"
    " UPDATE totals SET bytes=bytes-old.bytes+new.bytes; END;";

// A photo that is gone from its folder, or changed since its thumbnail was made: the thumbnail can never
// be shown again. A photo whose whole folder is missing is kept: a card or a network share that is not
// mounted now comes back, and the least recently used rule lets it go if it does not.
bool PhotoIsGone(const std::string& path, const PhotoStamp& stamp) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        // Only size and time: a photo on a share mounted again has new device and inode numbers, and
        // a look-up judges it by its fingerprint.
        PhotoStamp now;
        StampFrom(st, now);
        return now.size != stamp.size || now.mtimeNs != stamp.mtimeNs;
    }
    if (errno != ENOENT) return false;  // unreadable just now (rights, a disk error): not known to be gone
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return false;
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

struct ThumbnailStore::Impl {
    fs::path folder;
    fs::path file;
    uint64_t limit = 0;

    // Two connections: look-ups never wait behind a write (the write-ahead log lets both go at once).
    std::mutex writeMutex;  // taken before readMutex when both are needed
    std::mutex readMutex;
    sqlite3* writer = nullptr;
    sqlite3* reader = nullptr;
    Statement selectStmt, upsertStmt, deleteStmt, touchStmt, oldestStmt, deleteIdStmt, restampStmt;

    std::atomic<bool> usable{false};
    std::atomic<bool> damageSeen{false};
    bool rebuilt = false;  // set aside once already: a second damage only stops the store
    std::atomic<bool> warned{false};

    std::atomic<uint64_t> bytes{0};
    std::atomic<size_t> entries{0};

    std::mutex touchMutex;
    std::vector<int64_t> touches;  // ids looked up since the last write
    // Entries found by their fingerprint under a new device, inode or change time: they take the photo's
    // stamp now with the next write, so the next look-up needs no fingerprint where stamps hold.
    struct Restamp {
        int64_t id;
        PhotoStamp stamp;
        uint64_t fingerprint;
    };
    std::vector<Restamp> restamps;

    std::atomic<uint64_t> freeMargin{0};  // 0: the default share of the disk
    std::atomic<bool> lowSpaceSaid{false};
    bool lowSpace = false;  // the last write found too little free space (under writeMutex)

    Warn warn;  // the owner's: the store itself prints nothing

    void say(const std::string& line) {
        if (!warn) return;
        try {
            warn(line);
        } catch (...) {}
    }
    void warnOnce(const std::string& line) {
        if (warned.exchange(true)) return;
        say(line);
    }

    void closeLocked() {
        for (Statement* s :
             {&selectStmt, &upsertStmt, &deleteStmt, &touchStmt, &oldestStmt, &deleteIdStmt, &restampStmt})
            s->finalize();
        sqlite3_close_v2(reader);
        sqlite3_close_v2(writer);
        reader = writer = nullptr;
        usable = false;
    }

    fs::path sibling(const char* suffix) const {
        fs::path p = file;
        p += suffix;
        return p;
    }

    // The log first: a log left beside a new file would be read into it. Never left beside the file it
    // belongs to is a log of another file, so a kill between the steps loses thumbnails, nothing else.
    void removeLogs() {
        std::error_code ignored;
        fs::remove(sibling("-wal"), ignored);
        fs::remove(sibling("-shm"), ignored);
    }

    // Renames the damaged or foreign file (with its log) out of the way; an earlier one set aside goes.
    void setAsideLocked(const char* why) {
        closeLocked();
        const fs::path aside = folder / (std::string(kFileName) + ".damaged");
        fs::path asideWal = aside;
        asideWal += "-wal";
        std::error_code ec, ignored;
        fs::remove(asideWal, ignored);
        if (fs::exists(sibling("-wal"), ignored)) fs::rename(sibling("-wal"), asideWal, ignored);
        removeLogs();
        fs::rename(file, aside, ec);
        if (!ec) {
            warnOnce(std::string("the thumbnail store ") + file.string() + " " + why + "; set aside as " +
                     aside.string() + " and started anew");
        } else if (fs::remove(file, ignored)) {  // cannot rename: a cache may simply go
            warnOnce(std::string("the thumbnail store ") + file.string() + " " + why + "; removed and started anew");
        } else {
            warnOnce(std::string("the thumbnail store ") + file.string() + " " + why + "; thumbnails are not kept");
        }
    }

    sqlite3* openConnection(int& rc) {
        sqlite3* db = nullptr;
        rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_close_v2(db);
            return nullptr;
        }
        sqlite3_extended_result_codes(db, 1);
        sqlite3_busy_timeout(db, kBusyMilliseconds);
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        return db;
    }

    enum class OpenResult { Ok, Unusable, Damaged, Foreign };

    OpenResult tryOpenLocked() {
        // Created here with 0600 rather than by SQLite with the umask's mode; SQLite gives the -wal and
        // -shm files the mode of the database itself.
        int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            removeLogs();  // of a store removed by hand: they would be read into the new one
        } else if (errno == EEXIST) {
            fd = ::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) return OpenResult::Unusable;
        struct stat st {};
        const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        if (regular && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) ::fchmod(fd, st.st_mode & 0600);
        ::close(fd);
        if (!regular) return OpenResult::Unusable;

        int rc = SQLITE_OK;
        writer = openConnection(rc);
        if (!writer) return IsDamage(rc) ? OpenResult::Damaged : OpenResult::Unusable;
        const int64_t appId = QueryInt(writer, "PRAGMA application_id", rc);
        if (IsDamage(rc)) return OpenResult::Damaged;
        if (rc != SQLITE_OK) return OpenResult::Unusable;
        const int64_t version = QueryInt(writer, "PRAGMA user_version", rc);
        if (rc != SQLITE_OK) return IsDamage(rc) ? OpenResult::Damaged : OpenResult::Unusable;
        const int64_t tables = QueryInt(writer, "SELECT count(*) FROM sqlite_master", rc);
        if (rc != SQLITE_OK) return IsDamage(rc) ? OpenResult::Damaged : OpenResult::Unusable;

        if (appId == 0 && tables == 0) {
            // A new store. Pages freed by "Clear Thumbnail Cache" can be given back to the disk.
            Exec(writer, "PRAGMA auto_vacuum=INCREMENTAL");
            QueryInt(writer, "PRAGMA journal_mode=WAL", rc);
            if (rc != SQLITE_OK) return IsDamage(rc) ? OpenResult::Damaged : OpenResult::Unusable;
            std::string sql = std::string("BEGIN IMMEDIATE;") + kCreateSchema +
                              "PRAGMA application_id=" + std::to_string(kApplicationId) +
                              ";PRAGMA user_version=" + std::to_string(kSchemaVersion) + ";COMMIT;";
            rc = Exec(writer, sql.c_str());
            if (rc != SQLITE_OK) {
                Exec(writer, "ROLLBACK");
                // Another process may have made it in the meantime: then it is simply there.
                if (QueryInt(writer, "PRAGMA application_id", rc) != kApplicationId)
                    return IsDamage(rc) ? OpenResult::Damaged : OpenResult::Unusable;
            }
        } else if (appId == kApplicationId && version > kSchemaVersion) {
            return OpenResult::Unusable;  // a newer Orvex's store: left to it
        } else if (appId != kApplicationId || version != kSchemaVersion) {
            return OpenResult::Foreign;
        } else {
            const std::string mode = [&] {
                sqlite3_stmt* s = nullptr;
                std::string m;
                if (sqlite3_prepare_v2(writer, "PRAGMA journal_mode=WAL", -1, &s, nullptr) == SQLITE_OK &&
                    sqlite3_step(s) == SQLITE_ROW)
                    m = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
                rc = sqlite3_errcode(writer);
                sqlite3_finalize(s);
                return m;
            }();
            if (mode != "wal") return IsDamage(rc) ? OpenResult::Damaged : OpenResult::Unusable;
            // A store written before fingerprints were kept gets their column; its entries stay valid
            // as before (by device, inode and change time) and take a fingerprint when made anew.
            const int64_t hasColumn =
                QueryInt(writer, "SELECT count(*) FROM pragma_table_info('thumbnails') WHERE name='fingerprint'", rc);
            if (rc != SQLITE_OK) return IsDamage(rc) ? OpenResult::Damaged : OpenResult::Unusable;
            if (hasColumn == 0) {
                // Another process may add it at the same moment; a store without the table at all is
                // found foreign below.
                rc = Exec(writer, "ALTER TABLE thumbnails ADD COLUMN fingerprint INTEGER");
                if (IsDamage(rc)) return OpenResult::Damaged;
                if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED) return OpenResult::Unusable;
            }
        }
        // A kill loses at most the last writes, never the file. The log is copied into the file when it has
        // grown (by whichever write crosses the mark), not at every close: a command-line run that forgot
        // one photo does not wait for the disk.
        Exec(writer, "PRAGMA synchronous=NORMAL");
        // The log counts against the limit: copied back into the file once it holds its share, and cut
        // back to that share after it.
        const int64_t pageSize = std::max<int64_t>(512, QueryInt(writer, "PRAGMA page_size", rc));
        const uint64_t logBytes = std::max<uint64_t>(LogAllowance(limit), 8 * uint64_t(pageSize));
        Exec(writer, ("PRAGMA journal_size_limit=" + std::to_string(logBytes)).c_str());
        Exec(writer, ("PRAGMA wal_autocheckpoint=" + std::to_string(logBytes / uint64_t(pageSize))).c_str());

        reader = openConnection(rc);
        if (!reader) return OpenResult::Unusable;
        Exec(reader, "PRAGMA query_only=ON");

        if (selectStmt.prepare(reader,
                               "SELECT id, device, inode, size, mtime_ns, ctime_ns, picture_width, picture_height,"
                               " photo_width, photo_height, orientation, fingerprint, jpeg FROM thumbnails"
                               " WHERE path=?") ||
            upsertStmt.prepare(writer,
                               "INSERT INTO thumbnails(path, device, inode, size, mtime_ns, ctime_ns,"
                               " picture_width, picture_height, photo_width, photo_height, orientation, used,"
                               " bytes, jpeg, fingerprint) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"
                               " ON CONFLICT(path) DO UPDATE SET device=excluded.device, inode=excluded.inode,"
                               " size=excluded.size, mtime_ns=excluded.mtime_ns, ctime_ns=excluded.ctime_ns,"
                               " picture_width=excluded.picture_width, picture_height=excluded.picture_height,"
                               " photo_width=excluded.photo_width, photo_height=excluded.photo_height,"
                               " orientation=excluded.orientation, used=excluded.used, bytes=excluded.bytes,"
                               " jpeg=excluded.jpeg, fingerprint=excluded.fingerprint") ||
            restampStmt.prepare(writer,
                                "UPDATE thumbnails SET device=?, inode=?, ctime_ns=? WHERE id=? AND size=?"
                                " AND mtime_ns=? AND fingerprint=?") ||
            deleteStmt.prepare(writer, "DELETE FROM thumbnails WHERE path=?") ||
            touchStmt.prepare(writer, "UPDATE thumbnails SET used=? WHERE id=?") ||
            oldestStmt.prepare(writer, "SELECT id, bytes FROM thumbnails ORDER BY used, id LIMIT 256") ||
            deleteIdStmt.prepare(writer, "DELETE FROM thumbnails WHERE id=?")) {
            const int w = sqlite3_errcode(writer) & 0xff, r = sqlite3_errcode(reader) & 0xff;
            if (IsDamage(w) || IsDamage(r)) return OpenResult::Damaged;
            if (w == SQLITE_BUSY || w == SQLITE_LOCKED || r == SQLITE_BUSY || r == SQLITE_LOCKED)
                return OpenResult::Unusable;
            return OpenResult::Foreign;  // marked as ours, but its tables are not what this version writes
        }
        if (!recountLocked(rc)) return IsDamage(rc) ? OpenResult::Damaged : OpenResult::Unusable;
        usable = true;
        return OpenResult::Ok;
    }

    bool recountLocked(int& rc) {
        const int64_t b = QueryInt(writer, "SELECT bytes FROM totals", rc);
        if (rc != SQLITE_OK) return false;
        const int64_t n = QueryInt(writer, "SELECT entries FROM totals", rc);
        if (rc != SQLITE_OK) return false;
        bytes = uint64_t(b);
        entries = size_t(n);
        return true;
    }

    // Opens the store, setting a damaged or foreign file aside once. Both mutexes held (or none needed).
    void openLocked() {
        if (folder.empty()) return;
        if (!MakePrivateFolder(folder)) return;
        OpenResult r = tryOpenLocked();
        if ((r == OpenResult::Damaged || r == OpenResult::Foreign) && !rebuilt) {
            rebuilt = true;
            setAsideLocked(r == OpenResult::Damaged ? "is damaged" : "is not Orvex's");
            r = tryOpenLocked();
        }
        if (r != OpenResult::Ok) closeLocked();
        // A disk that ran nearly full since the last run gets back the log that run left.
        else roomFor(0);
    }

    // Called (without either mutex) after an operation met a damaged page: the file is set aside and a new
    // one begun, once over the store's life.
    void recoverFromDamage() {
        std::lock_guard w(writeMutex);
        std::lock_guard r(readMutex);
        if (!damageSeen.exchange(false) || !usable) return;
        if (rebuilt) {
            closeLocked();
            warnOnce("the thumbnail store " + file.string() + " is damaged; thumbnails are not kept");
            return;
        }
        rebuilt = true;
        setAsideLocked("is damaged");
        openLocked();
    }

    void noteResult(int rc) {
        if (IsDamage(rc)) damageSeen = true;
    }

    // Writes the "last used" times of the entries looked up since the last write (writeMutex held, in a
    // transaction).
    void flushTouchesLocked() {
        std::vector<int64_t> ids;
        std::vector<Restamp> moved;
        {
            std::lock_guard t(touchMutex);
            ids.swap(touches);
            moved.swap(restamps);
        }
        for (const Restamp& r : moved) {
            const auto done = ResetOnExit(restampStmt);
            sqlite3_stmt* u = restampStmt.get();
            sqlite3_bind_int64(u, 1, int64_t(r.stamp.device));
            sqlite3_bind_int64(u, 2, int64_t(r.stamp.inode));
            sqlite3_bind_int64(u, 3, r.stamp.ctimeNs);
            sqlite3_bind_int64(u, 4, r.id);
            sqlite3_bind_int64(u, 5, int64_t(r.stamp.size));
            sqlite3_bind_int64(u, 6, r.stamp.mtimeNs);
            sqlite3_bind_int64(u, 7, int64_t(r.fingerprint));
            const int rc = sqlite3_step(u);
            noteResult(rc);
            if (rc != SQLITE_DONE) return;
        }
        if (ids.empty()) return;
        for (const int64_t id : ids) {
            const auto done = ResetOnExit(touchStmt);
            sqlite3_bind_int64(touchStmt.get(), 1, NextUseMark());
            sqlite3_bind_int64(touchStmt.get(), 2, id);
            const int rc = sqlite3_step(touchStmt.get());
            noteResult(rc);
            if (rc != SQLITE_DONE) return;
        }
    }

    // What the file's pages in use take (index and bookkeeping included), in a transaction as it stands.
    uint64_t pageBytesLocked(int& rc) {
        const int64_t size = QueryInt(writer, "PRAGMA page_size", rc);
        if (rc != SQLITE_OK) return 0;
        const int64_t count = QueryInt(writer, "PRAGMA page_count", rc);
        if (rc != SQLITE_OK) return 0;
        const int64_t freePages = QueryInt(writer, "PRAGMA freelist_count", rc);
        if (rc != SQLITE_OK) return 0;
        return uint64_t(std::max<int64_t>(0, count - freePages)) * uint64_t(size);
    }

    // The pages may take the limit less the log's share.
    uint64_t pageBudget() const { return limit - LogAllowance(limit); }

    // Whether the entries or the pages they take are past the limit (writeMutex held, in a transaction).
    bool overLimitLocked() {
        int rc = SQLITE_OK;
        if (bytes > limit) return true;
        const uint64_t pages = pageBytesLocked(rc);
        noteResult(rc);
        return rc == SQLITE_OK && pages > pageBudget();
    }

    // Drops the least recently used entries until the store is well under its limit, counted both as the
    // entries' bytes and as the pages they take on disk (a picture that spills into a page of its own
    // leaves most of it empty), and hands the freed pages back to the disk (writeMutex held, in a
    // transaction). Other processes write too: the count is taken afresh first. Returns whether any went.
    bool evictLocked() {
        int rc = SQLITE_OK;
        if (!recountLocked(rc)) {
            noteResult(rc);
            return false;
        }
        // Room for a good many writes before the next round, yet few enough rows at a time that a forget
        // from the window never waits long behind it.
        const uint64_t rowTarget = limit - limit / 32;
        const uint64_t pageTarget = pageBudget() - pageBudget() / 32;
        bool evicted = false;
        for (int round = 0; round < 1000; ++round) {
            const uint64_t pages = pageBytesLocked(rc);
            noteResult(rc);
            if (rc != SQLITE_OK) break;
            const uint64_t rows = bytes;
            if (round == 0 && rows <= limit && pages <= pageBudget()) return false;
            if (rows <= rowTarget && pages <= pageTarget) break;
            // The pages' excess in entry bytes, by the store's own ratio of pages to entries.
            uint64_t toFree = rows > rowTarget ? rows - rowTarget : 0;
            if (pages > pageTarget && pages > 0 && rows > 0)
                toFree =
                    std::max<uint64_t>(toFree, uint64_t(double(pages - pageTarget) * double(rows) / double(pages)) + 1);
            std::vector<std::pair<int64_t, int64_t>> victims;
            {
                const auto done = ResetOnExit(oldestStmt);
                while ((rc = sqlite3_step(oldestStmt.get())) == SQLITE_ROW)
                    victims.emplace_back(sqlite3_column_int64(oldestStmt.get(), 0),
                                         sqlite3_column_int64(oldestStmt.get(), 1));
                noteResult(rc);
                if (rc != SQLITE_DONE) break;
            }
            if (victims.empty()) break;
            uint64_t freed = 0;
            for (const auto& [id, size] : victims) {
                if (freed >= toFree) break;
                const auto done = ResetOnExit(deleteIdStmt);
                sqlite3_bind_int64(deleteIdStmt.get(), 1, id);
                rc = sqlite3_step(deleteIdStmt.get());
                noteResult(rc);
                if (rc != SQLITE_DONE) return evicted;
                freed += uint64_t(std::max<int64_t>(size, 1));
                evicted = true;
            }
            if (!recountLocked(rc)) break;
        }
        // The freed pages leave the file when the log is next copied back into it.
        if (evicted) Exec(writer, "PRAGMA incremental_vacuum");
        recountLocked(rc);
        return evicted;
    }

    uint64_t logBytes() const {
        struct stat st {};
        return ::stat(sibling("-wal").c_str(), &st) == 0 ? uint64_t(st.st_blocks) * 512 : 0;
    }

    // Copies the log back into the file and cuts it to nothing: after an eviction the file shrinks at
    // once, and on a disk running full the log gives its space back.
    void truncateLogLocked() {
        sqlite3_wal_checkpoint_v2(writer, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    }

    // Whether there is room on the disk for count more bytes above the free-space margin; says so once
    // when there is not.
    bool roomFor(uint64_t count) {
        struct statvfs vfs {};
        if (::statvfs(folder.c_str(), &vfs) != 0) return true;  // not known: SQLite reports a full disk
        const uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
        const uint64_t available = uint64_t(vfs.f_bavail) * unit;
        uint64_t margin = freeMargin.load();
        if (margin == 0)
            margin = std::clamp<uint64_t>(uint64_t(vfs.f_blocks) * unit / 50, kMinFreeMargin, kMaxFreeMargin);
        // The rows, the pages they spill into and the log's copy of them.
        const bool room = available > margin && available - margin > count * 3;
        if (!room) {
            if (!lowSpace) truncateLogLocked();
            if (!lowSpaceSaid.exchange(true))
                say("the disk holding the thumbnail store " + folder.string() + " has less than " +
                    std::to_string(margin >> 20) + " MiB free; thumbnails are not kept until there is more");
        }
        lowSpace = !room;
        return room;
    }

    bool begin() {
        const int rc = Exec(writer, "BEGIN IMMEDIATE");
        noteResult(rc);
        return rc == SQLITE_OK;
    }

    void commit() {
        int rc = Exec(writer, "COMMIT");
        noteResult(rc);
        if (rc != SQLITE_OK) {
            // A full disk or a lost lock: the transaction's writes are dropped, the store stays as it was.
            Exec(writer, "ROLLBACK");
            recountLocked(rc);
        }
    }
};

uint64_t ReadPhotoFingerprint(const std::string& path, const PhotoStamp& stamp) noexcept {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return 0;
    uint64_t h = 0;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) == stamp.size &&
        Ns(st.st_mtim) == stamp.mtimeNs) {
        const size_t size = size_t(st.st_size);
        const size_t head = std::min(size, kFingerprintHead);
        const size_t tailStart = std::max(head, size > kFingerprintTail ? size - kFingerprintTail : 0);
        std::vector<unsigned char> bytes(head + (size - tailStart));
        if (ReadAll(fd, bytes.data(), head, 0) &&
            ReadAll(fd, bytes.data() + head, size - tailStart, off_t(tailStart))) {
            h = HashBytes(Mix(Mix(0x6F72766578ull, stamp.size), uint64_t(stamp.mtimeNs)), bytes.data(), bytes.size());
            if (h == 0) h = 1;  // 0 means none
        }
    }
    ::close(fd);
    return h;
}

bool HasWeakFileStamps(const std::string& path, const PhotoStamp& stamp) noexcept {
    // By device, asked again after a while: a device number freed by an unmount may come back for a file
    // system of another kind.
    struct Known {
        bool weak;
        std::chrono::steady_clock::time_point asked;
    };
    static std::mutex mutex;
    static std::unordered_map<uint64_t, Known> known;
    const auto now = std::chrono::steady_clock::now();
    try {
        {
            std::lock_guard lock(mutex);
            auto it = known.find(stamp.device);
            if (it != known.end() && now - it->second.asked < std::chrono::seconds(10)) return it->second.weak;
        }
        struct statfs fsInfo {};
        if (::statfs(path.c_str(), &fsInfo) != 0) return false;  // gone: the look-up judges by the stamp
        const bool weak = WeakFileSystemType(long(fsInfo.f_type));
        std::lock_guard lock(mutex);
        if (known.size() > 1000) known.clear();
        known[stamp.device] = {weak, now};
        return weak;
    } catch (...) {
        return true;
    }
}

bool ReadPhotoStamp(const std::string& path, PhotoStamp& out) noexcept {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    StampFrom(st, out);
    return true;
}

bool ReadPhotoStamp(int fd, PhotoStamp& out) noexcept {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    StampFrom(st, out);
    return true;
}

fs::path ThumbnailStore::defaultFolder() {
    const fs::path cache = XdgBaseFolder(XdgFolder::Cache);
    return cache.empty() ? fs::path() : cache / "orvex";
}

ThumbnailStore::ThumbnailStore(fs::path folder, uint64_t limitBytes, Warn warn) : impl_(std::make_unique<Impl>()) {
    try {
        impl_->warn = std::move(warn);
        impl_->folder = std::move(folder);
        impl_->file = impl_->folder / kFileName;
        impl_->limit = limitBytes;
        impl_->openLocked();
    } catch (...) {
        impl_->closeLocked();
    }
}

ThumbnailStore::~ThumbnailStore() {
    std::lock_guard w(impl_->writeMutex);
    std::lock_guard r(impl_->readMutex);
    if (impl_->usable && !impl_->lowSpace && impl_->begin()) {
        impl_->flushTouchesLocked();
        impl_->commit();
    }
    impl_->closeLocked();
}

bool ThumbnailStore::isUsable() const { return impl_->usable; }

const fs::path& ThumbnailStore::folder() const { return impl_->folder; }

std::optional<StoredThumbnail> ThumbnailStore::find(const std::string& path, const PhotoStamp& stamp) {
    std::optional<StoredThumbnail> found;
    int64_t id = 0;
    PhotoStamp stored;
    uint64_t fingerprint = 0;
    try {
        std::lock_guard r(impl_->readMutex);
        if (!impl_->usable) return std::nullopt;
        Statement& s = impl_->selectStmt;
        const auto done = ResetOnExit(s);
        sqlite3_bind_blob(s.get(), 1, path.data(), int(path.size()), SQLITE_STATIC);
        const int rc = sqlite3_step(s.get());
        impl_->noteResult(rc);
        if (rc == SQLITE_ROW) stored = ColumnStamp(s.get(), 1);
        if (rc == SQLITE_ROW && stored.size == stamp.size && stored.mtimeNs == stamp.mtimeNs) {
            StoredThumbnail t;
            id = sqlite3_column_int64(s.get(), 0);
            t.pictureWidth = uint32_t(sqlite3_column_int64(s.get(), 6));
            t.pictureHeight = uint32_t(sqlite3_column_int64(s.get(), 7));
            t.photoWidth = uint32_t(sqlite3_column_int64(s.get(), 8));
            t.photoHeight = uint32_t(sqlite3_column_int64(s.get(), 9));
            t.orientation = uint16_t(sqlite3_column_int64(s.get(), 10));
            fingerprint = uint64_t(sqlite3_column_int64(s.get(), 11));
            const auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(s.get(), 12));
            const int n = sqlite3_column_bytes(s.get(), 12);
            impl_->noteResult(sqlite3_errcode(impl_->reader));
            if (blob && n > 0) {
                t.jpeg.assign(blob, blob + n);
                found = std::move(t);
            }
        }
    } catch (...) {
        found.reset();
    }
    if (impl_->damageSeen) {
        impl_->recoverFromDamage();
        found.reset();
    }
    if (!found) return found;
    // Outside the lock: the fingerprint reads the photo, maybe from a slow share.
    const bool sameFile = stored == stamp;
    if (!sameFile || HasWeakFileStamps(path, stamp)) {
        if (fingerprint == 0 || ReadPhotoFingerprint(path, stamp) != fingerprint) return std::nullopt;
    }
    std::lock_guard t(impl_->touchMutex);
    if (impl_->touches.size() < kMaxPendingTouches) {
        impl_->touches.push_back(id);
        if (!sameFile) impl_->restamps.push_back({id, stamp, fingerprint});
    }
    return found;
}

void ThumbnailStore::put(const std::string& path, const PhotoStamp& stamp, const StoredThumbnail& t) {
    put(path, stamp, t, 0);
}

void ThumbnailStore::put(const std::string& path, const PhotoStamp& stamp, const StoredThumbnail& t,
                         uint64_t fingerprint) {
    const StoreWrite one{path, stamp, t, fingerprint};
    put(&one, 1);
}

void ThumbnailStore::put(const std::vector<StoreWrite>& batch) { put(batch.data(), batch.size()); }

void ThumbnailStore::put(const StoreWrite* batch, size_t count) {
    try {
        std::lock_guard w(impl_->writeMutex);
        if (!impl_->usable || count == 0) return;
        uint64_t batchBytes = 0;
        for (size_t i = 0; i < count; ++i) batchBytes += batch[i].thumbnail.jpeg.size() + batch[i].path.size();
        if (!impl_->roomFor(batchBytes)) return;
        // One transaction for the whole batch: a commit costs far more than a row.
        bool begun = false;
        bool added = false;
        for (size_t i = 0; i < count; ++i) {
            const StoreWrite& item = batch[i];
            const StoredThumbnail& t = item.thumbnail;
            if (t.jpeg.empty()) continue;
            const uint64_t rowBytes = t.jpeg.size() + item.path.size() + kRowOverhead;
            if (rowBytes > impl_->limit) continue;
            if (!begun) {
                if (!impl_->begin()) return;
                begun = true;
                impl_->flushTouchesLocked();
            }
            Statement& s = impl_->upsertStmt;
            const auto done = ResetOnExit(s);
            sqlite3_bind_blob(s.get(), 1, item.path.data(), int(item.path.size()), SQLITE_STATIC);
            BindStamp(s.get(), 2, item.stamp);
            sqlite3_bind_int64(s.get(), 7, t.pictureWidth);
            sqlite3_bind_int64(s.get(), 8, t.pictureHeight);
            sqlite3_bind_int64(s.get(), 9, t.photoWidth);
            sqlite3_bind_int64(s.get(), 10, t.photoHeight);
            sqlite3_bind_int64(s.get(), 11, t.orientation);
            sqlite3_bind_int64(s.get(), 12, NextUseMark());
            sqlite3_bind_int64(s.get(), 13, int64_t(rowBytes));
            sqlite3_bind_blob(s.get(), 14, t.jpeg.data(), int(t.jpeg.size()), SQLITE_STATIC);
            if (item.fingerprint != 0) sqlite3_bind_int64(s.get(), 15, int64_t(item.fingerprint));
            const int rc = sqlite3_step(s.get());
            impl_->noteResult(rc);
            if (rc != SQLITE_DONE) {
                // A full disk or a damaged page: the batch is dropped, the store stays as it was.
                Exec(impl_->writer, "ROLLBACK");
                begun = false;
                added = false;
                break;
            }
            added = true;
        }
        if (added) {
            int rc = SQLITE_OK;
            impl_->recountLocked(rc);
            const bool evicted = impl_->overLimitLocked() && impl_->evictLocked();
            impl_->commit();
            if (evicted || impl_->logBytes() > LogAllowance(impl_->limit)) impl_->truncateLogLocked();
        } else if (begun) {
            Exec(impl_->writer, "ROLLBACK");
        }
    } catch (...) {}
    if (impl_->damageSeen) impl_->recoverFromDamage();
}

void ThumbnailStore::forget(const std::string& path) {
    try {
        std::lock_guard w(impl_->writeMutex);
        if (!impl_->usable) return;
        Statement& s = impl_->deleteStmt;
        const auto done = ResetOnExit(s);
        sqlite3_bind_blob(s.get(), 1, path.data(), int(path.size()), SQLITE_STATIC);
        const int rc = sqlite3_step(s.get());
        impl_->noteResult(rc);
        if (rc == SQLITE_DONE && sqlite3_changes(impl_->writer) > 0) {
            int qc = SQLITE_OK;
            impl_->recountLocked(qc);
        }
    } catch (...) {}
    if (impl_->damageSeen) impl_->recoverFromDamage();
}

void ThumbnailStore::clear() {
    try {
        std::lock_guard w(impl_->writeMutex);
        std::lock_guard r(impl_->readMutex);
        {
            std::lock_guard t(impl_->touchMutex);
            impl_->touches.clear();
        }
        if (!impl_->usable) return;
        // A new, empty file in place of the old one takes a moment whatever the store's size, where deleting
        // the rows would write every page again; and the disk space comes back at once. Another process with
        // the old file open goes on with it until it opens the store again.
        impl_->closeLocked();
        const fs::path gone = impl_->sibling(".cleared");
        std::error_code renamed;
        fs::rename(impl_->file, gone, renamed);
        if (!renamed) {
            impl_->removeLogs();
            std::error_code ignored;
            fs::remove(gone, ignored);
        }
        impl_->openLocked();
        if (renamed && impl_->usable) {
            // The folder refuses new names: the rows go one by one instead.
            int rc = Exec(impl_->writer, "DELETE FROM thumbnails");
            impl_->noteResult(rc);
            if (rc == SQLITE_OK) {
                impl_->recountLocked(rc);
                Exec(impl_->writer, "PRAGMA incremental_vacuum");
                Exec(impl_->writer, "PRAGMA wal_checkpoint(TRUNCATE)");
            }
        }
    } catch (...) {}
    if (impl_->damageSeen) impl_->recoverFromDamage();
}

uint64_t ThumbnailStore::bytesUsed() const { return impl_->usable ? impl_->bytes.load() : 0; }

uint64_t ThumbnailStore::diskBytes() const {
    uint64_t total = 0;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        struct stat st {};
        if (::stat(impl_->sibling(suffix).c_str(), &st) == 0) total += uint64_t(st.st_blocks) * 512;
    }
    return total;
}

void ThumbnailStore::setFreeSpaceMargin(uint64_t bytes) { impl_->freeMargin = bytes ? bytes : 1; }

size_t ThumbnailStore::entryCount() const { return impl_->usable ? impl_->entries.load() : 0; }

}  // namespace orvex

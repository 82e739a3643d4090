#include "app/grid/folder_listing.h"

#include <sys/stat.h>

#include <QCollator>
#include <QFile>
#include <QLocale>

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <numeric>
#include <string>
#include <thread>
#include <utility>

#include "app/grid/background_reads.h"
#include "core/files/folder_scan.h"

namespace {

// The text photos are sorted by: case folded, and every run of digits padded
// to 20 places so that IMG_2 comes before IMG_10 under any collation. It is
// appended to out.
void AppendNaturalKey(QStringView path, std::u16string& out) {
    // Names in plain ASCII (nearly all a camera writes) fold a character at a
    // time; others go through Qt's folding of the whole text.
    bool ascii = true;
    for (QChar c : path) ascii = ascii && c.unicode() < 0x80;
    const QString folded = ascii ? QString() : path.toString().toCaseFolded();
    const QStringView text = ascii ? path : QStringView(folded);
    auto digit = [ascii](QChar c) { return ascii ? c.unicode() >= u'0' && c.unicode() <= u'9' : c.isDigit(); };
    for (qsizetype i = 0; i < text.size();) {
        if (!digit(text[i])) {
            const char16_t c = text[i++].unicode();
            out.push_back(ascii && c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c);
            continue;
        }
        qsizetype j = i;
        while (j < text.size() && digit(text[j])) ++j;
        if (j - i < 20) out.append(size_t(20 - (j - i)), u'0');
        for (; i < j; ++i) out.push_back(text[i].unicode());
    }
}

// The length of the folder part ("..../") every path starts with: it orders
// nothing, and leaving it out of the keys makes them short.
qsizetype SharedFolderLength(const std::vector<ListedPhoto>& photos) {
    if (photos.empty()) return 0;
    QStringView shared = photos.front().path;
    for (const ListedPhoto& p : photos) {
        qsizetype n = 0;
        const qsizetype most = std::min(shared.size(), p.path.size());
        while (n < most && shared[n] == p.path[n]) ++n;
        shared.truncate(n);
    }
    return shared.lastIndexOf(QLatin1Char('/')) + 1;
}

// Runs convert(0, n) as two halves, the second on a thread of its own, when
// there are enough names for it to pay: while the folder is listed the other
// core has nothing to do. Throws what convert throws, after both halves ended.
void ConvertInTwo(size_t n, const std::function<void(size_t, size_t)>& convert) {
    constexpr size_t kWorthASecondThread = 4096;
    size_t half = n >= kWorthASecondThread ? n / 2 : n;
    std::exception_ptr helperFailed;  // set by the helper, read after it is joined
    std::thread helper;
    if (half < n) {
        try {
            helper = std::thread([&] {
                try {
                    convert(half, n);
                } catch (...) {
                    helperFailed = std::current_exception();
                }
            });
        } catch (...) {
            half = n;  // no thread: this one does both halves
        }
    }
    std::exception_ptr failed;
    try {
        convert(0, half);
    } catch (...) {
        failed = std::current_exception();
    }
    if (helper.joinable()) helper.join();
    // A half that failed part-way has moved names out already: never done again.
    if (failed) std::rethrow_exception(failed);
    if (helperFailed) std::rethrow_exception(helperFailed);
}

// The order of two photos whose keys are equal: by the shown path, then by
// the bytes (names that are not UTF-8 may show alike), so it never depends on
// the order the walk found them in.
bool SameKeyBefore(const ListedPhoto& a, const ListedPhoto& b) {
    const int c = a.path.compare(b.path);
    return c != 0 ? c < 0 : a.native < b.native;
}

}  // namespace

std::vector<size_t> SortedOrder(const std::vector<ListedPhoto>& photos) {
    const size_t n = photos.size();
    const qsizetype skip = SharedFolderLength(photos);
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    // The user's collation where there is one; the plain "C" locale compares code points.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    if (collator.locale().language() != QLocale::C) {
        std::vector<QCollatorSortKey> keys;
        keys.reserve(n);
        std::u16string key;
        for (const ListedPhoto& p : photos) {
            key.clear();
            AppendNaturalKey(QStringView(p.path).mid(skip), key);
            keys.push_back(
                collator.sortKey(QString(reinterpret_cast<const QChar*>(key.data()), qsizetype(key.size()))));
        }
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            const int c = keys[a].compare(keys[b]);
            return c != 0 ? c < 0 : SameKeyBefore(photos[a], photos[b]);
        });
        return order;
    }
    // Plain keys lie one after another in one text (no allocation a photo).
    // What all of them start with orders nothing; the four characters after
    // it, packed in a number beside each photo, settle most comparisons
    // without reading the keys (a key's end counts as 0, below any character
    // a file name holds).
    std::u16string text;
    std::vector<std::pair<size_t, size_t>> spans;  // (start, length) in text
    spans.reserve(n);
    for (const ListedPhoto& p : photos) {
        const size_t start = text.size();
        AppendNaturalKey(QStringView(p.path).mid(skip), text);
        spans.emplace_back(start, text.size() - start);
    }
    auto key = [&](size_t i) { return QStringView(text.data() + spans[i].first, qsizetype(spans[i].second)); };
    size_t shared = n > 0 ? spans[0].second : 0;
    for (size_t i = 1; i < n && shared > 0; ++i) {
        const QStringView a = key(0), b = key(i);
        size_t k = 0;
        const size_t most = std::min<size_t>(shared, size_t(b.size()));
        while (k < most && a[qsizetype(k)] == b[qsizetype(k)]) ++k;
        shared = k;
    }
    struct Item {
        uint64_t head;
        size_t index;
    };
    std::vector<Item> items(n);
    for (size_t i = 0; i < n; ++i) {
        const QStringView k = key(i);
        uint64_t head = 0;
        for (size_t c = shared; c < shared + 4; ++c)
            head = head << 16 | (c < size_t(k.size()) ? k[qsizetype(c)].unicode() : 0u);
        items[i] = {head, i};
    }
    std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
        if (a.head != b.head) return a.head < b.head;
        const int c = key(a.index).mid(qsizetype(shared)).compare(key(b.index).mid(qsizetype(shared)));
        return c != 0 ? c < 0 : SameKeyBefore(photos[a.index], photos[b.index]);
    });
    for (size_t i = 0; i < n; ++i) order[i] = items[i].index;
    return order;
}

void SortPhotos(std::vector<ListedPhoto>& photos) {
    const std::vector<size_t> order = SortedOrder(photos);
    std::vector<ListedPhoto> sorted;
    sorted.reserve(photos.size());
    for (size_t i : order) sorted.push_back(std::move(photos[i]));
    photos = std::move(sorted);
}

FolderListing::~FolderListing() {
    stop();
    if (thread_.joinable()) thread_.join();
    for (std::thread& t : retired_) t.join();
}

void FolderListing::stop() {
    if (stop_) stop_->store(true);
}

void FolderListing::start(const QString& folder, bool includeSubfolders, Done done) {
    // An earlier walk may hang on a slow folder: it is told to stop and left
    // to end on its own, never waited for here.
    stop();
    if (thread_.joinable()) retired_.push_back(std::move(thread_));
    stop_ = std::make_shared<std::atomic<bool>>(false);
    thread_ = std::thread([folder, includeSubfolders, done = std::move(done), stop = stop_] {
        FolderListingResult result;
        try {
            const std::string top = QFile::encodeName(folder).toStdString();
            BackgroundReads::beforeAccess(top);
            struct stat st {};
            result.folderFound = ::stat(top.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            std::vector<std::string> found;
            if (result.folderFound) orvex::FindJpegFiles(top, found, includeSubfolders, stop.get());
            result.stopped = stop->load();
            result.photos.resize(found.size());
            const bool root = folder == QLatin1String("/");
            auto convert = [&](size_t from, size_t to) {
                for (size_t i = from; i < to; ++i) {
                    std::string& native = found[i];
                    if (root && native.rfind("//", 0) == 0) native.erase(0, 1);  // the root joins as "//"
                    ListedPhoto& p = result.photos[i];
                    // As QFile::decodeName, without copying the bytes first.
                    p.path = QString::fromLocal8Bit(QByteArrayView(native.data(), qsizetype(native.size())));
                    p.native = std::move(native);
                    p.name = p.path.mid(p.path.lastIndexOf(QLatin1Char('/')) + 1);
                }
            };
            ConvertInTwo(found.size(), convert);
            result.order = SortedOrder(result.photos);
        } catch (const std::exception&) {
            // Out of memory while listing a huge folder: the photos listed so far.
            result.stopped = true;
        }
        done(std::move(result));
    });
}

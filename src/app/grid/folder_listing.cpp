#include "folder_listing.h"

#include <QCollator>
#include <QFile>
#include <QLocale>

#include <algorithm>
#include <numeric>
#include <string>
#include <utility>

#include "folder_scan.h"

namespace {

// The text photos are sorted by: case folded, and every run of digits padded
// to 20 places so that IMG_2 comes before IMG_10 under any collation.
QString NaturalKey(QStringView path) {
    // Names in plain ASCII (nearly all a camera writes) fold a character at a
    // time into one buffer; others go through Qt's folding of the whole text.
    bool ascii = true;
    for (QChar c : path) ascii = ascii && c.unicode() < 0x80;
    if (ascii) {
        thread_local std::u16string key;
        key.clear();
        for (qsizetype i = 0; i < path.size();) {
            const char16_t c = path[i].unicode();
            if (c < u'0' || c > u'9') {
                key.push_back(c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c);
                ++i;
                continue;
            }
            qsizetype j = i;
            while (j < path.size() && path[j].unicode() >= u'0' && path[j].unicode() <= u'9') ++j;
            if (j - i < 20) key.append(size_t(20 - (j - i)), u'0');
            for (; i < j; ++i) key.push_back(path[i].unicode());
        }
        return QString(reinterpret_cast<const QChar*>(key.data()), qsizetype(key.size()));
    }
    const QString folded = path.toString().toCaseFolded();
    QString key;
    key.reserve(folded.size() + 16);
    for (qsizetype i = 0; i < folded.size();) {
        if (!folded[i].isDigit()) {
            key.append(folded[i++]);
            continue;
        }
        qsizetype j = i;
        while (j < folded.size() && folded[j].isDigit()) ++j;
        if (j - i < 20) key.append(QString(20 - (j - i), QLatin1Char('0')));
        key.append(QStringView(folded).mid(i, j - i));
        i = j;
    }
    return key;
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

}  // namespace

void SortPhotos(std::vector<ListedPhoto>& photos) {
    const size_t n = photos.size();
    const qsizetype skip = SharedFolderLength(photos);
    // The user's collation where there is one; the plain "C" locale compares code points.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    const bool plain = collator.locale().language() == QLocale::C;
    std::vector<QCollatorSortKey> keys;
    std::vector<QString> plainKeys;
    if (plain) plainKeys.reserve(n);
    else keys.reserve(n);
    for (const ListedPhoto& p : photos) {
        const QStringView tail = QStringView(p.path).mid(skip);
        if (plain) plainKeys.push_back(NaturalKey(tail));
        else keys.push_back(collator.sortKey(NaturalKey(tail)));
    }
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const int c = plain ? plainKeys[a].compare(plainKeys[b]) : keys[a].compare(keys[b]);
        return c != 0 ? c < 0 : photos[a].path < photos[b].path;
    });
    std::vector<ListedPhoto> sorted;
    sorted.reserve(n);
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
            std::vector<std::string> found;
            orvex::FindJpegFiles(QFile::encodeName(folder).toStdString(), found, includeSubfolders, stop.get());
            result.stopped = stop->load();
            result.photos.reserve(found.size());
            for (std::string& native : found) {
                if (folder == QLatin1String("/") && native.rfind("//", 0) == 0) native.erase(0, 1);  // the root joins as "//"
                ListedPhoto p;
                // As QFile::decodeName, without copying the bytes first.
                p.path = QString::fromLocal8Bit(QByteArrayView(native.data(), qsizetype(native.size())));
                p.native = std::move(native);
                p.name = p.path.mid(p.path.lastIndexOf(QLatin1Char('/')) + 1);
                result.photos.push_back(std::move(p));
            }
            SortPhotos(result.photos);
        } catch (const std::exception&) {
            // Out of memory while listing a huge folder: the photos listed so far.
            result.stopped = true;
        }
        done(std::move(result));
    });
}

#include "folder_listing.h"

#include <QCollator>
#include <QFile>
#include <QLocale>

#include <algorithm>
#include <numeric>
#include <utility>

#include "folder_scan.h"

namespace {

// The text photos are sorted by: case folded, and every run of digits padded
// to 20 places so that IMG_2 comes before IMG_10 under any collation.
QString NaturalKey(const QString& path) {
    const QString folded = path.toCaseFolded();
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

}  // namespace

void SortPhotos(std::vector<ListedPhoto>& photos) {
    const size_t n = photos.size();
    // The user's collation where there is one; the plain "C" locale compares code points.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    const bool plain = collator.locale().language() == QLocale::C;
    std::vector<QCollatorSortKey> keys;
    std::vector<QString> plainKeys;
    if (plain) plainKeys.reserve(n);
    else keys.reserve(n);
    for (const ListedPhoto& p : photos) {
        if (plain) plainKeys.push_back(NaturalKey(p.path));
        else keys.push_back(collator.sortKey(NaturalKey(p.path)));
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
                p.path = QFile::decodeName(QByteArray::fromStdString(native));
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

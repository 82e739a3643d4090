#include "app/grid/background_reads.h"

#include "core/jpeg/exif_reader.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include <unistd.h>

#include <atomic>

namespace {
std::atomic<BackgroundReads::AccessHook> accessHook{nullptr};

QThreadPool& Pool() {
    // Threads of their own: a few reads waiting on a share that hangs leave
    // room for those of local folders, and the decode workers are not taken.
    // The application owns them, so its end waits for a read under way
    // rather than tearing the program down around it.
    static QPointer<QThreadPool> pool;
    if (!pool) {
        pool = new QThreadPool(QCoreApplication::instance());
        pool->setMaxThreadCount(8);
        pool->setExpiryTimeout(10000);
    }
    return *pool;
}
}  // namespace

BackgroundReads::BackgroundReads(QObject* owner) : mailbox_(std::make_shared<Mailbox>()) { mailbox_->owner = owner; }

BackgroundReads::~BackgroundReads() {
    std::lock_guard<std::mutex> lock(mailbox_->mutex);
    mailbox_->owner = nullptr;
}

void BackgroundReads::Mailbox::post(std::function<void()> call) {
    // Under the lock: the owner cannot go between the check and the post. A
    // call posted just before it goes is dropped with the owner's other events.
    std::lock_guard<std::mutex> lock(mutex);
    if (owner) QMetaObject::invokeMethod(owner, std::move(call), Qt::QueuedConnection);
}

void BackgroundReads::start(std::function<void()> task) {
    Pool().start([task = std::move(task)] {
        try {
            task();
        } catch (...) {
            // Out of memory while reading: nothing comes back, the window goes on.
        }
    });
}

void BackgroundReads::setAccessHook(AccessHook hook) { accessHook = hook; }

void BackgroundReads::beforeAccess(const std::string& path) {
    if (AccessHook hook = accessHook.load()) hook(path);
}

void BackgroundReads::checkFolder(const QString& path, std::function<void(bool isFolder)> done) {
    runOrWait(
        [path] {
            beforeAccess(QFile::encodeName(path).toStdString());
            return QFileInfo(path).isDir();
        },
        std::move(done));
}

std::optional<bool> BackgroundReads::folderWithin(const QString& path) {
    struct Answer {
        std::mutex mutex;
        std::condition_variable ready;
        std::optional<bool> isFolder;
    };
    auto answer = std::make_shared<Answer>();
    start([answer, path] {
        beforeAccess(QFile::encodeName(path).toStdString());
        const bool isFolder = QFileInfo(path).isDir();
        std::lock_guard<std::mutex> lock(answer->mutex);
        answer->isFolder = isFolder;
        answer->ready.notify_all();
    });
    std::unique_lock<std::mutex> lock(answer->mutex);
    answer->ready.wait_for(lock, kQuickAnswer, [&] { return answer->isFolder.has_value(); });
    return answer->isFolder;
}

PhotoHeader BackgroundReads::readHeader(const std::string& native) {
    beforeAccess(native);
    PhotoHeader r;
    if (::access(native.c_str(), F_OK) != 0) return r;
    r.exists = true;
    const orvex::ImageMetadata m = orvex::ReadImageMetadata(native);
    if (m.readable && m.width > 0 && m.height > 0) {
        r.readable = true;
        r.width = m.width;
        r.height = m.height;
        r.orientation = orvex::TagValue(orvex::GetImageOrientation(m));
    }
    return r;
}

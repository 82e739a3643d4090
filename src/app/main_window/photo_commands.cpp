#include "app/main_window/photo_commands.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "core/operations/auto_rotate.h"
#include "core/files/desktop_trash.h"
#include "core/base/scope_guard.h"
#include "core/base/version.h"
#include "core/errors.h"
#include "app/dialogs/exif_dialog.h"
#include "app/main_window/folder_navigator.h"
#include "core/text/message_format.h"
#include "core/files/photo_files.h"
#include "app/dialogs/progress_window.h"
#include "app/dialogs/qt_prompts.h"
#include "core/operations/rotate_image.h"
#include "app/main_window/settings_binder.h"
#include "core/thumbnails/thumbnail_cache.h"
#include "app/grid/background_reads.h"
#include "app/grid/thumbnail_grid.h"
#include "app/grid/thumbnail_loader.h"
#include "app/bridge/utf8_text.h"
#include "app/bridge/window_text.h"
#include "app/main_window/window_dialogs.h"

namespace {
using utf8::Q;
using utf8::S;

// A photo's path as the file system holds it, and as the window shows it: names
// from old cards need not be UTF-8, so the bytes are what every command opens.
QString Shown(const std::string& native) { return QFile::decodeName(QByteArray::fromStdString(native)); }

bool Exists(const std::string& native) {
    struct stat st {};
    return !native.empty() && ::stat(native.c_str(), &st) == 0;
}

std::string NameOf(const std::string& native) {
    const size_t slash = native.rfind('/');
    return slash == std::string::npos ? native : native.substr(slash + 1);
}

// A name short enough for one line of a message box.
QString ShortName(const std::string& native) {
    const QString name = Shown(NameOf(native));
    return name.size() <= 60 ? name : name.left(40) + QChar(0x2026) + name.right(19);
}

// A list of names for a question: at most a few, the rest counted.
constexpr int kNamesListed = 5;

// Runs work on a thread of its own and returns what it returned (or throws
// what it threw). Meanwhile this thread goes on painting the window and
// running its timers; the user's input waits until the work is done.
template <class Work>
auto OffTheWindowThread(Work work) -> decltype(work()) {
    using Result = decltype(work());
    struct Shared {
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        std::optional<Result> result;
        std::exception_ptr error;
    };
    auto shared = std::make_shared<Shared>();
    std::thread worker([shared, &work] {
        std::optional<Result> result;
        std::exception_ptr error;
        try {
            result.emplace(work());
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->result = std::move(result);
        shared->error = error;
        shared->done = true;
        shared->finished.notify_all();
    });
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(shared->mutex);
            if (shared->finished.wait_for(lock, std::chrono::milliseconds(10), [&] { return shared->done; })) break;
        }
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
    }
    worker.join();
    if (shared->error) std::rethrow_exception(shared->error);
    return std::move(*shared->result);
}
}  // namespace

PhotoCommands::PhotoCommands(QWidget* window, ThumbnailGrid& grid, orvex::Translator& language,
                             const WindowDialogs& dialogs, const SettingsBinder& options,
                             const FolderNavigator& navigator, orvex::SettingsBackend& backend, bool silent)
    : QObject(window),
      window_(window),
      grid_(grid),
      language_(language),
      dialogs_(dialogs),
      options_(options),
      navigator_(navigator),
      backend_(backend),
      silent_(silent),
      reads_(std::make_unique<BackgroundReads>(this)) {}

PhotoCommands::~PhotoCommands() = default;

orvex::Prompts& PhotoCommands::prompts() {
    if (!prompts_) {
        auto qt = std::make_unique<QtPrompts>(window_);
        qt->setTranslator(&language_);
        prompts_ = std::move(qt);
    }
    return scriptedPrompts_ ? *scriptedPrompts_ : *prompts_;
}

QString PhotoCommands::translate(const char* english) const { return dialogs_.translate(english); }

bool PhotoCommands::keepTimes() const { return options_.isOn(orvex::setting::keepTimestamp); }
bool PhotoCommands::makeBackup() const { return options_.isOn(orvex::setting::makeBackup); }

orvex::Host PhotoCommands::makeHost(orvex::SettingsStore& store) {
    orvex::Host host{prompts(), store, {}};
    // Started with "-openlastfolder -s", the window asks nothing either.
    host.silent = silent_;
    host.makeProgress = [this]() -> std::unique_ptr<orvex::ProgressSink> {
        return std::make_unique<ProgressWindow>(window_);
    };
    // The grid's loader forgets the photo's stored and cached pictures on its workers.
    host.photoChanged = [loader = grid_.loader()](const std::filesystem::path& photo) {
        loader->forgetStored(photo.native());
    };
    return host;
}

void PhotoCommands::showMissingFileMessage(const std::string& native) {
    prompts().showMessage("",
                          S(dialogs_.formatMessage("Cannot open \"%s\". The file or folder has been moved or deleted.",
                                                   Shown(NameOf(native)))),
                          orvex::MessageIcon::Warning);
}

bool PhotoCommands::refuseWhileBusy() {
    if (!grid_.isBusy()) return false;
    // One long operation at a time: its progress window comes to the front.
    if (ProgressDialog* running = ProgressDialog::findRunning()) {
        running->raise();
        running->activateWindow();
    }
    return true;
}

void PhotoCommands::transformFile(const std::string& native, orvex::Transform code) {
    orvex::SettingsStore store(backend_);
    orvex::Host host = makeHost(store);
    // The questions here; the reading and writing, which may wait on a share,
    // on a thread of its own while this one keeps the window painted. The
    // busy state keeps every other command off the photos meanwhile.
    orvex::PendingRotation work = orvex::PrepareRotation(language_, native, code, keepTimes(), makeBackup(), host);
    if (!work) return;  // declined
    grid_.setExternalBusy(true);
    orvex::RotationResult result;
    try {
        result = OffTheWindowThread([&work, native] {
            BackgroundReads::beforeAccess(native);
            return work.run();
        });
    } catch (...) {
        grid_.setExternalBusy(false);
        throw;
    }
    grid_.setExternalBusy(false);
    // The photo is turned; what it has to say besides is shown, as nobody reads stderr here.
    if (!result.warnings.empty()) {
        std::string text;
        for (const std::string& w : result.warnings) text += w + "\n";
        prompts().showMessage("", text, orvex::MessageIcon::Warning);
    }
}

void PhotoCommands::remakeThumbnail(const std::string& native) {
    // With the thumbnail options as the menu shows them now, not as they were
    // at the folder's load; every cell of the file, under any of its names.
    grid_.setEnlargeSmall(options_.isOn(orvex::setting::enlargeSmall));
    grid_.setHighQuality(options_.isOn(orvex::setting::highQuality));
    grid_.refreshThumbnailNative(native);
}

void PhotoCommands::showSizeOf(const std::string& native) {
    const int i = grid_.indexOfNative(native);
    if (i >= 0) grid_.setCurrentCell(i % grid_.colCount(), i / grid_.colCount(), false);
}

void PhotoCommands::turn(orvex::Transform code) {
    if (refuseWhileBusy()) return;
    std::vector<std::string> files = grid_.selectedFilesNative();
    // A photo chosen under several names (hard links, a link beside its
    // photo) is turned once, as Automatic turns it: once a name would turn it
    // too far, and two workers would write one file at once.
    const orvex::SameNames sameAs = orvex::KeepOneNamePerPhoto(files);
    auto tellSameNames = [&] {
        if (!sameAs.empty())
            prompts().showMessage("", orvex::SameNamesNote(sameAs, language_, orvex::kPhotosListed),
                                  orvex::MessageIcon::Information);
    };
    if (files.size() > 1) {
        try {
            turnSeveral(files, code);
        } catch (...) {
            tellSameNames();
            throw;
        }
        tellSameNames();
        return;
    }
    for (const std::string& native : files) {
        if (!Exists(native)) showMissingFileMessage(native);  // gone behind the window's back: said, not skipped
        else transformFile(native, code);
        remakeThumbnail(native);
        showSizeOf(native);  // the new size in the status bar
    }
    grid_.viewport()->update();
    tellSameNames();
}

void PhotoCommands::turnSeveral(const std::vector<std::string>& files, orvex::Transform code) {
    // As Automatic does: the questions of each photo in selection order here,
    // the turning on workers, a progress window with Cancel keeping the window
    // alive, and the busy state keeping every other command off the photos.
    orvex::AutoRotateRoute route;
    route.workers = turnWorkers_;
    // A failure ends the command: the photos after it are not started.
    route.stopAtFirstError = true;
    route.prepareFile = [this](const std::string& native, orvex::Transform c) -> orvex::PendingRotation {
        if (!Exists(native)) {
            showMissingFileMessage(native);
            return {};
        }
        orvex::SettingsStore photoStore(backend_);
        orvex::Host host = makeHost(photoStore);
        return orvex::PrepareRotation(language_, native, c, keepTimes(), makeBackup(), host);
    };
    route.afterFile = [this](const std::string& native) {
        remakeThumbnail(native);
        showSizeOf(native);  // the new size in the status bar
    };
    route.makeProgress = [this]() -> std::unique_ptr<orvex::ProgressSink> {
        return std::make_unique<ProgressWindow>(window_);
    };
    grid_.setExternalBusy(true);
    orvex::TurnSummary summary;
    try {
        summary = orvex::TurnPhotos(files, code, language_, route);
    } catch (...) {
        grid_.setExternalBusy(false);
        grid_.viewport()->update();
        throw;
    }
    grid_.setExternalBusy(false);
    grid_.viewport()->update();
    // The photos done stay done; the failure is the command's error, the
    // warnings of the photos turned come with it.
    std::string text;
    for (const std::string& e : summary.errors) text += e + "\n";
    for (const std::string& w : summary.warnings) text += w + "\n";
    if (!summary.errors.empty()) throw orvex::OrvexError(text);
    if (!text.empty()) prompts().showMessage("", text, orvex::MessageIcon::Warning);
}

// The chosen photo's name as the folder walk found it; empty when nothing may
// be done now, nothing is chosen, or the photo is gone (the user is told).
std::string PhotoCommands::chosenPhotoStillThere() {
    if (refuseWhileBusy()) return {};
    const std::string native = grid_.fileNameNative();
    if (native.empty()) return {};
    if (!Exists(native)) {
        showMissingFileMessage(native);
        return {};
    }
    return native;
}

void PhotoCommands::view() {
    const std::string native = chosenPhotoStillThere();
    if (native.empty()) return;
    // The desktop's viewer for the file; the name never passes through a shell.
    // The address carries the name's bytes, whatever their encoding.
    if (!dialogs_.openUrl(QUrl::fromEncoded(QByteArray::fromStdString(orvex::ThumbnailUri(native)))))
        prompts().showMessage(
            "", S(dialogs_.formatMessage("No program could be started to show \"%s\".", Shown(NameOf(native)))),
            orvex::MessageIcon::Warning);
}

void PhotoCommands::showExif() {
    const std::string native = chosenPhotoStillThere();
    if (native.empty()) return;
    ExifDialog dialog(window_, native, keepTimes(), language_.languageFile());
    dialog.setAskYesNo([this](const QString& text) { return prompts().askYesNo("", S(text)); });
    dialog.setShowError([this](const QString& text) { prompts().showMessage("", S(text), orvex::MessageIcon::Error); });
    dialogs_.runExifDialog(dialog);
    if (dialog.changedFile()) {
        grid_.loader()->forgetStored(native);
        remakeThumbnail(native);  // no longer shown as turned
    }
}

QString PhotoCommands::renameRefusal(const std::string& folder, const QString& stem,
                                     const std::string& extension) const {
    if (stem.trimmed().isEmpty()) return translate("The name must not be empty.");
    // The folder and the extension as bytes: a folder whose name is not UTF-8 is asked about as it is.
    switch (orvex::CheckNewName(folder, QFile::encodeName(stem).toStdString(), extension)) {
        case orvex::NameRefusal::None: return {};
        case orvex::NameRefusal::Empty: return translate("The name must not be empty.");
        case orvex::NameRefusal::NotAName:
            return translate("A name must not be \".\" or \"..\" and must not contain \"/\".");
        case orvex::NameRefusal::TooLong: return translate("The name is too long for this folder.");
    }
    return {};
}

void PhotoCommands::rename() {
    if (refuseWhileBusy()) return;
    for (const std::string& native : grid_.selectedFilesNative()) {
        if (!Exists(native)) {
            showMissingFileMessage(native);
            continue;
        }
        const size_t slash = native.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : native.substr(0, slash);
        const std::string nameBytes = NameOf(native);
        const size_t dot = nameBytes.rfind('.');
        // ".JPG" stays ".JPG"; only the stem is offered, and only the typed text re-encoded.
        const std::string stemBytes = dot != std::string::npos && dot > 0 ? nameBytes.substr(0, dot) : nameBytes;
        const std::string extension = nameBytes.substr(stemBytes.size());
        const QString name = Shown(nameBytes);
        const QString stem = Shown(stemBytes);
        bool ok = false;
        // Blanks around a typed name are never meant: dropped, as file managers do.
        const QString entered = dialogs_.askText(translate("Rename"), translate("New name:"), stem, &ok).trimmed();
        if (!ok || entered == stem) continue;
        if (const QString why = renameRefusal(folder, entered, extension); !why.isEmpty()) {
            prompts().showMessage("", S(why), orvex::MessageIcon::Warning);
            continue;
        }
        const std::string target = folder + "/" + QFile::encodeName(entered).toStdString() + extension;
        // Never over another photo: the rename fails when the name is taken. On
        // a thread of its own: the folder may be on a share that answers slowly.
        const int error = OffTheWindowThread([&] {
            BackgroundReads::beforeAccess(target);
            return orvex::RenameWithoutReplacing(native, target);
        });
        if (error != 0) {
            const QString reason =
                error == EEXIST ? translate("A file of that name already exists.") : Q(std::strerror(error));
            prompts().showMessage("", S(dialogs_.formatMessage("\"%s\" could not be renamed:", name) + " " + reason),
                                  orvex::MessageIcon::Warning);
            continue;
        }
        grid_.loader()->forgetStored(native);
        // The bytes of the new name as written: a folder whose name is not
        // UTF-8 would not survive a trip through the shown text.
        grid_.renameImageNative(native, target);
        showSizeOf(target);
    }
    grid_.viewport()->update();
}

void PhotoCommands::moveToTrash() {
    if (refuseWhileBusy()) return;
    std::vector<std::string> paths;
    for (const std::string& native : grid_.selectedFilesNative())
        if (Exists(native)) paths.push_back(native);
    if (paths.empty()) return;
    if (options_.isOn(orvex::setting::confirmDelete)) {
        const std::string question =
            paths.size() == 1
                ? S(dialogs_.formatMessage("Move \"%s\" to the trash?", ShortName(paths.front())))
                : S(windowtext::Translate(&language_, "Move %u image(s) to the trash?", {int64_t(paths.size())}));
        if (!prompts().askYesNo("", question)) return;
    }
    std::vector<std::string> gone;
    std::vector<std::pair<std::string, std::string>> kept;  // photo, why the trash could not take it
    {
        // The work cursor while the command runs over several photos.
        const bool busy = paths.size() > 1;
        if (busy) QApplication::setOverrideCursor(Qt::WaitCursor);
        const orvex::ScopeGuard cursor([busy] {
            if (busy) QApplication::restoreOverrideCursor();
        });
        // Our own trash mover: the library's one moves a photo into a "files"
        // folder of the working directory when it finds no trash, and says it succeeded.
        // On a thread of its own, the photos may be on a share that answers slowly.
        OffTheWindowThread([&] {
            for (const std::string& path : paths) {
                const orvex::Result<std::filesystem::path> trashed = orvex::MoveToTrash(path);
                if (trashed) gone.push_back(path);
                else kept.emplace_back(path, trashed.error().reason);
            }
            return true;
        });
    }
    // A photo the trash cannot take is deleted for good only when the user says so.
    if (!kept.empty()) deleteForGood(kept, gone);
    for (const std::string& g : gone) grid_.loader()->forgetStored(g);
    grid_.removeImagesNative(gone);
    // The count and the size panel speak of the photos that remain.
    emit photosRemoved();
    const QList<QPoint> cells = grid_.gridSelection();
    if (!cells.isEmpty()) grid_.setCurrentCell(cells.first().x(), cells.first().y(), false);
    grid_.viewport()->update();
}

// Told which photos the trash refused and why (a long list cut so the box fits
// the screen), the user may delete them for good; those deleted join `gone`.
void PhotoCommands::deleteForGood(const std::vector<std::pair<std::string, std::string>>& kept,
                                  std::vector<std::string>& gone) {
    QStringList lines;
    for (size_t i = 0; i < kept.size() && i < size_t(kNamesListed); ++i)
        lines << ShortName(kept[i].first) + " (" + translate(kept[i].second.c_str()) + ")";
    if (kept.size() > size_t(kNamesListed))
        lines << windowtext::Translate(&language_, "and %u more", {int64_t(kept.size() - kNamesListed)});
    // Messages are one line each in a language file: the list goes between them.
    const std::string question = S(translate("These images could not be moved to the trash:")) + "\n" +
                                 S(lines.join('\n')) + "\n\n" +
                                 S(translate("Delete them permanently? This cannot be undone."));
    if (!prompts().askYesNo("", question)) return;
    QStringList failed;
    QString reason;
    for (const auto& [path, why] : kept) {
        if (const int error = orvex::DeletePermanently(path); error == 0) {
            gone.push_back(path);
        } else {
            if (failed.isEmpty()) reason = Q(std::strerror(error));
            failed << ShortName(path);
        }
    }
    if (!failed.isEmpty()) {
        QStringList shown = failed.mid(0, kNamesListed);
        if (failed.size() > kNamesListed)
            shown << windowtext::Translate(&language_, "and %u more", {int64_t(failed.size() - kNamesListed)});
        prompts().showMessage(
            "", S(translate("These images could not be deleted:")) + "\n" + S(shown.join('\n')) + "\n\n" + S(reason),
            orvex::MessageIcon::Warning);
    }
}

void PhotoCommands::rotateAutomatically() {
    const QString folder = navigator_.currentFolder();
    if (folder.isEmpty()) return;
    // Whether the folder is still there is asked off this thread: it may be on a share.
    reads_->checkFolder(folder, [this, folder](bool isFolder) {
        dialogs_.guard([&] {
            if (isFolder && folder == navigator_.currentFolder()) rotateFolder(folder);
        });
    });
}

void PhotoCommands::rotateFolder(const QString& folder) {
    if (refuseWhileBusy()) return;
    orvex::SettingsStore store(backend_);
    orvex::AutoRotateRoute route;
    route.productName = QApplication::applicationDisplayName().isEmpty() ? std::string(orvex::kProductName)
                                                                         : S(QApplication::applicationDisplayName());
    route.skipBackupCopies = true;
    // The questions of each photo (crop warning, read-only) are asked here on
    // the window's thread, in order; the turning itself is shared out among
    // the cores while the progress window keeps the screen alive.
    route.prepareFile = [this](const std::string& path, orvex::Transform code) {
        orvex::SettingsStore photoStore(backend_);
        orvex::Host host = makeHost(photoStore);
        return orvex::PrepareRotation(language_, path, code, keepTimes(), makeBackup(), host);
    };
    // The questions come in the grid's order; photos the grid does not show go last.
    route.orderFiles = [this](std::vector<std::string>& files) {
        auto place = [this](const std::string& path) {
            const int i = grid_.indexOfNative(path);
            return i < 0 ? INT_MAX : i;
        };
        std::stable_sort(files.begin(), files.end(),
                         [&](const std::string& a, const std::string& b) { return place(a) < place(b); });
    };
    route.afterFile = [this](const std::string& path) { remakeThumbnail(path); };
    route.photoChanged = [loader = grid_.loader()](const std::string& name) { loader->forgetStored(name); };
    route.atEnd = [this] { grid_.viewport()->update(); };
    route.makeProgress = [this]() -> std::unique_ptr<orvex::ProgressSink> {
        return std::make_unique<ProgressWindow>(window_);
    };
    route.workers = turnWorkers_;
    // What the photos turned have to say comes with the run's errors.
    route.warningsWithErrors = true;
    // The same busy state as a folder load: no second run, no load, no close
    // meanwhile. Given up here, not in a destructor: what waited for the end
    // (a reload, a close) may start from it.
    grid_.setExternalBusy(true);
    auto done = [this] { grid_.setExternalBusy(false); };
    try {
        orvex::RunAutoRotation(QFile::encodeName(folder).toStdString(), navigator_.includeSubfolders(), language_,
                               prompts(), store, route);
    } catch (...) {
        done();
        throw;
    }
    done();
}

void PhotoCommands::clearThumbnailCache() { grid_.loader()->clearStore(); }

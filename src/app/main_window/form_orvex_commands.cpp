// The commands on photos: turning and flipping the selection, viewing,
// renaming, deleting to the trash, the EXIF window and automatic rotation of
// the folder shown.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "auto_rotate.h"
#include "command_line.h"
#include "utf8_text.h"
#include "desktop_trash.h"
#include "errors.h"
#include "exif_display.h"
#include "form_orvex.h"
#include "message_format.h"
#include "progress_window.h"
#include "qt_prompts.h"
#include "rotate_image.h"
#include "thumbnail_cache.h"
#include "thumbnail_grid.h"

namespace {
using utf8::Q;
using utf8::S;

// Shows the work cursor while a command runs over several photos.
struct BusyCursor {
    explicit BusyCursor(bool on) : on_(on) {
        if (on_) QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~BusyCursor() {
        if (on_) QApplication::restoreOverrideCursor();
    }
    bool on_;
};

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
}  // namespace

orvex::Prompts& TFormOrvex::prompts() {
    if (!FPrompts) {
        auto qt = std::make_unique<QtPrompts>(this);
        qt->setTranslator(&Language);
        FPrompts = std::move(qt);
    }
    return FScriptedPrompts ? *FScriptedPrompts : *FPrompts;
}

orvex::Host TFormOrvex::MakeHost(orvex::SettingsStore& store) {
    orvex::Host host{prompts(), store, {}};
    // Started with "-openlastfolder -s", the window asks nothing either.
    host.silent = orvex::SwitchPresent(FArgs, "s");
    host.makeProgress = [this]() -> std::unique_ptr<orvex::ProgressSink> {
        return std::make_unique<TProgressWindow>(this);
    };
    return host;
}

QString TFormOrvex::FormatMessage(const char* english, const QString& arg) const {
    return Q(orvex::FormatMessage(S(TranslateUserMessage(english)), {S(arg)}));
}

void TFormOrvex::ShowMissingFileMessage(const std::string& native) {
    prompts().showMessage(
        "", S(FormatMessage("Cannot open \"%s\". The file or folder has been moved or deleted.", Shown(NameOf(native)))),
        orvex::MessageIcon::Warning);
}

void TFormOrvex::ShowMissingFileMessage(const QString& path) {
    prompts().showMessage(
        "", S(FormatMessage("Cannot open \"%s\". The file or folder has been moved or deleted.", QFileInfo(path).fileName())),
        orvex::MessageIcon::Warning);
}

bool TFormOrvex::RefuseWhileBusy() {
    if (!Grid->isBusy()) return false;
    // One long operation at a time: its progress window comes to the front.
    if (TfrmWait* running = TfrmWait::findRunning()) {
        running->raise();
        running->activateWindow();
    }
    return true;
}

void TFormOrvex::TransformFile(const QString& path, uint16_t code) {
    TransformFile(QFile::encodeName(path).toStdString(), code);
}

void TFormOrvex::TransformFile(const std::string& native, uint16_t code) {
    orvex::SettingsStore store(*FBackend);
    orvex::Host host = MakeHost(store);
    const orvex::RotationResult result =
        orvex::RotateImageFile(Language, native, code, pmiKeepTimestamp->isChecked(), pmiMakeBackup->isChecked(), host);
    // The photo is turned; what it has to say besides is shown, as nobody reads stderr here.
    if (!result.warnings.empty()) {
        std::string text;
        for (const std::string& w : result.warnings) text += w + "\n";
        prompts().showMessage("", text, orvex::MessageIcon::Warning);
    }
}

void TFormOrvex::RemakeThumbnail(const QString& path) {
    // With the thumbnail options as the menu shows them now, not as they were
    // at the folder's load.
    Grid->setEnlargeSmall(pmiEnlargeSmall->isChecked());
    Grid->setHighQuality(pmiHiQuality->isChecked());
    Grid->refreshThumbnail(path);
}

void TFormOrvex::ShowSizeOf(const std::string& native) {
    const int i = Grid->indexOfPath(Shown(native));
    if (i >= 0) Grid->drawGridSelectCell(i % Grid->colCount(), i / Grid->colCount(), false);
}

void TFormOrvex::ActionRotate(uint16_t code) {
    if (RefuseWhileBusy()) return;
    const std::vector<std::string> files = Grid->selectedFilesNative();
    if (files.size() > 1) {
        TurnSeveral(files, code);
        return;
    }
    for (const std::string& native : files) {
        if (!Exists(native)) ShowMissingFileMessage(native);  // gone behind the window's back: said, not skipped
        else TransformFile(native, code);
        RemakeThumbnail(Shown(native));
        ShowSizeOf(native);  // the new size in the status bar
    }
    Grid->viewport()->update();
}

void TFormOrvex::TurnSeveral(const std::vector<std::string>& files, uint16_t code) {
    // As Automatic does: the questions of each photo in selection order here,
    // the turning on workers, a progress window with Cancel keeping the window
    // alive, and the busy state keeping every other command off the photos.
    orvex::AutoRotateRoute route;
    route.workers = turnWorkers;
    // A failure ends the command: the photos after it are not started.
    route.stopAtFirstError = true;
    route.prepareFile = [this](const std::string& native, uint16_t c) -> orvex::PendingRotation {
        if (!Exists(native)) {
            ShowMissingFileMessage(native);
            return {};
        }
        orvex::SettingsStore photoStore(*FBackend);
        orvex::Host host = MakeHost(photoStore);
        return orvex::PrepareRotation(Language, native, c, pmiKeepTimestamp->isChecked(), pmiMakeBackup->isChecked(),
                                      host);
    };
    route.afterFile = [this](const std::string& native) {
        RemakeThumbnail(Shown(native));
        ShowSizeOf(native);  // the new size in the status bar
    };
    route.makeProgress = [this]() -> std::unique_ptr<orvex::ProgressSink> {
        return std::make_unique<TProgressWindow>(this);
    };
    Grid->setExternalBusy(true);
    orvex::TurnSummary summary;
    try {
        summary = orvex::TurnPhotos(files, code, Language, route);
    } catch (...) {
        Grid->setExternalBusy(false);
        Grid->viewport()->update();
        throw;
    }
    Grid->setExternalBusy(false);
    Grid->viewport()->update();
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
std::string TFormOrvex::ChosenPhotoStillThere() {
    if (RefuseWhileBusy()) return {};
    const std::string native = Grid->fileNameNative();
    if (native.empty()) return {};
    if (!Exists(native)) {
        ShowMissingFileMessage(native);
        return {};
    }
    return native;
}

void TFormOrvex::ActionOpenExecute() {
    const std::string native = ChosenPhotoStillThere();
    if (native.empty()) return;
    // The desktop's viewer for the file; the name never passes through a shell.
    // The address carries the name's bytes, whatever their encoding.
    if (!openUrl(QUrl::fromEncoded(QByteArray::fromStdString(orvex::ThumbnailUri(native)))))
        prompts().showMessage("", S(FormatMessage("No program could be started to show \"%s\".",
                                                  Shown(NameOf(native)))),
                              orvex::MessageIcon::Warning);
}

void TFormOrvex::ActionDisplayExifExecute() {
    const std::string native = ChosenPhotoStillThere();
    if (native.empty()) return;
    TFormExif dialog(this, native, pmiKeepTimestamp->isChecked(), Language.LanguageFile());
    dialog.askYesNo = [this](const QString& text) { return prompts().askYesNo("", S(text)); };
    dialog.showError = [this](const QString& text) {
        prompts().showMessage("", S(text), orvex::MessageIcon::Error);
    };
    runExifDialog(dialog);
    if (dialog.changedFile()) RemakeThumbnail(Shown(native));  // no longer shown as turned
}

QString TFormOrvex::RenameRefusal(const QString& folder, const QString& stem, const QString& extension) const {
    if (stem.isEmpty() || stem.trimmed().isEmpty()) return TranslateUserMessage("The name must not be empty.");
    if (stem == "." || stem == ".." || stem.contains('/') || stem.contains(QChar(0)))
        return TranslateUserMessage("A name must not be \".\" or \"..\" and must not contain \"/\".");
    const QByteArray bytes = QFile::encodeName(stem + extension);
    const long max = pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
    if (bytes.size() > (max > 0 ? max : 255)) return TranslateUserMessage("The name is too long for this folder.");
    return {};
}

void TFormOrvex::ActionRenameExecute() {
    if (RefuseWhileBusy()) return;
    for (const std::string& native : Grid->selectedFilesNative()) {
        if (!Exists(native)) {
            ShowMissingFileMessage(native);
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
        const QString entered =
            askText(TranslateUserMessage("Rename"), TranslateUserMessage("New name:"), stem, &ok).trimmed();
        if (!ok || entered == stem) continue;
        if (const QString why = RenameRefusal(Shown(folder), entered, Shown(extension)); !why.isEmpty()) {
            prompts().showMessage("", S(why), orvex::MessageIcon::Warning);
            continue;
        }
        const std::string target = folder + "/" + QFile::encodeName(entered).toStdString() + extension;
        // Never over another photo: the rename fails when the name is taken.
        if (renameat2(AT_FDCWD, native.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
            const int error = errno;
            const QString reason = error == EEXIST ? TranslateUserMessage("A file of that name already exists.")
                                                   : Q(std::strerror(error));
            prompts().showMessage("", S(FormatMessage("\"%s\" could not be renamed:", name) + " " + reason),
                                  orvex::MessageIcon::Warning);
            continue;
        }
        orvex::ForgetCachedThumbnails(native);
        Grid->renameImage(Shown(native), Shown(target));
        ShowSizeOf(target);
    }
    Grid->viewport()->update();
}

void TFormOrvex::ActionDeleteExecute() {
    if (RefuseWhileBusy()) return;
    std::vector<std::string> paths;
    for (const std::string& native : Grid->selectedFilesNative())
        if (Exists(native)) paths.push_back(native);
    if (paths.empty()) return;
    if (pmiDeleteConfirm->isChecked()) {
        const std::string question =
            paths.size() == 1
                ? S(FormatMessage("Move \"%s\" to the trash?", ShortName(paths.front())))
                : orvex::FormatMessage(S(TranslateUserMessage("Move %u image(s) to the trash?")),
                                       {int64_t(paths.size())});
        if (!prompts().askYesNo("", question)) return;
    }
    std::vector<std::string> gone;
    std::vector<std::pair<std::string, std::string>> kept;  // photo, why the trash could not take it
    {
        BusyCursor cursor(paths.size() > 1);
        // Our own trash mover: the library's one moves a photo into a "files"
        // folder of the working directory when it finds no trash, and says it succeeded.
        for (const std::string& path : paths) {
            const orvex::TrashResult result = orvex::MoveToTrash(path);
            if (result.moved) gone.push_back(path);
            else kept.emplace_back(path, result.error);
        }
    }
    // A photo the trash cannot take is deleted for good only when the user says
    // so, told which photos and why; a long list is cut so the box fits the screen.
    if (!kept.empty()) {
        QStringList lines;
        for (size_t i = 0; i < kept.size() && i < size_t(kNamesListed); ++i)
            lines << ShortName(kept[i].first) + " (" + TranslateUserMessage(kept[i].second.c_str()) + ")";
        if (kept.size() > size_t(kNamesListed))
            lines << Q(orvex::FormatMessage(S(TranslateUserMessage("and %u more")),
                                            {int64_t(kept.size() - kNamesListed)}));
        // Messages are one line each in a language file: the list goes between them.
        const std::string question = S(TranslateUserMessage("These images could not be moved to the trash:")) +
                                     "\n" + S(lines.join('\n')) + "\n\n" +
                                     S(TranslateUserMessage("Delete them permanently? This cannot be undone."));
        if (prompts().askYesNo("", question)) {
            QStringList failed;
            QString reason;
            for (const auto& [path, why] : kept) {
                if (::unlink(path.c_str()) == 0) {
                    gone.push_back(path);
                } else {
                    if (failed.isEmpty()) reason = Q(std::strerror(errno));
                    failed << ShortName(path);
                }
            }
            if (!failed.isEmpty()) {
                QStringList shown = failed.mid(0, kNamesListed);
                if (failed.size() > kNamesListed)
                    shown << Q(orvex::FormatMessage(S(TranslateUserMessage("and %u more")),
                                                    {int64_t(failed.size() - kNamesListed)}));
                prompts().showMessage("",
                                      S(TranslateUserMessage("These images could not be deleted:")) + "\n" +
                                          S(shown.join('\n')) + "\n\n" + S(reason),
                                      orvex::MessageIcon::Warning);
            }
        }
    }
    QStringList removed;
    for (const std::string& g : gone) {
        orvex::ForgetCachedThumbnails(g);
        removed << Shown(g);
    }
    Grid->removeImages(removed);
    // The count and the size panel speak of the photos that remain.
    UpdateFileCount();
    // No size until a photo is chosen; a warning about unreadable photos stays.
    StatusPanel0->setProperty("size", QString());
    StatusPanel0->setText(StatusPanel0->property("unreadable").toString());
    const QList<QPoint> cells = Grid->gridSelection();
    if (!cells.isEmpty()) Grid->drawGridSelectCell(cells.first().x(), cells.first().y(), false);
    Grid->viewport()->update();
}

void TFormOrvex::tbAutoClick() {
    if (FCurrentFolder.isEmpty() || !QFileInfo(FCurrentFolder).isDir()) return;
    if (RefuseWhileBusy()) return;
    orvex::SettingsStore store(*FBackend);
    orvex::AutoRotateRoute route;
    route.productName = S(QApplication::applicationDisplayName().isEmpty() ? QStringLiteral("Orvex")
                                                                           : QApplication::applicationDisplayName());
    route.skipBackupCopies = true;
    // The questions of each photo (crop warning, read-only) are asked here on
    // the window's thread, in order; the turning itself is shared out among
    // the cores while the progress window keeps the screen alive.
    route.prepareFile = [this](const std::string& path, uint16_t code) {
        orvex::SettingsStore photoStore(*FBackend);
        orvex::Host host = MakeHost(photoStore);
        return orvex::PrepareRotation(Language, path, code, pmiKeepTimestamp->isChecked(), pmiMakeBackup->isChecked(),
                                      host);
    };
    // The questions come in the grid's order; photos the grid does not show go last.
    route.orderFiles = [this](std::vector<std::string>& files) {
        auto place = [this](const std::string& path) {
            const int i = Grid->indexOfPath(Shown(path));
            return i < 0 ? INT_MAX : i;
        };
        std::stable_sort(files.begin(), files.end(),
                         [&](const std::string& a, const std::string& b) { return place(a) < place(b); });
    };
    route.afterFile = [this](const std::string& path) { RemakeThumbnail(Shown(path)); };
    route.atEnd = [this] { Grid->viewport()->update(); };
    route.makeProgress = [this]() -> std::unique_ptr<orvex::ProgressSink> {
        return std::make_unique<TProgressWindow>(this);
    };
    route.workers = turnWorkers;
    // What the photos turned have to say comes with the run's errors.
    route.warningsWithErrors = true;
    // The same busy state as a folder load: no second run, no load, no close
    // meanwhile. Given up here, not in a destructor: what waited for the end
    // (a reload, a close) may start from it.
    Grid->setExternalBusy(true);
    FAutoRunning = true;
    auto done = [this] {
        FAutoRunning = false;
        Grid->setExternalBusy(false);
    };
    try {
        orvex::RunAutoRotation(QFile::encodeName(FCurrentFolder).toStdString(), cbSubFolders->isChecked(), Language,
                               prompts(), store, route);
    } catch (...) {
        done();
        throw;
    }
    done();
}

void TFormOrvex::ConnectCommands() {
    askText = [this](const QString& title, const QString& label, const QString& text, bool* ok) {
        QInputDialog box(this);
        box.setObjectName("RenameBox");
        box.setWindowTitle(title);
        box.setLabelText(label);
        box.setTextValue(text);
        box.resize(qMax(box.sizeHint().width(), 420), box.sizeHint().height());  // room for a long name
        box.setOkButtonText(TranslateUserMessage("OK"));
        box.setCancelButtonText(TranslateUserMessage("Cancel"));
        *ok = box.exec() == QDialog::Accepted;
        return box.textValue();
    };
    runExifDialog = [](TFormExif& dialog) { dialog.exec(); };
}

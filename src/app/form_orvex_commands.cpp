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
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "auto_rotate.h"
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
    orvex::Host host{prompts(), store, FArgs, {}};
    host.makeProgress = [this]() -> std::unique_ptr<orvex::ProgressSink> {
        return std::make_unique<TProgressWindow>(this);
    };
    return host;
}

QString TFormOrvex::FormatMessage(const char* english, const QString& arg) const {
    return Q(orvex::FormatMessage(S(TranslateUserMessage(english)), {S(arg)}));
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
    orvex::SettingsStore store(*FBackend);
    orvex::Host host = MakeHost(store);
    orvex::RotateImageFile(Language, QFile::encodeName(path).toStdString(), code, pmiKeepTimestamp->isChecked(),
                           pmiMakeBackup->isChecked(), host);
}

void TFormOrvex::ActionRotate(uint16_t code) {
    if (RefuseWhileBusy()) return;
    const QList<QPoint> cells = Grid->gridSelection();
    BusyCursor cursor(cells.size() > 1);
    for (const QPoint& cell : cells) {
        Grid->DrawGridSelectCell(cell.x(), cell.y(), false);
        const QString file = Grid->FileName();
        if (file.isEmpty()) continue;  // a cell without a photo
        if (!QFileInfo::exists(file)) {
            ShowMissingFileMessage(file);
        } else {
            // A failure ends the command here; the photos before it stay done.
            TransformFile(file, code);
        }
        Grid->RefreshThumbnail(file);
        Grid->DrawGridSelectCell(cell.x(), cell.y(), false);  // the new size in the status bar
    }
    Grid->viewport()->update();
}

void TFormOrvex::ActionOpenExecute() {
    const QString file = Grid->FileName();
    if (!QFileInfo::exists(file)) {
        ShowMissingFileMessage(file);
        return;
    }
    // The desktop's viewer for the file; the name never passes through a shell.
    if (!openUrl(QUrl::fromLocalFile(file)))
        prompts().showMessage("", S(FormatMessage("No program could be started to show \"%s\".",
                                                  QFileInfo(file).fileName())),
                              orvex::MessageIcon::Warning);
}

void TFormOrvex::ActionDisplayExifExecute() {
    const QString file = Grid->FileName();
    if (!QFileInfo::exists(file)) {
        ShowMissingFileMessage(file);
        return;
    }
    TFormExif dialog(this, file, pmiKeepTimestamp->isChecked(), Language.LanguageFile());
    runExifDialog(dialog);
    if (dialog.changedFile()) Grid->RefreshThumbnail(file);  // no longer shown as turned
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
    for (const QPoint& cell : Grid->gridSelection()) {
        Grid->DrawGridSelectCell(cell.x(), cell.y(), false);
        const QString file = Grid->FileName();
        if (file.isEmpty()) continue;
        const QFileInfo info(file);
        const QString folder = info.absolutePath();
        const QString name = info.fileName();
        const qsizetype dot = name.lastIndexOf('.');
        const QString stem = dot > 0 ? name.left(dot) : name;
        const QString extension = dot > 0 ? name.mid(dot) : QString();  // ".JPG" stays ".JPG"
        bool ok = false;
        const QString entered = askText(TranslateUserMessage("Rename"), TranslateUserMessage("New name:"), stem, &ok);
        if (!ok || entered == stem) continue;
        if (const QString why = RenameRefusal(folder, entered, extension); !why.isEmpty()) {
            prompts().showMessage("", S(why), orvex::MessageIcon::Warning);
            continue;
        }
        const QString target = folder + '/' + entered + extension;
        // Never over another photo: the rename fails when the name is taken.
        const QByteArray from = QFile::encodeName(file), to = QFile::encodeName(target);
        if (renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) != 0) {
            const int error = errno;
            const QString reason = error == EEXIST ? TranslateUserMessage("A file of that name already exists.")
                                                   : Q(std::strerror(error));
            prompts().showMessage("", S(FormatMessage("\"%s\" could not be renamed:", name) + " " + reason),
                                  orvex::MessageIcon::Warning);
            continue;
        }
        orvex::ForgetCachedThumbnails(from.toStdString());
        Grid->RenameImage(file, target);
        Grid->DrawGridSelectCell(cell.x(), cell.y(), false);
    }
    Grid->viewport()->update();
}

void TFormOrvex::ActionDeleteExecute() {
    if (RefuseWhileBusy()) return;
    QStringList paths;
    for (const QPoint& cell : Grid->gridSelection()) {
        Grid->DrawGridSelectCell(cell.x(), cell.y(), false);
        if (QFileInfo::exists(Grid->FileName())) paths << Grid->FileName();
    }
    if (paths.isEmpty()) return;
    if (pmiDeleteConfirm->isChecked()) {
        const std::string question =
            orvex::FormatMessage(S(TranslateUserMessage("Move %u image(s) to the trash?")), {int64_t(paths.size())});
        if (!prompts().askYesNo("", question)) return;
    }
    QStringList gone, kept;
    {
        BusyCursor cursor(paths.size() > 1);
        // Our own trash mover: the library's one moves a photo into a "files"
        // folder of the working directory when it finds no trash, and says it succeeded.
        for (const QString& path : paths) {
            if (orvex::MoveToTrash(QFile::encodeName(path).toStdString()).moved) gone << path;
            else kept << path;
        }
    }
    // A photo the trash cannot take is deleted for good only when the user says so.
    if (!kept.isEmpty()) {
        QStringList names;
        for (const QString& k : kept) names << QFileInfo(k).fileName();
        // Messages are one line each in a language file: the list goes between them.
        const std::string question = S(TranslateUserMessage("These images could not be moved to the trash:")) +
                                     "\n" + S(names.join('\n')) + "\n\n" +
                                     S(TranslateUserMessage("Delete them permanently? This cannot be undone."));
        if (prompts().askYesNo("", question)) {
            for (const QString& k : kept)
                if (QFile::remove(k)) gone << k;
        }
    }
    for (const QString& g : gone) orvex::ForgetCachedThumbnails(QFile::encodeName(g).toStdString());
    Grid->RemoveImages(gone);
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
    route.afterFile = [this](const std::string& path) { Grid->RefreshThumbnail(QFile::decodeName(path.c_str())); };
    route.atEnd = [this] { Grid->viewport()->update(); };
    route.makeProgress = [this]() -> std::unique_ptr<orvex::ProgressSink> {
        return std::make_unique<TProgressWindow>(this);
    };
    // The same busy state as a folder load: no second run, no load, no close meanwhile.
    Grid->setExternalBusy(true);
    FAutoRunning = true;
    struct Done {
        TFormOrvex* f;
        ~Done() {
            f->FAutoRunning = false;
            f->Grid->setExternalBusy(false);
        }
    } done{this};
    orvex::RunAutoRotation(QFile::encodeName(FCurrentFolder).toStdString(), cbSubFolders->isChecked(), Language, prompts(), store, route);
}

void TFormOrvex::ConnectCommands() {
    askText = [this](const QString& title, const QString& label, const QString& text, bool* ok) {
        QInputDialog box(this);
        box.setObjectName("RenameBox");
        box.setWindowTitle(title);
        box.setLabelText(label);
        box.setTextValue(text);
        box.setOkButtonText(TranslateUserMessage("OK"));
        box.setCancelButtonText(TranslateUserMessage("Cancel"));
        *ok = box.exec() == QDialog::Accepted;
        return box.textValue();
    };
    runExifDialog = [](TFormExif& dialog) { dialog.exec(); };
    connect(tbAuto, &QToolButton::clicked, this, [this] { Guard([this] { tbAutoClick(); }); });
}

void TFormOrvex::RunAction(QAction* a) {
    const QString name = a->objectName();
    const int code = a->data().toInt();
    if (code > 0) ActionRotate(static_cast<uint16_t>(code));
    else if (name == "ActionOpen") ActionOpenExecute();
    else if (name == "ActionDisplayExif") ActionDisplayExifExecute();
    else if (name == "ActionRename") ActionRenameExecute();
    else if (name == "ActionDelete") ActionDeleteExecute();
}

// Reaching a folder: the path box, the folder picker, the folder tree, the
// Recent-folder button, the favourites and "Include subfolders".
#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include "folder_tree.h"
#include "utf8_text.h"
#include "form_orvex.h"
#include "message_format.h"
#include "settings_schema.h"
#include "thumbnail_grid.h"

namespace {
using utf8::Q;
using utf8::S;
}  // namespace

QString TFormOrvex::NormalizeFolderPath(const QString& typed) const {
    QString path = typed.trimmed();
    if (path.isEmpty()) return {};
    if (path == "~" || path.startsWith("~/")) path = QDir::homePath() + path.mid(1);
    // A relative path means one below the folder on screen (or home before any).
    if (QDir::isRelativePath(path))
        path = (FCurrentFolder.isEmpty() ? QDir::homePath() : FCurrentFolder) + '/' + path;
    return QDir::cleanPath(path);  // "/" stays "/"; "a/../b" and "./" are resolved
}

void TFormOrvex::ConnectNavigation() {
    pickFolder = [this](const QString& start) {
        return QFileDialog::getExistingDirectory(this, QString(), start, QFileDialog::ShowDirsOnly);
    };
    connect(edPath, &QLineEdit::returnPressed, this, [this] {
        Guard([this] {
            // A folder that does not exist: nothing happens, the typed text stays.
            const QString folder = NormalizeFolderPath(edPath->text());
            if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
                LoadFolder(folder);
                Grid->setFocus();  // the keys turn photos now, not type into the box
            }
        });
    });
    connect(btnBrowse, &QPushButton::clicked, this, [this] { Guard([this] { btnBrowseClick(); }); });
    connect(btnRecent, &QToolButton::clicked, this, [this] { Guard([this] { btnRecentClick(); }); });
    // Toggled, not clicked: the box changed from the keyboard or by a screen
    // reader's action must reload as well.
    connect(cbSubFolders, &QCheckBox::toggled, this, [this] {
        Guard([this] {
            if (FCurrentFolder.isEmpty() || !QFileInfo(FCurrentFolder).isDir()) return;
            // Ticked during a folder load: a new load replaces it. Ticked while
            // another long operation runs: the grid follows the box once it is over.
            if (Grid->isBusy() && !Grid->isLoading()) FReloadWhenIdle = true;
            else LoadFolder(FCurrentFolder);
        });
    });
    connect(FShellTree, &FolderTree::folderChosen, this, [this](const QString& folder) {
        Guard([this, folder] {
            if (!QFileInfo(folder).isDir() || folder == edPath->text()) return;  // the shown one: no reload
            OpenChosenFolder(folder);
            FShellTree->setFocus();
        });
    });
    connect(action("ActionShowTree"), &QAction::toggled, this, [this] { Guard([this] { UpdateTreeVisibility(); }); });
    connect(ShellSplitter, &QSplitter::splitterMoved, this, [this] {
        if (FShellTree->isVisible()) FTreeWidth = qMax(100, ShellSplitter->sizes().value(0));
        // The grid's width changed: lay out once the drag settles.
        if (FShown && pmiRebuildWhenResized->isChecked()) FResizeTimer.start();
    });
}

void TFormOrvex::btnBrowseClick() {
    const QString start = QFileInfo(edPath->text()).isDir() ? edPath->text() : FCurrentFolder;
    const QString chosen = pickFolder(start);
    if (chosen.isEmpty() || !QFileInfo(chosen).isDir()) return;  // cancelled
    OpenChosenFolder(QDir::cleanPath(chosen));
    Grid->setFocus();
}

void TFormOrvex::OpenChosenFolder(const QString& folder) {
    LoadFolder(folder);  // refused during a load; the Recent folder is used up all the same
    RecentFolder = edPath->text();
    btnRecent->setEnabled(false);
}

void TFormOrvex::WMOpenLastFolder() {
    // On X11 a window manager may still be placing and sizing the window.
    if (windowHandle() && !windowHandle()->isExposed() && FOpenLastTries++ < 40) {
        QTimer::singleShot(50, this, [this] { Guard([this] { WMOpenLastFolder(); }); });
        return;
    }
    btnRecentClick();
}

void TFormOrvex::btnRecentClick() {
    QString folder = RecentFolder;
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (!folder.isEmpty() && !QDir().mkpath(folder)) folder.clear();
    }
    btnRecent->setEnabled(false);
    if (folder.isEmpty()) {
        FCurrentFolder.clear();
        edPath->clear();
        return;
    }
    // The cells get their size from the window as it is now, then the folder loads once.
    if (!Grid->isBusy()) {
        Grid->setCurrentFolder(QString(), false);
        LayoutGrid();
    }
    LoadFolder(folder);
}

void TFormOrvex::LoadFolder(const QString& folderIn) {
    const QString folder = QDir::cleanPath(folderIn);  // no trailing "/", but "/" stays "/"
    // A folder asked for during a load replaces that load; another long
    // operation refuses it, and the box goes on showing the folder the grid shows.
    if (!Grid->isLoading() && RefuseWhileBusy()) {
        if (!FCurrentFolder.isEmpty()) edPath->setText(FCurrentFolder);
        return;
    }
    FReloadWhenIdle = false;
    edPath->setText(folder);
    FCurrentFolder = folder;
    if (FShellTree->isVisible()) FShellTree->followFolder(folder);
    ++FLoadCount;
    ApplyGridOptions();
    Grid->loadFolder(folder, cbSubFolders->isChecked());
    UpdateActions();
}

// ---------------------------------------------------------------- favourites

void TFormOrvex::BuildMruMenu() {
    // Items go later, not now: the one clicked may be what asked for the rebuild.
    for (QAction* a : pmMru->actions()) {
        pmMru->removeAction(a);
        if (QMenu* sub = a->menu()) sub->deleteLater();
        if (a->parent() == pmMru) a->deleteLater();
    }
    auto* add = pmMru->addAction(TranslateUserMessage("Add Current Folder"));
    add->setObjectName("pmiAddCurrentFolder");
    pmMru->setDefaultAction(add);
    connect(add, &QAction::triggered, this, [this] { Guard([this] { AddCurrentFolderClick(); }); });
    for (int i = 0; i < FMru.size(); ++i) {
        auto* item = pmMru->addAction(MruCaption(FMru[i]));
        item->setObjectName(QStringLiteral("pmiMru%1").arg(i));
        item->setToolTip(FMru[i]);
        item->setData(i);
        connect(item, &QAction::triggered, this, [this, i] { Guard([this, i] { MruItemClick(i); }); });
    }
    // Users must be able to drop a favourite whose folder is gone or no longer wanted.
    if (!FMru.isEmpty()) {
        pmMru->addSeparator();
        QMenu* remove = pmMru->addMenu(TranslateUserMessage("Remove from Favorites"));
        remove->setObjectName("pmiRemoveFavorite");
        for (int i = 0; i < FMru.size(); ++i) {
            auto* item = remove->addAction(MruCaption(FMru[i]));
            item->setToolTip(FMru[i]);
            item->setObjectName(QStringLiteral("pmiRemoveMru%1").arg(i));
            connect(item, &QAction::triggered, this, [this, i] { Guard([this, i] { RemoveFavorite(i); }); });
        }
    }
}

QString TFormOrvex::MruCaption(const QString& entry) {
    // The folder's own name; "/" and a name without "/" show as they are.
    QString name = entry.endsWith('/') || !entry.contains('/') ? entry : entry.mid(entry.lastIndexOf('/') + 1);
    // A menu caption reads "&" as a shortcut mark and breaks at control
    // characters: "R&D Fotos" must show as it is. A long name is shortened in the middle.
    for (QChar& c : name)
        if (c.category() == QChar::Other_Control) c = QLatin1Char(' ');
    if (name.size() > 60) name = name.left(40) + QChar(0x2026) + name.right(19);
    name.replace(QLatin1Char('&'), QLatin1String("&&"));
    return name;
}

void TFormOrvex::AddCurrentFolderClick() {
    if (FCurrentFolder.isEmpty() || !QFileInfo(FCurrentFolder).isDir()) return;
    for (const QString& m : FMru)
        if (m.compare(FCurrentFolder, Qt::CaseInsensitive) == 0) return;  // stays where it is
    FMru.prepend(FCurrentFolder);
    while (FMru.size() > orvex::settings::kMruCount) FMru.removeLast();
    BuildMruMenu();
}

void TFormOrvex::MruItemClick(int index) {
    if (index < 0 || index >= FMru.size()) return;
    edPath->setText(FMru[index]);
    if (QFileInfo(FMru[index]).isDir()) {
        LoadFolder(FMru[index]);
        Grid->setFocus();
        return;
    }
    const QString text = Q(orvex::FormatMessage(
        S(TranslateUserMessage("Cannot open \"%s\". The file or folder has been moved or deleted.")),
        {S(FMru[index])}));
    showWarning(text);
}

void TFormOrvex::RemoveFavorite(int index) {
    if (index < 0 || index >= FMru.size()) return;
    FMru.removeAt(index);
    FMruShrunk = true;
    BuildMruMenu();
}

void TFormOrvex::UpdateTreeVisibility() {
    const bool show = action("ActionShowTree")->isChecked();
    const bool changed = FShellTree->isVisible() != show;
    FShellTree->setVisible(show);
    if (show) {
        ShellSplitter->setSizes({FTreeWidth, qMax(1, ShellSplitter->width() - FTreeWidth)});
        if (!FCurrentFolder.isEmpty()) FShellTree->followFolder(FCurrentFolder);
    }
    // The grid's width changed with the tree: lay out once.
    if (changed && FShown && isVisible() && pmiRebuildWhenResized->isChecked()) FResizeTimer.start();
}

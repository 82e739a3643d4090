/*
 * Lets the user pick a folder from the path box, the folder picker, the Recent button, the folder
 * tree and the favourites menu, and reports each choice through folderChosen. Every handler runs
 * its work inside dialogs_.guard. A folder is first checked by reads_->checkFolder, and the choice
 * is acted on only in that check's callback, after the check finds a folder. The window answers a
 * choice by calling showFolder, which sets currentFolder_, the state that relative paths, the
 * picker's start, "Add Current Folder" and restoreShownFolder all read. The favourites list mru_
 * is copied into favoritesMenu_ again by buildMruMenu after every change to it.
 */
#include "app/main_window/folder_navigator.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QIcon>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStandardPaths>
#include <QToolButton>

#include "app/grid/background_reads.h"
#include "app/main_window/action_registry.h"
#include "app/main_window/folder_tree.h"
#include "app/bridge/icons.h"
#include "core/text/message_format.h"
#include "core/settings/settings_schema.h"
#include "app/bridge/utf8_text.h"
#include "app/main_window/window_dialogs.h"

namespace {
using utf8::Q;
using utf8::S;
}  // namespace

FolderNavigator::~FolderNavigator() = default;

FolderNavigator::FolderNavigator(QWidget* window, const WindowDialogs& dialogs)
    : QObject(window), dialogs_(dialogs), reads_(std::make_unique<BackgroundReads>(this)) {
    // The menu is parented to the window, not to a path bar widget, so it exists before
    // buildPathBar runs.
    favoritesMenu_ = new QMenu(window);
    favoritesMenu_->setObjectName("pmMru");
}

QWidget* FolderNavigator::buildPathBar(QWidget* parent) {
    pathBar_ = new QWidget(parent);
    pathBar_->setObjectName("Panel1");
    pathBar_->setFixedHeight(40);
    auto* row = new QHBoxLayout(pathBar_);
    row->setContentsMargins(4, 8, 5, 8);
    row->setSpacing(10);

    recentButton_ = new QToolButton(pathBar_);
    recentButton_->setObjectName("btnRecent");
    recentButton_->setAutoRaise(true);
    recentButton_->setFixedSize(24, 24);
    recentButton_->setIconSize(QSize(16, 16));
    QIcon clock = LoadIcon("clock_back", "document-open-recent");
    // The extra file is used only for the disabled look, which the button has once the Recent
    // folder has been used; without it the icon's own disabled rendering is shown.
    if (QFile::exists(":/icons/gs_clock_back.svg"))
        clock.addFile(":/icons/gs_clock_back.svg", QSize(), QIcon::Disabled);
    recentButton_->setIcon(clock);
    recentButton_->setToolTip("Recent folder");

    pathEdit_ = new QLineEdit(pathBar_);
    pathEdit_->setObjectName("edPath");
    pathEdit_->setMinimumWidth(120);
    pathEdit_->setFixedHeight(24);

    browseButton_ = new QPushButton("Browse...", pathBar_);
    browseButton_->setObjectName("btnBrowse");
    browseButton_->setMinimumSize(105, 24);

    subfoldersCheckBox_ = new QCheckBox("Include subfolders", pathBar_);
    subfoldersCheckBox_->setObjectName("cbSubFolders");
    subfoldersCheckBox_->setMinimumWidth(178);

    row->addWidget(recentButton_);
    row->addWidget(pathEdit_, 1);
    row->addWidget(browseButton_);
    row->addWidget(subfoldersCheckBox_);

    connect(pathEdit_, &QLineEdit::returnPressed, this, [this] {
        dialogs_.guard([this] {
            // A folder that does not exist: nothing happens, the typed text stays.
            const QString folder = normalizeFolderPath(pathEdit_->text());
            if (folder.isEmpty()) return;
            // Only the normalized path is emitted, so the box's raw text never reaches the window.
            reads_->checkFolder(folder, [this, folder](bool isFolder) {
                dialogs_.guard([&] {
                    if (!isFolder) return;
                    emit folderChosen(folder, false);
                    focusGrid();  // the keys turn photos now, not type into the box
                });
            });
        });
    });
    connect(browseButton_, &QPushButton::clicked, this, [this] { dialogs_.guard([this] { browse(); }); });
    connect(recentButton_, &QToolButton::clicked, this, [this] { dialogs_.guard([this] { openRecent(); }); });
    // Toggled, not clicked: the box changed from the keyboard or by a screen
    // reader's action must reload as well.
    connect(subfoldersCheckBox_, &QCheckBox::toggled, this,
            [this] { dialogs_.guard([this] { emit subfoldersToggled(); }); });
    return pathBar_;
}

FolderTree* FolderNavigator::buildTree(QWidget* parent) {
    tree_ = new FolderTree(parent);
    tree_->setObjectName("ShellTree");
    tree_->setMinimumWidth(100);
    connect(tree_, &FolderTree::folderChosen, this, [this](const QString& folder) {
        dialogs_.guard([this, folder] {
            // Compared with the raw text in the box, so a click on the folder already shown starts
            // no existence check and no reload.
            if (folder == pathEdit_->text()) return;  // the shown one: no reload
            reads_->checkFolder(folder, [this, folder](bool isFolder) {
                dialogs_.guard([&] {
                    // Checked again after the asynchronous check, because the box may have changed
                    // to this folder while the check ran.
                    if (!isFolder || folder == pathEdit_->text()) return;
                    openChosenFolder(folder);
                    // Unlike the path box and the picker, a choice from the tree keeps the
                    // keyboard in the tree, so arrow keys can go on moving through it.
                    tree_->setFocus();
                });
            });
        });
    });
    return tree_;
}

void FolderNavigator::focusGrid() {
    // Does nothing until setFocusAfterChoice has been given a widget.
    if (focusAfterChoice_) focusAfterChoice_->setFocus();
}

QWidget* FolderNavigator::pathBox() const { return pathEdit_; }

bool FolderNavigator::includeSubfolders() const { return subfoldersCheckBox_->isChecked(); }

void FolderNavigator::showFolder(const QString& folder) {
    pathEdit_->setText(folder);
    currentFolder_ = folder;
    // A hidden tree is not walked, which saves the listings that walking it would start.
    if (tree_->isVisible()) tree_->followFolder(folder);
}

void FolderNavigator::restoreShownFolder() {
    // Before any folder has been shown, the typed text is left in place.
    if (!currentFolder_.isEmpty()) pathEdit_->setText(currentFolder_);
}

QString FolderNavigator::normalizeFolderPath(const QString& typed) const {
    QString path = typed.trimmed();
    if (path.isEmpty()) return {};
    // Only a lone "~" or a "~/" prefix is expanded, so "~ann" stays relative and is joined to the
    // folder below, as in the next step.
    if (path == "~" || path.startsWith("~/")) path = QDir::homePath() + path.mid(1);
    // A relative path means one below the folder on screen (or home before any).
    if (QDir::isRelativePath(path)) path = (currentFolder_.isEmpty() ? QDir::homePath() : currentFolder_) + '/' + path;
    return QDir::cleanPath(path);  // "/" stays "/"; "a/../b" and "./" are resolved
}

void FolderNavigator::browse() {
    const QString typed = pathEdit_->text();
    // The raw box text, not normalized, is checked only to choose where the picker starts. If it
    // is not a folder, the picker starts at the folder shown.
    reads_->checkFolder(typed, [this, typed](bool typedIsFolder) {
        dialogs_.guard([&] {
            const QString chosen = dialogs_.pickFolder(typedIsFolder ? typed : currentFolder_);
            if (chosen.isEmpty()) return;  // cancelled
            // The picked folder is checked again off the window's thread before it is opened.
            reads_->checkFolder(chosen, [this, chosen](bool isFolder) {
                dialogs_.guard([&] {
                    if (!isFolder) return;
                    openChosenFolder(QDir::cleanPath(chosen));
                    focusGrid();
                });
            });
        });
    });
}

void FolderNavigator::openChosenFolder(const QString& folder) {
    emit folderChosen(folder, false);  // refused during a load; the Recent folder is used up all the same
    // The Recent folder becomes whatever the box shows right after the signal returns. The button
    // is disabled, so the Recent button opens a folder at most once.
    recentFolder_ = pathEdit_->text();
    recentButton_->setEnabled(false);
}

void FolderNavigator::openRecent() {
    const QString recent = recentFolder_;
    // Disabled before the asynchronous check, so a second click cannot start a second open while
    // the first check is running.
    recentButton_->setEnabled(false);
    auto open = [this, recent](bool recentIsFolder) {
        dialogs_.guard([&] {
            QString folder = recentIsFolder ? recent : QString();
            if (folder.isEmpty()) {
                // Documents is in the home folder, on the local disk.
                folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
                // mkpath creates the documents folder if it is missing. If it cannot be created,
                // or no location is known, nothing is opened.
                if (!folder.isEmpty() && !QDir().mkpath(folder)) folder.clear();
            }
            if (folder.isEmpty()) {
                // With nothing to open, the box and the folder shown are both emptied, so a
                // relative path typed later resolves against the home folder.
                currentFolder_.clear();
                pathEdit_->clear();
                return;
            }
            // layoutFirst is true only on this path, so the cells take the window's size before
            // the load.
            emit folderChosen(folder, true);
        });
    };
    // An empty Recent folder needs no check and goes straight to the documents folder.
    if (recent.isEmpty()) open(false);
    else reads_->checkFolder(recent, open);
}

// ---------------------------------------------------------------- favourites

void FolderNavigator::setMru(const QStringList& folders) {
    mru_ = folders;
    buildMruMenu();
}

void FolderNavigator::buildMruMenu() {
    // Items go later, not now: the one clicked may be what asked for the rebuild.
    for (QAction* a : favoritesMenu_->actions()) {
        // Only actions whose parent is the menu are deleted; any other action is just taken out.
        // Submenus, the "Remove from Favorites" one among them, are always deleted.
        favoritesMenu_->removeAction(a);
        if (QMenu* sub = a->menu()) sub->deleteLater();
        if (a->parent() == favoritesMenu_) a->deleteLater();
    }
    auto* add = favoritesMenu_->addAction(dialogs_.translate("Add Current Folder"));
    add->setObjectName("pmiAddCurrentFolder");
    // As the default action, "Add Current Folder" is shown in bold at the top.
    favoritesMenu_->setDefaultAction(add);
    connect(add, &QAction::triggered, this, [this] { dialogs_.guard([this] { addCurrentFolder(); }); });
    for (int i = 0; i < mru_.size(); ++i) {
        auto* item = favoritesMenu_->addAction(mruCaption(mru_[i]));
        item->setObjectName(QStringLiteral("pmiMru%1").arg(i));
        item->setToolTip(mru_[i]);
        // Each item keeps its index, which openFavorite checks against mru_ again when the item is
        // triggered.
        item->setData(i);
        connect(item, &QAction::triggered, this, [this, i] { dialogs_.guard([this, i] { openFavorite(i); }); });
    }
    // Users must be able to drop a favourite whose folder is gone or no longer wanted.
    if (!mru_.isEmpty()) {
        // The removal submenu appears only when there is at least one favourite.
        favoritesMenu_->addSeparator();
        QMenu* remove = favoritesMenu_->addMenu(dialogs_.translate("Remove from Favorites"));
        remove->setObjectName("pmiRemoveFavorite");
        for (int i = 0; i < mru_.size(); ++i) {
            auto* item = remove->addAction(mruCaption(mru_[i]));
            item->setToolTip(mru_[i]);
            item->setObjectName(QStringLiteral("pmiRemoveMru%1").arg(i));
            connect(item, &QAction::triggered, this, [this, i] { dialogs_.guard([this, i] { removeFavorite(i); }); });
        }
    }
}

QString FolderNavigator::mruCaption(const QString& entry) {
    // The folder's own name; "/" and a name without "/" show as they are.
    QString name = entry.endsWith('/') || !entry.contains('/') ? entry : entry.mid(entry.lastIndexOf('/') + 1);
    // A menu caption reads "&" as a shortcut mark and breaks at control
    // characters: "R&D Fotos" must show as it is. A long name is shortened in the middle.
    for (QChar& c : name)
        if (c.category() == QChar::Other_Control) c = QLatin1Char(' ');
    // A name of 61 characters or more becomes 40 + 1 + 19 = 60 characters. The "&" is doubled
    // afterwards, so shortening cannot split a pair: "R&D" becomes "R&&D".
    if (name.size() > 60) name = name.left(40) + QChar(0x2026) + name.right(19);
    name.replace(QLatin1Char('&'), QLatin1String("&&"));
    return name;
}

void FolderNavigator::addCurrentFolder() {
    // The folder is copied before the asynchronous check, so a folder opened meanwhile is not the
    // one added.
    const QString folder = currentFolder_;
    if (folder.isEmpty()) return;
    reads_->checkFolder(folder, [this, folder](bool isFolder) {
        dialogs_.guard([&] {
            if (!isFolder) return;
            for (const QString& m : mru_)
                if (m.compare(folder, Qt::CaseInsensitive) == 0) return;  // stays where it is
            mru_.prepend(folder);
            while (mru_.size() > orvex::settings::kMruCount) mru_.removeLast();
            buildMruMenu();
        });
    });
}

void FolderNavigator::openFavorite(int index) {
    if (index < 0 || index >= mru_.size()) return;
    const QString folder = mru_[index];
    // The box shows the favourite at once. When the folder is gone, the warning appears and the
    // box keeps the missing path.
    pathEdit_->setText(folder);
    reads_->checkFolder(folder, [this, folder](bool isFolder) {
        dialogs_.guard([&] {
            if (isFolder) {
                emit folderChosen(folder, false);
                focusGrid();
                return;
            }
            dialogs_.showWarning(
                dialogs_.formatMessage("Cannot open \"%s\". The file or folder has been moved or deleted.", folder));
        });
    });
}

void FolderNavigator::removeFavorite(int index) {
    if (index < 0 || index >= mru_.size()) return;
    mru_.removeAt(index);
    // Stays true for the rest of the run; adding favourites afterwards does not reset it.
    mruShrunk_ = true;
    buildMruMenu();
}

// ---------------------------------------------------------------- texts

const std::vector<const char*>& FolderNavigator::translationPaths() {
    // Keys the language files set for the path bar, under the same "FormOrvex." scheme as the
    // action table.
    static const std::vector<const char*> paths = {"FormOrvex.btnBrowse.Caption", "FormOrvex.cbSubFolders.Caption",
                                                   "FormOrvex.btnRecent.Hint"};
    return paths;
}

// Texts no translation path reaches: set from the messages of the language.
void FolderNavigator::retranslate() {
    // Rebuilding drops the old items, which were captioned in the previous language.
    buildMruMenu();  // its items, "Remove from Favorites" among them, speak the new language
    pathEdit_->setAccessibleName(dialogs_.translate("Folder path"));
    tree_->setAccessibleName(dialogs_.translate("Folders"));
    // Takes the tooltip the button has at this moment, so it follows the language only once the
    // hint has been set.
    recentButton_->setAccessibleName(recentButton_->toolTip());  // a button with a picture only
}

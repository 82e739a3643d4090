/*
 * Shows folders as a lazily filled QTreeWidget. Each item stores its path and two flags in data
 * roles: filled once its listing was asked for, listed once the subfolders have been added.
 * Listings and the volume scan run through reads_, and their results are applied on the window's
 * side only when generation_ still matches the roots they were asked for. followFolder stores a
 * target in following_, and followOn walks toward it, asking for each missing listing and walking
 * again from the root when that listing comes. A click, Enter or any key clears the target.
 */
#include "app/main_window/folder_tree.h"

#include <QDir>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QStorageInfo>

#include "app/grid/background_reads.h"

namespace {
// The absolute path of the folder the item stands for.
constexpr int kPathRole = Qt::UserRole;
constexpr int kFilledRole = Qt::UserRole + 1;  // its listing was asked for
constexpr int kListedRole = Qt::UserRole + 2;  // its subfolders are in

QFileIconProvider& Icons() {
    static QFileIconProvider provider;
    return provider;
}

bool HasSubfolders(const QString& path) {
    // NoSort, because only whether the list is empty matters here.
    return !QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort).isEmpty();
}
}  // namespace

FolderTree::FolderTree(QWidget* parent) : QTreeWidget(parent), reads_(std::make_unique<BackgroundReads>(this)) {
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(true);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    header()->setStretchLastSection(false);
    // The listing of a branch is asked for only when the branch is opened.
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { fill(item); });
    connect(this, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        following_.clear();  // the user goes elsewhere
        const QString folder = folderOf(item);
        // An item without a path emits nothing.
        if (!folder.isEmpty()) emit folderChosen(folder);
    });
    buildRoots();
}

FolderTree::~FolderTree() = default;

QString FolderTree::folderOf(const QTreeWidgetItem* item) {
    return item ? item->data(0, kPathRole).toString() : QString();
}

QTreeWidgetItem* FolderTree::addFolder(QTreeWidgetItem* parent, const QString& path, const QString& caption,
                                       bool hasSubfolders) {
    // The item is owned by its parent item, or by the tree for a root.
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
    item->setText(0, caption);
    item->setToolTip(0, path);
    item->setData(0, kPathRole, path);
    // Every item is a folder: its icon needs no look at the folder itself.
    item->setIcon(0, Icons().icon(QFileIconProvider::Folder));
    // Children are read when the branch opens; the arrow shows only where there are some.
    item->setChildIndicatorPolicy(hasSubfolders ? QTreeWidgetItem::ShowIndicator : QTreeWidgetItem::DontShowIndicator);
    return item;
}

void FolderTree::buildRoots() {
    clear();
    // clear() has deleted every item, so results still pending from the previous build, which hold
    // pointers to those items, are dropped by the generation check.
    ++generation_;
    const quint64 generation = generation_;
    const QString home = QDir::homePath();
    // When the home folder's name is empty, as for "/", the full path is the caption instead.
    addFolder(nullptr, home, QDir(home).dirName().isEmpty() ? home : QDir(home).dirName())
        ->setIcon(0, Icons().icon(QFileIconProvider::Folder));
    addFolder(nullptr, QDir::rootPath(), QDir::rootPath())->setIcon(0, Icons().icon(QFileIconProvider::Drive));
    // A root's arrow goes once it is known to have no subfolders.
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* root = topLevelItem(i);
        const QString path = folderOf(root);
        reads_->run(
            [path] {
                BackgroundReads::beforeAccess(QFile::encodeName(path).toStdString());
                return HasSubfolders(path);
            },
            [this, generation, root](bool has) {
                // If the root's listing has already come, placeSubfolders has set its indicator,
                // so this result is ignored.
                if (generation == generation_ && !has && !root->data(0, kListedRole).toBool())
                    root->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
            });
    }
    // Finding the volumes asks each mounted file system for its size, a share
    // too: they join the roots when they are found.
    reads_->run(
        [] {
            std::vector<Subfolder> volumes;
            for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
                const QString root = volume.rootPath();
                // Removable media and other disks; the system's own mounts are reached through "/".
                if (!volume.isValid() || !volume.isReady() || root == QDir::rootPath()) continue;
                // Only mounts under these three prefixes become roots.
                if (!root.startsWith("/media/") && !root.startsWith("/run/media/") && !root.startsWith("/mnt/"))
                    continue;
                // A volume without a display name is captioned with its mount point.
                const QString name = volume.displayName().isEmpty() ? root : volume.displayName();
                BackgroundReads::beforeAccess(QFile::encodeName(root).toStdString());
                volumes.push_back({root, name, HasSubfolders(root)});
            }
            return volumes;
        },
        [this, generation](const std::vector<Subfolder>& volumes) {
            if (generation != generation_) return;
            for (const Subfolder& v : volumes)
                addFolder(nullptr, v.path, v.name, v.hasSubfolders)->setIcon(0, Icons().icon(QFileIconProvider::Drive));
            // A new volume root may hold the followed folder more closely than "/", so the walk is
            // tried again from it.
            if (!following_.isEmpty()) followOn();  // a root closer to the folder followed
        });
}

std::vector<FolderTree::Subfolder> FolderTree::listSubfolders(const QString& path) {
    BackgroundReads::beforeAccess(QFile::encodeName(path).toStdString());
    std::vector<Subfolder> found;
    const QFileInfoList dirs =
        QDir(path).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase | QDir::LocaleAware);
    for (const QFileInfo& d : dirs)
        found.push_back({d.absoluteFilePath(), d.fileName(), HasSubfolders(d.absoluteFilePath())});
    return found;
}

void FolderTree::fill(QTreeWidgetItem* item) {
    if (!item || item->data(0, kFilledRole).toBool()) return;
    // Marked before asking, so opening the branch again while its listing is pending asks nothing
    // more.
    item->setData(0, kFilledRole, true);
    const QString path = folderOf(item);
    reads_->run([path] { return listSubfolders(path); },
                [this, generation = generation_, item](const std::vector<Subfolder>& dirs) {
                    placeSubfolders(generation, item, dirs);
                });
}

void FolderTree::placeSubfolders(quint64 generation, QTreeWidgetItem* item, const std::vector<Subfolder>& dirs) {
    if (generation != generation_) return;  // the roots were built anew: the item is gone
    for (const Subfolder& d : dirs) addFolder(item, d.path, d.name, d.hasSubfolders);
    item->setData(0, kListedRole, true);
    // A branch found empty loses its arrow, which addFolder shows by default.
    if (dirs.empty()) item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
    // The walk restarts from the root, so it gets past branches listed since it stopped.
    if (!following_.isEmpty()) followOn();
}

bool FolderTree::followFolder(const QString& folderIn) {
    following_ = QDir::cleanPath(folderIn);
    return followOn();
}

bool FolderTree::followOn() {
    const QString folder = following_;
    // The root that holds the folder most closely: home before "/".
    QTreeWidgetItem* best = nullptr;
    int bestLength = -1;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* root = topLevelItem(i);
        const QString r = folderOf(root);
        // A trailing "/" is added before the prefix test, so "/home/annex" is not held by
        // "/home/ann". The root "/" already ends in "/".
        const bool holds = folder == r || folder.startsWith(r.endsWith('/') ? r : r + '/');
        // The longest root wins. For "/home/ann/Pics", the root "/home/ann" (9 characters) beats
        // "/" (1 character), so the rest "/Pics" gives the single part "Pics".
        if (holds && r.size() > bestLength) {
            best = root;
            bestLength = int(r.size());
        }
    }
    if (!best) {
        following_.clear();
        return false;
    }
    QTreeWidgetItem* item = best;
    QString rest = folder.mid(bestLength);
    const QStringList parts = rest.split('/', Qt::SkipEmptyParts);
    bool waiting = false;
    for (const QString& part : parts) {
        if (!item->data(0, kListedRole).toBool()) {
            // If this item's listing was already asked for, fill returns at once and the walk just
            // waits for placeSubfolders.
            fill(item);  // the walk goes on when its listing comes
            waiting = true;
            break;
        }
        QTreeWidgetItem* next = nullptr;
        for (int c = 0; c < item->childCount(); ++c)
            if (item->child(c)->text(0) == part) next = item->child(c);
        // Stops at the deepest folder found. The target is then cleared, since no listing is being
        // waited for.
        if (!next) break;  // a hidden folder: the nearest shown one is selected
        item->setExpanded(true);
        item = next;
    }
    if (!waiting) following_.clear();
    // Selecting the item emits no itemClicked, so no folderChosen is sent and no folder is opened.
    setCurrentItem(item);
    scrollToItem(item);
    return true;
}

void FolderTree::keyPressEvent(QKeyEvent* event) {
    // Any key, even one that does not move the selection, ends the walk.
    following_.clear();  // the user goes elsewhere
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        const QString folder = folderOf(currentItem());
        // Enter is consumed here, so the base class never sees it.
        if (!folder.isEmpty()) emit folderChosen(folder);
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

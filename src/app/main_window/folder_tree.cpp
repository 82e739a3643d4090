#include "folder_tree.h"

#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QStorageInfo>

namespace {
constexpr int kPathRole = Qt::UserRole;
constexpr int kFilledRole = Qt::UserRole + 1;

QFileIconProvider& Icons() {
    static QFileIconProvider provider;
    return provider;
}

bool HasSubfolders(const QString& path) {
    return !QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort).isEmpty();
}
}  // namespace

FolderTree::FolderTree(QWidget* parent) : QTreeWidget(parent) {
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(true);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    header()->setStretchLastSection(false);
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { fill(item); });
    connect(this, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        const QString folder = folderOf(item);
        if (!folder.isEmpty()) emit folderChosen(folder);
    });
    buildRoots();
}

QString FolderTree::folderOf(const QTreeWidgetItem* item) {
    return item ? item->data(0, kPathRole).toString() : QString();
}

QTreeWidgetItem* FolderTree::addFolder(QTreeWidgetItem* parent, const QString& path, const QString& caption) {
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
    item->setText(0, caption);
    item->setToolTip(0, path);
    item->setData(0, kPathRole, path);
    item->setIcon(0, Icons().icon(QFileInfo(path)));
    // Children are read when the branch opens; the arrow shows only where there are some.
    item->setChildIndicatorPolicy(HasSubfolders(path) ? QTreeWidgetItem::ShowIndicator
                                                      : QTreeWidgetItem::DontShowIndicator);
    return item;
}

void FolderTree::buildRoots() {
    clear();
    const QString home = QDir::homePath();
    addFolder(nullptr, home, QDir(home).dirName().isEmpty() ? home : QDir(home).dirName())->setIcon(
        0, Icons().icon(QFileIconProvider::Folder));
    addFolder(nullptr, QDir::rootPath(), QDir::rootPath())->setIcon(0, Icons().icon(QFileIconProvider::Drive));
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        const QString root = volume.rootPath();
        // Removable media and other disks; the system's own mounts are reached through "/".
        if (!volume.isValid() || !volume.isReady() || root == QDir::rootPath()) continue;
        if (!root.startsWith("/media/") && !root.startsWith("/run/media/") && !root.startsWith("/mnt/")) continue;
        const QString name = volume.displayName().isEmpty() ? root : volume.displayName();
        addFolder(nullptr, root, name)->setIcon(0, Icons().icon(QFileIconProvider::Drive));
    }
}

void FolderTree::fill(QTreeWidgetItem* item) {
    if (!item || item->data(0, kFilledRole).toBool()) return;
    item->setData(0, kFilledRole, true);
    const QString path = folderOf(item);
    const QFileInfoList dirs = QDir(path).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot,
                                                        QDir::Name | QDir::IgnoreCase | QDir::LocaleAware);
    for (const QFileInfo& d : dirs) addFolder(item, d.absoluteFilePath(), d.fileName());
    if (dirs.isEmpty()) item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
}

bool FolderTree::followFolder(const QString& folderIn) {
    const QString folder = QDir::cleanPath(folderIn);
    // The root that holds the folder most closely: home before "/".
    QTreeWidgetItem* best = nullptr;
    int bestLength = -1;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* root = topLevelItem(i);
        const QString r = folderOf(root);
        const bool holds = folder == r || folder.startsWith(r.endsWith('/') ? r : r + '/');
        if (holds && r.size() > bestLength) {
            best = root;
            bestLength = int(r.size());
        }
    }
    if (!best) return false;
    QTreeWidgetItem* item = best;
    QString rest = folder.mid(bestLength);
    const QStringList parts = rest.split('/', Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        fill(item);
        QTreeWidgetItem* next = nullptr;
        for (int c = 0; c < item->childCount(); ++c)
            if (item->child(c)->text(0) == part) next = item->child(c);
        if (!next) break;  // a hidden folder: the nearest shown one is selected
        item->setExpanded(true);
        item = next;
    }
    setCurrentItem(item);
    scrollToItem(item);
    return true;
}

void FolderTree::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        const QString folder = folderOf(currentItem());
        if (!folder.isEmpty()) emit folderChosen(folder);
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

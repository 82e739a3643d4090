#pragma once
// The folder tree beside the grid: the home folder, the whole file system and
// each mounted volume as roots, folders only (no files, no hidden folders),
// filled as the user opens a branch, with the desktop's folder icons.
#include <QTreeWidget>

class FolderTree : public QTreeWidget {
    Q_OBJECT
public:
    explicit FolderTree(QWidget* parent = nullptr);

    // Expands the tree down to folder and selects it, without opening anything.
    // False when no root holds the folder.
    bool followFolder(const QString& folder);
    // The folder of an item ("" for none).
    static QString folderOf(const QTreeWidgetItem* item);
    // Builds the roots anew (volumes come and go).
    void buildRoots();

signals:
    // The user chose a folder: a click, or Enter on an item.
    void folderChosen(const QString& folder);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void fill(QTreeWidgetItem* item);
    QTreeWidgetItem* addFolder(QTreeWidgetItem* parent, const QString& path, const QString& caption);
};

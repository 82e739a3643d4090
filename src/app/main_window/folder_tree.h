#pragma once
// The folder tree beside the grid: the home folder, the whole file system and
// each mounted volume as roots, folders only (no files, no hidden folders),
// filled as the user opens a branch, with the desktop's folder icons.
//
// Folders are listed on background threads: a branch on a share that answers
// slowly fills when its listing comes, and the window goes on meanwhile. The
// mounted volumes join the roots the same way.
#include <QTreeWidget>

#include <memory>
#include <utility>
#include <vector>

class BackgroundReads;

class FolderTree : public QTreeWidget {
    Q_OBJECT
public:
    explicit FolderTree(QWidget* parent = nullptr);
    ~FolderTree() override;

    // Expands the tree down to folder and selects it, without opening anything.
    // False when no root holds the folder. Branches not yet listed are listed
    // first: the tree goes down as their listings come.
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
    struct Subfolder {
        QString path;
        QString name;
        bool hasSubfolders = false;
    };
    static std::vector<Subfolder> listSubfolders(const QString& path);  // on a background thread
    void fill(QTreeWidgetItem* item);
    void placeSubfolders(quint64 generation, QTreeWidgetItem* item, const std::vector<Subfolder>& dirs);
    bool followOn();  // false when no root holds the folder followed
    QTreeWidgetItem* addFolder(QTreeWidgetItem* parent, const QString& path, const QString& caption,
                               bool hasSubfolders = true);

    std::unique_ptr<BackgroundReads> reads_;
    quint64 generation_ = 0;  // moves on when the roots are built anew: older listings are dropped
    QString following_;  // the folder followFolder goes on towards as listings come
};

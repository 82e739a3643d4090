#pragma once
// Reaching a folder: the path bar (path box, Recent-folder button, folder
// picker, "Include subfolders"), the folder tree and the favourites menu. It
// says which folder the user chose; the window loads it and tells it back.
#include <QObject>

#include <memory>
#include <QString>
#include <QStringList>
#include <vector>

class QCheckBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;
class QWidget;
class FolderTree;
class BackgroundReads;
class WindowDialogs;

class FolderNavigator : public QObject {
    Q_OBJECT
public:
    // window: parent of the favourites menu ("pmMru"); dialogs: the boxes it shows.
    FolderNavigator(QWidget* window, const WindowDialogs& dialogs);
    ~FolderNavigator() override;

    // The path bar ("Panel1") and the tree ("ShellTree"), made once, in this order.
    QWidget* buildPathBar(QWidget* parent);
    FolderTree* buildTree(QWidget* parent);
    // Where the keyboard goes once a folder is chosen from the box, a favourite or the picker.
    void setFocusAfterChoice(QWidget* target) { focusAfterChoice_ = target; }
    FolderTree* tree() const { return tree_; }
    // The path box, where a typed path keeps the commands on photos at rest.
    QWidget* pathBox() const;

    // The folder shown in the grid ("" before one is opened).
    QString currentFolder() const { return currentFolder_; }
    // The window opened this folder: the box and the tree show it.
    void showFolder(const QString& folder);
    // A folder refused while busy: the box goes on showing the folder shown.
    void restoreShownFolder();
    bool includeSubfolders() const;

    // A typed folder made absolute and clean: "~" expanded, "." and ".." resolved.
    QString normalizeFolderPath(const QString& typed) const;

    // The folder the Recent button opens once; the last folder of the previous run.
    QString recentFolder() const { return recentFolder_; }
    void setRecentFolder(const QString& folder) { recentFolder_ = folder; }
    // Opens the Recent folder (or the documents folder), and disables the button.
    void openRecent();

    // The favourites, newest first; shrunk: the user removed some.
    const QStringList& mru() const { return mru_; }
    void setMru(const QStringList& folders);
    bool mruShrunk() const { return mruShrunk_; }
    static QString mruCaption(const QString& entry);
    void addCurrentFolder();
    void openFavorite(int index);
    void removeFavorite(int index);

    // The tree's width while shown, kept between runs.
    int treeWidth() const { return treeWidth_; }
    void setTreeWidth(int width) { treeWidth_ = width; }

    // The path bar's translated texts, and those set from messages.
    static const std::vector<const char*>& translationPaths();
    void retranslate();

signals:
    // The user chose a folder. layoutFirst: the cells take the window's present
    // size before it loads (the Recent folder at start).
    void folderChosen(const QString& folder, bool layoutFirst);
    // "Include subfolders" changed, by a click, a key or a screen reader.
    void subfoldersToggled();

private:
    void buildMruMenu();
    void browse();
    void openChosenFolder(const QString& folder);
    void focusGrid();

    const WindowDialogs& dialogs_;
    QWidget* focusAfterChoice_ = nullptr;
    QWidget* pathBar_ = nullptr;
    QToolButton* recentButton_ = nullptr;
    QLineEdit* pathEdit_ = nullptr;
    QPushButton* browseButton_ = nullptr;
    QCheckBox* subfoldersCheckBox_ = nullptr;
    FolderTree* tree_ = nullptr;
    QMenu* favoritesMenu_ = nullptr;
    QString currentFolder_;
    QString recentFolder_;
    QStringList mru_;
    bool mruShrunk_ = false;
    int treeWidth_ = 150;
    // Whether a folder is there, asked off the window's thread: it may be on a share.
    std::unique_ptr<BackgroundReads> reads_;
};

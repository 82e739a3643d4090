#pragma once
// The commands on photos: turning and flipping the selection (several photos
// on workers), viewing, renaming, deleting to the trash, the EXIF window and
// automatic rotation of the folder shown. One long operation at a time: while
// the grid is busy they refuse and bring its progress window to the front.
#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/text/language.h"
#include "core/jpeg/transform.h"
#include "core/settings/settings_store.h"

class QWidget;
class BackgroundReads;
class FolderNavigator;
class SettingsBinder;
class ThumbnailGrid;
class WindowDialogs;
namespace orvex {
class Prompts;
struct Host;
}  // namespace orvex

class PhotoCommands : public QObject {
    Q_OBJECT
public:
    // window: owner of the boxes and progress windows; silent: started with
    // "-s", nothing is asked.
    PhotoCommands(QWidget* window, ThumbnailGrid& grid, orvex::Translator& language, const WindowDialogs& dialogs,
                  const SettingsBinder& options, const FolderNavigator& navigator, orvex::SettingsBackend& backend,
                  bool silent);
    ~PhotoCommands() override;

    // Every question and message of the commands goes here; tests script it.
    orvex::Prompts& prompts();
    void setPrompts(orvex::Prompts* scripted) { scriptedPrompts_ = scripted; }
    // Photos turned at once by a turn of several photos and by Automatic;
    // 0: as many as the machine suits. Tests set 1 to fix the order of the work.
    void setTurnWorkers(unsigned workers) { turnWorkers_ = workers; }

    void turn(orvex::Transform transform);  // turns or flips the chosen photos
    void view();
    void showExif();
    void rename();
    void moveToTrash();
    void rotateAutomatically();
    // "Clear Thumbnail Cache": the grid's workers empty the store.
    void clearThumbnailCache();

    // True while a long operation runs (its progress window comes to the front).
    bool refuseWhileBusy();
    // Why a new name cannot be used ("" when it can).
    QString renameRefusal(const std::string& folder, const QString& stem, const std::string& extension) const;

signals:
    // Photos left the grid: the counts and the size shown speak of those that remain.
    void photosRemoved();

private:
    void transformFile(const std::string& native, orvex::Transform transform);
    // Automatic rotation of a folder found to be there.
    void rotateFolder(const QString& folder);
    void showMissingFileMessage(const std::string& native);
    std::string chosenPhotoStillThere();
    void showSizeOf(const std::string& native);
    // The thumbnail of a changed photo made again, in every cell of its file.
    void remakeThumbnail(const std::string& native);
    // A turn of several chosen photos, on workers under the progress window.
    void turnSeveral(const std::vector<std::string>& files, orvex::Transform transform);
    // Photos the trash refused (with why), deleted for good if the user says so.
    void deleteForGood(const std::vector<std::pair<std::string, std::string>>& kept, std::vector<std::string>& gone);
    orvex::Host makeHost(orvex::SettingsStore& store);
    QString translate(const char* english) const;
    bool keepTimes() const;
    bool makeBackup() const;

    QWidget* window_;
    ThumbnailGrid& grid_;
    orvex::Translator& language_;
    const WindowDialogs& dialogs_;
    const SettingsBinder& options_;
    const FolderNavigator& navigator_;
    orvex::SettingsBackend& backend_;
    bool silent_;
    std::unique_ptr<orvex::Prompts> prompts_;
    orvex::Prompts* scriptedPrompts_ = nullptr;
    unsigned turnWorkers_ = 0;
    std::unique_ptr<BackgroundReads> reads_;  // whether the folder is there, asked off the window's thread
};

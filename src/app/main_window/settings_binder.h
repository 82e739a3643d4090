#pragma once
// The window's settings: the check marks bound to their stored values in one
// table, the thumbnails per row, the two colours, the window's place and the
// favourites; loaded once when the window is first shown, saved in one write.
#include <QColor>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <vector>

#include "core/text/language.h"
#include "core/settings/settings_schema.h"
#include "core/settings/settings_store.h"

class QAction;
class QMainWindow;
class FolderNavigator;
class WindowDialogs;

class SettingsBinder : public QObject {
    Q_OBJECT
public:
    SettingsBinder(QMainWindow& window, FolderNavigator& navigator, const orvex::Translator& language,
                   const WindowDialogs& dialogs, orvex::SettingsBackend& backend);

    // Reads every value into the window; one that cannot be read keeps its
    // default and is listed in unloaded().
    void load(orvex::SettingsStore& store);
    // Writes every setting the window holds, in one write. Throws when the store cannot be written.
    void save();
    // Settings that could not be loaded at start and are therefore not saved back.
    const QSet<QString>& unloaded() const { return unloaded_; }

    // Whether the check mark bound to this setting is on now.
    bool isOn(const orvex::settings::BoolSetting& setting) const;

    int columns() const { return columns_; }
    void setColumns(int columns) { columns_ = columns; }
    QColor backColor() const { return backColor_; }
    QColor foreColor() const { return foreColor_; }

    // The Options menu's items that change a value.
    void chooseColumns();
    void chooseBackColor();
    void chooseForeColor();
    void displayCropClicked();
    void confirmAutoRotationClicked();
    // Two values are changed outside the window (by a rotation's "Don't ask
    // again"): read afresh whenever the menu opens.
    void refreshOutsideValues();

    static const char* const kDefaultWebSite;
    // The web site the menu opens: only a web page, whatever the settings hold.
    QUrl webSite() const;

signals:
    // The colours changed: the grid paints with them.
    void coloursChanged();
    // The cells must be laid out anew (the row or the text's colour changed).
    void layoutWanted();

private:
    struct CheckBinding;
    static const std::vector<CheckBinding>& checkBindings();
    QObject* boundObject(const char* objectName) const;
    QAction* mark(const char* objectName) const;
    void loadPlacement(orvex::SettingsStore& store);

    QMainWindow& window_;
    FolderNavigator& navigator_;
    const orvex::Translator& language_;
    const WindowDialogs& dialogs_;
    orvex::SettingsBackend& backend_;
    int columns_ = 5;
    QColor backColor_ = Qt::white;
    QColor foreColor_ = Qt::black;
    QSet<QString> unloaded_;
    // The check marks of checkBindings(), in its order; the partner of each, or null.
    std::vector<QObject*> bound_, boundOtherwise_;
};

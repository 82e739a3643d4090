#pragma once
// The EXIF window: a photo's camera data as Tag / Value rows, and a button
// that sets its Orientation tag back to normal without touching the pixels.
#include <QDialog>
#include <functional>

#include "core/text/language.h"

class QPushButton;
class QTreeWidget;

class ExifDialog : public QDialog {
    Q_OBJECT
public:
    // The photo named by its bytes, as the file system holds it. keepTime:
    // the reset keeps the photo's access and modification times.
    ExifDialog(QWidget* owner, const std::string& nativeName, bool keepTime, const std::string& languageFile);

    // Fills the list from the file.
    void readExifProperties();
    void resetOrientation();
    // True once the reset changed the file (the grid's cell is then made anew).
    bool changedFile() const { return changed_; }
    // Where an error goes (a message box by default).
    void setShowError(std::function<void(const QString&)> show) { showError_ = std::move(show); }
    // A question whose default is No; true for Yes (a message box by default).
    void setAskYesNo(std::function<bool(const QString&)> ask) { askYesNo_ = std::move(ask); }

    // The size the window was last closed at, for the next one (invalid before).
    static QSize& rememberedSize();
    void done(int result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

public:
    void copyRows();

private:
    orvex::Translator language_;
    QTreeWidget* exifList_ = nullptr;
    QPushButton* okButton_ = nullptr;
    QPushButton* resetOrientationButton_ = nullptr;
    std::function<void(const QString&)> showError_;
    std::function<bool(const QString&)> askYesNo_;
    QString fileName_;  // as shown
    std::string native_;  // as opened
    bool keepTime_ = false;
    bool changed_ = false;
};

#pragma once
// The boxes and pickers the main window's parts show the user (errors,
// warnings, the rename box, the folder and colour choosers, the EXIF and
// thumbnails-per-row dialogs, the desktop's viewer), each replaceable so tests
// can answer them without a desktop.
#include <QColor>
#include <QString>
#include <QUrl>
#include <functional>

#include "core/text/language.h"

class QWidget;
class ExifDialog;
class ThumbsPerRowDialog;

class WindowDialogs {
public:
    using ShowText = std::function<void(const QString& text)>;
    // Title, prompt, preset text; ok false when cancelled.
    using AskText = std::function<QString(const QString& title, const QString& label, const QString& text, bool* ok)>;
    using PickFolder = std::function<QString(const QString& start)>;  // "" when cancelled
    using PickColor = std::function<QColor(const QColor& current)>;  // invalid when cancelled
    using RunThumbForm = std::function<bool(ThumbsPerRowDialog& dialog)>;  // true: OK
    using RunExifDialog = std::function<void(ExifDialog& dialog)>;
    using OpenUrl = std::function<bool(const QUrl& url)>;

    // owner: the window the boxes belong to; language: the one they speak.
    WindowDialogs(QWidget* owner, const orvex::Translator& language);

    void showError(const QString& text) const { showError_(text); }
    // A warning without caption (a favourite that is gone).
    void showWarning(const QString& text) const { showWarning_(text); }
    QString askText(const QString& title, const QString& label, const QString& text, bool* ok) const {
        return askText_(title, label, text, ok);
    }
    QString pickFolder(const QString& start) const { return pickFolder_(start); }
    QColor pickColor(const QColor& current) const { return pickColor_(current); }
    bool runThumbForm(ThumbsPerRowDialog& dialog) const { return runThumbForm_(dialog); }
    void runExifDialog(ExifDialog& dialog) const { runExifDialog_(dialog); }
    bool openUrl(const QUrl& url) const { return openUrl_(url); }

    void setShowError(ShowText f) { showError_ = std::move(f); }
    void setShowWarning(ShowText f) { showWarning_ = std::move(f); }
    void setAskText(AskText f) { askText_ = std::move(f); }
    void setPickFolder(PickFolder f) { pickFolder_ = std::move(f); }
    void setPickColor(PickColor f) { pickColor_ = std::move(f); }
    void setRunThumbForm(RunThumbForm f) { runThumbForm_ = std::move(f); }
    void setRunExifDialog(RunExifDialog f) { runExifDialog_ = std::move(f); }
    void setOpenUrl(OpenUrl f) { openUrl_ = std::move(f); }

    // Runs a slot's work; anything it throws is shown, never passed to the event loop.
    void guard(const std::function<void()>& work) const;

    // A message in the window's language ("%s" etc. still to be filled); the
    // English text when the language file cannot be read.
    QString translate(const char* english) const;
    // The same with its one "%s" filled in.
    QString formatMessage(const char* english, const QString& arg) const;

private:
    const orvex::Translator& language_;
    ShowText showError_;
    ShowText showWarning_;
    AskText askText_;
    PickFolder pickFolder_;
    PickColor pickColor_;
    RunThumbForm runThumbForm_;
    RunExifDialog runExifDialog_;
    OpenUrl openUrl_;
};

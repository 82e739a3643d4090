#pragma once
// The progress-and-cancel window of long loops (ProgressDialog) and its controller.
//
// The loop runs on the user-interface thread: every update of the window also
// handles the pending events, so the window repaints and Cancel works, and the
// loop asks wantCancel() before each item. The user cannot close the window
// (no close button, Alt+F4 swallowed); a close request of the window manager
// presses Cancel and the window stays. Only the controller's destructor closes it.
#include <QDialog>
#include <QPointer>

#include "core/prompts.h"

class QLabel;
class QProgressBar;
class QPushButton;

class ProgressDialog : public QDialog {
    Q_OBJECT
public:
    explicit ProgressDialog(QWidget* owner = nullptr);

    // True once the user pressed Cancel (or Escape); stays so for the window's life.
    bool isCancelled() const { return cancelled_; }
    // What the window shows: its line of text, the Cancel button's caption, and
    // the bar (maximum 0: a busy bar without a value).
    void setInfoText(const QString& text);
    void setCancelCaption(const QString& caption);
    void setBarRange(int maximum);
    void setBarValue(int value);
    int barValue() const;

    // Closes the window for good; the only way it closes.
    void closeByController();

    // The progress window now on screen, if any (the main window refuses a
    // second long loop while one runs).
    static ProgressDialog* findRunning();

public slots:
    void requestCancel();
    // Escape and the platform's "reject" land here: they press Cancel, the window stays.
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    friend class ProgressWindow;  // the controller that made the window drives it
    void takeFocusBack();
    bool cancelled_ = false;
    QLabel* infoLabel_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    bool closing_ = false;
};

namespace orvex {

struct ScreenRect {
    int left = 0, top = 0, width = 0, height = 0;
};

// Where a window of outer size width x height goes so that it sits in the
// middle of area (its owner's outer rectangle, or the screen): the halves are
// whole pixels, the division truncating toward zero.
ScreenRect CentredWindowRect(const ScreenRect& area, int width, int height);

}  // namespace orvex

// Created by the loop that needs it; owner may be null (then centred on the screen).
// A QApplication must exist.
class ProgressWindow : public orvex::ProgressSink {
public:
    explicit ProgressWindow(QWidget* owner = nullptr);
    ~ProgressWindow() override;
    ProgressWindow(const ProgressWindow&) = delete;
    ProgressWindow& operator=(const ProgressWindow&) = delete;

    void setLabelText(const std::string& text) override;
    void setCaptionText(const std::string& text);
    void setButtonCaption(const std::string& caption) override;  // does not pump
    void setProgressBounds(int from, int to) override;
    void setProgressBy(int by) override;  // clamped to the bounds
    void update() override;  // handles the pending events
    bool wantCancel() const override;  // false once the window is gone

    ProgressDialog* window() const { return dialog_; }

private:
    QPointer<ProgressDialog> dialog_;
};

#pragma once
// The progress-and-cancel window of long loops (TfrmWait) and its controller.
#include <QDialog>
#include <QPointer>

#include "prompts.h"

class QLabel;
class QProgressBar;
class QPushButton;

class TfrmWait : public QDialog {
    Q_OBJECT
public:
    explicit TfrmWait(QWidget* owner = nullptr);
    bool Cancel = false;
    QLabel* lblInfo = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QPushButton* btnCancel = nullptr;
    // (declarations completed by the progress window's own file)
};

// Created by the loop that needs it; owner may be null (then centred on the screen).
class TProgressWindow : public orvex::ProgressSink {
public:
    explicit TProgressWindow(QWidget* owner = nullptr);
    ~TProgressWindow() override;
    void setLabelText(const std::string& text) override;
    void setCaptionText(const std::string& text);
    void setButtonCaption(const std::string& caption) override;
    void setProgressBounds(int from, int to) override;
    void setProgressBy(int by) override;
    void update() override;
    bool wantCancel() const override;

private:
    QPointer<TfrmWait> frmWait;
};

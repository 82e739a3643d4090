#pragma once
// The small dialog that asks how many thumbnails go in one row (1 to 20).
#include <QDialog>

#include "core/text/language.h"

class QLabel;
class QPushButton;
class QSpinBox;

class ThumbsPerRowDialog : public QDialog {
    Q_OBJECT
public:
    // languageFile: the main window's language, so the dialog speaks the same.
    ThumbsPerRowDialog(QWidget* owner, const std::string& languageFile, int columns);

    int columns() const;

private:
    orvex::Translator language_;
    QLabel* countLabel_ = nullptr;
    QSpinBox* countSpinBox_ = nullptr;
    QPushButton* okButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
};

/*
 * Asks for the number of thumbnails in a row, using a spin box held to the settings' range and OK
 * and Cancel buttons. The constructor builds and lays out the widgets. It then translates the
 * caption and button texts from the given language file, and only after that copies the possibly
 * translated title into the label. columns() reads the spin box's current value.
 */
#include "app/dialogs/thumbs_per_row_dialog.h"

#include <algorithm>

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/bridge/form_translation.h"
#include "core/settings/settings_schema.h"

namespace {
// A number typed past either end means that end, not the previous value.
class ClampedSpinBox : public QSpinBox {
public:
    using QSpinBox::QSpinBox;
    // Empty or out-of-range text is Intermediate, so editing can go on, and text that is not a
    // number is refused. With the range 1 to 20, for example, typing 25 is Intermediate, not
    // Invalid.
    QValidator::State validate(QString& input, int&) const override {
        if (input.isEmpty()) return QValidator::Intermediate;
        bool ok = false;
        const int n = input.toInt(&ok);
        if (!ok) return QValidator::Invalid;
        return n >= minimum() && n <= maximum() ? QValidator::Acceptable : QValidator::Intermediate;
    }
    // Runs on Intermediate text when editing ends: 25 becomes 20 and 0 becomes 1. Text that does
    // not parse, such as an empty field, falls back to the current value.
    void fixup(QString& input) const override {
        bool ok = false;
        const long long n = input.toLongLong(&ok);
        input = QString::number(ok ? std::clamp<long long>(n, minimum(), maximum()) : value());
    }
};
}  // namespace

ThumbsPerRowDialog::ThumbsPerRowDialog(QWidget* owner, const std::string& languageFile, int columns) : QDialog(owner) {
    setObjectName("ThumbForm");
    setWindowTitle("Thumbnails in Row");
    setModal(true);

    countLabel_ = new QLabel(this);
    countLabel_->setObjectName("lblQty");
    countSpinBox_ = new ClampedSpinBox(this);
    countSpinBox_->setObjectName("leQty");
    // Typed values are held within the range too, so the grid always gets 1 to 20.
    countSpinBox_->setRange(orvex::settings::kThumbsInRowMin, orvex::settings::kThumbsInRowMax);
    // A stored count outside the range, such as 0, opens as the nearest end.
    countSpinBox_->setValue(qBound(orvex::settings::kThumbsInRowMin, columns, orvex::settings::kThumbsInRowMax));
    countSpinBox_->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    countLabel_->setBuddy(countSpinBox_);

    okButton_ = new QPushButton("&OK", this);
    okButton_->setObjectName("btnOk");
    okButton_->setDefault(true);
    cancelButton_ = new QPushButton("&Cancel", this);
    cancelButton_->setObjectName("btnCancel");
    connect(okButton_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);  // Escape too

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(countLabel_);
    row->addWidget(countSpinBox_);
    row->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(okButton_);
    buttons->addWidget(cancelButton_);
    buttons->addStretch(1);
    auto* column = new QVBoxLayout(this);
    column->addLayout(row);
    column->addSpacing(12);
    column->addLayout(buttons);
    setMinimumSize(245, 102);

    language_.setLanguageFile(languageFile);
    // The label is not listed here because it takes the translated title once Translate has run.
    for (const char* path : {"ThumbForm.Caption", "ThumbForm.btnOk.Caption", "ThumbForm.btnCancel.Caption"})
        language_.properties().emplace_back(path);
    try {
        formtranslation::Translate(language_, this);
    } catch (const std::exception&) {
        // An unreadable language file leaves the dialog in English.
    }
    countLabel_->setText(windowTitle());  // the label reads as the title does, in every language
    countSpinBox_->setAccessibleName(windowTitle());
    // Selecting the text makes the first keystroke replace the shown number.
    countSpinBox_->setFocus();
    countSpinBox_->selectAll();
}

int ThumbsPerRowDialog::columns() const { return countSpinBox_->value(); }

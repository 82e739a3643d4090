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
    QValidator::State validate(QString& input, int&) const override {
        if (input.isEmpty()) return QValidator::Intermediate;
        bool ok = false;
        const int n = input.toInt(&ok);
        if (!ok) return QValidator::Invalid;
        return n >= minimum() && n <= maximum() ? QValidator::Acceptable : QValidator::Intermediate;
    }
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

    lblQty = new QLabel(this);
    lblQty->setObjectName("lblQty");
    leQty = new ClampedSpinBox(this);
    leQty->setObjectName("leQty");
    // Typed values are held within the range too, so the grid always gets 1 to 20.
    leQty->setRange(orvex::settings::kThumbsInRowMin, orvex::settings::kThumbsInRowMax);
    leQty->setValue(qBound(orvex::settings::kThumbsInRowMin, columns, orvex::settings::kThumbsInRowMax));
    leQty->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    lblQty->setBuddy(leQty);

    btnOk = new QPushButton("&OK", this);
    btnOk->setObjectName("btnOk");
    btnOk->setDefault(true);
    btnCancel = new QPushButton("&Cancel", this);
    btnCancel->setObjectName("btnCancel");
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);  // Escape too

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(lblQty);
    row->addWidget(leQty);
    row->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    buttons->addStretch(1);
    auto* column = new QVBoxLayout(this);
    column->addLayout(row);
    column->addSpacing(12);
    column->addLayout(buttons);
    setMinimumSize(245, 102);

    language.setLanguageFile(languageFile);
    for (const char* path : {"ThumbForm.Caption", "ThumbForm.btnOk.Caption", "ThumbForm.btnCancel.Caption"})
        language.properties().emplace_back(path);
    try {
        formtranslation::translate(language, this);
    } catch (const std::exception&) {
        // An unreadable language file leaves the dialog in English.
    }
    lblQty->setText(windowTitle());  // the label reads as the title does, in every language
    leQty->setAccessibleName(windowTitle());
    leQty->setFocus();
    leQty->selectAll();
}

int ThumbsPerRowDialog::columns() const { return leQty->value(); }

#include "app/dialogs/exif_dialog.h"
#include "app/bridge/utf8_text.h"
#include "app/bridge/window_text.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/jpeg/exif_format.h"
#include "core/jpeg/exif_reader.h"
#include "app/bridge/form_translation.h"
#include "core/text/language_folders.h"
#include "app/bridge/language_numbers.h"
#include "app/bridge/icons.h"
#include "core/text/message_format.h"
#include "core/operations/orientation_reset.h"

namespace {
using utf8::Q;
using utf8::S;
}  // namespace

QSize& ExifDialog::rememberedSize() {
    static QSize size;
    return size;
}

void ExifDialog::done(int result) {
    rememberedSize() = size();
    QDialog::done(result);
}

ExifDialog::ExifDialog(QWidget* owner, const std::string& nativeName, bool keepTime, const std::string& languageFile)
    : QDialog(owner),
      fileName_(QFile::decodeName(QByteArray::fromStdString(nativeName))),
      native_(nativeName),
      keepTime_(keepTime) {
    setObjectName("FormExif");
    setWindowTitle("EXIF Properties");
    setModal(true);
    showError_ = [this](const QString& text) {
        QMessageBox box(QMessageBox::Critical, QString(), text, QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);  // a file name is never markup
        box.exec();
    };
    askYesNo_ = [this](const QString& text) {
        QMessageBox box(QMessageBox::Warning, QString(), text, QMessageBox::Yes | QMessageBox::No, this);
        box.setTextFormat(Qt::PlainText);
        box.setDefaultButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    };

    exifList_ = new QTreeWidget(this);
    exifList_->setObjectName("ListView");
    exifList_->setColumnCount(2);
    exifList_->setRootIsDecorated(false);
    exifList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    exifList_->setSelectionBehavior(QAbstractItemView::SelectRows);
    exifList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    exifList_->setIconSize(QSize(10, 10));  // logical pixels: Qt renders the SVG at the screen's ratio
    exifList_->header()->resizeSection(0, 150);
    exifList_->header()->resizeSection(1, 200);
    exifList_->setMinimumSize(397, 353);
    exifList_->installEventFilter(this);

    resetOrientationButton_ = new QPushButton("&Reset EXIF Orientation to Normal", this);
    resetOrientationButton_->setObjectName("btnFixExif");
    resetOrientationButton_->setAutoDefault(false);  // Enter never rewrites the file
    okButton_ = new QPushButton("&OK", this);
    okButton_->setObjectName("btnOk");
    okButton_->setDefault(true);
    connect(okButton_, &QPushButton::clicked, this, &QDialog::accept);
    connect(resetOrientationButton_, &QPushButton::clicked, this, [this] {
        try {
            resetOrientation();
        } catch (const std::exception& e) {
            showError_(Q(e.what()));
        }
    });

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(resetOrientationButton_, 1);
    buttons->addSpacing(14);
    buttons->addWidget(okButton_);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(11, 16, 10, 15);
    column->addWidget(exifList_, 1);
    column->addSpacing(12);
    column->addLayout(buttons);
    // Long tag names and values need room: the window can be widened, and
    // opens next time at the size it was left at.
    setMinimumSize(418, 427);
    resize(rememberedSize().isValid() ? rememberedSize() : QSize(418, 427));

    language_.setLanguageFile(languageFile);
    for (const char* path : {"FormExif.Caption", "FormExif.btnOk.Caption", "FormExif.btnFixExif.Caption"})
        language_.properties().emplace_back(path);
    QString tag = "Tag", value = "Value";
    try {
        formtranslation::Translate(language_, this);
        tag = windowtext::Translate(&language_, "Tag");
        value = windowtext::Translate(&language_, "Value");
    } catch (const std::exception&) {
        // An unreadable language file leaves the window in English.
    }
    exifList_->setHeaderLabels({tag, value});
    exifList_->setAccessibleName(windowTitle());
    readExifProperties();
}

void ExifDialog::readExifProperties() {
    exifList_->clear();
    const QIcon square = LoadIcon("shape_square");
    // Decimals as the chosen language writes them ("2,8" in German).
    const std::vector<std::string> locales = orvex::LanguageFileLocales(language_.languageFile());
    const std::string separator =
        S(QString(LanguageLocale(locales.empty() ? std::string() : locales.front()).decimalPoint()));
    std::vector<orvex::ExifRow> rows;
    try {
        rows = orvex::ReadExifProperties(native_, separator, &language_);
    } catch (const std::exception&) {
        rows = orvex::ReadExifProperties(native_, separator, nullptr);  // English rows then
    }
    for (const orvex::ExifRow& row : rows) {
        auto* item = new QTreeWidgetItem(exifList_);
        item->setText(0, Q(row.label));
        item->setToolTip(0, item->text(0));  // the whole text, also where the column cuts it
        if (row.hasValue) {
            item->setText(1, Q(row.value));
            item->setToolTip(1, item->text(1));
        }
        item->setIcon(0, square);
        // A row that is only a message ("This file does not contain EXIF data.") reads across both columns.
        if (!row.hasValue) item->setFirstColumnSpanned(true);
    }
    if (exifList_->topLevelItemCount() > 0) exifList_->setCurrentItem(exifList_->topLevelItem(0));
}

void ExifDialog::resetOrientation() {
    const QString name = fileName_.mid(fileName_.lastIndexOf('/') + 1);
    orvex::OrientationResetSteps steps;
    steps.keepTimes = keepTime_;
    steps.allowReadOnly = [&] {
        return askYesNo_(
            windowtext::Translate(&language_, "Image \"%s\" is read-only. Do you want to change it anyway?", {name}));
    };
    // The list shows what the file holds now, also when the times cannot be put
    // back; it is read first, so reading it does not touch the access time kept.
    steps.beforeTimesPutBack = [this] {
        changed_ = true;
        readExifProperties();
    };
    const orvex::OrientationReset reset = orvex::ResetOrientation(native_, steps);
    // A photo the user marked read-only must not stay writable unnoticed.
    if (reset.modeLost)
        showError_(windowtext::Translate(&language_, "%s could not be made read-only again.", {fileName_}));
    if (reset.outcome == orvex::OrientationReset::Outcome::NotReset) {
        // Nothing was written (no rights to the file, a damaged EXIF block): say so.
        showError_(windowtext::Translate(&language_, "The orientation of \"%s\" could not be reset.", {name}));
        return;
    }
    if (!reset.timesLost.empty())
        showError_(windowtext::Translate(&language_, "The file times of %s could not be kept.", {fileName_}) + " (" +
                   Q(reset.timesLost) + ")");
}

void ExifDialog::copyRows() {
    QStringList lines;
    const QList<QTreeWidgetItem*> chosen = exifList_->selectedItems();
    for (int i = 0; i < exifList_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = exifList_->topLevelItem(i);
        if (chosen.isEmpty() || chosen.contains(item)) lines << item->text(0) + '\t' + item->text(1);
    }
    QApplication::clipboard()->setText(lines.join('\n') + '\n');
}

bool ExifDialog::eventFilter(QObject* watched, QEvent* event) {
    // Ctrl+C copies every chosen row as "Tag<Tab>Value", not just one cell.
    if (watched == exifList_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        copyRows();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

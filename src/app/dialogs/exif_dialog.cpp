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
    showError = [this](const QString& text) {
        QMessageBox box(QMessageBox::Critical, QString(), text, QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);  // a file name is never markup
        box.exec();
    };
    askYesNo = [this](const QString& text) {
        QMessageBox box(QMessageBox::Warning, QString(), text, QMessageBox::Yes | QMessageBox::No, this);
        box.setTextFormat(Qt::PlainText);
        box.setDefaultButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    };

    ListView = new QTreeWidget(this);
    ListView->setObjectName("ListView");
    ListView->setColumnCount(2);
    ListView->setRootIsDecorated(false);
    ListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListView->setIconSize(QSize(10, 10));  // logical pixels: Qt renders the SVG at the screen's ratio
    ListView->header()->resizeSection(0, 150);
    ListView->header()->resizeSection(1, 200);
    ListView->setMinimumSize(397, 353);
    ListView->installEventFilter(this);

    btnFixExif = new QPushButton("&Reset EXIF Orientation to Normal", this);
    btnFixExif->setObjectName("btnFixExif");
    btnFixExif->setAutoDefault(false);  // Enter never rewrites the file
    btnOk = new QPushButton("&OK", this);
    btnOk->setObjectName("btnOk");
    btnOk->setDefault(true);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnFixExif, &QPushButton::clicked, this, [this] {
        try {
            btnFixExifClick();
        } catch (const std::exception& e) {
            showError(Q(e.what()));
        }
    });

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnFixExif, 1);
    buttons->addSpacing(14);
    buttons->addWidget(btnOk);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(11, 16, 10, 15);
    column->addWidget(ListView, 1);
    column->addSpacing(12);
    column->addLayout(buttons);
    // Long tag names and values need room: the window can be widened, and
    // opens next time at the size it was left at.
    setMinimumSize(418, 427);
    resize(rememberedSize().isValid() ? rememberedSize() : QSize(418, 427));

    language.setLanguageFile(languageFile);
    for (const char* path : {"FormExif.Caption", "FormExif.btnOk.Caption", "FormExif.btnFixExif.Caption"})
        language.properties().emplace_back(path);
    QString tag = "Tag", value = "Value";
    try {
        formtranslation::translate(language, this);
        tag = windowtext::translate(&language, "Tag");
        value = windowtext::translate(&language, "Value");
    } catch (const std::exception&) {
        // An unreadable language file leaves the window in English.
    }
    ListView->setHeaderLabels({tag, value});
    ListView->setAccessibleName(windowTitle());
    readExifProperties();
}

void ExifDialog::readExifProperties() {
    ListView->clear();
    const QIcon square = loadIcon("shape_square");
    // Decimals as the chosen language writes them ("2,8" in German).
    const std::vector<std::string> locales = orvex::LanguageFileLocales(language.languageFile());
    const std::string separator =
        S(QString(LanguageLocale(locales.empty() ? std::string() : locales.front()).decimalPoint()));
    std::vector<orvex::ExifRow> rows;
    try {
        rows = orvex::ReadExifProperties(native_, separator, &language);
    } catch (const std::exception&) {
        rows = orvex::ReadExifProperties(native_, separator, nullptr);  // English rows then
    }
    for (const orvex::ExifRow& row : rows) {
        auto* item = new QTreeWidgetItem(ListView);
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
    if (ListView->topLevelItemCount() > 0) ListView->setCurrentItem(ListView->topLevelItem(0));
}

void ExifDialog::btnFixExifClick() {
    const QString name = fileName_.mid(fileName_.lastIndexOf('/') + 1);
    orvex::OrientationResetSteps steps;
    steps.keepTimes = keepTime_;
    steps.allowReadOnly = [&] {
        return askYesNo(
            windowtext::translate(&language, "Image \"%s\" is read-only. Do you want to change it anyway?", {name}));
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
        showError(windowtext::translate(&language, "%s could not be made read-only again.", {fileName_}));
    if (reset.outcome == orvex::OrientationReset::Outcome::NotReset) {
        // Nothing was written (no rights to the file, a damaged EXIF block): say so.
        showError(windowtext::translate(&language, "The orientation of \"%s\" could not be reset.", {name}));
        return;
    }
    if (!reset.timesLost.empty())
        showError(windowtext::translate(&language, "The file times of %s could not be kept.", {fileName_}) + " (" +
                  Q(reset.timesLost) + ")");
}

void ExifDialog::copyRows() {
    QStringList lines;
    const QList<QTreeWidgetItem*> chosen = ListView->selectedItems();
    for (int i = 0; i < ListView->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = ListView->topLevelItem(i);
        if (chosen.isEmpty() || chosen.contains(item)) lines << item->text(0) + '\t' + item->text(1);
    }
    QApplication::clipboard()->setText(lines.join('\n') + '\n');
}

bool ExifDialog::eventFilter(QObject* watched, QEvent* event) {
    // Ctrl+C copies every chosen row as "Tag<Tab>Value", not just one cell.
    if (watched == ListView && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        copyRows();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

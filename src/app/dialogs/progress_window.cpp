#include "app/dialogs/progress_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>

namespace {

// The window is laid out for 96 pixels per inch and grows with the screen's density.
int Scaled(const QWidget* w, int pixels) {
    const int dpi = w->logicalDpiY() > 0 ? w->logicalDpiY() : 96;
    return pixels * dpi / 96;
}

}  // namespace

ProgressDialog::ProgressDialog(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    // The object name stands for the class name other windows look for.
    setObjectName("TfrmWait");
    setWindowTitle(QString());
    setModal(false);
    setSizeGripEnabled(false);

    infoLabel_ = new QLabel(this);
    infoLabel_->setObjectName("lblInfo");
    infoLabel_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    progressBar_ = new QProgressBar(this);
    progressBar_->setObjectName("ProgressBar");
    progressBar_->setTextVisible(false);  // a plain, smooth bar
    progressBar_->setRange(0, 100);
    progressBar_->setValue(0);

    // The designed caption; the language file's comes by the object's path.
    cancelButton_ = new QPushButton(QStringLiteral("&Cancel"), this);
    cancelButton_->setObjectName("btnCancel");
    cancelButton_->setAutoDefault(false);
    cancelButton_->setFixedSize(Scaled(this, 75), Scaled(this, 25));
    connect(cancelButton_, &QPushButton::clicked, this, &ProgressDialog::requestCancel);

    auto* layout = new QVBoxLayout(this);
    const int border = Scaled(this, 7);
    layout->setContentsMargins(border, border, border, border);
    layout->setSpacing(0);
    layout->addWidget(infoLabel_);
    layout->addWidget(progressBar_);
    layout->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancelButton_);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    setTabOrder(progressBar_, cancelButton_);
    setFixedSize(Scaled(this, 284), Scaled(this, 88));
}

void ProgressDialog::requestCancel() { cancelled_ = true; }

void ProgressDialog::setInfoText(const QString& text) {
    infoLabel_->setText(text);
    // A longer text (another language) widens the window, centred where it
    // was, so no word is cut off at either side; never beyond the screen.
    const int spare = width() - infoLabel_->width();
    int needed = infoLabel_->fontMetrics().horizontalAdvance(text) + spare + Scaled(this, 8);
    if (QScreen* s = screen()) needed = std::min(needed, s->availableGeometry().width());
    if (needed > width()) {
        const int grow = needed - width();
        setFixedSize(needed, height());
        move(x() - grow / 2, y());
    }
}
void ProgressDialog::setCancelCaption(const QString& caption) { cancelButton_->setText(caption); }
void ProgressDialog::setBarRange(int maximum) { progressBar_->setRange(0, maximum); }
void ProgressDialog::setBarValue(int value) { progressBar_->setValue(value); }
int ProgressDialog::barValue() const { return progressBar_->value(); }

void ProgressDialog::reject() {
    // Escape presses Cancel; it never closes the window. Only the controller's close does.
    if (closing_) {
        QDialog::reject();
    } else {
        requestCancel();
    }
}

void ProgressDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F4 && (event->modifiers() & Qt::AltModifier)) {
        event->accept();  // swallowed: Alt+F4 does not close the window
        return;
    }
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        cancelButton_->click();
        return;
    }
    // Return and Enter press the focused Cancel, as Space does (it is no
    // default button, so Qt would pass them by).
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && focusWidget() == cancelButton_) {
        event->accept();
        cancelButton_->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void ProgressDialog::closeEvent(QCloseEvent* event) {
    if (closing_) {
        QDialog::closeEvent(event);
    } else {
        // The window manager's close button or request: the user wants the
        // work to stop, as with Cancel; the window stays until the loop ends.
        event->ignore();
        requestCancel();
    }
}

void ProgressDialog::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) takeFocusBack();
}

void ProgressDialog::takeFocusBack() {
    // Take the focus back once the current event is done, unless a modal
    // dialog (a question raised by the loop itself) now owns the input.
    QTimer::singleShot(0, this, [this] {
        if (closing_ || !isVisible() || !isEnabled() || isActiveWindow()) return;
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal != this) return;
        activateWindow();
        raise();
    });
}

void ProgressDialog::closeByController() {
    closing_ = true;
    close();
}

ProgressDialog* ProgressDialog::findRunning() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* wait = qobject_cast<ProgressDialog*>(w);
        if (wait && wait->isVisible() && !wait->closing_) return wait;
    }
    return nullptr;
}

namespace orvex {

ScreenRect CentredWindowRect(const ScreenRect& area, int width, int height) {
    // C++ integer division truncates toward zero, as the placement wants.
    ScreenRect r;
    r.left = area.left + area.width / 2 - width / 2;
    r.top = area.top + area.height / 2 - height / 2;
    r.width = width;
    r.height = height;
    return r;
}

}  // namespace orvex

ProgressWindow::ProgressWindow(QWidget* owner) {
    QWidget* ownerWindow = owner ? owner->window() : nullptr;
    dialog_ = new ProgressDialog(ownerWindow);
    dialog_->cancelled_ = false;
    dialog_->setAttribute(Qt::WA_ShowWithoutActivating);
    dialog_->show();

    // Outer sizes are known once the window is shown; move() places the outer frame.
    const QRect frame = dialog_->frameGeometry();
    orvex::ScreenRect area;
    if (ownerWindow) {
        const QRect o = ownerWindow->frameGeometry();
        area = {o.left(), o.top(), o.width(), o.height()};
    } else {
        QScreen* screen = QGuiApplication::primaryScreen();
        const QRect s = screen ? screen->geometry() : QRect(0, 0, 0, 0);
        area = {s.left(), s.top(), s.width(), s.height()};
    }
    const orvex::ScreenRect place = orvex::CentredWindowRect(area, frame.width(), frame.height());
    dialog_->move(place.left, place.top);
    dialog_->repaint();
}

ProgressWindow::~ProgressWindow() {
    if (dialog_) {
        dialog_->closeByController();
        dialog_->deleteLater();
    }
    dialog_ = nullptr;
}

void ProgressWindow::setLabelText(const std::string& text) {
    if (dialog_) {
        dialog_->setInfoText(QString::fromStdString(text));
    }
    update();
}

void ProgressWindow::setCaptionText(const std::string& text) {
    if (dialog_) dialog_->setWindowTitle(QString::fromStdString(text));
    update();
}

void ProgressWindow::setButtonCaption(const std::string& caption) {
    if (dialog_) dialog_->cancelButton_->setText(QString::fromStdString(caption));
}

void ProgressWindow::setProgressBounds(int from, int to) {
    if (dialog_) {
        QProgressBar* bar = dialog_->progressBar_;
        const int position = bar->value();
        bar->setRange(from, to);  // to < from leaves from as the only position
        bar->setValue(std::clamp(position, bar->minimum(), bar->maximum()));
    }
    update();
}

void ProgressWindow::setProgressBy(int by) {
    if (dialog_) {
        QProgressBar* bar = dialog_->progressBar_;
        const int64_t start = bar->value() < bar->minimum() ? bar->minimum() : bar->value();
        const int64_t next = std::clamp<int64_t>(start + by, bar->minimum(), bar->maximum());
        bar->setValue(static_cast<int>(next));
    }
    update();
}

void ProgressWindow::update() {
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

bool ProgressWindow::wantCancel() const { return dialog_ && dialog_->cancelled_; }

/*
 * Shows a thumbnail loader's progress in a progress window. The loader's first loadProgress signal
 * creates the window, and each later signal updates its bar. loadProgressEnded, the loader's
 * destruction or this object's destructor closes it. While the window exists, a timer polls its
 * Cancel and asks the loader to stop.
 */
#include "app/main_window/load_progress.h"

#include <QTimer>
#include <QWidget>

#include <exception>

#include "core/text/language.h"
#include "app/dialogs/progress_window.h"
#include "app/grid/thumbnail_loader.h"
#include "app/bridge/window_text.h"

LoadProgress::LoadProgress(ThumbnailLoader* loader, QWidget* owner, const orvex::Translator* language, QObject* parent)
    : QObject(parent), loader_(loader), owner_(owner), language_(language) {
    cancelPoll_ = new QTimer(this);
    cancelPoll_->setInterval(30);
    connect(cancelPoll_, &QTimer::timeout, this, &LoadProgress::checkCancel);
    connect(loader, &ThumbnailLoader::loadProgress, this, &LoadProgress::show);
    connect(loader, &ThumbnailLoader::loadProgressEnded, this, &LoadProgress::close);
    // The loader going away closes the window too, so no window outlives its load.
    connect(loader, &QObject::destroyed, this, &LoadProgress::close);
}

LoadProgress::~LoadProgress() { close(); }

QString LoadProgress::translated(const char* english) const { return windowtext::Translate(language_, english); }

void LoadProgress::show(int done, int total) {
    if (!window_) {
        window_ = std::make_unique<ProgressWindow>(owner_ ? owner_->window() : nullptr);
        if (ProgressDialog* w = window_->window()) {
            w->setInfoText(translated("Creating thumbnails, please wait..."));
            w->setCancelCaption(translated("Cancel"));
        }
        // The poll starts with the window and close stops it, so it never runs without one.
        cancelPoll_->start();
    }
    if (ProgressDialog* w = window_->window()) {
        w->setBarRange(total);  // 0: a busy bar while the folder is listed
        w->setBarValue(done);
    }
}

void LoadProgress::close() {
    cancelPoll_->stop();
    window_.reset();
}

void LoadProgress::checkCancel() {
    // loader_ is a QPointer, so once the loader is destroyed it reads null and no stop is asked.
    if (window_ && window_->wantCancel() && loader_) loader_->stopLoad();
}

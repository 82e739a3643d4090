#pragma once
// Shows a folder load's progress in the progress window. The loader tells
// when a load has run longer than its progress delay and how far its first
// screen is (thumbnail_loader.h); the window's Cancel stops the load, which
// keeps the photos listed so far. The load never waits for the window: its
// texts and bar are set on the widgets, no events are handled in between.
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

namespace orvex {
class Translator;
}
class ProgressWindow;
class QTimer;
class QWidget;
class ThumbnailLoader;

class LoadProgress : public QObject {
    Q_OBJECT
public:
    // owner: the progress window is shown over its window (may be null);
    // language: its texts, English when null.
    LoadProgress(ThumbnailLoader* loader, QWidget* owner, const orvex::Translator* language, QObject* parent = nullptr);
    ~LoadProgress() override;

private:
    void show(int done, int total);
    void close();
    void checkCancel();
    QString translated(const char* english) const;

    QPointer<ThumbnailLoader> loader_;
    QPointer<QWidget> owner_;
    const orvex::Translator* language_;
    std::unique_ptr<ProgressWindow> window_;
    QTimer* cancelPoll_ = nullptr;  // Cancel of the progress window, while it shows
};

#pragma once
// The main window of Orvex.
#include <QMainWindow>

class TFormOrvex : public QMainWindow {
    Q_OBJECT
public:
    explicit TFormOrvex(QWidget* parent = nullptr);
};

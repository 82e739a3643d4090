// Entry point: windowed mode or the command line.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow w;
    w.setWindowTitle("Orvex");
    w.show();
    return app.exec();
}

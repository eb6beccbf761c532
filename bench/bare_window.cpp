// A bare Qt window, for comparison with the real program's footprint: one
// empty QWidget titled "Bare", shown, and the event loop.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare"));
    window.resize(262, 99);
    window.show();
    return app.exec();
}

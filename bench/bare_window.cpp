// SPDX-License-Identifier: GPL-3.0-or-later
// A bare Qt window, for comparison with the real program's footprint: one
// empty QWidget titled "Bare", shown, and the event loop. With --text it
// shows one line of text as well (a QLabel, titled "Bare text"): the least a
// window that shows words costs.
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const bool text = app.arguments().contains(QStringLiteral("--text"));
    QWidget window;
    window.setWindowTitle(text ? QStringLiteral("Bare text") : QStringLiteral("Bare"));
    window.resize(262, 99);
    if (text)
        (new QVBoxLayout(&window))->addWidget(new QLabel(QStringLiteral("Next check at 2:45 p"), &window));
    window.show();
    return app.exec();
}

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The application object: the program's title, the forms it owns, and the
// default exception display.
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class QApplication;
class QWidget;

class TApplication : public QObject {
    Q_OBJECT
public:
    // Call before the QApplication is made: on a Wayland session with
    // XWayland the program runs on X11, where it may place its windows and
    // label its minimised entry, unless -platform was given.
    static void ChooseWindowSystem(int argc, char** argv);

    // The program's arguments without the options that Qt itself takes from
    // the command line (-platform, -display, -style, -geometry, -reverse ...)
    // and their values; the first argument, the program's name, stays.
    static QStringList ProgramArguments(const QStringList& arguments);

    explicit TApplication(QApplication& app);
    ~TApplication() override;

    // The name under which the window system lists the program: shown as the
    // main window's icon text, and the caption of the exception display.
    QString Title() const { return title_; }
    void SetTitle(const QString& title);

    // Creates a form owned by the application object. The first form created
    // is the main window: closing it ends the program.
    template <class T, class... Args> T* CreateForm(Args&&... args) {
        auto form = std::make_unique<T>(std::forward<Args>(args)...);
        T* raw = form.get();
        adopt(std::move(form));
        return raw;
    }
    QWidget* MainForm() const { return mainForm_; }

    // Runs the message loop until the main window has closed.
    int Run();
    // Destroys the forms, last created first.
    void DestroyForms();
    // Ends the program: the main window has closed.
    void Terminate();
    // Whether the main window has been closed (the program is ending).
    bool Terminated() const { return terminated_; }

    // Handles every pending event.
    static void ProcessMessages();

    // The default exception display: a box with the stop icon and OK, the
    // message with "." added. A message identical to one on screen or waiting
    // is dropped; different messages wait and show one after another. The box
    // is application-modal but opened without a nested event loop.
    void ShowException(const QString& message);
    QMessageBox* ExceptionBox() const { return box_; }
    QStringList PendingExceptions() const { return pending_; }

signals:
    // The title has been set (to a new text or the same).
    void TitleChanged(const QString& title);

private:
    void adopt(std::unique_ptr<QWidget> form);
    bool eventFilter(QObject* watched, QEvent* event) override;
    void openNextBox();

    QApplication& app_;
    QString title_;
    std::vector<std::unique_ptr<QWidget>> forms_;
    QWidget* mainForm_ = nullptr;
    bool terminated_ = false;
    QPointer<QMessageBox> box_;
    QString boxMessage_;
    QStringList pending_;
};

extern TApplication* Application;

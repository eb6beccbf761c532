// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Application.h"

#include "platform/Accessible.h"
#include "platform/Dispatch.h"
#include "platform/Graphics.h"
#include "platform/Sockets.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QWidget>
#include <cstring>

TApplication* Application = nullptr;

void TApplication::ChooseWindowSystem(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strncmp(argv[i], "-platform=", 10) == 0)
            return;
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return;
    const bool wayland = qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland") ||
                         qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
    if (wayland && qEnvironmentVariableIsSet("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
}

QStringList TApplication::ProgramArguments(const QStringList& arguments) {
    // Qt's options, with one dash or two, as "-name value" or "-name=value".
    static const QStringList withValue =
        QStringLiteral("platform platformpluginpath platformtheme plugin qwindowgeometry qwindowicon qwindowtitle "
                       "session display geometry title icon name visual style stylesheet qmljsdebugger")
            .split(QLatin1Char(' '));
    static const QStringList flags =
        QStringLiteral("reverse widgetcount testability nograb dograb sync").split(QLatin1Char(' '));
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        QString name = argument;
        if (i == 0 || !name.startsWith(QLatin1Char('-'))) {
            kept << argument;
            continue;
        }
        name.remove(0, name.startsWith(QLatin1String("--")) ? 2 : 1);
        const qsizetype equals = name.indexOf(QLatin1Char('='));
        if (equals >= 0) {
            if (!withValue.contains(name.left(equals)))
                kept << argument;
        } else if (withValue.contains(name)) {
            ++i; // and its value
        } else if (!flags.contains(name)) {
            kept << argument;
        }
    }
    return kept;
}

TApplication::TApplication(QApplication& app) : app_(app) {
    Application = this;
    // Message boxes may close while the main window is hidden; the program
    // ends when the main window closes, and only then.
    app_.setQuitOnLastWindowClosed(false);
    InstallAccessibleControls();
    // Every window carries the program's icon, and so does its entry in the
    // task bar.
    app_.setWindowIcon(ApplicationIcon());
    SetExceptionHandler([this](const QString& message) { ShowException(message); });
}

TApplication::~TApplication() {
    SetExceptionHandler({});
    DestroyForms();
    delete box_.data();
    if (Application == this)
        Application = nullptr;
}

void TApplication::SetTitle(const QString& title) {
    title_ = title;
    if (mainForm_)
        mainForm_->setWindowIconText(title_);
    emit TitleChanged(title_);
}

void TApplication::adopt(std::unique_ptr<QWidget> form) {
    if (!mainForm_) {
        mainForm_ = form.get();
        mainForm_->installEventFilter(this);
        mainForm_->setWindowIconText(title_);
    }
    forms_.push_back(std::move(form));
}

bool TApplication::eventFilter(QObject* watched, QEvent* event) {
    // The main window has no close handler of its own: its close always
    // goes through, and ends the program.
    if (watched == mainForm_ && event->type() == QEvent::Close)
        Terminate();
    return QObject::eventFilter(watched, event);
}

void TApplication::Terminate() {
    if (terminated_)
        return;
    terminated_ = true;
    // Every nested event loop returns at once, and so does every later one.
    QCoreApplication::exit(0);
    // So does every socket call, also one whose bytes are already there.
    Winsock::WSAProgramEnding();
}

int TApplication::Run() {
    if (terminated_)
        return 0;
    return QApplication::exec();
}

void TApplication::DestroyForms() {
    while (!forms_.empty()) {
        if (forms_.back().get() == mainForm_)
            mainForm_ = nullptr;
        forms_.pop_back();
    }
}

void TApplication::ProcessMessages() { QCoreApplication::processEvents(); }

void TApplication::ShowException(const QString& message) {
    if ((box_ && message == boxMessage_) || pending_.contains(message))
        return;
    pending_.append(message);
    if (!box_)
        openNextBox();
}

void TApplication::openNextBox() {
    if (pending_.isEmpty() || terminated_)
        return;
    boxMessage_ = pending_.takeFirst();
    auto* box = new QMessageBox(QMessageBox::Critical, title_.left(63), boxMessage_ + QLatin1Char('.'), QMessageBox::Ok);
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::ApplicationModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this] {
        box_ = nullptr;
        boxMessage_.clear();
        openNextBox();
    });
    box_ = box;
    // Shown, not exec'd: a nested loop here would sit inside whatever wait is
    // in progress and hold it until the box is closed.
    box->show();
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Tarvil: tells its user when mail is waiting in up to three POP3 mailboxes.
#include "app/CommandLine.h"
#include "app/Mailmain.h"
#include "app/ProgramIdentity.h"
#include "app/StatusArea.h"
#include "desktop/CoreDump.h"
#include "desktop/SessionBus.h"
#include "desktop/SingleInstance.h"
#include "platform/Application.h"
#include "settings/Pop3su.h"

#include <QApplication>
#include <cstdio>

namespace {
void say(const QString& message) {
    std::fputs(message.toLocal8Bit().constData(), stderr);
}
} // namespace

int main(int argc, char** argv) {
    // Before anything can hold a password or the key.
    ForbidCoreDumps();
    // The program's names, here and nowhere else: the configuration
    // directory, the key, the lock and the desktop's entries follow them,
    // whatever the executable is called.
    const TProgramIdentity identity = TarvilIdentity();
    SetProgramIdentity(identity);
    // --help, --version and a mistaken option end here, before any window.
    const TCommandLine commandLine = ReadCommandLine(argc, argv);
    if (commandLine.ExitStatus)
        return *commandLine.ExitStatus;
    SetIniFileLocation(commandLine.SettingsFile);
    TApplication::ChooseWindowSystem(argc, argv);
    KeepSessionBusFromStarting();
    QApplication app(argc, argv);
    // The name of the desktop file, menu entry and icon, and of the start at login.
    QGuiApplication::setDesktopFileName(identity.DesktopId);
    // A settings file that cannot be used ends the start before the lock is
    // taken: one message, and nothing changed.
    if (const auto problem = SettingsFileProblem()) {
        say(*problem + QStringLiteral(".\n"));
        return 1;
    }
    // One program per settings file: a second start shows the first one.
    const QString settingsFile = SettingsFileName();
    TSingleInstance instance(settingsFile);
    if (!instance.First()) {
        const auto cannotLock = [&settingsFile](const QString& why) {
            say(QStringLiteral("Tarvil cannot take the lock of the settings file %1: %2.\n").arg(settingsFile, why));
            return 1;
        };
        if (!instance.LockFailure().isEmpty())
            return cannotLock(instance.LockFailure());
        switch (instance.AskRunningToShow()) {
        case TSingleInstance::Answer::Shown:
            return 0;
        case TSingleInstance::Answer::OtherUser:
            return cannotLock(QStringLiteral("another user's process holds its name"));
        case TSingleInstance::Answer::NoAnswer:
            break;
        }
        say(QStringLiteral("Tarvil is already running with the settings file %1, but it does not answer.\n")
                .arg(settingsFile));
        return 1;
    }
    int result = 0;
    {
        TApplication application(app);
        application.SetTitle(QStringLiteral("Tarvil"));
        // The forms that live for the whole run, main window first. The
        // Setup dialog loads the settings as it is made. The About box and
        // the sound file chooser are made the first time they are opened
        // and then live until the end like these.
        TForm1* form = application.CreateForm<TForm1>();
        TSetupDlg* setup = application.CreateForm<TSetupDlg>();
        QObject::connect(setup, &TSetupDlg::RowEdited, form, [form](int row) { form->AccountEdited(row); });
        QObject::connect(&instance, &TSingleInstance::ShowRequested, form,
                         [form] { Guarded([form] { form->BringForward(); }); });
        // The status area names the accounts until their first check; the
        // main window shows, or waits in the status area when started there.
        form->StatusArea->FollowAccounts(setup);
        form->StatusArea->ShowMainWindow(commandLine.InStatusArea);
        setup->ShowLoadNotices();
        result = application.Run();
        // The forms go after the main loop has returned, never on close.
        application.DestroyForms();
    }
    return result;
}

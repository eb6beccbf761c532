// SPDX-License-Identifier: GPL-3.0-or-later
// Tarvil: tells its user when mail is waiting in up to three POP3 mailboxes.
#include "app/CommandLine.h"
#include "app/Mailmain.h"
#include "app/StatusArea.h"
#include "platform/Application.h"
#include "platform/CoreDump.h"
#include "platform/SessionBus.h"
#include "platform/SingleInstance.h"
#include "settings/Pop3su.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char** argv) {
    // Before anything can hold a password or the key.
    ForbidCoreDumps();
    // --help, --version and a mistaken option end here, before any window.
    const TCommandLine commandLine = ReadCommandLine(argc, argv);
    if (commandLine.ExitStatus)
        return *commandLine.ExitStatus;
    SetIniFileLocation(commandLine.SettingsFile);
    TApplication::ChooseWindowSystem(argc, argv);
    KeepSessionBusFromStarting();
    QApplication app(argc, argv);
    // The name of the desktop file, menu entry and icon, and of the start at login.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.tarvil.Tarvil"));
    // One program per settings file: a second start shows the first one.
    TSingleInstance instance(SettingsFileName());
    if (!instance.First()) {
        if (instance.AskRunningToShow())
            return 0;
        std::fprintf(stderr, "Tarvil is already running with the settings file %s, but it does not answer.\n",
                     qPrintable(SettingsFileName()));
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

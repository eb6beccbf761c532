// Tarvil: tells its user when mail is waiting in up to three POP3 mailboxes.
#include "app/CommandLine.h"
#include "app/Mailmain.h"
#include "platform/Application.h"
#include "settings/Pop3su.h"

#include <QApplication>

int main(int argc, char** argv) {
    // --help, --version and a mistaken option end here, before any window.
    const TCommandLine commandLine = ReadCommandLine(argc, argv);
    if (commandLine.ExitStatus)
        return *commandLine.ExitStatus;
    SetIniFileLocation(commandLine.SettingsFile);
    TApplication::ChooseWindowSystem(argc, argv);
    QApplication app(argc, argv);
    // The name of the desktop file, menu entry and icon, and of the start at login.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.tarvil.Tarvil"));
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
        form->show();
        setup->ShowLoadNotices();
        result = application.Run();
        // The forms go after the main loop has returned, never on close.
        application.DestroyForms();
    }
    return result;
}

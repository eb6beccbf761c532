// Tarvil: tells its user when mail is waiting in up to three POP3 mailboxes.
#include "app/Mailmain.h"
#include "platform/Application.h"

#include <QApplication>

int main(int argc, char** argv) {
    TApplication::ChooseWindowSystem(argc, argv);
    QApplication app(argc, argv);
    int result = 0;
    {
        TApplication application(app);
        application.SetTitle(QStringLiteral("Tarvil"));
        // The forms that live for the whole run, main window first.
        TForm1* form = application.CreateForm<TForm1>();
        form->show();
        result = application.Run();
        // The forms go after the main loop has returned, never on close.
        application.DestroyForms();
    }
    return result;
}

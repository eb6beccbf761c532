// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's windows for a test to look at, made as the program makes
// them (the main window, the Setup dialog, the About box, the sound file
// chooser) from a settings file in the test's folder and without a keyring,
// and shown one at a time by name, the alert among them.
#include "../dialogs/ShowMessage.h"
#include "app/Mailmain.h"
#include "desktop/Secrets.h"
#include "dialogs/About.h"
#include "platform/Application.h"
#include "settings/Fileform.h"
#include "settings/Pop3su.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

class ProgramWindows {
  public:
    TApplication* application = nullptr;
    TForm1* form = nullptr;

    // The windows' names, as InWindow takes them.
    static QStringList Names() {
        return {QStringLiteral("main"), QStringLiteral("setup"), QStringLiteral("about"), QStringLiteral("chooser"),
                QStringLiteral("alert")};
    }

    // Makes the forms with the given settings and shows the main window.
    void Make(const QTemporaryDir& dir, const QByteArray& settings) {
        qApp->setQuitOnLastWindowClosed(false);
        TSecretsOptions secrets;
        secrets.ConfigDir = dir.filePath(QStringLiteral("config"));
        secrets.UseSecretService = false;
        SetSecretsOptions(secrets);
        const QString ini = dir.filePath(QStringLiteral("tarvil.ini"));
        QFile file(ini);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(settings);
        file.close();
        SetIniFileLocation(ini);
        application = new TApplication(*qApp);
        application->SetTitle(QStringLiteral("Tarvil"));
        form = application->CreateForm<TForm1>();
        application->CreateForm<TSetupDlg>();
        application->CreateForm<TAboutBox>();
        application->CreateForm<TFileCtrls>(SetupDlg);
        ShowAndWait(form);
    }

    void Destroy() {
        delete application;
        application = nullptr;
        form = nullptr;
    }
    ~ProgramWindows() { Destroy(); }

    static void ShowAndWait(QWidget* window) {
        window->show();
        window->raise();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
    }

    // Shows one of the windows and looks at it while it is up: the alert
    // inside its modal wait, with its countdown running. Every window but
    // the main one is put away afterwards.
    void InWindow(const QString& name, const std::function<void(QWidget*)>& look) {
        if (name == QLatin1String("alert")) {
            bool looked = false;
            showMessage(QStringLiteral("alice@pop3.mail.example.com has 3 new message(s)"), mtInformation, 60,
                        [&](TfMsgDlg* dialog) {
                            look(dialog);
                            looked = true;
                            dialog->done(mrOk);
                        });
            QVERIFY(looked);
            return;
        }
        QWidget* window = name == QLatin1String("main")    ? static_cast<QWidget*>(form)
                          : name == QLatin1String("setup") ? static_cast<QWidget*>(SetupDlg)
                          : name == QLatin1String("about") ? static_cast<QWidget*>(AboutBox)
                                                           : static_cast<QWidget*>(FileCtrls);
        ShowAndWait(window);
        look(window);
        if (window != form)
            window->hide();
    }
};

// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CertificateTrust.h"

#include "platform/Application.h"
#include "platform/Dispatch.h"
#include "platform/Forms.h"
#include "settings/Pop3su.h"

#include <QMessageBox>

const QString CertificatePausedText = QStringLiteral(
    "Scheduled checks of this account are paused until you press Get Mail, where you can review the certificate");

TTrustOutcome OfferTrust(TSetupDlg& settings, int row, TMailBase& mail, bool getMail) {
    // Only on Get Mail, only for a new account, only for a certificate that
    // failed verification; the failed connection is closed by now.
    if (!getMail || !mail.CertificateFailure || !mail.CertificateFailure->MayPin || !settings.RowIsNew(row) ||
        Application->Terminated())
        return TTrustOutcome::Refused;
    const TCertificateFailure failure = *mail.CertificateFailure;
    // The row as it stands now: edited during the check, it is another account.
    const TAccount now = settings.Account(row);
    if (now.Server != mail.Server || now.Security != mail.Security)
        return TTrustOutcome::Refused;
    if (!AskTrustCertificate(mail.Server, failure))
        return TTrustOutcome::Declined;
    if (Application->Terminated())
        return TTrustOutcome::Refused;
    Guarded([&] { settings.RecordCertificate(row, mail.Server, mail.Security, failure.Fingerprint); });
    mail.PinnedCertificate = settings.RowPin(row);
    return mail.PinnedCertificate.isEmpty() ? TTrustOutcome::Refused : TTrustOutcome::Pinned;
}

void RecordVerified(TSetupDlg& settings, int row, const TMailBase& mail) {
    // The first verified handshake ends the time in which a certificate may
    // be pinned for the account.
    if (mail.CertificateVerified && !mail.Server.isEmpty() && settings.RowIsNew(row))
        Guarded([&] { settings.RecordCertificate(row, mail.Server, mail.Security, CertificateVerifiedMark); });
}

QString TrustCertificateQuestion(const QString& server, const TCertificateFailure& failure) {
    return QStringLiteral("The certificate of the server %1 could not be verified: %2.\n\n"
                          "SHA-256 fingerprint:\n%3\n\n"
                          "Do you want to trust this certificate for this account? Answer Yes only if this "
                          "fingerprint is the one your mail provider gives for the server. The account will then "
                          "accept this certificate, and no other.")
        .arg(server, failure.Reason, failure.Fingerprint);
}

bool AskTrustCertificate(const QString& server, const TCertificateFailure& failure) {
    QMessageBox box(QMessageBox::Question, MsgDlgCaption(mtConfirmation), TrustCertificateQuestion(server, failure),
                    QMessageBox::Yes | QMessageBox::No);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

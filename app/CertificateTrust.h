// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Trust in the certificate of an account's server, as the check run keeps it.
//
// The mail component refuses a certificate that fails verification, and any
// certificate but the one pinned for the account. A refused certificate may
// be trusted only on Get Mail (a check the user started and is there to
// answer), only for a new account (one whose server and security have not
// yet passed a check with a verified certificate), and only where it failed
// verification (not where it differs from the pin). The question names the
// server as the account's row holds it, with the reason and the fingerprint.
// Yes pins the fingerprint for the account, written into the settings file
// at once, and the account is checked again; No leaves the account new, and
// its scheduled checks are paused without a word, for the user has just
// seen the certificate. Any other refusal is reported, and the account's
// scheduled checks are paused until Get Mail (CertificatePausedText). The
// first check whose certificate passed verification marks the account
// verified, which ends the time in which a pin may be offered.
//
// Each step reads the account's row in the Setup dialog as it stands when
// the step is taken: a row whose server or security was changed during the
// check is another account, and nothing is offered or recorded for it.
#include "mail/mailbase.h"

#include <QString>

class TSetupDlg;

// What came of a certificate refused by a check.
enum class TTrustOutcome {
    Refused,  // no question was asked, or no pin came of it: the refusal stands
    Declined, // the user answered No
    Pinned,   // the certificate is now pinned for the account, and in the component
};

// After a failed check of an account row (1 to 3) by the component: offers to
// trust the certificate it refused, where that may be (above; getMail: the
// check was started by Get Mail). A pin is recorded in the settings, and set
// as the component's PinnedCertificate for the check to be made again.
TTrustOutcome OfferTrust(TSetupDlg& settings, int row, TMailBase& mail, bool getMail);

// After every check of an account row, however it ended: marks a new account
// verified when the component's handshake verified the certificate. A mark
// that cannot be written is reported by the default exception display.
void RecordVerified(TSetupDlg& settings, int row, const TMailBase& mail);

// The sentence that a reported refusal of a certificate ends with.
extern const QString CertificatePausedText;

// Asks whether to trust a certificate that failed verification for an
// account: the server as entered, the reason and the fingerprint, as plain
// text, with Yes and No (No the default). True for Yes.
bool AskTrustCertificate(const QString& server, const TCertificateFailure& failure);
// The question's text.
QString TrustCertificateQuestion(const QString& server, const TCertificateFailure& failure);

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Certificates for tests, made with libcrypto: a private certification
// authority, server certificates it issues, and self-signed ones, each with the
// names and dates a test asks for. Keys are P-256; everything is PEM.
#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>

struct TCertificateOptions {
    QString CommonName = QStringLiteral("localhost");
    QStringList DnsNames{QStringLiteral("localhost")};
    // IPv4 and IPv6 addresses, in any text form ("::1").
    QStringList IpAddresses{QStringLiteral("127.0.0.1"), QStringLiteral("::1")};
    // Validity, in days from now (negative: in the past).
    int NotBeforeDays = -1;
    int NotAfterDays = 365;
};

// The options of a certificate made out for the names and addresses alone,
// its common name the first name (the first address where there is no name);
// valid from yesterday for a year.
TCertificateOptions CertificateFor(const QStringList& dnsNames, const QStringList& ipAddresses);

// A certificate and its private key.
struct TTestIdentity {
    QByteArray CertificatePem;
    QByteArray KeyPem;
    QString Error; // why it could not be made; empty when it was

    bool Ok() const { return Error.isEmpty() && !CertificatePem.isEmpty(); }
    QSslCertificate Certificate() const;
    QSslKey Key() const;
    // Writes the certificate and the key (mode 0600) to two files.
    bool Write(const QString& certificateFile, const QString& keyFile) const;
};

class TTestAuthority {
  public:
    explicit TTestAuthority(const QString& commonName = QStringLiteral("Tarvil Test Authority"));

    bool Ok() const { return identity_.Ok(); }
    QString ErrorString() const { return identity_.Error; }
    QSslCertificate Certificate() const { return identity_.Certificate(); }
    QByteArray CertificatePem() const { return identity_.CertificatePem; }

    // A server certificate issued by this authority.
    TTestIdentity Issue(const TCertificateOptions& options = {}) const;

  private:
    TTestIdentity identity_;
};

// A self-signed server certificate.
TTestIdentity SelfSignedIdentity(const TCertificateOptions& options = {});

// Writes the bytes to a file, replacing what it held, and gives it the mode;
// false when any of that fails. (The harness's key and configuration files.)
bool WriteFileWithMode(const QString& path, const QByteArray& bytes, unsigned mode);

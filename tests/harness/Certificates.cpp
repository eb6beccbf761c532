// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/harness/Certificates.h"

#include <QFile>

#include <memory>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

namespace {
// Makes throwaway X.509 certificates with P-256 keys through OpenSSL and hands them out as PEM
// text. Both an authority and a self-signed identity come from make() without an issuer; an issued
// identity has the authority's PEM parsed back first, so that its key can sign. Failures travel as
// text in the Error of the returned identity, with both PEM fields empty. OpenSSL objects are held
// by unique_ptr with the matching free function, so an early return releases them.
template <class T, void (*Free)(T*)> struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Ext = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

// Copies the bytes, because the memory belongs to the BIO and goes when that is freed.
QByteArray bioBytes(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, static_cast<qsizetype>(size));
}

// The issuer: its certificate and key; null for a self-signed certificate.
struct Issuer {
    // Both pointers are borrowed: whoever calls make() keeps the objects alive until it returns.
    X509* certificate = nullptr;
    EVP_PKEY* key = nullptr;
};

TTestIdentity make(const TCertificateOptions& options, bool authority, const Issuer& issuer) {
    TTestIdentity result;
    // Returns a copy of the result holding only the error, so a caller cannot pick up half an
    // identity.
    auto failed = [&result](const char* what) {
        result.Error = QString::fromLatin1(what);
        result.CertificatePem.clear();
        result.KeyPem.clear();
        return result;
    };
    Key key(EVP_EC_gen("P-256"));
    Cert cert(X509_new());
    if (!key || !cert)
        return failed("cannot make a key");

    // Versions count from 0, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1)
        return failed("no random bytes for the serial number");
    serial[0] &= 0x7F; // positive
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    const bool serialSet = number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
    // Freed before the check so that both outcomes release it; BN_free() accepts null.
    BN_free(number);
    if (!serialSet)
        return failed("cannot set the serial number");
    // Both ends are offsets from now in seconds: 3650 days are 315360000. A negative number of
    // days lies in the past, and a negative NotAfterDays gives an expired certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), static_cast<long>(options.NotBeforeDays) * 86400);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(options.NotAfterDays) * 86400);
    X509_set_pubkey(cert.get(), key.get());

    X509_NAME* subject = X509_get_subject_name(cert.get());
    const QByteArray cn = options.CommonName.toUtf8();
    X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Tarvil tests"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.constData()), -1,
                               -1, 0);
    // Without an issuer the certificate signs itself with its own key. The subject must be filled
    // in by now, because the next step copies the issuer's name from it.
    X509* issuerCert = issuer.certificate ? issuer.certificate : cert.get();
    EVP_PKEY* issuerKey = issuer.key ? issuer.key : key.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(issuerCert));

    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuerCert, cert.get(), nullptr, nullptr, 0);
    QList<std::pair<int, QByteArray>> extensions;
    // "hash" derives the identifier from the certificate's public key, which therefore had to be
    // set earlier.
    extensions.append({NID_subject_key_identifier, "hash"});
    if (authority) {
        extensions.append({NID_basic_constraints, "critical,CA:TRUE"});
        extensions.append({NID_key_usage, "critical,keyCertSign,cRLSign"});
    } else {
        extensions.append({NID_basic_constraints, "critical,CA:FALSE"});
        extensions.append({NID_key_usage, "critical,digitalSignature,keyEncipherment"});
        extensions.append({NID_ext_key_usage, "serverAuth"});
        QStringList names;
        for (const QString& dns : options.DnsNames)
            names << QStringLiteral("DNS:") + dns;
        for (const QString& ip : options.IpAddresses)
            names << QStringLiteral("IP:") + ip;
        if (!names.isEmpty())
            extensions.append({NID_subject_alt_name, names.join(QLatin1Char(',')).toUtf8()});
        // Points to the issuer's subject key identifier, which the authority has from its own pass
        // through make().
        if (issuer.certificate)
            extensions.append({NID_authority_key_identifier, "keyid:always"});
    }
    for (const auto& [nid, value] : extensions) {
        Ext ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.constData()));
        if (!ext || X509_add_ext(cert.get(), ext.get(), -1) != 1)
            return failed("cannot add an extension");
    }
    // Comes last, as the signature covers all that was set before. Success returns the signature's
    // size, not 1, hence the test against 0.
    if (X509_sign(cert.get(), issuerKey, EVP_sha256()) <= 0)
        return failed("cannot sign the certificate");

    Bio certBio(BIO_new(BIO_s_mem()));
    Bio keyBio(BIO_new(BIO_s_mem()));
    // The key is written without a cipher or passphrase, so anything that reads the PEM can use
    // it.
    if (!certBio || !keyBio || PEM_write_bio_X509(certBio.get(), cert.get()) != 1 ||
        PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return failed("cannot write PEM");
    result.CertificatePem = bioBytes(certBio.get());
    result.KeyPem = bioBytes(keyBio.get());
    return result;
}

// The parsed certificate and key back from PEM, for issuing.
struct Parsed {
    Cert certificate;
    Key key;
};
// A part that cannot be read stays null, which the caller has to check.
Parsed parse(const TTestIdentity& identity) {
    Parsed parsed;
    Bio certBio(BIO_new_mem_buf(identity.CertificatePem.constData(), static_cast<int>(identity.CertificatePem.size())));
    Bio keyBio(BIO_new_mem_buf(identity.KeyPem.constData(), static_cast<int>(identity.KeyPem.size())));
    if (certBio && keyBio) {
        parsed.certificate.reset(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
        parsed.key.reset(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    }
    return parsed;
}
} // namespace

QSslCertificate TTestIdentity::Certificate() const {
    return QSslCertificate(CertificatePem, QSsl::Pem);
}

QSslKey TTestIdentity::Key() const {
    // The algorithm must match the kind of key make() generates.
    return QSslKey(KeyPem, QSsl::Ec, QSsl::Pem);
}

// Stops at the first failure, so the certificate file may exist without its key. The key is
// readable by its owner only.
bool TTestIdentity::Write(const QString& certificateFile, const QString& keyFile) const {
    return Ok() && WriteFileWithMode(certificateFile, CertificatePem, 0644) && WriteFileWithMode(keyFile, KeyPem, 0600);
}

TCertificateOptions CertificateFor(const QStringList& dnsNames, const QStringList& ipAddresses) {
    TCertificateOptions options;
    // The first DNS name, else the first address, else empty.
    options.CommonName = dnsNames.value(0, ipAddresses.value(0));
    options.DnsNames = dnsNames;
    options.IpAddresses = ipAddresses;
    return options;
}

TTestAuthority::TTestAuthority(const QString& commonName) {
    TCertificateOptions options;
    options.CommonName = commonName;
    options.DnsNames.clear();
    options.IpAddresses.clear();
    options.NotAfterDays = 3650;
    // A failure does not show here; it is kept in identity_ and reported by Issue().
    identity_ = make(options, true, {});
}

TTestIdentity TTestAuthority::Issue(const TCertificateOptions& options) const {
    if (!Ok()) {
        TTestIdentity none;
        none.Error = QStringLiteral("no authority: ") + identity_.Error;
        return none;
    }
    // Must outlive the call to make() below, which gets bare pointers into it.
    const Parsed self = parse(identity_);
    if (!self.certificate || !self.key) {
        TTestIdentity none;
        none.Error = QStringLiteral("cannot read the authority back");
        return none;
    }
    return make(options, false, {self.certificate.get(), self.key.get()});
}

TTestIdentity SelfSignedIdentity(const TCertificateOptions& options) {
    return make(options, false, {});
}

bool WriteFileWithMode(const QString& path, const QByteArray& bytes, unsigned mode) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // A short write counts as failure, but the file is still closed.
    const bool ok = file.write(bytes) == bytes.size();
    file.close();
    // An explicit chmod() sets the exact mode, which the process's umask does not reduce.
    return ok && ::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)) == 0;
}

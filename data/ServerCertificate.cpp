/*
 * Opens a TDS connection of its own, sends a pre-login request and drives an OpenSSL client
 * handshake through memory BIOs, carrying the TLS records inside pre-login packets both ways. Once
 * the server's certificate has arrived, the handshake stops and the certificate is checked
 * separately against a store built from the given roots, with the host as the settings give it.
 * The result comes back in a CertificateCheck: error when no certificate was read, otherwise the
 * subject, whether it is trusted and, when not, the reason.
 */
#include "ServerCertificate.h"

#include "TdsPrelogin.h"
#include "TdsSocket.h"

#include <QFile>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

namespace {

// Turns an OpenSSL free function into a unique_ptr deleter, so every handle below is released on
// each return path.
template <auto Free> struct Freer {
    template <typename T> void operator()(T* p) const { Free(p); }
};
using Ctx = std::unique_ptr<SSL_CTX, Freer<SSL_CTX_free>>;
using Ssl = std::unique_ptr<SSL, Freer<SSL_free>>;
using Store = std::unique_ptr<X509_STORE, Freer<X509_STORE_free>>;
using StoreCtx = std::unique_ptr<X509_STORE_CTX, Freer<X509_STORE_CTX_free>>;
using Bio = std::unique_ptr<BIO, Freer<BIO_free>>;

// The handshake's records travel inside pre-login packets until it is done.
QByteArray Wrapped(const QByteArray& records) {
    QByteArray out;
    // Splits the records into parts of at most 4088 bytes, each behind an 8-byte header whose
    // big-endian length counts the header too and whose flag byte is set only on the final part;
    // 10000 bytes give parts of 4088, 4088 and 1824, lengths 4096, 4096 and 1832, and only the
    // third is flagged last.
    for (qsizetype at = 0; at < records.size(); at += 4088) {
        const QByteArray part = records.mid(at, 4088);
        const int length = int(part.size()) + 8;
        const bool last = at + 4088 >= records.size();
        const char header[8] = {
            0x12, char(last ? 0x01 : 0x00), char(length >> 8), char(length), 0, 0, 1, 0};
        out += QByteArray(header, 8) + part;
    }
    return out;
}

// Takes the earliest queued OpenSSL error; when none is queued, the failure is described
// generically.
QString OpenSslError() {
    const unsigned long e = ERR_get_error();
    if (e == 0)
        return QStringLiteral("the handshake did not complete");
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    return QString::fromLatin1(text);
}

// Whether the host is written as an address, which certificates name as such.
bool IsAddress(const QByteArray& host) {
    ASN1_OCTET_STRING* ip = a2i_IPADDRESS(host.constData());
    const bool address = ip != nullptr;
    ASN1_OCTET_STRING_free(ip);
    return address;
}

QString SubjectOf(X509* certificate) {
    Bio bio(BIO_new(BIO_s_mem()));
    X509_NAME_print_ex(bio.get(), X509_get_subject_name(certificate), 0, XN_FLAG_RFC2253);
    char* data = nullptr;
    // The memory BIO's data is not NUL-terminated, so the length it reports bounds the conversion.
    const long n = BIO_get_mem_data(bio.get(), &data);
    return QString::fromUtf8(data, int(n));
}

} // namespace

CertificateCheck CheckServerCertificate(const QString& host, const QString& port,
                                        const QString& roots, int timeoutMs) {
    CertificateCheck check;
    TdsSocket socket(host, port, timeoutMs);
    QByteArray packet;
    if (!socket.Connect(&check.error) || !socket.SendAll(PreloginRequest(), &check.error) ||
        !socket.ReceivePacket(&packet, &check.error))
        return check;
    // A negative value is reported as a reply not from SQL Server, and the other value tested is
    // reported as no encryption; in both cases no handshake is tried.
    const int answer = PreloginEncryptionValue(packet);
    if (answer < 0 || answer == 0x02) {
        check.error =
            answer < 0 ? socket.NotSqlServerText()
                       : QStringLiteral("The server %1 offers no encryption.").arg(socket.Server());
        return check;
    }

    Ctx ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx) {
        check.error = OpenSslError();
        return check;
    }
    // With verification off during the handshake, an untrusted certificate still arrives and can
    // be judged against the chosen roots below, which gives a reason instead of a bare failure.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr); // judged below, with the reason
    Ssl ssl(SSL_new(ctx.get()));
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    // The ssl object takes ownership of both memory BIOs and frees them with itself; in receives
    // the server's records, out collects what must be sent.
    SSL_set_bio(ssl.get(), in, out);
    SSL_set_connect_state(ssl.get());
    const QByteArray name = host.toUtf8();
    // Server name indication is sent only for names, never for a literal address.
    if (!IsAddress(name))
        SSL_ctrl(ssl.get(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                 const_cast<char*>(name.constData()));
    for (;;) {
        const int r = SSL_do_handshake(ssl.get());
        char* pending = nullptr;
        const long n = BIO_get_mem_data(out, &pending);
        if (n > 0) {
            const QByteArray records(pending, int(n));
            (void)BIO_reset(out);
            if (!socket.SendAll(Wrapped(records), &check.error))
                return check;
        }
        // The loop ends as soon as the certificate is present, even with the handshake unfinished,
        // because only the certificate is read afterwards.
        if (r == 1 || SSL_get0_peer_certificate(ssl.get()))
            break;
        if (SSL_get_error(ssl.get(), r) != SSL_ERROR_WANT_READ) {
            check.error = QStringLiteral("The TLS handshake with %1 failed: %2")
                              .arg(socket.Server(), OpenSslError());
            return check;
        }
        if (!socket.ReceivePacket(&packet, &check.error))
            return check;
        // The 8-byte packet header is skipped so only the TLS records reach the BIO.
        BIO_write(in, packet.constData() + 8, int(packet.size() - 8));
    }
    X509* leaf = SSL_get0_peer_certificate(ssl.get());
    if (!leaf) {
        check.error = QStringLiteral("The server %1 showed no certificate.").arg(socket.Server());
        return check;
    }
    check.subject = SubjectOf(leaf);

    Store store(X509_STORE_new());
    const bool loaded =
        roots.compare(QLatin1String("system"), Qt::CaseInsensitive) == 0
            ? X509_STORE_set_default_paths(store.get()) == 1
            : X509_STORE_load_file(store.get(), QFile::encodeName(roots).constData()) == 1;
    // Unreadable roots leave error empty and subject filled, so the caller still learns which
    // certificate was shown, with trusted false and this reason.
    if (!loaded) {
        check.reason = QStringLiteral("the trusted roots in %1 cannot be read").arg(roots);
        return check;
    }
    StoreCtx verify(X509_STORE_CTX_new());
    X509_STORE_CTX_init(verify.get(), store.get(), leaf, SSL_get_peer_cert_chain(ssl.get()));
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(verify.get());
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    // The leaf must name the host exactly as given: as an IP address when it parses as one,
    // otherwise as a DNS name.
    if (IsAddress(name))
        X509_VERIFY_PARAM_set1_ip_asc(param, name.constData());
    else
        X509_VERIFY_PARAM_set1_host(param, name.constData(), size_t(name.size()));
    // Only a full success counts as trusted; the store context's error code becomes the readable
    // reason.
    check.trusted = X509_verify_cert(verify.get()) == 1;
    if (!check.trusted)
        check.reason = QString::fromLatin1(
            X509_verify_cert_error_string(X509_STORE_CTX_get_error(verify.get())));
    return check;
}

/*
 * Builds the pre-login message, sends it over a socket of its own, and reads the encryption option
 * back out of the reply. AskServerForTls runs these steps in order, and a reply it cannot parse
 * becomes the socket's not-a-SQL-Server text.
 */
#include "TdsPrelogin.h"

#include "TdsSocket.h"

namespace {

// Encryption values of the pre-login exchange.
constexpr unsigned char kEncryptOff = 0x00; // login only, wherever the server can
// Only this value is compared; every other answer counts as offered.
constexpr unsigned char kEncryptNotSupported = 0x02;

} // namespace

QByteArray PreloginRequest() {
    // clang-format off
    const unsigned char message[] = {
        0x12, 0x01, 0x00, 0x1A, 0x00, 0x00, 0x01, 0x00, // header: pre-login, last packet, 26 bytes
        0x00, 0x00, 0x0B, 0x00, 0x06,                   // VERSION at 11, 6 bytes
        0x01, 0x00, 0x11, 0x00, 0x01,                   // ENCRYPTION at 17, 1 byte
        0xFF,                                           // end of the options
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00,             // version 0.0.0
        kEncryptOff};
    // clang-format on
    return QByteArray(reinterpret_cast<const char*>(message), sizeof message);
}

int PreloginEncryptionValue(const QByteArray& reply) {
    if (reply.size() < 9 || quint8(reply.at(0)) != 0x04)
        return -1;
    // Option offsets count from the end of the 8-byte header, so the header is cut off first.
    const QByteArray options = reply.mid(8);
    auto byte = [&](qsizetype i) { return int(quint8(options.at(i))); };
    for (qsizetype i = 0; i < options.size() && byte(i) != 0xFF; i += 5) {
        // A truncated five-byte entry gives -1 instead of reading past the reply.
        if (i + 5 > options.size())
            return -1;
        // Two bytes each, high byte first: 0x00 then 0x11 give offset 17.
        const int token = byte(i), offset = byte(i + 1) << 8 | byte(i + 2),
                  length = byte(i + 3) << 8 | byte(i + 4);
        if (token == 0x01)
            return length >= 1 && offset < options.size() ? byte(offset) : -1;
    }
    return -1;
}

PreloginAnswer AskServerForTls(const QString& host, const QString& port, int timeoutMs) {
    TdsSocket socket(host, port, timeoutMs);
    PreloginAnswer a;
    QByteArray reply;
    if (!socket.Connect(&a.error) || !socket.SendAll(PreloginRequest(), &a.error) ||
        !socket.ReceivePacket(&reply, &a.error))
        return a;
    const int value = PreloginEncryptionValue(reply);
    if (value < 0) {
        a.error = socket.NotSqlServerText();
        return a;
    }
    // Off, on and required alike mean the server can encrypt.
    a.tls = value == kEncryptNotSupported ? ServerTls::NotOffered : ServerTls::Offered;
    return a;
}

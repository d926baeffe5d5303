/*
 * Turns an arm order into one line of the control protocol and back: ArmLine writes the mode's
 * word, the point's numbers and flags, and its SQL text as base64. ParseArm reads each word of a
 * received line back into a mode and a point, and refuses the whole line if any word cannot be
 * read. The host program parses what the remote relay wrote, so the two functions must keep the
 * same order of words.
 */
#include "FaultRelayProtocol.h"

namespace relayprotocol {

namespace {

// Pass and any value outside the enum both become "pass", so the written line always carries a
// word that ParseArm accepts.
const char* ModeWord(FaultRelay::Mode mode) {
    switch (mode) {
    case FaultRelay::Mode::Reset:
        return "reset";
    case FaultRelay::Mode::BlackHole:
        return "blackhole";
    case FaultRelay::Mode::Pass:
        break;
    }
    return "pass";
}

bool Number(const QByteArray& word, qint64* value) {
    bool ok = false;
    *value = word.toLongLong(&ok);
    return ok;
}

// Only "0" and "1" pass; "true" or an empty word makes the whole line refused.
bool Flag(const QByteArray& word, bool* value) {
    if (word != "0" && word != "1")
        return false;
    *value = word == "1";
    return true;
}

} // namespace

QByteArray ArmLine(FaultRelay::Mode mode, const FaultRelay::Point& point) {
    const QByteArray text =
        point.sqlText.isEmpty() ? QByteArray("-") : point.sqlText.toUtf8().toBase64();
    return QByteArray("ARM ") + ModeWord(mode) + ' ' + QByteArray::number(point.upBytes) + ' ' +
           QByteArray::number(point.packetType) + ' ' + (point.answered ? '1' : '0') + ' ' +
           (point.before ? '1' : '0') + ' ' + QByteArray::number(point.skip) + ' ' + text;
}

bool ParseArm(const QList<QByteArray>& words, FaultRelay::Mode* mode, FaultRelay::Point* point) {
    if (words.size() != 8 || words[0] != "ARM")
        return false;
    if (words[1] == "pass")
        *mode = FaultRelay::Mode::Pass;
    else if (words[1] == "reset")
        *mode = FaultRelay::Mode::Reset;
    else if (words[1] == "blackhole")
        *mode = FaultRelay::Mode::BlackHole;
    else
        return false;
    FaultRelay::Point p;
    qint64 packetType = 0, skip = 0;
    if (!Number(words[2], &p.upBytes) || !Number(words[3], &packetType) ||
        !Flag(words[4], &p.answered) || !Flag(words[5], &p.before) || !Number(words[6], &skip))
        return false;
    p.packetType = int(packetType);
    p.skip = int(skip);
    // Standard base64 has no '-', so the placeholder for empty text can never clash with encoded
    // text.
    if (words[7] != "-") {
        const auto decoded = QByteArray::fromBase64Encoding(
            words[7], QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return false;
        p.sqlText = QString::fromUtf8(*decoded);
    }
    *point = p;
    return true;
}

} // namespace relayprotocol

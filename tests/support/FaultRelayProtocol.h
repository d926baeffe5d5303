#pragma once
// The line protocol between FaultRelay in a test program that cannot run the relay in its own
// process (the Windows build, under Wine) and corupd-relay-host, which runs it on the host.
// One control connection holds one relay: its first command makes it, and the relay ends with
// the connection. A command is one line of words separated by single spaces; its answer is
// one line, "OK" and the values asked for, or "ERR" and the reason. The recorded bytes follow
// their answer's line, exactly as many as it says.
//
//   OPEN <IPv4 address> <port>      OK <the relay's port>
//   ARM <mode> <point>              OK          (ArmLine)
//   RATE <bytes a second>           OK
//   HEAL                            OK
//   KEEPTLS                         OK
//   STRUCK                          OK 0|1
//   BYTESUP                         OK <bytes>
//   RECORDED up|down                OK <n>, then n bytes
//   CLOSE                           OK, once the relay and its connections are gone
#include "FaultRelay.h"

#include <QByteArray>
#include <QList>

namespace relayprotocol {

// "ARM <pass|reset|blackhole> <upBytes> <packetType> <answered> <before> <skip> <sqlText>",
// the text as base64 of its UTF-8 ("-" when empty), so that any text fits in one word.
QByteArray ArmLine(FaultRelay::Mode mode, const FaultRelay::Point& point);
// The words of such a line (the command's own word first); false when they are not one.
bool ParseArm(const QList<QByteArray>& words, FaultRelay::Mode* mode, FaultRelay::Point* point);

} // namespace relayprotocol

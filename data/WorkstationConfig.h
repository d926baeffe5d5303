#pragma once
#include <QString>
#include <QStringList>

// The folder that stands for drive C: "C:\" on Windows; elsewhere $CORVANE_DRIVE_C when set,
// else ${WINEPREFIX:-$HOME/.wine}/drive_c.
QString DriveCFolder();

// Reads MSHelp16.cnf below "<drive C>/Program Files (x86)" (or "Program Files" when there is
// no "(x86)" folder) + "/Common Files/Microsoft Shared/MSHelp16" into the common-database
// settings. False when a folder or the file is missing; shows nothing.
bool ReadWorkstationConfig();

// What the last ReadWorkstationConfig made of a guard key ([Signatures] RequireSigned,
// [Encryption] RequireEncryption) whose value is none of the documented words: one sentence
// per key for the user, saying it was read as on.
QStringList WorkstationConfigNotices();

// Where ReadWorkstationConfig looks for the file on this machine (for messages).
QString WorkstationConfigLocation();

#pragma once
// Whether a release in the cloud is what it claims to be: its archive unpacks with every CRC
// right and no unsafe name, holds exactly the program's file, and that file's version is the
// version the row is labelled with. The program's signature is read as well and reported
// beside the result: whether an unsigned release fails is the caller's decision. Nothing is
// written beside the tool.
#include "pe/Authenticode.h"

#include <QString>

class TcData;

struct ReleaseCheck {
    QString progName;
    QString labelled;   // the row's Version, as stored
    QString holds;      // the version text of the file inside, when it could be read
    bool found = false; // the cloud holds a release of the program
    bool ok = false;
    QString problem; // one line, when not ok
    // The program's signature, once the archive unpacked to exactly that program.
    bool signatureRead = false;
    pe::SignatureReport signatureReport;
    QString signature;        // state and details in one line
    bool signatureOk = false; // a valid signature with a trusted chain
};

// The release of the program that a test download would take (suite "CORVANE").
ReleaseCheck VerifyRelease(TcData& data, const QString& progName);

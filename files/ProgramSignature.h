#pragma once
// The signatures of the suite's program files as this workstation judges them: the trust
// bundle that the workstation configuration names is read once and used for every file.
#include "pe/Authenticode.h"

#include <QString>
#include <QStringList>

namespace files {

// Reads and checks the signature of a file on disk. A trust bundle that is named but cannot be
// read leaves trust unchecked, and the report says why.
pe::SignatureReport ProgramSignature(const QString& path);

// The signature of the one program file an archive holds, unpacked into a temporary folder
// that is removed afterwards. An archive that cannot be unpacked, or holds no file or more
// than one, reads as unreadable with the reason; programName names the file found.
pe::SignatureReport ArchivedProgramSignature(const QString& archive,
                                             QString* programName = nullptr);

// The state and its details in one line, as the list's column and the command line show it.
QString SignatureText(const pe::SignatureReport& report);

// "<name>: <state and details>", one line per program whose signature is not valid.
struct NamedSignature {
    QString name;
    pe::SignatureReport report;
};
QStringList RefusedPrograms(const QList<NamedSignature>& programs);

} // namespace files

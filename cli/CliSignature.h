#pragma once
// Signatures as the command line shows and enforces them: one JSON object per checked file, and
// the refusal of programs whose signature is not valid when signed programs are required.
#include "ProgramSignature.h"

#include <QJsonObject>
#include <QList>

struct CliContext;

// {"state", "ok", "signer", "issuer", "signingTime", "reason", "digestAlgorithm", "signatures"}:
// the outer signature's details, then every signature, outer first.
QJsonObject SignatureJson(const pe::SignatureReport& report);

// --require-signed on the line, or RequireSigned in the workstation's configuration.
bool SignedRequired(const CliContext& c);

// When any of the programs is not valid: one line per such program on standard error (and,
// with --json, a document naming them on standard output, with the fields of `alongside`) and
// true. Every program is checked before this is called, so a single run names all of them.
bool RefuseUnsigned(const CliContext& c, const QList<files::NamedSignature>& programs,
                    const QJsonObject& alongside = {});

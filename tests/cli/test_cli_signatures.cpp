// Signed programs on the command line: the states files shows, the refusals of pack and upload
// when signed programs are required (by --require-signed or the workstation's RequireSigned,
// whose unknown values count as on), a program swapped between pack's look and its packing,
// an option swallowed as another's value, and verify's signature of every stored release. The
// programs are the signed test set: a valid one as CORPAY.EXE, an altered one as CORSTOCK.EXE, and
// the demo's unsigned CORTAX.EXE.
#include "CliFixture.h"
#include "FileTimes.h"
#include "SignedFixtures.h"
#include "pe/SystemTrust.h"
#include "zip/ZipReader.h"
#include "zip/ZipWriter.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

using namespace clitest;

const QString kValid = QStringLiteral("valid");
const QString kUnsigned = QStringLiteral("unsigned");
const QString kAltered = QStringLiteral("altered since signing");
const QString kTrustNotChecked = QStringLiteral("integrity checked, trust not checked");

std::filesystem::path ToFs(const QString& path) {
    return std::filesystem::path(path.toStdU16String());
}

class CliSignatures : public Cli {
  protected:
    void SetUp() override {
        Cli::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
#ifdef _WIN32
        // Under Wine the configured bundle decides, as on Linux (Wine's WinVerifyTrust passes
        // any chain); on Windows the system does, and the test root is in no store of it.
        if (!pe::RunningUnderWine())
            GTEST_SKIP() << "on Windows the system decides trust, and the test root is not in it";
#endif
        const SignedFixtureSet& set = SignedFixtures();
        ASSERT_TRUE(set.error.isEmpty()) << set.error.toStdString();
        put(set.valid, QStringLiteral("CORPAY.EXE"));
        put(set.altered, QStringLiteral("CORSTOCK.EXE"));
        trustTheTestRoot();
    }

    void put(const QString& fixture, const QString& name) {
        QFile::remove(m_tool + name);
        ASSERT_TRUE(QFile::copy(fixture, m_tool + name)) << name.toStdString();
    }
    void trustTheTestRoot(const QStringList& more = {}) {
        setSignatureSettings(QStringList{QStringLiteral("TrustBundle=") +
                                         QDir::toNativeSeparators(SignedFixtures().caBundle)} +
                             more);
    }
    QStringList zipFiles() const {
        return QDir(m_tool + QStringLiteral("ZIPFiles")).entryList(QDir::Files, QDir::Name);
    }
    // The archive pack writes for one program, by the name it reports.
    QString pack(const QString& program) {
        const CliRun r = cli({QStringLiteral("--json"), QStringLiteral("pack"), program});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        return QFileInfo(r.json()[QStringLiteral("archives")]
                             .toArray()[0]
                             .toObject()[QStringLiteral("archive")]
                             .toString())
            .fileName();
    }
    static QMap<QString, QJsonObject> byKey(const QJsonArray& list, const QString& key) {
        QMap<QString, QJsonObject> map;
        for (const QJsonValue v : list)
            map.insert(v.toObject()[key].toString(), v.toObject());
        return map;
    }
};

// The cases that never reach the cloud run once.
class CliLocalSignatures : public CliSignatures {};

TEST_P(CliLocalSignatures, FilesGivesEveryProgramsSignatureStateAndSigner) {
    const SignedFixtureSet& set = SignedFixtures();
    put(set.dual, QStringLiteral("CORDUAL.EXE"));
    put(set.timestamped, QStringLiteral("CORSTAMP.EXE"));
    put(set.expired, QStringLiteral("COREXPIR.EXE"));
    put(set.untrusted, QStringLiteral("CORUNTRU.EXE"));
    struct Case {
        const char* name;
        QString state;
        bool ok;
        const char* signer;
        const char* issuer;
        QJsonValue signingTime;
        int signatures;
    };
    const QJsonValue none = QJsonValue::Null;
    const QList<Case> cases{
        {"CORPAY.EXE", kValid, true, "corUPD Test Signer", "corUPD Test Root", none, 1},
        {"CORTAX.EXE", kUnsigned, false, "", "", none, 0},
        {"CORSTOCK.EXE", kAltered, false, "corUPD Test Signer", "corUPD Test Root", none, 1},
        // The outer signature is the SHA-1 one; the nested SHA-256 one follows it.
        {"CORDUAL.EXE", kValid, true, "corUPD Test Signer", "corUPD Test Root", none, 2},
        // An expired certificate whose timestamp falls inside its validity.
        {"CORSTAMP.EXE", kValid, true, "corUPD Expired Signer", "corUPD Test Root",
         QStringLiteral("2020-06-01T00:00:00Z"), 1},
        {"COREXPIR.EXE", QStringLiteral("certificate expired"), false, "corUPD Expired Signer",
         "corUPD Test Root", none, 1},
        {"CORUNTRU.EXE", QStringLiteral("untrusted chain"), false, "corUPD Untrusted Signer",
         "corUPD Untrusted Root", none, 1},
    };
    CliRun r = cli({QStringLiteral("--json"), QStringLiteral("files")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QMap<QString, QJsonObject> files =
        byKey(r.json()[QStringLiteral("files")].toArray(), QStringLiteral("name"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(files.contains(QLatin1String(c.name)));
        const QJsonObject file = files.value(QLatin1String(c.name));
        // The keys a pipeline read before signatures existed are all still there.
        for (const char* key : {"name", "modified", "version", "size", "description"})
            EXPECT_TRUE(file.contains(QLatin1String(key))) << key;
        const QJsonObject s = file[QStringLiteral("signature")].toObject();
        EXPECT_EQ(s[QStringLiteral("state")].toString(), c.state);
        EXPECT_EQ(s[QStringLiteral("ok")].toBool(), c.ok);
        EXPECT_EQ(s[QStringLiteral("signer")].toString(), QLatin1String(c.signer));
        EXPECT_EQ(s[QStringLiteral("issuer")].toString(), QLatin1String(c.issuer));
        EXPECT_EQ(s[QStringLiteral("signingTime")], c.signingTime);
        // A signature that does not hold says why; a valid one has nothing to say.
        EXPECT_EQ(s[QStringLiteral("reason")].toString().isEmpty(), c.ok || c.signatures == 0);
        const QJsonArray all = s[QStringLiteral("signatures")].toArray();
        EXPECT_EQ(all.size(), c.signatures);
        if (c.signatures > 0) {
            EXPECT_EQ(s[QStringLiteral("digestAlgorithm")],
                      all[0].toObject()[QStringLiteral("digestAlgorithm")]);
        }
    }
    const QJsonArray dual = files.value(QStringLiteral("CORDUAL.EXE"))[QStringLiteral("signature")]
                                .toObject()[QStringLiteral("signatures")]
                                .toArray();
    ASSERT_EQ(dual.size(), 2);
    EXPECT_EQ(dual[0].toObject()[QStringLiteral("digestAlgorithm")].toString(),
              QStringLiteral("SHA1"));
    EXPECT_EQ(dual[1].toObject()[QStringLiteral("digestAlgorithm")].toString(),
              QStringLiteral("SHA256"));

    // The table's last column: each program's line carries its own state.
    r = cli({QStringLiteral("files")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QStringList lines = r.out.split(QLatin1Char('\n'));
    EXPECT_TRUE(lines.value(0).trimmed().endsWith(QStringLiteral("SIGNATURE")))
        << r.out.toStdString();
    for (const Case& c : cases) {
        const QString line =
            lines
                .filter(QRegularExpression(QStringLiteral("^") + QLatin1String(c.name) +
                                           QStringLiteral("\\s")))
                .value(0);
        EXPECT_TRUE(line.contains(QStringLiteral("  ") + c.state))
            << c.name << ": " << line.toStdString();
    }

    // Without a trust bundle a sound signature is only checked for integrity, and not ok.
    setSignatureSettings({});
    r = cli({QStringLiteral("--json"), QStringLiteral("files")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QJsonObject valid =
        byKey(r.json()[QStringLiteral("files")].toArray(), QStringLiteral("name"))
            .value(QStringLiteral("CORPAY.EXE"))[QStringLiteral("signature")]
            .toObject();
    EXPECT_EQ(valid[QStringLiteral("state")].toString(), kTrustNotChecked);
    EXPECT_FALSE(valid[QStringLiteral("ok")].toBool());
}

TEST_P(CliLocalSignatures, PackRequiringSignedProgramsNamesEveryRefusedOneAndWritesNothing) {
    const QStringList all{QStringLiteral("CORPAY.EXE"), QStringLiteral("CORSTOCK.EXE"),
                          QStringLiteral("CORTAX.EXE")};
    CliRun r = cli(QStringList{QStringLiteral("pack")} + all +
                   QStringList{QStringLiteral("--require-signed")});
    EXPECT_EQ(r.status, 1);
    const QStringList errors = r.err.trimmed().split(QLatin1Char('\n'));
    EXPECT_EQ(errors.size(), 2) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("CORSTOCK.EXE: ") + kAltered)) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("CORTAX.EXE: ") + kUnsigned)) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("CORPAY.EXE"))) << r.err.toStdString();
    EXPECT_TRUE(zipFiles().isEmpty()) << zipFiles().join(' ').toStdString();

    // With --json the refused programs come as a document too.
    r = cli(QStringList{QStringLiteral("--json"), QStringLiteral("pack")} + all +
            QStringList{QStringLiteral("--require-signed")});
    EXPECT_EQ(r.status, 1);
    const QMap<QString, QJsonObject> refused =
        byKey(r.json()[QStringLiteral("refused")].toArray(), QStringLiteral("program"));
    EXPECT_EQ(refused.keys(),
              (QStringList{QStringLiteral("CORSTOCK.EXE"), QStringLiteral("CORTAX.EXE")}));
    EXPECT_EQ(refused.value(QStringLiteral("CORTAX.EXE"))[QStringLiteral("signature")]
                  .toObject()[QStringLiteral("state")]
                  .toString(),
              kUnsigned);
    EXPECT_TRUE(zipFiles().isEmpty());

    r = cli(
        {QStringLiteral("pack"), QStringLiteral("CORPAY.EXE"), QStringLiteral("--require-signed")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    ASSERT_EQ(zipFiles().size(), 1);
    EXPECT_TRUE(zipFiles()[0].startsWith(QStringLiteral("CORPAY_")));

    // The workstation's RequireSigned refuses the same way without the flag.
    trustTheTestRoot({QStringLiteral("RequireSigned=yes")});
    r = cli({QStringLiteral("pack"), QStringLiteral("CORTAX.EXE")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("CORTAX.EXE: ") + kUnsigned)) << r.err.toStdString();
    EXPECT_EQ(zipFiles().size(), 1);

    // A signature whose chain was not checked is no valid one: without a trust bundle even the
    // validly signed program is refused.
    setSignatureSettings({QStringLiteral("RequireSigned=1")});
    r = cli({QStringLiteral("pack"), QStringLiteral("CORPAY.EXE")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("CORPAY.EXE: ") + kTrustNotChecked))
        << r.err.toStdString();
    EXPECT_EQ(zipFiles().size(), 1);
}

// pack looks at every program before it packs the first. A program replaced after that look by
// an altered copy of the same size, its last write put back, must not be packed: the run fails
// naming it, and the earlier archive of its name stays. The swap is made as soon as the first
// archive appears, while the programs named before it are being packed, so it lands between
// the look and the packing; a run where it came too late (the valid program was packed, which
// is right) is made again.
TEST_P(CliLocalSignatures, PackRefusesAProgramSwappedAfterItWasChecked) {
    const SignedFixtureSet& set = SignedFixtures();
    QStringList names;
    for (int i = 0; i < 40; ++i) {
        names << QStringLiteral("CORF%1.EXE").arg(i, 3, 10, QLatin1Char('0'));
        put(set.valid, names.last());
    }
    const QString swapped = QStringLiteral("CORSWAP.EXE");
    names << swapped;
    const QString program = m_tool + swapped;
    const QString zipFolder = m_tool + QStringLiteral("ZIPFiles/");
    const QString archive = zipFolder + QStringLiteral("CORSWAP_7001.ZIP");
    const QByteArray earlier = QByteArrayLiteral("an archive packed earlier");
    const qint64 when = QDateTime::currentSecsSinceEpoch() - 3600;
    const auto bytesOf = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray validBytes = bytesOf(set.valid);
    const QByteArray alteredBytes = bytesOf(set.altered);
    ASSERT_EQ(validBytes.size(), alteredBytes.size());
    ASSERT_TRUE(validBytes != alteredBytes);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("CORVANE_DRIVE_C"), m_driveC);
    bool landed = false;
    for (int attempt = 0; attempt < 5 && !landed; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_TRUE(QDir(zipFolder).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(zipFolder));
        {
            QFile f(archive);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(earlier);
        }
        put(set.valid, swapped);
        ASSERT_TRUE(SetLastWriteTime(program, when));

        QProcess cli;
        cli.setProcessEnvironment(environment);
        cli.start(kCli, QStringList{QStringLiteral("--tool-dir"), m_tool, QStringLiteral("--json"),
                                    QStringLiteral("pack")} +
                            names +
                            QStringList{QStringLiteral("--version"), QStringLiteral("7001"),
                                        QStringLiteral("--require-signed")});
        ASSERT_TRUE(cli.waitForStarted(60000)) << cli.errorString().toStdString();
        bool swappedIn = false;
        QElapsedTimer timer;
        timer.start();
        while (cli.state() != QProcess::NotRunning && timer.elapsed() < 120000) {
            if (!swappedIn && QDir(zipFolder)
                                      .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)
                                      .size() > 1) {
                // Another process may hold the file open for a moment (Windows will not remove
                // it then): the swap is tried again on the next turn.
                const QFileInfo before(program);
                if (QFile::remove(program) && QFile::copy(set.altered, program) &&
                    SetLastWriteTime(program, when)) {
                    const QFileInfo after(program);
                    ASSERT_EQ(after.size(), before.size());
                    ASSERT_EQ(after.lastModified(), before.lastModified());
                    swappedIn = true;
                }
            }
            cli.waitForFinished(1);
        }
        ASSERT_EQ(cli.state(), QProcess::NotRunning) << "the pack did not end";
        const QString err = QString::fromUtf8(cli.readAllStandardError());
        const QByteArray inArchive = bytesOf(archive);
        if (inArchive == earlier) {
            // Refused: the swap landed before CORSWAP.EXE was packed.
            landed = true;
            EXPECT_TRUE(swappedIn);
            EXPECT_EQ(cli.exitCode(), 1);
            EXPECT_TRUE(err.contains(QStringLiteral("CORSWAP.EXE: ") + kAltered))
                << err.toStdString();
            // The programs named before it were valid as packed, and are there, and named
            // beside the refused one.
            EXPECT_EQ(zipFiles().size(), 41) << zipFiles().join(' ').toStdString();
            CliRun r;
            r.out = QString::fromUtf8(cli.readAllStandardOutput());
            const QJsonObject document = r.json();
            EXPECT_EQ(document[QStringLiteral("archives")].toArray().size(), 40);
            const QJsonArray refused = document[QStringLiteral("refused")].toArray();
            ASSERT_EQ(refused.size(), 1) << r.out.toStdString();
            EXPECT_EQ(refused[0].toObject()[QStringLiteral("program")].toString(), swapped);
            EXPECT_EQ(refused[0]
                          .toObject()[QStringLiteral("signature")]
                          .toObject()[QStringLiteral("state")]
                          .toString(),
                      kAltered);
            continue;
        }
        // Replaced: it must hold the program as it was checked, never the altered copy.
        ASSERT_FALSE(inArchive.isEmpty()) << "no archive CORSWAP_7001.ZIP: " << err.toStdString();
        const QString out = m_dir.filePath(QStringLiteral("unpacked"));
        QDir(out).removeRecursively();
        zip::ExtractAll(ToFs(archive), ToFs(out));
        const QByteArray packed = bytesOf(out + QStringLiteral("/CORSWAP.EXE"));
        ASSERT_TRUE(packed != alteredBytes)
            << "the altered program was packed: " << err.toStdString();
        ASSERT_TRUE(packed == validBytes) << "the archive holds neither program";
        EXPECT_EQ(cli.exitCode(), 0) << err.toStdString();
    }
    EXPECT_TRUE(landed) << "in five runs the swap never came before CORSWAP.EXE was packed";
}

// A RequireSigned value that is none of the documented words reads as on, and a warning line
// says so once; an empty one, or none, is off. Packing the unsigned CORTAX.EXE shows which.
TEST_P(CliLocalSignatures, RequireSignedValuesOutsideTheDocumentedWordsRequireSignedPrograms) {
    struct Case {
        const char* line; // the [Signatures] line; none: no RequireSigned line
        bool on;
        const char* unknown; // the value the warning quotes; none: no warning
    };
    const Case cases[] = {
        {"RequireSigned=1", true, nullptr},
        {"RequireSigned=yes", true, nullptr},
        {"RequireSigned=TRUE", true, nullptr},
        {"RequireSigned=On", true, nullptr},
        {"RequireSigned= \"yes\" ", true, nullptr},
        {"RequireSigned=0", false, nullptr},
        {"RequireSigned=no", false, nullptr},
        {"RequireSigned=False", false, nullptr},
        {"RequireSigned=OFF", false, nullptr},
        {"RequireSigned=", false, nullptr},
        {"RequireSigned=  ", false, nullptr},
        {"RequireSigned", false, nullptr},
        {nullptr, false, nullptr},
        {"RequireSigned=Y", true, "Y"},
        {"RequireSigned=2", true, "2"},
        {"RequireSigned=enabled", true, "enabled"},
        {"RequireSigned=ture", true, "ture"},
        {"RequireSigned=1 ; signed builds only", true, "1 ; signed builds only"},
        {"RequireSigned=0 ; not yet", true, "0 ; not yet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line ? c.line : "(no line)");
        trustTheTestRoot(c.line ? QStringList{QString::fromUtf8(c.line)} : QStringList{});
        ASSERT_TRUE(QDir(m_tool + QStringLiteral("ZIPFiles")).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(m_tool + QStringLiteral("ZIPFiles")));
        const CliRun r = cli({QStringLiteral("pack"), QStringLiteral("CORTAX.EXE")});
        EXPECT_EQ(r.status, c.on ? 1 : 0) << r.err.toStdString();
        EXPECT_EQ(r.err.contains(QStringLiteral("CORTAX.EXE: ") + kUnsigned), c.on)
            << r.err.toStdString();
        EXPECT_EQ(zipFiles().size(), c.on ? 0 : 1) << zipFiles().join(' ').toStdString();
        const QString warning =
            c.unknown ? QStringLiteral("corupd-cli: warning: RequireSigned=\"%1\" is not a known "
                                       "value, so it reads as on: signed programs are required.")
                            .arg(QString::fromUtf8(c.unknown))
                      : QString();
        EXPECT_EQ(r.err.count(QStringLiteral("warning:")), c.unknown ? 1 : 0)
            << r.err.toStdString();
        if (c.unknown) {
            // Whole lines, as a Windows console ends them too.
            EXPECT_TRUE(
                QString(r.err).remove(QLatin1Char('\r')).split(QLatin1Char('\n')).contains(warning))
                << r.err.toStdString();
        }
    }
}

// An option that takes a value, followed by another option: the value was left out. The
// option that follows is never swallowed as the value (a --require-signed taken for version
// digits or notes would pack or publish an unsigned program): a usage error, nothing written,
// nothing sent.
TEST_P(CliSignatures, AValueOptionFollowedByAnOptionIsAUsageErrorAndNothingIsDone) {
    const QString unsignedZip = pack(QStringLiteral("CORTAX.EXE"));
    ASSERT_FALSE(unsignedZip.isEmpty());
    const QStringList zipsBefore = zipFiles();
    const QString rs = QStringLiteral("--require-signed");
    struct Case {
        QStringList args;
        QString says;
    };
    const QList<Case> cases{
        {{QStringLiteral("pack"), QStringLiteral("CORTAX.EXE"), QStringLiteral("--version"), rs},
         QStringLiteral("--version needs a value, and --require-signed is an option")},
        {{QStringLiteral("pack"), QStringLiteral("CORTAX.EXE"), QStringLiteral("--version"),
          QStringLiteral("--json")},
         QStringLiteral("--version needs a value, and --json is an option")},
        {{QStringLiteral("upload"), unsignedZip, QStringLiteral("--notes"), rs},
         QStringLiteral("--notes needs a value, and --require-signed is an option")},
        {{QStringLiteral("upload"), unsignedZip, QStringLiteral("--min-db-version"), rs},
         QStringLiteral("--min-db-version needs a value, and --require-signed is an option")},
        {{QStringLiteral("upload"), unsignedZip, QStringLiteral("--notes"),
          QStringLiteral("--critical"), rs},
         QStringLiteral("--notes needs a value, and --critical is an option")},
        {{QStringLiteral("upload"), unsignedZip, QStringLiteral("--min-db-version"),
          QStringLiteral("--notes"), QStringLiteral("text"), rs},
         QStringLiteral("--min-db-version needs a value, and --notes is an option")},
        {{QStringLiteral("upload"), unsignedZip, QStringLiteral("--notes"),
          QStringLiteral("--version")},
         QStringLiteral("--notes needs a value, and --version is an option")},
        {{QStringLiteral("download"), QStringLiteral("CORTAX"), QStringLiteral("--as"), rs},
         QStringLiteral("--as needs a value, and --require-signed is an option")},
        // The folder option before the command (the fixture names the folder first).
        {{QStringLiteral("--tool-dir"), QStringLiteral("--json"), QStringLiteral("pack"),
          QStringLiteral("CORTAX.EXE")},
         QStringLiteral("--tool-dir needs a folder, and --json is an option")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const CliRun r = cli(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("usage: corupd-cli"))) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        EXPECT_EQ(zipFiles(), zipsBefore);
        EXPECT_TRUE(cloudRows().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(m_tool + QStringLiteral("Upgrades")));
        EXPECT_TRUE(QDir(m_tool + QStringLiteral("Temp")).isEmpty());
    }
    // The same options with their values in place do run.
    const CliRun r = cli({QStringLiteral("upload"), unsignedZip, QStringLiteral("--notes"),
                          QStringLiteral("--fixed: totals"), QStringLiteral("--min-db-version"),
                          QStringLiteral("7.1")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(cloudRows().size(), 1);
}

TEST_P(CliSignatures, UploadRequiringSignedProgramsSendsNothingWhenOneArchiveHoldsAnUnsigned) {
    const QString signedZip = pack(QStringLiteral("CORPAY.EXE"));
    const QString unsignedZip = pack(QStringLiteral("CORTAX.EXE"));
    ASSERT_FALSE(signedZip.isEmpty());
    ASSERT_FALSE(unsignedZip.isEmpty());

    CliRun r =
        cli({QStringLiteral("upload"), signedZip, unsignedZip, QStringLiteral("--require-signed")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains(unsignedZip + QStringLiteral(" (CORTAX.EXE): ") + kUnsigned))
        << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(signedZip)) << r.err.toStdString();
    EXPECT_TRUE(cloudRows().isEmpty());

    // An archive that is not there cannot show a signed program either: nothing goes.
    const QString missing = QFileInfo(signedZip).absolutePath() + QStringLiteral("/CORGONE_1.ZIP");
    r = cli({QStringLiteral("upload"), signedZip, missing, QStringLiteral("--require-signed")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("CORGONE_1.ZIP: unreadable"))) << r.err.toStdString();
    EXPECT_TRUE(cloudRows().isEmpty());

    r = cli({QStringLiteral("upload"), signedZip, QStringLiteral("--require-signed")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    ASSERT_EQ(cloudRows().size(), 1);
    EXPECT_EQ(cloudRows()[0][0], QStringLiteral("CORPAY"));

    trustTheTestRoot({QStringLiteral("RequireSigned=on")});
    r = cli({QStringLiteral("--json"), QStringLiteral("upload"), unsignedZip});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.json()[QStringLiteral("refused")].toArray().size(), 1) << r.out.toStdString();
    EXPECT_EQ(cloudRows().size(), 1);
}

TEST_P(CliSignatures, VerifyShowsEachReleasesSignatureAndFailsOnlyWhenSignedIsRequired) {
    for (const QString& program : {QStringLiteral("CORPAY.EXE"), QStringLiteral("CORTAX.EXE"),
                                   QStringLiteral("CORSTOCK.EXE")}) {
        const QString archive = pack(program);
        ASSERT_FALSE(archive.isEmpty());
        const CliRun r = cli({QStringLiteral("upload"), archive});
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
    }

    // Published unsigned or altered: said, but the releases are what they claim.
    CliRun r = cli({QStringLiteral("--json"), QStringLiteral("verify")});
    EXPECT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
    QMap<QString, QJsonObject> releases =
        byKey(r.json()[QStringLiteral("releases")].toArray(), QStringLiteral("program"));
    const QMap<QString, QString> states{{QStringLiteral("CORPAY"), kValid},
                                        {QStringLiteral("CORTAX"), kUnsigned},
                                        {QStringLiteral("CORSTOCK"), kAltered}};
    ASSERT_EQ(releases.keys(), states.keys());
    for (auto it = states.begin(); it != states.end(); ++it) {
        const QJsonObject release = releases.value(it.key());
        EXPECT_TRUE(release[QStringLiteral("ok")].toBool()) << it.key().toStdString();
        const QJsonObject s = release[QStringLiteral("signature")].toObject();
        EXPECT_EQ(s[QStringLiteral("state")].toString(), it.value()) << it.key().toStdString();
        EXPECT_EQ(s[QStringLiteral("ok")].toBool(), it.value() == kValid) << it.key().toStdString();
    }
    r = cli({QStringLiteral("verify")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    // (trimmed: Windows ends its lines with CR LF)
    EXPECT_TRUE(
        r.out.section(QLatin1Char('\n'), 0, 0).trimmed().endsWith(QStringLiteral("SIGNATURE")))
        << r.out.toStdString();
    for (auto it = states.begin(); it != states.end(); ++it) {
        const QString line =
            r.out.split(QLatin1Char('\n'))
                .filter(QRegularExpression(QStringLiteral("^") + it.key() + QStringLiteral("\\s")))
                .value(0);
        EXPECT_TRUE(line.contains(QStringLiteral("OK"))) << line.toStdString();
        EXPECT_TRUE(line.contains(QStringLiteral("  ") + it.value())) << line.toStdString();
    }

    // Required: the unsigned and the altered release fail with their state as the detail.
    r = cli(
        {QStringLiteral("--json"), QStringLiteral("verify"), QStringLiteral("--require-signed")});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(r.json()[QStringLiteral("ok")].toBool());
    releases = byKey(r.json()[QStringLiteral("releases")].toArray(), QStringLiteral("program"));
    for (auto it = states.begin(); it != states.end(); ++it) {
        const QJsonObject release = releases.value(it.key());
        EXPECT_EQ(release[QStringLiteral("ok")].toBool(), it.value() == kValid)
            << it.key().toStdString();
        if (it.value() != kValid) {
            EXPECT_TRUE(release[QStringLiteral("problem")].toString().startsWith(it.value()))
                << release[QStringLiteral("problem")].toString().toStdString();
        }
    }
    r = cli(
        {QStringLiteral("verify"), QStringLiteral("CORTAX"), QStringLiteral("--require-signed")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(
        r.out.contains(QRegularExpression(QStringLiteral("CORTAX\\s+FAILED\\s+") + kUnsigned)))
        << r.out.toStdString();
    r = cli(
        {QStringLiteral("verify"), QStringLiteral("CORPAY"), QStringLiteral("--require-signed")});
    EXPECT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();

    // A release that fails on what it holds still tells how that was signed.
    const QString zip = m_dir.filePath(QStringLiteral("swapped.zip"));
    {
        const QString inside = m_dir.filePath(QStringLiteral("CORTAX.EXE"));
        ASSERT_TRUE(QFile::copy(SignedFixtures().valid, inside));
        zip::ZipWriter w;
        w.Create(zip.toStdString());
        w.AddFile(inside.toStdString());
        w.Close();
    }
    QFile swapped(zip);
    ASSERT_TRUE(swapped.open(QIODevice::ReadOnly));
    m_cloud->setArchive(QStringLiteral("CORTAX"), swapped.readAll());
    r = cli({QStringLiteral("--json"), QStringLiteral("verify"), QStringLiteral("CORTAX")});
    EXPECT_EQ(r.status, 1);
    const QJsonObject release = r.json()[QStringLiteral("releases")].toArray()[0].toObject();
    EXPECT_TRUE(
        release[QStringLiteral("problem")].toString().startsWith(QStringLiteral("labelled ")))
        << release[QStringLiteral("problem")].toString().toStdString();
    EXPECT_EQ(release[QStringLiteral("signature")].toObject()[QStringLiteral("state")].toString(),
              kValid);

    // The workstation's requirement counts for verify as well.
    trustTheTestRoot({QStringLiteral("RequireSigned=true")});
    r = cli({QStringLiteral("verify"), QStringLiteral("CORSTOCK")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(
        r.out.contains(QRegularExpression(QStringLiteral("CORSTOCK\\s+FAILED\\s+") + kAltered)))
        << r.out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Backends, CliSignatures, ::testing::Values("embedded", "sqlserver"),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });
INSTANTIATE_TEST_SUITE_P(Folder, CliLocalSignatures, ::testing::Values("embedded"),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

} // namespace

// Packing one program file into an archive of its own, checked by other readers, what a failed
// packing leaves behind, and the signature of the program as packed when signed ones are
// required.
#include "DataSYS.h"
#include "ProgramFileFixtures.h"
#include "SignedFixtures.h"
#include "ZipPackaging.h"
#include "pe/SystemTrust.h"
#include "platform/PlatformError.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using namespace filefixtures;

class Packaging : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("ZIPFiles")));
    }
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QString zipPath(const QString& name) const {
        return m_dir.filePath(QStringLiteral("ZIPFiles/") + name);
    }
    QStringList zipFolder() const {
        return QDir(m_dir.filePath(QStringLiteral("ZIPFiles")))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
    QTemporaryDir m_dir;
};

TEST_F(Packaging, OneDeflateEntryNamedByTheFileReadableByOthers) {
    // A program with some structure past its headers, so Deflate has something to do.
    const QString source = path(QStringLiteral("CorPay.exe"));
    WriteProgram(source, 5, 2, 3, 4, 300000);
    {
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.seek(200000);
        for (int i = 0; i < 5000; ++i)
            f.write(QByteArray::number(i * 7919));
    }
    files::PackProgramFile(source, zipPath(QStringLiteral("CorPay_5023.ZIP")));
    EXPECT_TRUE(ArchiveHoldsOnly(zipPath(QStringLiteral("CorPay_5023.ZIP")),
                                 QStringLiteral("CorPay.exe"), source));
    EXPECT_EQ(zipFolder(), QStringList{QStringLiteral("CorPay_5023.ZIP")});
}

TEST_F(Packaging, PackingAgainReplacesTheArchive) {
    const QString source = path(QStringLiteral("CORPAY.EXE"));
    const QString archive = zipPath(QStringLiteral("CORPAY_5023.ZIP"));
    WriteProgram(source, 5, 2, 3);
    files::PackProgramFile(source, archive);
    WriteProgram(source, 5, 2, 3, 9, 5000);
    files::PackProgramFile(source, archive);
    EXPECT_TRUE(ArchiveHoldsOnly(archive, QStringLiteral("CORPAY.EXE"), source));
    EXPECT_EQ(zipFolder().size(), 1);
}

TEST_F(Packaging, FailureLeavesTheOlderArchiveAndNoPartialOne) {
    const QString archive = zipPath(QStringLiteral("CORPAY_5023.ZIP"));
    const QByteArray older("an archive made earlier");
    WriteBytes(archive, older);

    const QString missing = path(QStringLiteral("CORPAY.EXE"));
    const QString folder = path(QStringLiteral("CORDATA.EXE"));
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("CORDATA.EXE")));
    const QString unreadable = path(QStringLiteral("CORLOCK.EXE"));
    WriteProgram(unreadable, 1, 0, 0);
    QFile::setPermissions(unreadable, QFileDevice::WriteOwner);
    const bool rootReadsAnyway = QFile(unreadable).open(QIODevice::ReadOnly);

    for (const QString& source : {missing, folder, unreadable}) {
        if (source == unreadable && rootReadsAnyway)
            continue; // permissions do not stop this user
        try {
            files::PackProgramFile(source, archive);
            ADD_FAILURE() << "no error for " << source.toStdString();
        } catch (const platform::PlatformError& e) {
            EXPECT_FALSE(QString::fromUtf8(e.what()).isEmpty());
        }
        EXPECT_EQ(ReadBytes(archive), older) << source.toStdString();
        EXPECT_EQ(zipFolder(), QStringList{QStringLiteral("CORPAY_5023.ZIP")})
            << source.toStdString();
    }
}

TEST_F(Packaging, MissingZipFolderFailsAtCreation) {
    const QString source = path(QStringLiteral("CORPAY.EXE"));
    WriteProgram(source, 5, 2, 3);
    ASSERT_TRUE(QDir(m_dir.filePath(QStringLiteral("ZIPFiles"))).removeRecursively());
    try {
        files::ArchivePacker packer(zipPath(QStringLiteral("CORPAY_5023.ZIP")));
        ADD_FAILURE() << "created an archive in a missing folder";
    } catch (const platform::PlatformError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QLatin1String("CORPAY_5023.ZIP")))
            << e.what();
    }
}

} // namespace

namespace {

// A large program is packed in blocks while the window's thread waits: events run meanwhile,
// so the window repaints during the file and not only between files.
TEST_F(Packaging, EventsRunWhileALargeFileIsPacked) {
    const QString source = path(QStringLiteral("CORBIG.EXE"));
    WriteProgram(source, 1, 0, 0, 0, 4 * 1024 * 1024);
    {
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        QByteArray noise(4 * 1024 * 1024 - 8192, Qt::Uninitialized);
        quint32 x = 12345;
        for (char& c : noise) {
            x = x * 1664525u + 1013904223u;
            c = static_cast<char>(x >> 24);
        }
        f.seek(8192);
        f.write(noise);
    }
    int turns = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&turns] { ++turns; });
    timer.start(0);
    files::ArchivePacker packer(zipPath(QStringLiteral("CORBIG_100.ZIP")));
    packer.AddFile(source);
    timer.stop();
    packer.Close();
    EXPECT_GT(turns, 0) << "the event loop never ran while the file was packed";
}

} // namespace

namespace {

// Signed programs only: the program is judged as it went into the archive, not as the file on
// disk was or is. Each case packs one file and puts another in its place before Close, as a
// build replacing the program at the wrong moment would.
struct SignedPackCase {
    const char* what;
    QString SignedFixtureSet::*packed;     // what AddFile reads
    QString SignedFixtureSet::*thenOnDisk; // what the file is by Close
    bool required;                         // RequireValidSignature
    const char* refused;                   // the refusal's line; none: the archive is written
    friend void PrintTo(const SignedPackCase& c, std::ostream* os) { *os << c.what; }
};

class SignedPacking : public Packaging, public ::testing::WithParamInterface<SignedPackCase> {
  protected:
    void SetUp() override {
        Packaging::SetUp();
#ifdef _WIN32
        if (!pe::RunningUnderWine())
            GTEST_SKIP() << "on Windows the system decides trust, and the test root is not in it";
#endif
        ASSERT_TRUE(SignedFixtures().error.isEmpty()) << SignedFixtures().error.toStdString();
        ClearSharedState();
        sTrustBundle = SignedFixtures().caBundle;
    }
    void TearDown() override {
        ClearSharedState();
    }
    static void Put(const QString& fixture, const QString& path) {
        QFile::remove(path);
        ASSERT_TRUE(QFile::copy(fixture, path)) << path.toStdString();
    }
};

TEST_P(SignedPacking, TheProgramIsJudgedAsPacked) {
    const SignedPackCase& c = GetParam();
    const QString program = path(QStringLiteral("CORPAY.EXE"));
    const QString archive = zipPath(QStringLiteral("CORPAY_5023.ZIP"));
    const QByteArray older("an archive made earlier");
    WriteBytes(archive, older);
    Put(SignedFixtures().*c.packed, program);

    files::ArchivePacker packer(archive);
    if (c.required)
        packer.RequireValidSignature();
    packer.AddFile(program);
    Put(SignedFixtures().*c.thenOnDisk, program);
    if (!c.refused) {
        packer.Close();
        EXPECT_TRUE(
            ArchiveHoldsOnly(archive, QStringLiteral("CORPAY.EXE"), SignedFixtures().*c.packed));
        EXPECT_EQ(zipFolder(), QStringList{QStringLiteral("CORPAY_5023.ZIP")});
        return;
    }
    try {
        packer.Close();
        ADD_FAILURE() << "the archive was put in place";
    } catch (const files::SignatureRefused& e) {
        EXPECT_EQ(e.program().name, QStringLiteral("CORPAY.EXE"));
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QLatin1String(c.refused))) << e.what();
        EXPECT_EQ(files::RefusedPrograms({e.program()}), QStringList{QString::fromUtf8(e.what())});
    }
    // The earlier archive of that name is kept, and nothing of the refused one is left.
    EXPECT_EQ(ReadBytes(archive), older);
    EXPECT_EQ(zipFolder(), QStringList{QStringLiteral("CORPAY_5023.ZIP")});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignedPacking,
    ::testing::Values(
        SignedPackCase{"ValidPacked", &SignedFixtureSet::valid, &SignedFixtureSet::valid, true,
                       nullptr},
        // A same-size altered copy was read; the valid program is back by the time it is judged.
        SignedPackCase{"AlteredPackedValidOnDisk", &SignedFixtureSet::altered,
                       &SignedFixtureSet::valid, true, "CORPAY.EXE: altered since signing"},
        SignedPackCase{"UnsignedPackedValidOnDisk", &SignedFixtureSet::unsignedFile,
                       &SignedFixtureSet::valid, true, "CORPAY.EXE: unsigned"},
        SignedPackCase{"UntrustedPacked", &SignedFixtureSet::untrusted,
                       &SignedFixtureSet::untrusted, true, "CORPAY.EXE: untrusted chain"},
        // What the archive holds is valid, whatever became of the file afterwards.
        SignedPackCase{"ValidPackedAlteredOnDisk", &SignedFixtureSet::valid,
                       &SignedFixtureSet::altered, true, nullptr},
        SignedPackCase{"NotRequiredAlteredPacked", &SignedFixtureSet::altered,
                       &SignedFixtureSet::altered, false, nullptr}),
    [](const ::testing::TestParamInfo<SignedPackCase>& param) {
        return std::string(param.param.what);
    });

} // namespace

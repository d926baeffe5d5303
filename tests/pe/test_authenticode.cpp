// The signature reader on programs signed at test time: every state it tells apart, with and
// without a trust store, from a file and from memory alike; and damaged files of every length.
#include "FsTempDir.h"
#include "SignedFixtures.h"
#include "pe/Authenticode.h"

#include <gtest/gtest.h>

#include <QFile>

#include <fstream>
#include <sstream>
#include <vector>

using pe::SignatureState;

namespace {

std::vector<std::uint8_t> Bytes(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    // Through the stream buffer: a container built from istreambuf_iterators trips MinGW GCC
    // 12's -Wnull-dereference inside libstdc++.
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string text = bytes.str();
    return {text.begin(), text.end()};
}

std::shared_ptr<const pe::TrustStore> TestRoots() {
    std::string error;
    auto store = pe::TrustStore::FromPemFile(SignedFixtures().caBundle.toStdString(), error);
    EXPECT_TRUE(store) << error;
    return store;
}

class Authenticode : public ::testing::Test {
  protected:
    void SetUp() override {
        // The suite makes these programs itself: when it cannot, its set-up is broken.
        ASSERT_TRUE(SignedFixtures().error.isEmpty()) << SignedFixtures().error.toStdString();
    }
    pe::SignatureCheckOptions Trusting() const {
        pe::SignatureCheckOptions o;
        o.trust = TestRoots();
        o.systemTrust = false;
        return o;
    }
    pe::SignatureCheckOptions NoTrust() const {
        pe::SignatureCheckOptions o;
        o.systemTrust = false;
        return o;
    }
};

TEST_F(Authenticode, EachStateWithAndWithoutTrustStore) {
    const SignedFixtureSet& f = SignedFixtures();
    struct Case {
        QString file;
        SignatureState trusted;
        SignatureState untrusted; // without a trust store
        const char* reasonHas;    // with the trust store
    };
    const std::vector<Case> cases{
        {f.unsignedFile, SignatureState::Unsigned, SignatureState::Unsigned, ""},
        {f.valid, SignatureState::Valid, SignatureState::TrustNotChecked, ""},
        {f.dual, SignatureState::Valid, SignatureState::TrustNotChecked, ""},
        {f.timestamped, SignatureState::Valid, SignatureState::TrustNotChecked, ""},
        {f.altered, SignatureState::Altered, SignatureState::Altered, "SHA256 digest"},
        {f.copied, SignatureState::Altered, SignatureState::Altered, "SHA256 digest"},
        {f.expired, SignatureState::Expired, SignatureState::Expired, "there is no timestamp"},
        {f.untrusted, SignatureState::Untrusted, SignatureState::TrustNotChecked,
         "corUPD Untrusted Root"},
        {f.broken, SignatureState::Broken, SignatureState::Broken, "does not verify"},
        {f.truncated, SignatureState::Unreadable, SignatureState::Unreadable, "truncated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        const pe::SignatureReport fromFile =
            pe::ReadSignatureFile(c.file.toStdString(), Trusting());
        EXPECT_EQ(fromFile.state, c.trusted) << pe::SignatureSummary(fromFile);
        EXPECT_NE(fromFile.reason.find(c.reasonHas), std::string::npos) << fromFile.reason;
        if (c.trusted == SignatureState::Valid) {
            EXPECT_TRUE(fromFile.reason.empty()) << fromFile.reason;
        }

        const std::vector<std::uint8_t> bytes = Bytes(c.file);
        const pe::SignatureReport fromMemory = pe::ReadSignature(bytes, Trusting());
        EXPECT_EQ(fromMemory.state, fromFile.state);
        EXPECT_EQ(pe::SignatureSummary(fromMemory), pe::SignatureSummary(fromFile));

        EXPECT_EQ(pe::ReadSignature(bytes, NoTrust()).state, c.untrusted);
    }
}

TEST_F(Authenticode, DetailsOfSignerDigestsAndTimestamp) {
    const SignedFixtureSet& f = SignedFixtures();
    const pe::SignatureReport valid = pe::ReadSignatureFile(f.valid.toStdString(), Trusting());
    ASSERT_EQ(valid.signatures.size(), 1u);
    const pe::SignatureDetails& v = valid.signatures.front();
    EXPECT_EQ(v.signer, "corUPD Test Signer");
    EXPECT_EQ(v.issuer, "corUPD Test Root");
    EXPECT_EQ(v.digestAlgorithm, "SHA256");
    EXPECT_EQ(v.imageDigest, v.signedDigest);
    EXPECT_EQ(v.imageDigest.size(), 64u);
    EXPECT_FALSE(v.signingTime); // no timestamp: the signer's own claim of time is not one
    EXPECT_EQ(pe::SignatureSummary(valid),
              "valid: corUPD Test Signer (issued by corUPD Test Root)");

    // Dual signing: the outer SHA-1 signature decides, the nested SHA-256 one is shown.
    const pe::SignatureReport dual = pe::ReadSignatureFile(f.dual.toStdString(), Trusting());
    ASSERT_EQ(dual.signatures.size(), 2u);
    EXPECT_EQ(dual.signatures[0].digestAlgorithm, "SHA1");
    EXPECT_EQ(dual.signatures[1].digestAlgorithm, "SHA256");
    EXPECT_EQ(dual.signatures[1].state, SignatureState::Valid);
    EXPECT_EQ(dual.signatures[1].imageDigest, v.imageDigest); // the same image bytes

    // The expired certificate counts at the timestamp's time, 2020-06-01.
    const pe::SignatureReport ts = pe::ReadSignatureFile(f.timestamped.toStdString(), Trusting());
    ASSERT_EQ(ts.signatures.size(), 1u);
    EXPECT_EQ(ts.signatures[0].timestamp, "RFC 3161");
    EXPECT_EQ(ts.signatures[0].signingTime, 1590969600);
    EXPECT_EQ(pe::SignatureSummary(ts),
              "valid: corUPD Expired Signer (issued by corUPD Test Root), signed 2020-06-01 "
              "00:00:00 UTC");
    // A timestamp that is still to come counts for nothing (judged on 2019-06-01).
    pe::SignatureCheckOptions before = Trusting();
    before.now = 1559347200;
    const pe::SignatureReport early = pe::ReadSignatureFile(f.timestamped.toStdString(), before);
    ASSERT_EQ(early.signatures.size(), 1u);
    EXPECT_FALSE(early.signatures[0].signingTime);
    // Judged at a time inside its validity, the expired certificate's plain signature holds.
    pe::SignatureCheckOptions back = Trusting();
    back.now = 1590969600;
    EXPECT_EQ(pe::ReadSignatureFile(f.expired.toStdString(), back).state, SignatureState::Valid);
}

TEST_F(Authenticode, AFileUnderANameOutsideAsciiIsRead) {
    FsTempDir dir;
    const std::filesystem::path folder = dir.path() / std::filesystem::path(u8"Prüfung ✓");
    std::filesystem::create_directories(folder);
    const std::filesystem::path copy = folder / std::filesystem::path(u8"CORPAYé.EXE");
    std::filesystem::copy_file(SignedFixtures().valid.toStdString(), copy);
    EXPECT_EQ(pe::ReadSignatureFile(copy, Trusting()).state, SignatureState::Valid);
}

TEST_F(Authenticode, DamageAnywhereGivesAStateNeverACrash) {
    const std::vector<std::uint8_t> valid = Bytes(SignedFixtures().valid);
    const pe::SignatureCheckOptions trust = Trusting();
    // Every length: a cut inside the certificate table is unreadable, one before it leaves an
    // image whose directory entry points past its end.
    for (std::size_t n = 0; n < valid.size(); ++n) {
        const pe::SignatureReport r = pe::ReadSignature(std::span(valid.data(), n), trust);
        ASSERT_EQ(r.state, SignatureState::Unreadable) << n << ": " << r.reason;
    }
    // Every byte of the signed image changed in turn: never valid. The checksum is the one
    // part of the image outside the digest.
    const std::size_t image = Bytes(SignedFixtures().unsignedFile).size();
    const std::size_t pe = valid[0x3C] | valid[0x3D] << 8;
    const std::size_t checksum = pe + 24 + 64;
    std::vector<std::uint8_t> bytes = valid;
    for (std::size_t i = 0; i < image; ++i) {
        bytes[i] ^= 0x5a;
        const pe::SignatureReport r = pe::ReadSignature(bytes, trust);
        bytes[i] ^= 0x5a;
        if (i >= checksum && i < checksum + 4)
            EXPECT_EQ(r.state, SignatureState::Valid) << i;
        else
            ASSERT_NE(r.state, SignatureState::Valid) << i;
    }
    // Bytes appended after the table are covered by no signature.
    std::vector<std::uint8_t> appended = valid;
    appended.insert(appended.end(), {'M', 'Z', 0, 0});
    const pe::SignatureReport r = pe::ReadSignature(appended, trust);
    EXPECT_EQ(r.state, SignatureState::Altered);
    EXPECT_NE(r.reason.find("4 bytes follow the certificate table"), std::string::npos) << r.reason;
}

TEST(AuthenticodeTrustStore, BundlesThatHoldNoCertificateAreRefused) {
    std::string error;
    EXPECT_FALSE(pe::TrustStore::FromPemText("not a certificate", error));
    EXPECT_EQ(error, "it holds no PEM certificate");
    EXPECT_FALSE(pe::TrustStore::FromPemFile("/nonexistent/bundle.pem", error));
    EXPECT_EQ(error, "it cannot be opened");
    const pe::SignatureReport missing = pe::ReadSignatureFile("/nonexistent/CORX.EXE");
    EXPECT_EQ(missing.state, SignatureState::Unreadable);
}

} // namespace

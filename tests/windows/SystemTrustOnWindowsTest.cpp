// WinVerifyTrust's judgement (pe/SystemTrust): its results read as signature states, and
// what it says of the programs the host signed before the run (scripts/test-windows.sh makes
// them and names their folder in CORUPD_SIGNED_FIXTURES).
#include "WindowsTestSupport.h"
#include "pe/SystemTrust.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <softpub.h>
#include <wintrust.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using pe::SignatureState;
using pe::SignatureStateText;

namespace {

// The folder of signed programs, or empty with the reason in why.
fs::path SignedPrograms(std::string& why) {
    // _wgetenv reads the variable as wide characters, so a folder name outside the ANSI code page
    // arrives whole; a null value and an empty value both count as unset.
    const wchar_t* dir = _wgetenv(L"CORUPD_SIGNED_FIXTURES");
    if (!dir || !*dir) {
        why = "CORUPD_SIGNED_FIXTURES is not set: the host makes the signed programs before the "
              "tests start (scripts/test-windows.sh)";
        return {};
    }
    // The host writes a file named ready into the folder once it has made the programs. Without
    // that file the set may be part-made, so each test that needs it skips with this reason.
    if (!fs::exists(fs::path(dir) / "ready")) {
        why = "no complete set of signed programs in " + wintest::Utf8(dir);
        return {};
    }
    return dir;
}

// Formats a code as 0x followed by eight upper-case hex digits, e.g. 1 becomes 0x00000001; the
// 16-byte buffer holds those ten characters and the terminator.
std::string Hex(std::uint32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
    return text;
}

// A refusal names the system's result as the last thing on its one line.
void ExpectReasonNames(const pe::SystemTrustVerdict& verdict) {
    const std::string& reason = verdict.reason;
    // For code 1 the reason must read "the system says: <text> (0x00000001)": the prefix at the
    // start, some text after it, and the code in brackets at the very end.
    const std::string prefix = "the system says: ";
    const std::string suffix = " (" + Hex(verdict.code) + ")";
    // rfind with start 0 only looks for the prefix at position 0, so it returns 0 exactly when the
    // reason begins with it.
    EXPECT_EQ(reason.rfind(prefix, 0), 0u) << reason;
    // A reason made only of prefix and suffix has no system text between them, so it fails here.
    ASSERT_GT(reason.size(), prefix.size() + suffix.size())
        << "no text before the code: " << reason;
    EXPECT_EQ(reason.substr(reason.size() - suffix.size()), suffix) << reason;
    // Any carriage return or line feed fails, which keeps the reason on one line.
    EXPECT_EQ(reason.find_first_of("\r\n"), std::string::npos) << reason;
}

// Feeds pe::SystemTrustState each code together with whether the file has a certificate table. The
// flag matters: TRUST_E_NOSIGNATURE reads as Unsigned without a table and as Broken with one.
TEST(SystemTrustOnWindows, ResultsReadAsSignatureStates) {
    struct Case {
        HRESULT code;
        bool tablePresent;
        SignatureState state;
    };
    const std::vector<Case> cases = {
        {S_OK, true, SignatureState::Valid},
        {TRUST_E_NOSIGNATURE, false, SignatureState::Unsigned},
        // What Windows answers for a certificate table it cannot make sense of.
        {TRUST_E_NOSIGNATURE, true, SignatureState::Broken},
        {TRUST_E_SUBJECT_FORM_UNKNOWN, false, SignatureState::Unsigned},
        {TRUST_E_PROVIDER_UNKNOWN, false, SignatureState::Unsigned},
        {TRUST_E_BAD_DIGEST, true, SignatureState::Altered},
        {CERT_E_UNTRUSTEDROOT, true, SignatureState::Untrusted},
        {CERT_E_CHAINING, true, SignatureState::Untrusted},
        {CERT_E_UNTRUSTEDTESTROOT, true, SignatureState::Untrusted},
        {TRUST_E_EXPLICIT_DISTRUST, true, SignatureState::Untrusted},
        {CERT_E_UNTRUSTEDCA, true, SignatureState::Untrusted},
        {CERT_E_EXPIRED, true, SignatureState::Expired},
        {TRUST_E_CERT_SIGNATURE, true, SignatureState::Broken},
        {CRYPT_E_ASN1_EOD, true, SignatureState::Broken},
        {CRYPT_E_ASN1_BADTAG, true, SignatureState::Broken},
        {CRYPT_E_HASH_VALUE, true, SignatureState::Broken},
        {CRYPT_E_BAD_MSG, true, SignatureState::Broken},
        {CRYPT_E_NO_SIGNER, true, SignatureState::Broken},
        // Near the decoding failures, but about trust: no closer meaning than an untrusted chain.
        {CRYPT_E_REVOKED, true, SignatureState::Untrusted},
        {TRUST_E_TIME_STAMP, true, SignatureState::Untrusted},
        {E_FAIL, true, SignatureState::Untrusted},
        {ERROR_FILE_NOT_FOUND, false, SignatureState::Unreadable},
        {HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION), false, SignatureState::Unreadable},
        {ERROR_INSUFFICIENT_BUFFER, true, SignatureState::Unreadable},
    };
    for (const Case& c : cases) {
        // HRESULT is signed, so it is cast to the unsigned 32-bit form that SystemTrustState
        // takes. States are compared as text so that a failure prints their names.
        const auto code = static_cast<std::uint32_t>(c.code);
        EXPECT_STREQ(SignatureStateText(pe::SystemTrustState(code, c.tablePresent)),
                     SignatureStateText(c.state))
            << Hex(code) << (c.tablePresent ? " with" : " without") << " a certificate table";
    }
}

// What Windows answers for each program, checked with the reason it gives.
struct ProgramCase {
    const char* file;
    std::vector<SignatureState> states; // any of these
};

// Returns the verdict for one file, or nothing when WinVerifyTrustOf gives none, which leaves the
// caller's ASSERT to fail. A verdict must be one of the file's allowed states. When it is Valid it
// must carry code 0 and an empty reason; otherwise its reason must name its code.
std::optional<pe::SystemTrustVerdict> Judge(const fs::path& dir, const ProgramCase& c) {
    const std::optional<pe::SystemTrustVerdict> verdict = pe::WinVerifyTrustOf(dir / c.file);
    if (!verdict)
        return verdict;
    bool expected = false;
    // Passes when the verdict's state equals any one of the listed states.
    for (SignatureState s : c.states)
        expected = expected || verdict->state == s;
    EXPECT_TRUE(expected) << c.file << ": " << SignatureStateText(verdict->state) << ", "
                          << verdict->reason;
    if (verdict->state == SignatureState::Valid) {
        EXPECT_EQ(verdict->code, 0u) << c.file;
        EXPECT_EQ(verdict->reason, "") << c.file;
    } else {
        ExpectReasonNames(*verdict);
    }
    return verdict;
}

// The file itself decides these, whatever the machine trusts (Wine answers the same).
TEST(SystemTrustOnWindows, ProgramsTheFileDecides) {
    std::string why;
    // An empty path means there is no usable set of signed programs, so the test skips with the
    // reason instead of failing.
    const fs::path dir = SignedPrograms(why);
    if (dir.empty())
        GTEST_SKIP() << why;
    const std::vector<ProgramCase> cases = {
        {"unsigned.exe", {SignatureState::Unsigned}},
        {"altered.exe", {SignatureState::Altered}},
        {"copied.exe", {SignatureState::Altered}},
        {"broken.exe", {SignatureState::Broken}},
    };
    for (const ProgramCase& c : cases)
        ASSERT_TRUE(Judge(dir, c).has_value()) << c.file;
}

// Sound signatures whose roots are in no store of the machine: none is trusted. Wine builds
// the chain (and sees its root unknown, its certificate expired) but answers 0 all the same.
TEST(SystemTrustOnWindows, ProgramsOfRootsTheMachineLacks) {
    std::string why;
    const fs::path dir = SignedPrograms(why);
    if (dir.empty())
        GTEST_SKIP() << why;
    const SignatureState untrusted = SignatureState::Untrusted;
    const std::vector<ProgramCase> cases = {
        {"valid.exe", {untrusted}},
        {"dual.exe", {untrusted}},
        {"timestamped.exe", {untrusted}},
        {"untrusted.exe", {untrusted}},
        {"expired.exe", {untrusted, SignatureState::Expired}},
    };
    // Under Wine each program is first judged with no expectations. If any comes back Valid, the
    // whole test skips and names those programs, since Untrusted cannot be expected there.
    if (pe::RunningUnderWine()) {
        std::string valid;
        for (const ProgramCase& c : cases) {
            const auto verdict = pe::WinVerifyTrustOf(dir / c.file);
            if (verdict && verdict->state == SignatureState::Valid)
                valid += std::string(valid.empty() ? "" : ", ") + c.file;
        }
        if (!valid.empty())
            GTEST_SKIP() << "Wine's WinVerifyTrust does not judge the certificate chain (it "
                            "answers 0 for a root it does not hold and for an expired "
                            "certificate), as measured: valid for "
                         << valid;
    }
    // Otherwise each program must read as Untrusted; expired.exe may also read as Expired.
    for (const ProgramCase& c : cases)
        ASSERT_TRUE(Judge(dir, c).has_value()) << c.file;
}

// The reader takes the system's word only where the system judges trust.
TEST(SystemTrustOnWindows, TheSystemIsAskedOnWindowsNotUnderWine) {
    wintest::ScratchFolder scratch;
    wintest::WriteBytes(scratch.path() / "notes.txt", "not a program\r\n");
    // pe::SystemTrustOf gives a verdict only where the system is asked: present on Windows, absent
    // under Wine, whatever the file holds.
    const std::optional<pe::SystemTrustVerdict> verdict =
        pe::SystemTrustOf(scratch.path() / "notes.txt");
    EXPECT_EQ(verdict.has_value(), !pe::RunningUnderWine());
}

TEST(SystemTrustOnWindows, ResultsNameTheSystemsCode) {
    std::string why;
    const fs::path dir = SignedPrograms(why);
    if (dir.empty())
        GTEST_SKIP() << why;
    struct Case {
        const char* file;
        HRESULT code;
    };
    for (const Case& c :
         {Case{"unsigned.exe", TRUST_E_NOSIGNATURE}, Case{"altered.exe", TRUST_E_BAD_DIGEST}}) {
        // The raw code must come back as well as the state. Comparing the Hex strings prints both
        // codes readably on a mismatch.
        const std::optional<pe::SystemTrustVerdict> verdict = pe::WinVerifyTrustOf(dir / c.file);
        ASSERT_TRUE(verdict.has_value());
        EXPECT_EQ(Hex(verdict->code), Hex(static_cast<std::uint32_t>(c.code))) << c.file;
        ExpectReasonNames(*verdict);
    }
}

TEST(SystemTrustOnWindows, NamesOutsideTheAnsiCodePage) {
    std::string why;
    const fs::path dir = SignedPrograms(why);
    if (dir.empty())
        GTEST_SKIP() << why;
    wintest::ScratchFolder scratch;
    // A folder and a file whose names mix several scripts, so the wide path must reach
    // WinVerifyTrust intact.
    const fs::path copy = scratch.path() / L"Pr\u00fcfung \u0417\u0430\u043a\u0430\u0437" /
                          L"ge\u00e4ndert \u4e2d.exe";
    fs::create_directories(copy.parent_path());
    // This is a copy of altered.exe under that path. Reading it as Altered shows the file was
    // opened and judged rather than reported Unreadable.
    fs::copy_file(dir / "altered.exe", copy);
    const std::optional<pe::SystemTrustVerdict> verdict = pe::WinVerifyTrustOf(copy);
    ASSERT_TRUE(verdict.has_value());
    EXPECT_STREQ(SignatureStateText(verdict->state), SignatureStateText(SignatureState::Altered))
        << verdict->reason;
}

TEST(SystemTrustOnWindows, FilesWithoutASignatureToJudge) {
    wintest::ScratchFolder scratch;
    wintest::WriteBytes(scratch.path() / "notes.txt", "not a program\r\n");
    struct Case {
        fs::path file;
        SignatureState state;
    };
    // A text file has nothing to verify and reads as Unsigned, and a missing file reads as
    // Unreadable. Both refusals must still end with the system's code.
    for (const Case& c : {Case{scratch.path() / "notes.txt", SignatureState::Unsigned},
                          Case{scratch.path() / "MISSING.EXE", SignatureState::Unreadable}}) {
        const std::optional<pe::SystemTrustVerdict> verdict = pe::WinVerifyTrustOf(c.file);
        ASSERT_TRUE(verdict.has_value());
        EXPECT_STREQ(SignatureStateText(verdict->state), SignatureStateText(c.state))
            << c.file.string() << ": " << verdict->reason;
        ExpectReasonNames(*verdict);
    }
}

} // namespace

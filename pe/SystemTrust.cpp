#include "SystemTrust.h"

#include "AuthenticodeImage.h"
#include "platform/SystemMessage.h"

#include <array>
#include <cstdio>

#ifdef _WIN32
#include <windows.h>

#include <softpub.h>
#include <wintrust.h>
#endif

namespace pe {

namespace {

// The results with a meaning of their own, by value so that the mapping is the same on every
// platform (the Windows build checks them against the SDK's names below). The name stands in for
// the system's text where it has none (Wine has none for the trust results).
struct KnownResult {
    std::uint32_t code;
    const char* name;
    SignatureState state;
};
constexpr std::array<KnownResult, 23> kKnown = {{
    {0x800B0001, "TRUST_E_PROVIDER_UNKNOWN", SignatureState::Unsigned},
    {0x800B0003, "TRUST_E_SUBJECT_FORM_UNKNOWN", SignatureState::Unsigned},
    {0x800B0100, "TRUST_E_NOSIGNATURE", SignatureState::Unsigned},
    {0x80096010, "TRUST_E_BAD_DIGEST", SignatureState::Altered},
    {0x800B0109, "CERT_E_UNTRUSTEDROOT", SignatureState::Untrusted},
    {0x800B010A, "CERT_E_CHAINING", SignatureState::Untrusted},
    {0x800B010D, "CERT_E_UNTRUSTEDTESTROOT", SignatureState::Untrusted},
    {0x800B0111, "TRUST_E_EXPLICIT_DISTRUST", SignatureState::Untrusted},
    {0x800B0112, "CERT_E_UNTRUSTEDCA", SignatureState::Untrusted},
    {0x800B0101, "CERT_E_EXPIRED", SignatureState::Expired},
    {0x80096004, "TRUST_E_CERT_SIGNATURE", SignatureState::Broken},
    // Decoding failures of the PKCS#7 message outside the two ranges of IsDecodingFailure.
    {0x80092001, "CRYPT_E_BAD_LEN", SignatureState::Broken},
    {0x80092002, "CRYPT_E_BAD_ENCODE", SignatureState::Broken},
    {0x8009200A, "CRYPT_E_UNEXPECTED_MSG_TYPE", SignatureState::Broken},
    {0x8009200D, "CRYPT_E_BAD_MSG", SignatureState::Broken},
    {0x8009200E, "CRYPT_E_NO_SIGNER", SignatureState::Broken},
    // The file itself could not be read: missing, locked or forbidden, or (as Wine answers) its
    // certificate table is cut short. Windows gives these as Win32 codes or as HRESULTs.
    {2, "ERROR_FILE_NOT_FOUND", SignatureState::Unreadable},
    {3, "ERROR_PATH_NOT_FOUND", SignatureState::Unreadable},
    {5, "ERROR_ACCESS_DENIED", SignatureState::Unreadable},
    {32, "ERROR_SHARING_VIOLATION", SignatureState::Unreadable},
    {33, "ERROR_LOCK_VIOLATION", SignatureState::Unreadable},
    {122, "ERROR_INSUFFICIENT_BUFFER", SignatureState::Unreadable},
    {38, "ERROR_HANDLE_EOF", SignatureState::Unreadable},
}};
constexpr std::uint32_t kNoSignature = 0x800B0100;

// A Win32 code wrapped as an HRESULT (HRESULT_FROM_WIN32) reads as the code itself.
std::uint32_t Unwrapped(std::uint32_t code) {
    return (code & 0xFFFF0000u) == 0x80070000u ? code & 0xFFFFu : code;
}

const KnownResult* Known(std::uint32_t code) {
    for (const KnownResult& k : kKnown)
        if (k.code == Unwrapped(code))
            return &k;
    return nullptr;
}

// CRYPT_E_MSG_ERROR to CRYPT_E_STREAM_INSUFFICIENT_DATA (the message's own errors) and the
// ASN.1 decoder's errors (CRYPT_E_OSS_ERROR, CRYPT_E_ASN1_*).
bool IsDecodingFailure(std::uint32_t code) {
    return (code >= 0x80091001 && code <= 0x80091FFF) || (code >= 0x80093000 && code <= 0x80093FFF);
}

#ifdef _WIN32

constexpr bool KnownAs(std::size_t index, HRESULT code) {
    return kKnown[index].code == static_cast<std::uint32_t>(code);
}
static_assert(KnownAs(0, TRUST_E_PROVIDER_UNKNOWN) && KnownAs(1, TRUST_E_SUBJECT_FORM_UNKNOWN) &&
              KnownAs(2, TRUST_E_NOSIGNATURE) && KnownAs(3, TRUST_E_BAD_DIGEST) &&
              KnownAs(4, CERT_E_UNTRUSTEDROOT) && KnownAs(5, CERT_E_CHAINING) &&
              KnownAs(6, CERT_E_UNTRUSTEDTESTROOT) && KnownAs(7, TRUST_E_EXPLICIT_DISTRUST) &&
              KnownAs(8, CERT_E_UNTRUSTEDCA) && KnownAs(9, CERT_E_EXPIRED) &&
              KnownAs(10, TRUST_E_CERT_SIGNATURE) && KnownAs(11, CRYPT_E_BAD_LEN) &&
              KnownAs(12, CRYPT_E_BAD_ENCODE) && KnownAs(13, CRYPT_E_UNEXPECTED_MSG_TYPE) &&
              KnownAs(14, CRYPT_E_BAD_MSG) && KnownAs(15, CRYPT_E_NO_SIGNER) &&
              KnownAs(16, ERROR_FILE_NOT_FOUND) && KnownAs(17, ERROR_PATH_NOT_FOUND) &&
              KnownAs(18, ERROR_ACCESS_DENIED) && KnownAs(19, ERROR_SHARING_VIOLATION) &&
              KnownAs(20, ERROR_LOCK_VIOLATION) && KnownAs(21, ERROR_INSUFFICIENT_BUFFER) &&
              KnownAs(22, ERROR_HANDLE_EOF));
static_assert(kNoSignature == static_cast<std::uint32_t>(TRUST_E_NOSIGNATURE));

// Whether the file's certificate table entry is set, even when the table it names is cut short.
bool HasCertificateTable(const std::filesystem::path& file) {
    FileSource source(file);
    PeSignatureLayout layout;
    (void)FindSignatureLayout(source, layout);
    return layout.tableSize != 0;
}

// The system's text for a result, on one line and without its full stop, or empty.
std::string SystemText(std::uint32_t code) {
    std::string text = platform::SystemMessage(code);
    for (char& c : text)
        if (c == '\r' || c == '\n' || c == '\t')
            c = ' ';
    std::string line;
    for (char c : text)
        if (c != ' ' || (!line.empty() && line.back() != ' '))
            line += c;
    while (!line.empty() && (line.back() == ' ' || line.back() == '.'))
        line.pop_back();
    return line;
}

#endif

} // namespace

SignatureState SystemTrustState(std::uint32_t code, bool certificateTablePresent) {
    if (code == 0)
        return SignatureState::Valid;
    if (code == kNoSignature && certificateTablePresent)
        return SignatureState::Broken;
    if (const KnownResult* known = Known(code))
        return known->state;
    return IsDecodingFailure(code) ? SignatureState::Broken : SignatureState::Untrusted;
}

#ifdef _WIN32

static std::string ReasonFor(std::uint32_t code) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
    std::string text = SystemText(code);
    if (text.empty())
        text = Known(code) ? Known(code)->name : "no text for this result";
    return "the system says: " + text + " (" + hex + ")";
}

bool RunningUnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

std::optional<SystemTrustVerdict> SystemTrustOf(const std::filesystem::path& file) {
    static const bool wine = RunningUnderWine();
    if (wine)
        return std::nullopt;
    return WinVerifyTrustOf(file);
}

std::optional<SystemTrustVerdict> WinVerifyTrustOf(const std::filesystem::path& file) {
    const std::wstring path = file.wstring();
    // What WinVerifyTrust answers for a file it cannot open differs between versions of Windows
    // (and Wine); opening it first gives the one answer, with the reason it could not be read.
    const HANDLE probe = CreateFileW(path.c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
        SystemTrustVerdict verdict;
        verdict.state = SignatureState::Unreadable;
        verdict.code = GetLastError();
        verdict.reason = ReasonFor(verdict.code);
        return verdict;
    }
    CloseHandle(probe);

    WINTRUST_FILE_INFO fileInfo{};
    fileInfo.cbStruct = sizeof fileInfo;
    fileInfo.pcwszFilePath = path.c_str();

    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    // A release is checked where the network may be slow or closed: nothing is fetched, not
    // even a missing intermediate certificate or a revocation list.
    data.dwProvFlags = WTD_REVOCATION_CHECK_NONE | WTD_CACHE_ONLY_URL_RETRIEVAL;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    // INVALID_HANDLE_VALUE: no window may ever be shown, whatever the policy says.
    const LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

    SystemTrustVerdict verdict;
    verdict.code = static_cast<std::uint32_t>(result);
    const bool tablePresent = verdict.code == kNoSignature && HasCertificateTable(file);
    verdict.state = SystemTrustState(verdict.code, tablePresent);
    if (verdict.state != SignatureState::Valid)
        verdict.reason = ReasonFor(verdict.code);
    return verdict;
}

#else

bool RunningUnderWine() {
    return false;
}

std::optional<SystemTrustVerdict> SystemTrustOf(const std::filesystem::path&) {
    return std::nullopt;
}

std::optional<SystemTrustVerdict> WinVerifyTrustOf(const std::filesystem::path&) {
    return std::nullopt;
}

#endif

} // namespace pe

/*
 * Judges the Authenticode signature of a PE image held in memory or in a file. Check locates the
 * certificate table and decodes every table entry and the signatures nested in each first signer.
 * It digests the image once for every digest algorithm those signatures name, then has Judge rate
 * each signature, in order: its own signature, the image digest, any timestamp, and the
 * certificate chain from a TrustStore. The report's overall state is the first table entry's,
 * unless bytes follow the table. The OpenSSL error queue is emptied at several points so that one
 * file's errors never appear in another file's reasons.
 */
#include "Authenticode.h"

#include "AuthenticodeImage.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>

#ifdef _WIN32
#include "SystemTrust.h"
#endif

// What an Authenticode signature is: a PKCS#7 SignedData whose content is an
// SpcIndirectDataContent (1.3.6.1.4.1.311.2.1.4) carrying the image's digest; one signer, whose
// authenticated attributes hold the digest of that content; unauthenticated attributes that may
// hold a countersignature (PKCS#9), an RFC 3161 timestamp (1.3.6.1.4.1.311.3.3.1) and further
// whole signatures nested in it (1.3.6.1.4.1.311.2.4.1).

namespace pe {

// Owns the OpenSSL store that every certificate read from a bundle is added to; destroying the
// TrustStore frees the store.
struct TrustStore::Roots {
    X509_STORE* store = nullptr;
    ~Roots() { X509_STORE_free(store); }
};

namespace {

constexpr const char* kSpcIndirectDataOid = "1.3.6.1.4.1.311.2.1.4";
constexpr const char* kNestedSignatureOid = "1.3.6.1.4.1.311.2.4.1";
constexpr const char* kRfc3161TimestampOid = "1.3.6.1.4.1.311.3.3.1";
// Caps how many nested signatures are decoded for one signer, across all of its nested-signature
// attributes together.
constexpr std::size_t kMaxNested = 8;

// Adapts an OpenSSL free function to std::unique_ptr, so each Owned handle is released with its
// own library's call on every return path.
template <typename T, void (*Free)(T*)> struct Deleter {
    void operator()(T* p) const { Free(p); }
};
template <typename T, void (*Free)(T*)> using Owned = std::unique_ptr<T, Deleter<T, Free>>;
using Pkcs7Ptr = Owned<PKCS7, PKCS7_free>;
using BioPtr = Owned<BIO, BIO_free_all>;
using TstInfoPtr = Owned<TS_TST_INFO, TS_TST_INFO_free>;
using SignerInfoPtr = Owned<PKCS7_SIGNER_INFO, PKCS7_SIGNER_INFO_free>;
using StoreCtxPtr = Owned<X509_STORE_CTX, X509_STORE_CTX_free>;
using MdCtxPtr = Owned<EVP_MD_CTX, EVP_MD_CTX_free>;
using CmsPtr = Owned<CMS_ContentInfo, CMS_ContentInfo_free>;

// Frees only the stack, for stacks filled by get0 calls whose certificates still belong to the
// PKCS#7 or CMS structure.
void FreeX509Stack(STACK_OF(X509) * s) {
    sk_X509_free(s);
}
using X509StackView = Owned<STACK_OF(X509), FreeX509Stack>; // does not own the certificates
// Frees the stack and drops one reference on each certificate, for stacks returned by get1 calls.
void FreeX509StackAndCerts(STACK_OF(X509) * s) {
    sk_X509_pop_free(s, X509_free);
}
using X509Stack = Owned<STACK_OF(X509), FreeX509StackAndCerts>;

// The last OpenSSL error's reason, and the queue emptied, so one file's errors never show in
// the next one's reasons.
std::string OpenSslReason(const std::string& fallback) {
    unsigned long last = 0;
    // Drains the whole queue and keeps only the last code; earlier codes are thrown away.
    for (unsigned long e; (e = ERR_get_error()) != 0;)
        last = e;
    // An empty queue yields the fallback alone; otherwise the reason goes in parentheses, e.g.
    // "the signature cannot be decoded (wrong tag)".
    if (last == 0)
        return fallback;
    const char* reason = ERR_reason_error_string(last);
    return fallback + (reason ? std::string(" (") + reason + ")" : std::string());
}

std::string Hex(const unsigned char* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // The high nibble comes first, so the byte 0xA5 becomes "a5"; the result is always twice
        // the input's length.
        s += digits[data[i] >> 4];
        s += digits[data[i] & 15];
    }
    return s;
}

std::string OidText(const ASN1_OBJECT* obj) {
    char buffer[128];
    const int n = OBJ_obj2txt(buffer, sizeof buffer, obj, 1);
    // OBJ_obj2txt returns the full length it needed, so a value of 128 or more means truncated
    // text; that case yields an empty string, which matches none of the OID constants.
    return n > 0 && n < static_cast<int>(sizeof buffer) ? std::string(buffer) : std::string();
}

// Days from 1970-01-01 to a civil date (Howard Hinnant's algorithm), so UTC times convert
// without timegm, which Windows lacks.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Worked case: 1970-01-01 gives y=1969 (January counts with the year before), era=4, yoe=369,
    // doy=306, doe=135080, and 4*146097+135080-719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::optional<std::int64_t> UnixTime(const ASN1_TIME* t) {
    std::tm tm{};
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1)
        return std::nullopt;
    return DaysFromCivil(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1),
                         static_cast<unsigned>(tm.tm_mday)) *
               86400 +
           tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}

std::string UtcText(std::int64_t t) {
    // Floors toward minus infinity, so t=-1 gives days=-1 and secs=86399, printed as 1969-12-31
    // 23:59:59 UTC; plain division would give day 0 and a negative second count.
    const std::int64_t days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
    const std::int64_t secs = t - days * 86400;
    // Civil from days (Hinnant).
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
    char buffer[96];
    // Time of day comes from secs, which is always in 0..86399; t=86399 prints as 1970-01-01
    // 23:59:59 UTC.
    std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02u %02lld:%02lld:%02lld UTC",
                  static_cast<long long>(y), m, d, static_cast<long long>(secs / 3600),
                  static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
    return buffer;
}

std::string NameText(const X509_NAME* name) {
    if (!name)
        return {};
    char cn[256];
    const int n =
        X509_NAME_get_text_by_NID(const_cast<X509_NAME*>(name), NID_commonName, cn, sizeof cn);
    // The common name is preferred; if there is none, the whole name on one line is used, which is
    // empty when that call fails.
    if (n > 0)
        return std::string(cn, static_cast<std::size_t>(n));
    char* line = X509_NAME_oneline(name, nullptr, 0);
    std::string text = line ? line : "";
    OPENSSL_free(line);
    return text;
}

// A bounded DER reader for the few structures OpenSSL has no public type for.
struct Der {
    // Everything read lies within these bytes; at is the offset of the next element and never goes
    // past bytes.size().
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;

    // The next element: its tag, its value, and the whole element with tag and length.
    bool Next(std::uint8_t& tag, std::span<const std::uint8_t>& value,
              std::span<const std::uint8_t>* whole = nullptr) {
        const std::size_t start = at;
        // Safe subtraction because at never exceeds the size; a tag byte and a length byte are
        // both needed.
        if (bytes.size() - at < 2)
            return false;
        tag = bytes[at++];
        std::size_t length = bytes[at++];
        // Long form: the low seven bits count the length bytes that follow. For 30 82 01 00, count
        // is 2 and length is 0x0100 = 256.
        if (length & 0x80) {
            const std::size_t count = length & 0x7f;
            // A count of 0 is the indefinite form, which DER forbids; more than 4 bytes is
            // refused, so the length fits in 32 bits.
            if (count == 0 || count > 4 || bytes.size() - at < count)
                return false;
            length = 0;
            for (std::size_t i = 0; i < count; ++i)
                length = length << 8 | bytes[at++];
        }
        // A declared length that runs past the span fails here, before any subspan is taken, so a
        // truncated element is never read.
        if (length > bytes.size() - at)
            return false;
        value = bytes.subspan(at, length);
        at += length;
        // The whole element spans from the tag byte to the end of the value; it is used when the
        // tag and length must be handed on to an OpenSSL decoder.
        if (whole)
            *whole = bytes.subspan(start, at - start);
        return true;
    }
};

// What SpcIndirectDataContent says: which kind of data was signed (SpcPeImageData from
// signtool and osslsigncode, another type from some EFI signers: the digest is what counts),
// with which digest, what the digest is; and the bytes the signer's messageDigest attribute covers
// (its value without the outer SEQUENCE's tag and length).
struct IndirectData {
    const EVP_MD* md = nullptr;
    std::string mdName;
    std::vector<std::uint8_t> digest;
    std::span<const std::uint8_t> signedContent;
};

// Returns an empty string on success; any other result is the reason the signature counts as
// Broken. Only the first two elements of the outer SEQUENCE are read, and anything after them is
// ignored.
std::string ParseIndirectData(std::span<const std::uint8_t> der, IndirectData& out) {
    Der outer{der};
    std::uint8_t tag = 0;
    std::span<const std::uint8_t> content, data, digestInfo, algorithm, oid, digest, whole;
    if (!outer.Next(tag, content) || tag != 0x30)
        return "the signed content is not a SEQUENCE";
    // The value without its own tag and length is what the signer's messageDigest attribute
    // covers, so it is kept as a span into der; der must outlive out.
    out.signedContent = content;
    Der seq{content};
    if (!seq.Next(tag, data) || tag != 0x30 || !seq.Next(tag, digestInfo) || tag != 0x30)
        return "the signed content is not an SpcIndirectDataContent";
    Der d{data};
    // The data type only has to be an OID. Its value is not compared, and oid and whole are
    // overwritten by the algorithm's OID below.
    if (!d.Next(tag, oid, &whole) || tag != 0x06)
        return "the signed content names no data type";
    Der di{digestInfo};
    if (!di.Next(tag, algorithm) || tag != 0x30 || !di.Next(tag, digest) || tag != 0x04)
        return "the signed content holds no digest";
    Der alg{algorithm};
    if (!alg.Next(tag, oid, &whole) || tag != 0x06)
        return "the signed digest names no algorithm";
    // The algorithm OID is decoded with its tag and length, hence whole rather than oid.
    const unsigned char* p = whole.data();
    Owned<ASN1_OBJECT, ASN1_OBJECT_free> mdOid(
        d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(whole.size())));
    const int nid = mdOid ? OBJ_obj2nid(mdOid.get()) : NID_undef;
    // An unknown or undecodable OID names itself in the reason, or "?" when it could not even be
    // decoded.
    if (nid != NID_sha1 && nid != NID_sha256 && nid != NID_sha384 && nid != NID_sha512)
        return "the signature's digest algorithm " + (mdOid ? OidText(mdOid.get()) : "?") +
               " is not one of SHA-1, SHA-256, SHA-384, SHA-512";
    out.md = EVP_get_digestbynid(nid);
    if (!out.md)
        return "this build of the library has no " + std::string(OBJ_nid2sn(nid));
    out.mdName = nid == NID_sha1     ? "SHA1"
                 : nid == NID_sha256 ? "SHA256"
                 : nid == NID_sha384 ? "SHA384"
                                     : "SHA512";
    // A digest of the wrong length is refused here, so the later hex comparison never compares
    // digests of different sizes.
    if (digest.size() != static_cast<std::size_t>(EVP_MD_get_size(out.md)))
        return "the signed digest has " + std::to_string(digest.size()) + " bytes, not " +
               std::to_string(EVP_MD_get_size(out.md));
    out.digest.assign(digest.begin(), digest.end());
    return {};
}

// One signature as found, before it is judged.
struct Parsed {
    // Owns the decoded structure; indirect.signedContent, signer and certificate all point into
    // it, so it must not be freed before they are last used.
    Pkcs7Ptr p7;
    // An empty error means every other field is filled; a non-empty one leaves later fields unset,
    // and Judge then reports Broken at once.
    std::string error; // why it cannot be judged (broken), when it cannot
    IndirectData indirect;
    PKCS7_SIGNER_INFO* signer = nullptr; // owned by p7
    X509* certificate = nullptr;         // owned by p7
};

// Checks, in order: SignedData, an Authenticode digest as content, exactly one signer, and that
// signer's certificate inside the signature. It stops at the first failure, so a Parsed with an
// error carries no signer unless only the certificate lookup failed.
Parsed ParsePkcs7(Pkcs7Ptr p7) {
    Parsed parsed;
    parsed.p7 = std::move(p7);
    PKCS7* p = parsed.p7.get();
    if (!PKCS7_type_is_signed(p) || !p->d.sign || !p->d.sign->contents) {
        parsed.error = "the signature is not a PKCS#7 SignedData";
        return parsed;
    }
    PKCS7* contents = p->d.sign->contents;
    if (OidText(contents->type) != kSpcIndirectDataOid || !contents->d.other ||
        contents->d.other->type != V_ASN1_SEQUENCE || !contents->d.other->value.sequence) {
        parsed.error = "the signature does not carry an Authenticode digest";
        return parsed;
    }
    const ASN1_STRING* seq = contents->d.other->value.sequence;
    parsed.error = ParseIndirectData(
        {ASN1_STRING_get0_data(seq), static_cast<std::size_t>(ASN1_STRING_length(seq))},
        parsed.indirect);
    if (!parsed.error.empty())
        return parsed;
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p);
    // Zero signers and several signers are both refused, and the reason gives the count found,
    // e.g. "has 2 signers, not one".
    if (!signers || sk_PKCS7_SIGNER_INFO_num(signers) != 1) {
        parsed.error = "the signature has " +
                       std::to_string(signers ? sk_PKCS7_SIGNER_INFO_num(signers) : 0) +
                       " signers, not one";
        return parsed;
    }
    parsed.signer = sk_PKCS7_SIGNER_INFO_value(signers, 0);
    // The get0 stack's certificates belong to p7, so only the stack itself is freed when found
    // goes out of scope.
    X509StackView found(PKCS7_get0_signers(p, nullptr, 0));
    if (!found || sk_X509_num(found.get()) != 1) {
        parsed.error = OpenSslReason("the signer's certificate is not in the signature");
        return parsed;
    }
    parsed.certificate = sk_X509_value(found.get(), 0);
    return parsed;
}

// Returns null when the bytes are not a PKCS#7 structure; d2i advances p, which is discarded.
Pkcs7Ptr DecodePkcs7(std::span<const std::uint8_t> der) {
    const unsigned char* p = der.data();
    return Pkcs7Ptr(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
}

// The bytes of an attribute value that is itself a DER structure.
std::span<const std::uint8_t> SequenceBytes(const ASN1_TYPE* value) {
    if (!value || value->type != V_ASN1_SEQUENCE || !value->value.sequence)
        return {};
    return {ASN1_STRING_get0_data(value->value.sequence),
            static_cast<std::size_t>(ASN1_STRING_length(value->value.sequence))};
}

// The whole signatures nested in a signer's unauthenticated attributes.
std::vector<Pkcs7Ptr> NestedSignatures(PKCS7_SIGNER_INFO* signer) {
    std::vector<Pkcs7Ptr> nested;
    STACK_OF(X509_ATTRIBUTE)* attrs = signer->unauth_attr;
    for (int i = 0; attrs && i < sk_X509_ATTRIBUTE_num(attrs); ++i) {
        X509_ATTRIBUTE* attr = sk_X509_ATTRIBUTE_value(attrs, i);
        if (OidText(X509_ATTRIBUTE_get0_object(attr)) != kNestedSignatureOid)
            continue;
        // Every value of a nested-signature attribute is tried. Values that are not a SEQUENCE or
        // do not decode are skipped without a trace, and decoding stops once kMaxNested are kept.
        for (int j = 0; j < X509_ATTRIBUTE_count(attr) && nested.size() < kMaxNested; ++j)
            if (Pkcs7Ptr p7 = DecodePkcs7(SequenceBytes(X509_ATTRIBUTE_get0_type(attr, j))))
                nested.push_back(std::move(p7));
    }
    return nested;
}

// True only when the digest computes and has both the expected length and bytes; a null algorithm
// or a null expected value gives false.
bool SameDigest(const EVP_MD* md, std::span<const unsigned char> data,
                const ASN1_STRING* expected) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!md || !expected || EVP_Digest(data.data(), data.size(), out, &n, md, nullptr) != 1)
        return false;
    return static_cast<int>(n) == ASN1_STRING_length(expected) &&
           std::equal(out, out + n, ASN1_STRING_get0_data(expected));
}

std::span<const unsigned char> Bytes(const ASN1_STRING* s) {
    return {ASN1_STRING_get0_data(s), static_cast<std::size_t>(ASN1_STRING_length(s))};
}

// Checks a PKCS#7 signer's signature over its content: the messageDigest attribute against
// the content, and the signature over the authenticated attributes.
bool SignerSignatureHolds(PKCS7* p7, PKCS7_SIGNER_INFO* si, X509* cert,
                          std::span<const std::uint8_t> content) {
    // The memory BIO reads the signed content directly from the caller's span; nothing is copied.
    BioPtr data(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    if (!data)
        return false;
    // PKCS7_dataInit puts digest BIOs in front of the content, so everything read through chain is
    // hashed with the signer's algorithm.
    BioPtr chain(PKCS7_dataInit(p7, data.get()));
    if (!chain)
        return false;
    // BIO_free_all on chain now frees the memory BIO too, so data must give up ownership to avoid
    // a double free; if dataInit failed, data still owns it.
    data.release(); // now the chain's tail
    std::array<char, 4096> sink;
    // Reading to the end is what feeds the digest BIOs; the bytes themselves are discarded.
    while (BIO_read(chain.get(), sink.data(), static_cast<int>(sink.size())) > 0) {
    }
    // Compares the computed digest with the messageDigest attribute and checks the signature over
    // the authenticated attributes using cert's key.
    return PKCS7_signatureVerify(chain.get(), p7, si, cert) == 1;
}

// A countersignature's own signature over its authenticated attributes, which PKCS#7 signs
// as a SET OF.
bool CounterSignatureHolds(PKCS7_SIGNER_INFO* counter, X509* cert) {
    // The countersignature's own digest algorithm is used, not the outer signer's.
    const EVP_MD* md = EVP_get_digestbyobj(counter->digest_alg->algorithm);
    EVP_PKEY* key = X509_get0_pubkey(cert);
    if (!md || !key || !counter->auth_attr)
        return false;
    unsigned char* der = nullptr;
    // The attributes are re-encoded and verified against enc_digest; der is allocated by OpenSSL
    // and freed below after the verification.
    const int n = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(counter->auth_attr), &der,
                                ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
    if (n <= 0)
        return false;
    MdCtxPtr ctx(EVP_MD_CTX_new());
    const bool ok =
        ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) == 1 &&
        EVP_DigestVerify(ctx.get(), Bytes(counter->enc_digest).data(),
                         Bytes(counter->enc_digest).size(), der, static_cast<std::size_t>(n)) == 1;
    OPENSSL_free(der);
    return ok;
}

// One timestamp found in a signer's unauthenticated attributes; problem empty means its signature
// and digest held.
struct Timestamp {
    std::int64_t time = 0;
    std::string kind;
    // Borrowed: it points into p7's certificates for a countersignature, or into token for RFC
    // 3161, so the Timestamp must not outlive either.
    X509* tsa = nullptr;              // the time-stamping certificate
    STACK_OF(X509) * chain = nullptr; // the certificates that came with it
    CmsPtr token;                     // an RFC 3161 timestamp, which tsa lies in
    // Holds references of its own, which is why chain can point at it for as long as this
    // Timestamp lives.
    X509Stack tokenCerts;             // its certificates, which chain is then
    std::string problem;              // why a timestamp that is there does not count
};

// The signing time from a countersignature or an RFC 3161 timestamp, when one is there and its
// own signature over the signer's signature value holds.
std::optional<Timestamp> FindTimestamp(PKCS7* p7, PKCS7_SIGNER_INFO* signer) {
    // Only the first countersignature or RFC 3161 attribute is returned, in attribute order; later
    // ones are never examined.
    STACK_OF(X509_ATTRIBUTE)* attrs = signer->unauth_attr;
    for (int i = 0; attrs && i < sk_X509_ATTRIBUTE_num(attrs); ++i) {
        X509_ATTRIBUTE* attr = sk_X509_ATTRIBUTE_value(attrs, i);
        const ASN1_OBJECT* obj = X509_ATTRIBUTE_get0_object(attr);
        // Only the attribute's first value is read; an attribute whose first value is not a
        // SEQUENCE is skipped, whatever its type.
        const std::span<const std::uint8_t> der = SequenceBytes(X509_ATTRIBUTE_get0_type(attr, 0));
        if (der.empty())
            continue;
        // A found but failing timestamp is returned with problem set, not as nullopt, so Judge can
        // tell the reader why it did not count.
        Timestamp ts;
        if (OBJ_obj2nid(obj) == NID_pkcs9_countersignature) {
            ts.kind = "countersignature";
            const unsigned char* p = der.data();
            SignerInfoPtr counter(
                d2i_PKCS7_SIGNER_INFO(nullptr, &p, static_cast<long>(der.size())));
            if (!counter) {
                ts.problem = "the countersignature cannot be decoded";
                return ts;
            }
            const ASN1_TYPE* when =
                PKCS7_get_signed_attribute(counter.get(), NID_pkcs9_signingTime);
            const ASN1_TYPE* digest =
                PKCS7_get_signed_attribute(counter.get(), NID_pkcs9_messageDigest);
            // The countersigner's certificate must be among the outer signature's certificates,
            // matched by issuer and serial.
            X509* cert =
                X509_find_by_issuer_and_serial(p7->d.sign->cert, counter->issuer_and_serial->issuer,
                                               counter->issuer_and_serial->serial);
            // Both UTCTime and GeneralizedTime are read through the same ASN1_TIME member; any
            // other type leaves t empty.
            const std::optional<std::int64_t> t =
                when && (when->type == V_ASN1_UTCTIME || when->type == V_ASN1_GENERALIZEDTIME)
                    ? UnixTime(when->value.utctime)
                    : std::nullopt;
            // The messageDigest must be the digest of the outer signer's signature value, which
            // ties this time to that one signature.
            if (!t || !digest || digest->type != V_ASN1_OCTET_STRING || !cert ||
                !SameDigest(EVP_get_digestbyobj(counter->digest_alg->algorithm),
                            Bytes(signer->enc_digest), digest->value.octet_string) ||
                !CounterSignatureHolds(counter.get(), cert)) {
                ts.problem = "the countersignature does not hold";
                return ts;
            }
            ts.time = *t;
            ts.tsa = cert;
            ts.chain = p7->d.sign->cert;
            return ts;
        }
        if (OidText(obj) == kRfc3161TimestampOid) {
            // A CMS SignedData, not PKCS#7: time-stamping authorities name their certificate
            // by its key identifier, which PKCS#7 cannot express.
            ts.kind = "RFC 3161";
            const unsigned char* p = der.data();
            // On success ts.token owns the decoded timestamp, and tsa and chain below point into
            // it.
            ts.token.reset(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
            ASN1_OCTET_STRING** content = ts.token ? CMS_get0_content(ts.token.get()) : nullptr;
            if (!content || !*content ||
                OBJ_obj2nid(CMS_get0_eContentType(ts.token.get())) != NID_id_smime_ct_TSTInfo) {
                ts.problem = OpenSslReason("the RFC 3161 timestamp cannot be decoded");
                return ts;
            }
            const unsigned char* q = ASN1_STRING_get0_data(*content);
            TstInfoPtr info(d2i_TS_TST_INFO(nullptr, &q, ASN1_STRING_length(*content)));
            TS_MSG_IMPRINT* imprint = info ? TS_TST_INFO_get_msg_imprint(info.get()) : nullptr;
            const std::optional<std::int64_t> t =
                info ? UnixTime(TS_TST_INFO_get_time(info.get())) : std::nullopt;
            // The TSA's signature over the TSTInfo; its chain is judged with the signer's.
            const bool signatureHolds =
                CMS_verify(ts.token.get(), nullptr, nullptr, nullptr, nullptr,
                           CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) == 1;
            // CMS_get0_signers is called only after the signature holds; its certificates belong
            // to the token.
            X509StackView signers(signatureHolds ? CMS_get0_signers(ts.token.get()) : nullptr);
            // Taken even on failure, because ts.chain is later set to point at these.
            ts.tokenCerts.reset(CMS_get1_certs(ts.token.get()));
            // The message imprint must be the digest of the outer signer's signature value, with
            // the algorithm the token names.
            if (!t || !imprint || !signatureHolds || !signers || sk_X509_num(signers.get()) != 1 ||
                !SameDigest(EVP_get_digestbyobj(TS_MSG_IMPRINT_get_algo(imprint)->algorithm),
                            Bytes(signer->enc_digest), TS_MSG_IMPRINT_get_msg(imprint))) {
                ts.problem = OpenSslReason("the RFC 3161 timestamp does not hold");
                return ts;
            }
            ts.tsa = sk_X509_value(signers.get(), 0);
            ts.chain = ts.tokenCerts.get();
            ts.time = *t;
            return ts;
        }
    }
    // No countersignature or RFC 3161 attribute with a SEQUENCE value: the signature has no
    // timestamp.
    return std::nullopt;
}

struct ChainResult {
    int error = X509_V_OK;
    // Used only in the Untrusted reason, to say where the chain stopped.
    std::string root; // the subject the chain ends in, or the issuer it could not find
};

// Verifies leaf against trust's roots as of time at, for the given purpose. Certificates in
// untrusted may serve as intermediates only.
ChainResult BuildChain(const TrustStore& trust, X509* leaf, STACK_OF(X509) * untrusted,
                       std::int64_t at, int purpose) {
    ChainResult result;
    StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), trust.roots().store, leaf, untrusted) != 1) {
        result.error = X509_V_ERR_OUT_OF_MEM;
        return result;
    }
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    // The chain is judged at at, the signing time or now, so a certificate that has since expired
    // still passes when a timestamp vouches for the time.
    X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(at));
    // Every certificate of the bundle is an anchor: a bundle may name an issuing CA alone.
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
    X509_STORE_CTX_set_purpose(ctx.get(), purpose);
    // On failure, error holds the verifier's first reported error; the partial chain it built is
    // still read below.
    if (X509_verify_cert(ctx.get()) != 1)
        result.error = X509_STORE_CTX_get_error(ctx.get());
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx.get());
    if (chain && sk_X509_num(chain) > 0) {
        X509* last = sk_X509_value(chain, sk_X509_num(chain) - 1);
        // For a chain that stopped short, say leaf then intermediate with the intermediate's
        // issuer not in the store, the issuer's name is reported, the one that was missing; a
        // verified or self-issued end reports its own subject.
        const bool selfIssued = X509_check_issued(last, last) == X509_V_OK;
        result.root =
            NameText(selfIssued || result.error == X509_V_OK ? X509_get_subject_name(last)
                                                             : X509_get_issuer_name(last));
    }
    // Verification leaves entries in the error queue, which would otherwise appear in a later
    // OpenSslReason.
    ERR_clear_error();
    return result;
}

// These errors mean the dates failed while the chain otherwise reached a trusted root, which Judge
// reports as Expired.
bool IsTimeError(int e) {
    return e == X509_V_ERR_CERT_HAS_EXPIRED || e == X509_V_ERR_CERT_NOT_YET_VALID;
}
// These errors mean a certificate's own signature is bad, which makes the signature Broken rather
// than just untrusted.
bool IsSignatureError(int e) {
    return e == X509_V_ERR_CERT_SIGNATURE_FAILURE ||
           e == X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE ||
           e == X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY;
}

// Judges one parsed signature against the image's digests.
SignatureDetails Judge(Parsed& parsed,
                       const std::map<const EVP_MD*, std::vector<std::uint8_t>>& imageDigests,
                       const SignatureCheckOptions& options) {
    SignatureDetails d;
    // A parse failure stops judging before any certificate field is read, since certificate may be
    // null.
    if (!parsed.error.empty()) {
        d.state = SignatureState::Broken;
        d.reason = parsed.error;
        return d;
    }
    X509* cert = parsed.certificate;
    d.signer = NameText(X509_get_subject_name(cert));
    d.issuer = NameText(X509_get_issuer_name(cert));
    d.validFrom = UnixTime(X509_get0_notBefore(cert)).value_or(0);
    d.validTo = UnixTime(X509_get0_notAfter(cert)).value_or(0);
    d.digestAlgorithm = parsed.indirect.mdName;
    d.signedDigest = Hex(parsed.indirect.digest.data(), parsed.indirect.digest.size());
    // imageDigest stays empty when no image digest was computed for this algorithm, and the
    // comparison below then reports Altered.
    const auto image = imageDigests.find(parsed.indirect.md);
    if (image != imageDigests.end())
        d.imageDigest = Hex(image->second.data(), image->second.size());

    // Checked before the image digest: only a signature that holds makes the signed digest worth
    // comparing.
    if (!SignerSignatureHolds(parsed.p7.get(), parsed.signer, cert,
                              parsed.indirect.signedContent)) {
        d.state = SignatureState::Broken;
        d.reason = OpenSslReason("the signer's signature does not verify");
        return d;
    }
    if (d.imageDigest != d.signedDigest) {
        d.state = SignatureState::Altered;
        // The digests' heads tell them apart; the whole digests are in the details.
        d.reason = "the file's " + d.digestAlgorithm + " digest " + d.imageDigest.substr(0, 12) +
                   "... is not the one signed, " + d.signedDigest.substr(0, 12) + "...";
        return d;
    }
    // Tests may fix options.now; otherwise the system clock is used, in seconds since 1970.
    const std::int64_t now = options.now.value_or(static_cast<std::int64_t>(std::time(nullptr)));
    std::string timestampProblem;
    // A timestamp is only reported when judging got this far; an altered or broken signature never
    // names one.
    if (std::optional<Timestamp> ts = FindTimestamp(parsed.p7.get(), parsed.signer)) {
        d.timestamp = ts->kind;
        // A time to come would let a certificate not yet valid pass (a day's slack for clocks).
        if (ts->problem.empty() && ts->time > now + 86400)
            ts->problem = "the timestamp says " + UtcText(ts->time) + ", which is still to come";
        // The TSA's chain is built at the time it claims, for the time-stamping purpose; without a
        // trust store a timestamp whose signature holds counts as it is.
        if (ts->problem.empty() && options.trust) {
            const ChainResult tsaChain = BuildChain(*options.trust, ts->tsa, ts->chain, ts->time,
                                                    X509_PURPOSE_TIMESTAMP_SIGN);
            if (tsaChain.error != X509_V_OK)
                ts->problem = "the timestamp's certificate does not hold (" +
                              std::string(X509_verify_cert_error_string(tsaChain.error)) + ")";
        }
        // A timestamp with a problem moves no times; its reason is added to an Untrusted or
        // Expired message. With now=1700000000, times up to 1700086400 are still accepted.
        if (ts->problem.empty())
            d.signingTime = ts->time;
        else
            timestampProblem = "; " + ts->problem;
    }
    // With a timestamp that counts the chain is judged at the signing time, otherwise at now.
    const std::int64_t at = d.signingTime.value_or(now);
    // Time errors are checked first, so a chain with dates out of range is Expired, and still gets
    // the date reason below.
    if (options.trust) {
        const ChainResult chain =
            BuildChain(*options.trust, cert, parsed.p7->d.sign->cert, at, X509_PURPOSE_ANY);
        if (IsTimeError(chain.error)) {
            d.state = SignatureState::Expired;
        } else if (IsSignatureError(chain.error)) {
            d.state = SignatureState::Broken;
            d.reason = std::string("a certificate of the chain: ") +
                       X509_verify_cert_error_string(chain.error);
            return d;
        } else if (chain.error != X509_V_OK) {
            d.state = SignatureState::Untrusted;
            d.reason = "the chain ends in " + chain.root + ", which is not trusted (" +
                       X509_verify_cert_error_string(chain.error) + ")" + timestampProblem;
            return d;
        } else if ((X509_get_extension_flags(cert) & EXFLAG_XKUSAGE) &&
                   !(X509_get_extended_key_usage(cert) & XKU_CODE_SIGN)) {
            // Checked only after the chain verified; a certificate with no extended key usage at
            // all passes.
            d.state = SignatureState::Untrusted;
            d.reason = "the signer's certificate is not for code signing";
            return d;
        } else {
            d.state = SignatureState::Valid;
        }
    } else {
        // Without a trust store only the leaf's own dates are checked; dates that did not parse
        // are 0, so both bounds compare with the epoch.
        d.state = at < d.validFrom || at > d.validTo ? SignatureState::Expired
                                                     : SignatureState::TrustNotChecked;
    }
    // Both branches can arrive at Expired; this one reason covers them and says whether a
    // timestamp fixed the time at.
    if (d.state == SignatureState::Expired)
        d.reason = "the certificate is valid from " + UtcText(d.validFrom) + " to " +
                   UtcText(d.validTo) + ", not at " + UtcText(at) +
                   (d.signingTime ? " when it was timestamped" : ", and there is no timestamp") +
                   timestampProblem;
    return d;
}

// Unreadable reports carry no per-signature details, so signatures stays empty.
SignatureReport Unreadable(std::string reason) {
    SignatureReport r;
    r.state = SignatureState::Unreadable;
    r.reason = std::move(reason);
    return r;
}

// The caller's source is read twice: first for the layout and table, then in full for the digests.
SignatureReport Check(ByteSource& source, const SignatureCheckOptions& options) {
    // Errors left by an earlier caller would otherwise show in this file's reasons.
    ERR_clear_error();
    PeSignatureLayout layout;
    if (std::string error = FindSignatureLayout(source, layout); !error.empty())
        return Unreadable(std::move(error));
    SignatureReport report;
    // A file with no certificate table is Unsigned, with no details and no reason.
    if (layout.tableSize == 0) {
        report.state = SignatureState::Unsigned;
        return report;
    }
    std::vector<std::vector<std::uint8_t>> tableEntries;
    if (std::string error = ReadCertificateTable(source, layout, tableEntries); !error.empty())
        return Unreadable(std::move(error));
    if (tableEntries.empty())
        return Unreadable("the certificate table holds no PKCS#7 signature");

    // Windows judges the table's first signature, and the file's state is that one's; further
    // signatures nest inside it. Further table entries are shown as they are.
    std::vector<Parsed> parsed;
    std::vector<bool> nestedFlags;
    for (std::size_t entry = 0; entry < tableEntries.size(); ++entry) {
        Pkcs7Ptr p7 = DecodePkcs7(tableEntries[entry]);
        // Only the first entry's decode failure ends the whole check, since the file's state
        // depends on that entry; the report carries one Broken detail matching its state.
        if (!p7 && entry == 0) {
            report.state = SignatureState::Broken;
            report.reason = OpenSslReason("the signature cannot be decoded");
            SignatureDetails broken;
            broken.state = SignatureState::Broken;
            broken.reason = report.reason;
            report.signatures.push_back(std::move(broken));
            return report;
        }
        // A later entry that does not decode is kept as a Parsed with an error, so Judge lists it
        // as Broken without changing the file's state.
        if (!p7) {
            Parsed undecodable;
            undecodable.error = OpenSslReason("certificate table entry " +
                                              std::to_string(entry + 1) + " cannot be decoded");
            parsed.push_back(std::move(undecodable));
            nestedFlags.push_back(false);
            continue;
        }
        parsed.push_back(ParsePkcs7(std::move(p7)));
        nestedFlags.push_back(false);
        // Nested signatures are placed right after the signature that holds them, and nestedFlags
        // keeps one entry for each element of parsed.
        if (PKCS7_SIGNER_INFO* signer = parsed.back().signer)
            for (Pkcs7Ptr& nested : NestedSignatures(signer)) {
                parsed.push_back(ParsePkcs7(std::move(nested)));
                nestedFlags.push_back(true);
            }
    }
    // Decoding may have queued errors that already belong to a Parsed reason; dropping them keeps
    // them out of the digest messages.
    ERR_clear_error();

    // One pass over the image for every digest algorithm the signatures name.
    std::map<const EVP_MD*, std::vector<std::uint8_t>> digests;
    std::vector<std::pair<const EVP_MD*, MdCtxPtr>> contexts;
    for (const Parsed& p : parsed)
        if (p.indirect.md && !digests.count(p.indirect.md)) {
            // Creates the map entry so each algorithm gets one context, even when several
            // signatures share it.
            digests[p.indirect.md];
            MdCtxPtr ctx(EVP_MD_CTX_new());
            if (!ctx || EVP_DigestInit_ex(ctx.get(), p.indirect.md, nullptr) != 1)
                return Unreadable(OpenSslReason("no digest context"));
            contexts.emplace_back(p.indirect.md, std::move(ctx));
        }
    // Each piece of the image that the signature covers is fed to every context, so the file is
    // read only once whatever the number of algorithms.
    const bool read =
        ForEachDigestedPiece(source, layout, [&](std::span<const std::uint8_t> piece) {
            for (auto& [md, ctx] : contexts)
                EVP_DigestUpdate(ctx.get(), piece.data(), piece.size());
        });
    if (!read)
        return Unreadable("the file could not be read to its end");
    // Fills the map entries created above, so every algorithm a signature names has a digest
    // before judging starts.
    for (auto& [md, ctx] : contexts) {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_DigestFinal_ex(ctx.get(), out, &n);
        digests[md].assign(out, out + n);
    }

    // Judge needs every digest in place, so judging waits until the whole image has been read.
    for (std::size_t i = 0; i < parsed.size(); ++i) {
        report.signatures.push_back(Judge(parsed[i], digests, options));
        report.signatures.back().nested = nestedFlags[i];
    }
    // parsed is never empty here, since entry 0 either returned above or was pushed first, so
    // front() is the table's first signature.
    report.state = report.signatures.front().state;
    report.reason = report.signatures.front().reason;
    // Bytes after the table are covered by no signature: a file can be changed there unseen.
    const std::uint64_t tableEnd = layout.tableOffset + layout.tableSize;
    // A Broken state is kept; any other becomes Altered. With tableOffset 1000, tableSize 200 and
    // a file of 1210 bytes, the reason reads "10 bytes follow".
    if (tableEnd < source.Size() && report.state != SignatureState::Broken) {
        report.state = SignatureState::Altered;
        report.reason = std::to_string(source.Size() - tableEnd) +
                        " bytes follow the certificate table, outside the signature";
    }
    // Judging may leave verifier or digest errors queued; the next file starts with an empty
    // queue.
    ERR_clear_error();
    return report;
}

} // namespace

// The only way to build one is through the factories below, which fill the store first.
TrustStore::TrustStore(std::unique_ptr<Roots> roots) : m_roots(std::move(roots)) {}
TrustStore::~TrustStore() = default;

// Returns null with error set when nothing could be read; an empty or partly bad bundle fails only
// if it yields no certificate at all.
std::shared_ptr<const TrustStore> TrustStore::FromPemText(const std::string& pem,
                                                          std::string& error) {
    ERR_clear_error();
    auto roots = std::make_unique<Roots>();
    roots->store = X509_STORE_new();
    // The BIO reads the caller's string directly, so pem must stay alive until the loop ends.
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!roots->store || !bio) {
        error = "out of memory";
        return nullptr;
    }
    int count = 0;
    // Reading stops at the first block that is not a certificate, so certificates after a damaged
    // block are never added.
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        if (X509_STORE_add_cert(roots->store, cert) == 1)
            ++count;
        // The store keeps its own reference to each certificate it added, so the one read here is
        // freed each time round.
        X509_free(cert);
    }
    ERR_clear_error(); // the end of the text reads as an error
    // Zero certificates added gives an error; roots then frees the store as it goes out of scope.
    if (count == 0) {
        error = "it holds no PEM certificate";
        return nullptr;
    }
    return std::shared_ptr<const TrustStore>(new TrustStore(std::move(roots)));
}

// A file that cannot be opened gives "it cannot be opened"; its content is judged as text by
// FromPemText.
std::shared_ptr<const TrustStore> TrustStore::FromPemFile(const std::filesystem::path& bundle,
                                                          std::string& error) {
    std::ifstream in(bundle, std::ios::binary);
    if (!in) {
        error = "it cannot be opened";
        return nullptr;
    }
    // Bundles of every root a system trusts are a few hundred KiB.
    std::string text;
    // At most 8 MiB (8388608 bytes) is read; a longer file is cut there, and a certificate cut
    // mid-way is where reading stops.
    text.resize(8u << 20);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // gcount is what was actually read, so a short file gives a short string.
    text.resize(static_cast<std::size_t>(in.gcount()));
    return FromPemText(text, error);
}

// Short texts for reports; every state has its own text.
const char* SignatureStateText(SignatureState state) {
    switch (state) {
    case SignatureState::Unsigned:
        return "unsigned";
    case SignatureState::Valid:
        return "valid";
    case SignatureState::TrustNotChecked:
        return "integrity checked, trust not checked";
    case SignatureState::Altered:
        return "altered since signing";
    case SignatureState::Broken:
        return "signature broken";
    case SignatureState::Untrusted:
        return "untrusted chain";
    case SignatureState::Expired:
        return "certificate expired";
    case SignatureState::Unreadable:
        return "unreadable";
    }
    // A value outside the enumerators reads as unreadable.
    return "unreadable";
}

// Only Valid is accepted; integrity checked without a trust store is not enough.
bool SignatureAccepted(SignatureState state) {
    return state == SignatureState::Valid;
}

// The image is read in place; image must stay alive until the report is returned.
SignatureReport ReadSignature(std::span<const std::uint8_t> image,
                              const SignatureCheckOptions& options) {
    MemorySource source(image);
    return Check(source, options);
}

SignatureReport ReadSignatureFile(const std::filesystem::path& file,
                                  const SignatureCheckOptions& options) {
    FileSource source(file);
    // A file that cannot be opened is Unreadable with the source's own reason.
    if (!source.error().empty())
        return Unreadable(source.error());
    SignatureReport report = Check(source, options);
#ifdef _WIN32
    // The file's integrity is this reader's to judge; whether its signer is trusted is the
    // system's, with the details above still shown.
    const bool sound =
        report.state == SignatureState::Valid || report.state == SignatureState::TrustNotChecked ||
        report.state == SignatureState::Untrusted || report.state == SignatureState::Expired;
    // Only states where the image and signature held are handed to the system; Altered, Broken,
    // Unsigned and Unreadable keep this reader's verdict.
    if (options.systemTrust && sound) {
        // When the system gives no verdict, this reader's verdict stands.
        if (const std::optional<SystemTrustVerdict> verdict = SystemTrustOf(file)) {
            report.state = verdict->state;
            report.reason = verdict->reason;
            // Only the first signature's details take the system's verdict; nested and further
            // entries keep their own.
            if (!report.signatures.empty()) {
                report.signatures.front().state = verdict->state;
                report.signatures.front().reason = verdict->reason;
            }
        }
    }
#endif
    return report;
}

// Gives for example "valid: <signer> (issued by <issuer>), signed <time>" followed by "; <reason>"
// when there is a reason, using the first signature only.
std::string SignatureSummary(const SignatureReport& report) {
    std::string text = SignatureStateText(report.state);
    const SignatureDetails* outer =
        report.signatures.empty() ? nullptr : &report.signatures.front();
    // Without a signer name, because the first signature did not parse, the reason follows the
    // state after ": " instead of "; ".
    if (outer && !outer->signer.empty()) {
        text += ": " + outer->signer + " (issued by " + outer->issuer + ")";
        if (outer->signingTime)
            text += ", signed " + UtcText(*outer->signingTime);
    }
    if (!report.reason.empty())
        text += (outer && !outer->signer.empty() ? "; " : ": ") + report.reason;
    return text;
}

} // namespace pe

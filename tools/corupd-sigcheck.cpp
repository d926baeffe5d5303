// Prints what the signature reader says of PE files, one tab-separated line per signature, for
// comparing it with other tools (tests/pe/crosscheck-signatures.sh):
//   corupd-sigcheck [--trust BUNDLE.pem] [--at UNIX-SECONDS] FILE...
//   file  index  state  digest-algorithm  image-digest  signed-digest  signer  issuer  reason
//   nested ("nested" for a signature nested in the table entry before it, else "entry")
// A file without signatures gets one line with index 0 and its state. Exits 1 when an argument
// is wrong, 0 otherwise, whatever the files' states.
#include "pe/Authenticode.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    pe::SignatureCheckOptions options;
    options.systemTrust = false;
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        if (std::strcmp(argv[i], "--trust") == 0 && i + 1 < argc) {
            std::string error;
            options.trust = pe::TrustStore::FromPemFile(argv[++i], error);
            if (!options.trust) {
                std::fprintf(stderr, "corupd-sigcheck: %s: %s\n", argv[i], error.c_str());
                return 1;
            }
        } else if (std::strcmp(argv[i], "--at") == 0 && i + 1 < argc) {
            options.now = std::strtoll(argv[++i], nullptr, 10);
        } else {
            std::fprintf(stderr,
                         "usage: corupd-sigcheck [--trust BUNDLE.pem] [--at SECONDS] FILE...\n");
            return 1;
        }
    }
    for (; i < argc; ++i) {
        const pe::SignatureReport r = pe::ReadSignatureFile(argv[i], options);
        if (r.signatures.empty()) {
            std::printf("%s\t0\t%s\t\t\t\t\t\t%s\n", argv[i], pe::SignatureStateText(r.state),
                        r.reason.c_str());
            continue;
        }
        for (std::size_t n = 0; n < r.signatures.size(); ++n) {
            const pe::SignatureDetails& d = r.signatures[n];
            // The file's state is the outer signature's, which may carry more than its own.
            const pe::SignatureState state = n == 0 ? r.state : d.state;
            const std::string& reason = n == 0 ? r.reason : d.reason;
            std::printf("%s\t%zu\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", argv[i], n,
                        pe::SignatureStateText(state), d.digestAlgorithm.c_str(),
                        d.imageDigest.c_str(), d.signedDigest.c_str(), d.signer.c_str(),
                        d.issuer.c_str(), reason.c_str(), d.nested ? "nested" : "entry");
        }
    }
    return 0;
}

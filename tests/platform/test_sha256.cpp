// The system's SHA-256: the digests of the standard's own examples, and the same digest
// whatever pieces the bytes come in.
#include "platform/Sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Two lowercase hex digits for each digest byte; two has room for both digits and the terminating
// NUL.
std::string Hex(const platform::Sha256::Digest& d) {
    std::string s;
    char two[3];
    for (unsigned char c : d) {
        std::snprintf(two, sizeof two, "%02x", c);
        s += two;
    }
    return s;
}

TEST(Sha256, KnownDigestsInAnyPieces) {
    struct Case {
        std::string input;
        const char* digest;
    };
    const std::vector<Case> cases{
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        // The one-call form first, then the same bytes fed through Add in pieces.
        EXPECT_EQ(Hex(platform::Sha256::Of(c.input.data(), c.input.size())), c.digest)
            << c.input.size() << " bytes at once";
        // Pieces of awkward sizes, across the 64-byte blocks.
        for (const size_t piece : {1u, 63u, 65u, 4099u}) {
            platform::Sha256 h;
            for (size_t at = 0; at < c.input.size(); at += piece)
                h.Add(c.input.data() + at, std::min(piece, c.input.size() - at));
            EXPECT_EQ(Hex(h.Finish()), c.digest) << c.input.size() << " bytes in " << piece;
        }
    }
}

} // namespace

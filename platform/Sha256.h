#pragma once
// SHA-256 through the system's own cryptography (CNG on Windows, OpenSSL's libcrypto
// elsewhere), which uses the processor's SHA instructions where it has them: checking a large
// release against what the server holds must not cost more than sending it.
#include <array>
#include <cstddef>
#include <memory>

namespace platform {

class Sha256 {
  public:
    using Digest = std::array<unsigned char, 32>;

    Sha256(); // throws PlatformError when the system offers no SHA-256
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Add(const void* data, std::size_t size);
    // The digest of everything added; the object takes no more after it.
    Digest Finish();

    static Digest Of(const void* data, std::size_t size);

  private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace platform

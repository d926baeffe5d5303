#pragma once
// A temporary folder for the plain C++ tests (no Qt), removed with everything in it.
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

class FsTempDir {
public:
    // A new folder with a random name: create_directory fails for a name that exists, so two
    // processes never share one.
    explicit FsTempDir(const std::string& prefix = "corupd") {
        std::random_device random;
        std::error_code ec;
        const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
            const std::filesystem::path candidate =
                base / (prefix + "-" + std::to_string(random()) + std::to_string(random() % 1000));
            if (std::filesystem::create_directory(candidate, ec))
                m_path = candidate;
        }
    }
    ~FsTempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    FsTempDir(const FsTempDir&) = delete;
    FsTempDir& operator=(const FsTempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

#pragma once
// Small helpers for the tests that run on Windows: a scratch folder and text conversions.
#include <filesystem>
#include <string>
#include <string_view>

namespace wintest {

// A fresh folder below the system's temporary folder, removed with everything in it.
class ScratchFolder {
  public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

void WriteBytes(const std::filesystem::path& file, std::string_view bytes);
std::string ReadBytes(const std::filesystem::path& file);
std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);

} // namespace wintest

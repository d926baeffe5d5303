#pragma once
// Sets the last-write time of a file or folder. std::filesystem of MinGW cannot do it for a
// folder (it opens the path without backup semantics), so on Windows the system is asked directly.
#include <QString>

#include <cstdint>

bool SetLastWriteTime(const QString& path, std::int64_t unixSeconds);

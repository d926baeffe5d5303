#pragma once
// The client stack's own limit for moving a release: plain ODBC, no Qt, the same driver and
// connection string as the tool. Up: the removal, the row and the archive fed from its file in
// 1 MiB SQLPutData calls in one transaction, then the server's length and SHA-256 of what it
// holds (what a verified publish reads back), then commit. Down: SQLGetData in 1 MiB pieces
// straight into a file, synced to disk as the tool's download is (the tool then also unpacks
// the archive and syncs the program it holds, which the plain download does not).
#include <string>

// Each returns an empty string when done, else why it failed.
std::string RawOdbcUpload(const std::string& connectString, const std::string& archive);
// The plainest upload there is: one UPDATE of the existing row's archive, fed from the file in
// 1 MiB SQLPutData calls, in autocommit; no removal, no read-back, no transaction of its own.
std::string RawOdbcSingleUpdate(const std::string& connectString, const std::string& archive);
std::string RawOdbcDownload(const std::string& connectString, const std::string& outFile,
                            long long expectedBytes);

// A writer that fails leaves the archive folder as it was: the older archive of the same
// name intact, no empty or half-written archive and no temporary file.
#include "ZipTestSupport.h"

#include "platform/PlatformError.h"
#include "zip/ZipReader.h"
#include "zip/ZipWriter.h"

#include <functional>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

using namespace ziptest;

namespace {

// Fixture whose archive folder already holds one finished archive, so each test can check that a
// failure leaves that archive untouched.
class ZipWriterFailure : public ScratchTest {
  protected:
    // Packs one small program under the archive name with an ordinary writer and keeps the
    // resulting bytes. The folder is made before Create, because Create fails on a missing folder
    // (see the next test).
    void SetUp() override {
        ScratchTest::SetUp();
        m_zipFolder = m_dir / "ZIPFiles";
        m_archive = m_zipFolder / "CORPAY_5023.ZIP";
        WriteFile(m_dir / "old" / "CORPAY.EXE", "the build packed last week");
        zip::ZipWriter w;
        fs::create_directories(m_zipFolder);
        w.Create(m_archive);
        w.AddFile(m_dir / "old" / "CORPAY.EXE");
        w.Close();
        m_oldArchive = ReadFile(m_archive);
    }

    // Passes only when the folder holds exactly the one archive name with the bytes SetUp kept. A
    // leftover temporary file, a truncated archive or a replaced one each fail it.
    void ExpectOldArchiveOnly() {
        EXPECT_EQ(Tree(m_zipFolder), std::set<std::string>{"CORPAY_5023.ZIP"});
        EXPECT_EQ(ReadFile(m_archive), m_oldArchive);
    }

    fs::path m_zipFolder;
    fs::path m_archive;
    std::string m_oldArchive;
};

// The failure comes from Create itself, before any file is added. The message must carry both the
// archive path and the system's error text.
TEST_F(ZipWriterFailure, MissingFolderFailsAtCreate) {
    zip::ZipWriter w;
    const fs::path archive = m_dir / "NoZIPFiles" / "CORPAY_5023.ZIP";
    try {
        w.Create(archive);
        FAIL() << "Create succeeded";
    } catch (const platform::PlatformError& e) {
        EXPECT_NE(std::string(e.what()).find(archive.string()), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(SystemWords("No such file or directory")),
                  std::string::npos)
            << e.what();
    }
    // Create must not make the missing folder on its way to failing.
    EXPECT_FALSE(fs::exists(m_dir / "NoZIPFiles"));
}

// One way a source file can refuse to be packed. label names the test case, and reason is text the
// error message must contain.
struct SourceFailure {
    const char* label;
    // Prepares the source in dir and returns its path; may hold a resource until the end.
    std::function<fs::path(const fs::path& dir, int& heldFd)> arrange;
    const char* reason;
    // Set when the case relies on file mode bits, which do not stop the root user; the test then
    // skips when run as root.
    bool meaninglessForRoot = false;
    const char* notOnWindows = nullptr; // why the case cannot be staged there
    friend void PrintTo(const SourceFailure& c, std::ostream* os) { *os << c.label; }
};

class ZipWriterSourceFailure : public ZipWriterFailure,
                               public ::testing::WithParamInterface<SourceFailure> {};

// Create succeeds here, and AddFile is the call that must fail. The folder is checked twice: while
// the failed writer still exists, and again after it is destroyed and any lock is released.
TEST_P(ZipWriterSourceFailure, KeepsTheOlderArchive) {
    const SourceFailure& c = GetParam();
#ifdef _WIN32
    if (c.notOnWindows)
        SKIP_ON_WINDOWS(c.notOnWindows);
#else
    if (c.meaninglessForRoot && geteuid() == 0)
        GTEST_SKIP() << "file permissions do not stop root";
#endif
    // Stays -1 unless arrange opens a descriptor that the test must close afterwards.
    int heldFd = -1;
    const fs::path source = c.arrange(m_dir / "tool", heldFd);
    {
        zip::ZipWriter w;
        w.Create(m_archive);
        try {
            w.AddFile(source);
            FAIL() << "AddFile succeeded";
        } catch (const platform::PlatformError& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find(c.reason), std::string::npos) << text;
            // The message must also name the source file, which is matched by its file name only.
            EXPECT_NE(text.find(source.filename().string()), std::string::npos) << text;
        }
        ExpectOldArchiveOnly();
        // The writer does not pretend that a later Close could finish the archive.
        EXPECT_THROW(w.Close(), platform::PlatformError);
    }
#ifndef _WIN32
    // Closed only after the writer's block has ended, so the lock lasts through AddFile and
    // through the writer's destruction.
    if (heldFd >= 0)
        close(heldFd);
#endif
    ExpectOldArchiveOnly();
}

// A program the build still holds locked while it writes it.
fs::path LockedForWriting(const fs::path& dir, int& heldFd) {
    WriteFile(dir / "CORPAY.EXE", "being written by the build");
#ifndef _WIN32
    // The descriptor goes back through heldFd, so the exclusive flock stays in force until the
    // test closes it.
    heldFd = open((dir / "CORPAY.EXE").c_str(), O_RDWR);
    EXPECT_EQ(flock(heldFd, LOCK_EX), 0);
#else
    // Windows skips this case through notOnWindows, so the parameter is only marked as used.
    static_cast<void>(heldFd);
#endif
    return dir / "CORPAY.EXE";
}

// The last argument builds each case's test name from its label.
INSTANTIATE_TEST_SUITE_P(
    Sources, ZipWriterSourceFailure,
    ::testing::Values(SourceFailure{"Missing",
                                    [](const fs::path& dir, int&) {
                                        // Creates the folder only, so the returned path names
                                        // nothing.
                                        fs::create_directories(dir);
                                        return dir / "CORPAY.EXE";
                                    },
                                    SystemWords("No such file or directory")},
                      SourceFailure{"IsAFolder",
                                    [](const fs::path& dir, int&) {
                                        // A directory sits where the program file is expected, and
                                        // the error must say "folder".
                                        fs::create_directories(dir / "CORPAY.EXE");
                                        return dir / "CORPAY.EXE";
                                    },
                                    "folder"},
                      SourceFailure{"Unreadable",
                                    [](const fs::path& dir, int&) {
                                        WriteFile(dir / "CORPAY.EXE", "secret");
                                        // No one has read permission. Root reads the file anyway,
                                        // hence true for meaninglessForRoot.
                                        fs::permissions(dir / "CORPAY.EXE", fs::perms::none);
                                        return dir / "CORPAY.EXE";
                                    },
                                    SystemWords("Permission denied"), true,
                                    "a file's mode bits do not stop Windows from reading it"},
                      SourceFailure{"LockedForWriting", LockedForWriting, "locked", false,
                                    "tests/windows holds the file open with a Windows share "
                                    "mode instead of flock"}),
    [](const auto& p) { return std::string(p.param.label); });

// A per-process file size limit makes writes into the archive fail partway through, standing in
// for a full disk.
TEST_F(ZipWriterFailure, WriteErrorKeepsTheOlderArchive) {
    SKIP_ON_WINDOWS("no per-process file size limit stands in for a full disk there");
    // 3u << 20 is 3,145,728 random bytes. Random data does not compress, so the archive must grow
    // past the 1u << 20 = 1,048,576 byte limit while the file is being added.
    WriteFile(m_dir / "tool" / "CORPAY.EXE", RandomBytes(3u << 20, 11));
    zip::ZipWriter w;
    w.Create(m_archive);
    {
        // Scoped so that the limit is lifted before the folder is read back.
        const FileSizeLimit limit(1u << 20); // as a full disk would
        try {
            w.AddFile(m_dir / "tool" / "CORPAY.EXE");
            FAIL() << "AddFile succeeded";
        } catch (const platform::PlatformError& e) {
            const std::string text = e.what();
            // The error names the archive's final path, not a temporary one, together with the
            // system's text for the size failure.
            EXPECT_NE(text.find("Cannot write ZIP file \"" + m_archive.string() + "\""),
                      std::string::npos)
                << text;
            EXPECT_NE(text.find("File too large"), std::string::npos) << text;
        }
    }
    ExpectOldArchiveOnly();
}

// The check Close() runs before the archive takes its name sees the whole archive, readable,
// while the name still holds the older one; a refusal leaves that older one and nothing else.
TEST_F(ZipWriterFailure, TheCheckBeforeReplacingSeesTheFinishedArchiveAndCanRefuseIt) {
    const std::string program = "the new build, to be judged as packed";
    WriteFile(m_dir / "tool" / "CORPAY.EXE", program);
    // The refusing pass runs first, so the accepting pass still finds the older archive under the
    // name, which its callback checks.
    for (const bool refuse : {true, false}) {
        SCOPED_TRACE(refuse ? "refused" : "accepted");
        fs::path seen;
        zip::ZipWriter w;
        // Runs inside Close with the path of the finished temporary archive. That must be a
        // different file in the same folder, fully readable while the name still holds the older
        // bytes.
        w.SetBeforeReplace([&](const fs::path& finished) {
            seen = finished;
            EXPECT_NE(finished, m_archive);
            EXPECT_EQ(finished.parent_path(), m_zipFolder);
            EXPECT_EQ(ReadFile(m_archive), m_oldArchive);
            const fs::path out = m_dir / "readback";
            fs::remove_all(out);
            // Reads the finished archive back and expects exactly the one program with its new
            // content.
            zip::ExtractAll(finished, out);
            EXPECT_EQ(Tree(out), std::set<std::string>{"CORPAY.EXE"});
            EXPECT_EQ(ReadFile(out / "CORPAY.EXE"), program);
            fs::remove_all(out);
            if (refuse)
                throw platform::PlatformError("CORPAY.EXE: unsigned");
        });
        w.Create(m_archive);
        w.AddFile(m_dir / "tool" / "CORPAY.EXE");
        if (refuse) {
            try {
                w.Close();
                ADD_FAILURE() << "Close succeeded";
            } catch (const platform::PlatformError& e) {
                // Close passes the callback's exception on with its text unchanged.
                EXPECT_EQ(std::string(e.what()), "CORPAY.EXE: unsigned");
            }
            ASSERT_FALSE(seen.empty()) << "the check was not run";
            // The refused temporary archive is deleted, not left beside the older one.
            EXPECT_FALSE(fs::exists(seen));
            ExpectOldArchiveOnly();
            // The refused archive cannot be finished after all.
            EXPECT_THROW(w.Close(), platform::PlatformError);
            ExpectOldArchiveOnly();
        } else {
            w.Close();
            ASSERT_FALSE(seen.empty()) << "the check was not run";
            EXPECT_FALSE(fs::exists(seen));
            // After acceptance the temporary file is gone as well, and the name now holds the new
            // archive.
            EXPECT_EQ(Tree(m_zipFolder), std::set<std::string>{"CORPAY_5023.ZIP"});
            EXPECT_NE(ReadFile(m_archive), m_oldArchive);
        }
    }
}

TEST_F(ZipWriterFailure, UnfinishedArchiveNeverReplacesTheOlderOne) {
    WriteFile(m_dir / "tool" / "CORPAY.EXE", "the new build");
    {
        zip::ZipWriter w;
        w.Create(m_archive);
        w.AddFile(m_dir / "tool" / "CORPAY.EXE");
        // While writing, the older archive is still what the name holds.
        EXPECT_EQ(ReadFile(m_archive), m_oldArchive);
        // Two entries: the older archive and the new one being written under another name.
        EXPECT_EQ(Tree(m_zipFolder).size(), 2u) << "the new archive grows beside the old";
    } // destroyed without Close
    // Destroying the writer without Close removes the unfinished file and leaves the name alone.
    ExpectOldArchiveOnly();

    zip::ZipWriter w;
    w.Create(m_archive);
    w.AddFile(m_dir / "tool" / "CORPAY.EXE");
    // Abandon discards the unfinished archive in the same way as destruction does, and Close
    // refuses afterwards.
    w.Abandon();
    ExpectOldArchiveOnly();
    EXPECT_THROW(w.Close(), platform::PlatformError);
}

} // namespace

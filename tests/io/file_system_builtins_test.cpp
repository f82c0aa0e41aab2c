// Files, folders, names, the INI built-ins and zip extraction, in a temporary save area and
// game folder; hostile archives are made here with libzip.
#include "io/file_system_builtins.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/text_utils.h"
#include "io/file_builtins.h"
#include "io/file_handles.h"
#include "io/save_area.h"
#include "io/zip_extract.h"
#include "script/function_registry.h"
#include "script/runtime_error.h"
#include "support/builtin_call.h"
#include "file_fixture.h"
#include "support/engine_run.h"

namespace {

namespace fs = std::filesystem;

// Runs the file built-ins by name through the fixture's Call, compares their results as text, and
// then looks at the real folders to see what was written, kept or refused. Archives come from
// MakeZip and are extracted either by zip_unzip or by a direct Run_UnzipFile; skipped entries are
// recognised by lines on standard output, so capturing has to begin before the call and be
// collected after it. Searches and the open INI document carry over from one call to the next, so
// those tests depend on the order of their calls.
struct Entry {
    std::string name, body;
    // When set, the body is the path the link points to, not file content.
    bool link = false;
};

// An archive of the entries; with `claim` the first stored entry's sizes are patched to
// claim that many bytes.
void MakeZip(const fs::path& path, const std::vector<Entry>& entries, uint32_t claim = 0) {
    int error = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(z, nullptr);
    for (const Entry& e : entries) {
        // The final 0 leaves the buffer with the caller and libzip does not copy it, so the
        // entries must stay alive until zip_close has read them.
        zip_source_t* src = zip_source_buffer(z, e.body.data(), e.body.size(), 0);
        const zip_int64_t i = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
        ASSERT_GE(i, 0) << e.name;
        // Storing without compression keeps the data length equal to the body's, so a patched size
        // is the only thing that disagrees with it.
        zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
        // The upper 16 bits of the external attributes hold the Unix mode: S_IFLNK | 0777 is
        // 0xA1FF, which becomes 0xA1FF0000. The cast comes before the shift to keep it out of a
        // signed integer's sign bit.
        if (e.link)
            zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
    }
    // The archive is written out only here, so the size patching below has to wait for it.
    ASSERT_EQ(zip_close(z), 0);
    if (!claim) return;
    std::string bytes = pwtest::ReadWholeFile(path);
    // Finds the first central directory record, whose uncompressed size is at offset 24. On a
    // little-endian host 0xF0000000 is copied as 00 00 00 F0, the byte order ZIP uses. The
    // compressed size at offset 20 keeps its true value.
    for (size_t at = 0; (at = bytes.find("PK\x01\x02", at)) != std::string::npos; at += 4) {
        std::memcpy(&bytes[at + 24], &claim, 4);
        break;
    }
    // The local header has its own copy of the uncompressed size, at offset 22; patching it too
    // makes both records tell the same story.
    for (size_t at = 0; (at = bytes.find("PK\x03\x04", at)) != std::string::npos; at += 4) {
        std::memcpy(&bytes[at + 22], &claim, 4);
        break;
    }
    // The temporary stream is flushed and closed at the end of this statement, so the archive is
    // complete when the function returns.
    std::ofstream(path, std::ios::binary) << bytes;
}

using FileSystemBuiltinsTest = pwtest::FileFixture;

TEST_F(FileSystemBuiltinsTest, HostileZipEntriesAreSkippedAndTheRestExtracted) {
    // The archive is in the game folder while the output goes to the save area. Case.txt and
    // case.txt differ only in case, so both can be checked only on a case-sensitive file system.
    MakeZip(root / "game" / "pack.zip", {{"ok/a.txt", "A"},
                                         {"../x.txt", "up"},
                                         {"/abs.txt", "abs"},
                                         {"a\\..\\..\\y.txt", "back"},
                                         {"link", "/etc/passwd", true},
                                         {"Case.txt", "upper"},
                                         {"case.txt", "lower"},
                                         {"dir/", ""}});
    testing::internal::CaptureStdout();
    // The result counts refused entries as well: eight entries give 8 although four of them are
    // skipped.
    EXPECT_EQ(Call("zip_unzip", {S("pack.zip"), S("out")}), "8");
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(pwtest::ReadWholeFile(root / "save" / "out" / "ok" / "a.txt"), "A");
    EXPECT_EQ(pwtest::ReadWholeFile(root / "save" / "out" / "Case.txt"), "upper");  // opened by index, not by name
    EXPECT_EQ(pwtest::ReadWholeFile(root / "save" / "out" / "case.txt"), "lower");
    for (const char* refused : {"../x.txt", "/abs.txt", "a\\..\\..\\y.txt", "link"})
        EXPECT_NE(log.find(std::string("UNZIP: skipping entry ") + refused + ":"), std::string::npos) << refused;
    EXPECT_FALSE(fs::exists(root / "save" / "x.txt"));
    EXPECT_FALSE(fs::exists(root / "x.txt"));
    EXPECT_FALSE(fs::exists(root / "y.txt"));
    EXPECT_FALSE(fs::exists(root / "save" / "y.txt"));
    // fs::exists follows links, so a link that had been created would be seen here as long as its
    // target is present, as /etc/passwd is on ordinary Unix systems.
    EXPECT_FALSE(fs::exists(root / "save" / "out" / "link"));
    EXPECT_FALSE(fs::exists("/abs.txt"));
}

TEST_F(FileSystemBuiltinsTest, AnEntryClaimingFourGigabytesIsSkipped) {
    // 0xF0000000 is 4,026,531,840, beyond the signed 32-bit range, while the entry really holds
    // the four bytes of its body.
    MakeZip(root / "save" / "big.zip", {{"big.bin", "tiny"}, {"small.txt", "s"}}, 0xF0000000u);
    testing::internal::CaptureStdout();
    Call("zip_unzip", {S("big.zip"), S("u")});
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(fs::exists(root / "save" / "u" / "big.bin"));
    EXPECT_EQ(pwtest::ReadWholeFile(root / "save" / "u" / "small.txt"), "s");
    EXPECT_NE(log.find("UNZIP: skipping entry big.bin"), std::string::npos) << log;
    testing::internal::CaptureStdout();
    // An archive that cannot be opened yields a count of 0 and a message; no buffer for names is
    // passed.
    EXPECT_EQ(Run_UnzipFile((root / "none.zip").c_str(), SaveDir().c_str(), 0, 0, nullptr), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Unable to open"), std::string::npos);
}

// The process's address space now, in bytes (0 when it cannot be read).
uint64_t AddressSpaceInUse() {
    std::ifstream status("/proc/self/status");
    std::string line;
    // The number follows the seven characters of "VmSize:" and is in kB. strtoull skips the
    // padding and stops at the unit, so a line with 10000 kB gives 10,240,000 bytes.
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0) return std::strtoull(line.c_str() + 7, nullptr, 10) * 1024;
    return 0;
}

// Extracts the archive with the address space capped at 512 MB above what is in use; 0 when
// its first entry was found damaged (with the underflow line) and its second was extracted.
int UnzipClaimUnderLimit(const fs::path& archive, const fs::path& target) {
    const uint64_t used = AddressSpaceInUse();
    // Both the soft and the hard limit are lowered, and an unprivileged process cannot raise a
    // hard limit again, which is why this runs in a death test's child.
    const rlimit limit{used + (512u << 20), used + (512u << 20)};
    // Each failure has its own code from 10 to 14, so the child's exit status tells which step
    // went wrong. A reading of 0 is rejected before any limit is set.
    if (used == 0 || setrlimit(RLIMIT_AS, &limit) != 0) return 10;
    testing::internal::CaptureStdout();
    Run_UnzipFile(archive.c_str(), target.c_str(), 0, 0, nullptr);
    const std::string log = testing::internal::GetCapturedStdout();
    // The word "damaged" matters: it shows that the entry was given up as bad data, not merely
    // skipped for some other reason.
    if (log.find("UNZIP: skipping entry big.bin: damaged") == std::string::npos) return 11;
    if (log.find("read underflow detected") == std::string::npos) return 12;
    if (fs::exists(target / "big.bin")) return 13;
    if (pwtest::ReadWholeFile(target / "small.txt") != "s") return 14;
    return 0;
}

// A declared size is a claim, not a cost: an entry claiming 1.9 GB over four stored bytes is
// read (and found damaged) with the memory its bytes need, in a process that could never
// hold the claim; the entry after it is still extracted.
TEST_F(FileSystemBuiltinsTest, AnEntryClaimingMoreThanItHoldsCostsOnlyWhatItHolds) {
#if defined(PW_SANITIZE) && PW_SANITIZE
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit allows";
#endif
    // 0x70000000 is 1,879,048,192 bytes, which fits a signed 32-bit integer but is three and a
    // half times the 512 MB of headroom, so a buffer of the claimed size could not be allocated.
    MakeZip(root / "save" / "claim.zip", {{"big.bin", "tiny"}, {"small.txt", "s"}}, 0x70000000u);
    // The inner call runs first and its result becomes the exit code, so the child's folder is
    // removed only after the checks. The empty pattern accepts whatever the child prints to
    // standard error.
    EXPECT_EXIT(ExitDeathTestChild(UnzipClaimUnderLimit(root / "save" / "claim.zip", root / "save" / "u")),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(FileSystemBuiltinsTest, NamesOfEntriesAndLongPaths) {
    MakeZip(root / "save" / "n.zip", {{"a.txt", "1"}, {std::string(1100, 'n'), "2"}});
    char names[2][64] = {};
    testing::internal::CaptureStdout();
    // The names go to a flat buffer of two slots of 64 bytes. The entry with the 1100-character
    // name is skipped but still counted, hence 2.
    EXPECT_EQ(Run_UnzipFile((root / "save" / "n.zip").c_str(), (root / "save" / "t").c_str(), 2, 64, &names[0][0]), 2);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("path too long"), std::string::npos);
    // A slot holds 63 characters and the terminator. The path here has 33, 20 for the root and 13
    // for /save/t/a.txt, so it fits uncut.
    EXPECT_EQ(std::string(names[0]), (root / "save" / "t" / "a.txt").string().substr(0, 63));
    EXPECT_EQ(pwtest::ReadWholeFile(root / "save" / "t" / "a.txt"), "1");
}

TEST_F(FileSystemBuiltinsTest, FilesAreDeletedRenamedAndCopiedOnlyInTheSaveArea) {
    std::ofstream(root / "game" / "shipped.txt") << "ship";
    EXPECT_EQ(Call("file_exists", {S("shipped.txt")}), "1");
    // Reading finds the shipped file in the game folder, but deletion does not touch it: the
    // result is 0 and the file stays.
    EXPECT_EQ(Call("file_delete", {S("shipped.txt")}), "0");
    EXPECT_TRUE(fs::exists(root / "game" / "shipped.txt"));
    // Here 0 means success and -1 failure, unlike file_rename and file_delete, which return 1 on
    // success. The missing folder c is created on the way.
    EXPECT_EQ(Call("file_copy", {S("shipped.txt"), S("c/copy.txt")}), "0");
    EXPECT_EQ(pwtest::ReadWholeFile(root / "save" / "c" / "copy.txt"), "ship");
    EXPECT_EQ(Call("file_rename", {S("c/copy.txt"), S("moved.txt")}), "1");
    EXPECT_EQ(pwtest::ReadWholeFile(root / "save" / "moved.txt"), "ship");
    // Call gives "<undefined>" when the built-in leaves its result unset or raises an error;
    // either way no rename is reported.
    EXPECT_EQ(Call("file_rename", {S("shipped.txt"), S("m2.txt")}), "<undefined>");
    testing::internal::CaptureStdout();
    EXPECT_EQ(Call("file_copy", {S("missing.txt"), S("z.txt")}), "-1");
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Unable to open source file missing.txt"), std::string::npos);
    EXPECT_EQ(Call("directory_create", {S("d/e")}), "1");
    EXPECT_EQ(Call("directory_exists", {S("d/e")}), "1");
    // The folder still contains e, so this also covers the removal of a folder that is not empty.
    Call("directory_destroy", {S("d")});
    EXPECT_EQ(Call("directory_exists", {S("d")}), "0");
    EXPECT_EQ(Call("file_delete", {S("moved.txt")}), "1");
}

TEST_F(FileSystemBuiltinsTest, FileNameDissection) {
    struct Case {
        const char* fn;
        std::string a, b, expected;
    };
    std::ofstream(root / "game" / "only.txt") << "x";
    // An existing extension is replaced from its dot on, so the new one must bring its own:
    // a/b.txt with png gives a/bpng. A name without an extension gets the dot added, so b with png
    // gives b.png.
    const Case cases[] = {
        {"filename_change_ext", "a/b.txt", ".png", "a/b.png"},  {"filename_change_ext", "a/b.txt", "png", "a/bpng"},
        {"filename_change_ext", "b", "png", "b.png"},           {"filename_change_ext", "b", ".png", "b.png"},
        {"filename_dir", "C:\\a\\b.txt", "", "C:\\a"},          {"filename_name", "C:\\a\\b.txt", "", "b.txt"},
        {"filename_ext", "x.tar.gz", "", ".gz"},                {"filename_ext", "noext", "", ""},
        {"filename_drive", "C:\\a", "", "C:"},                  {"filename_drive", "/a", "", ""},
        {"filename_path", "C:\\a\\b.txt", "", "C:\\a\\"},       {"filename_path", "", "", ""},
        {"filename_path", "only.txt", "", GameDir()},
    };
    for (const Case& c : cases) {
        std::vector<RValue> args = {S(c.a)};
        if (std::string(c.fn) == "filename_change_ext") args.push_back(S(c.b));
        EXPECT_EQ(Call(c.fn, args), c.expected) << c.fn << " " << c.a;
    }
}

TEST_F(FileSystemBuiltinsTest, FileSearchListsBothPlacesOnceEach) {
    std::ofstream(root / "save" / "a.txt") << "1";
    std::ofstream(root / "save" / ".h.txt") << "1";
    fs::create_directories(root / "save" / "sub.txt");
    std::ofstream(root / "game" / "a.txt") << "1";
    std::ofstream(root / "game" / "b.txt") << "1";
    struct Case {
        int attributes;
        std::vector<std::string> names;  // save-area names first, each group sorted
    };
    // With 0, plain files are listed, the dot file included, but not the folder sub.txt; 0x10 adds
    // the folder, and 0x02 narrows the list to the dot file. a.txt exists in both places and is
    // expected once.
    const Case cases[] = {{0, {".h.txt", "a.txt", "b.txt"}},
                          {0x10, {".h.txt", "a.txt", "sub.txt", "b.txt"}},
                          {0x02, {".h.txt"}},
                          {0x01, {}}};
    for (const Case& c : cases) {
        std::vector<std::string> got;
        for (std::string n = Call("file_find_first", {S("*.txt"), N(c.attributes)}); !n.empty();
             n = Call("file_find_next", {}))
            got.push_back(n);
        Call("file_find_close", {});
        // Within one folder the order is the system's; the save area's come first.
        auto split = std::find(got.begin(), got.end(), "b.txt");
        // Only the names before b.txt, the one found just in the game folder, are sorted. Sorting
        // the whole list would move b.txt ahead of sub.txt and hide the order of the two places.
        // Without b.txt the range is the whole list.
        std::sort(got.begin(), split);
        EXPECT_EQ(got, c.names) << c.attributes;
    }
    EXPECT_EQ(Call("file_find_next", {}), "");
    // The mask 0x37 lets through both bits seen here: a plain file gives 0x20, or 32, and a
    // leading dot adds 0x02, making 34.
    EXPECT_EQ(Call("file_attributes", {S("a.txt"), N(0x37)}), "32");
    EXPECT_EQ(Call("file_attributes", {S(".h.txt"), N(0x37)}), "34");
    EXPECT_EQ(Call("file_attributes", {S("sub.txt"), N(0x10)}), "16");
    EXPECT_EQ(Call("file_attributes", {S("none.txt"), N(0x37)}), "0");
}

TEST_F(FileSystemBuiltinsTest, ParametersComeFromTheInstalledSource) {
    EXPECT_EQ(Call("parameter_count", {}), "0");
    static const char* const kArgs[] = {"engine", "-game", "x.win"};
    // Static storage lets the lambdas use kArgs without a capture, so they still convert to plain
    // function pointers, and keeps the source valid while it is installed.
    static const FileParameterSource source = {[] { return 3; },
                                               [](int i) { return i >= 0 && i < 3 ? kArgs[i] : nullptr; }};
    File_SetParameterSource(&source);
    EXPECT_EQ(Call("parameter_count", {}), "3");
    EXPECT_EQ(Call("parameter_string", {N(2)}), "x.win");
    EXPECT_EQ(Call("parameter_string", {N(3)}), "");
    EXPECT_EQ(Call("parameter_string", {N(-1)}), "");
    // TearDown does not reset the source, so it is removed here to keep later tests in the process
    // from seeing these arguments.
    File_SetParameterSource(nullptr);
}

TEST_F(FileSystemBuiltinsTest, IniValuesAreWrittenOnCloseAndAtShutDown) {
    std::string error;
    // No document is open yet, so the read raises an error, and Call passes its message out
    // through the last argument.
    Call("ini_read_string", {S("s"), S("k"), N(0)}, &error);
    EXPECT_EQ(error, "Trying to read from undefined INI file");
    Call("ini_open", {S("cfg/game.ini")});
    Call("ini_write_real", {S("video"), S("scale"), N(1.5)});
    Call("ini_write_string", {S("player"), S("name"), S("Ann")});
    EXPECT_EQ(Call("ini_read_string", {S("player"), S("missing"), N(0)}), "0");
    // The value is read back before ini_close, so it comes from the open document and not from the
    // saved file.
    EXPECT_EQ(Call("ini_read_real", {S("video"), S("scale"), N(0)}), "1.5");
    EXPECT_EQ(Call("ini_key_exists", {S("player"), S("name")}), "1");
    Call("ini_close", {});
    const std::string text = pwtest::ReadWholeFile(root / "save" / "cfg" / "game.ini");
    // Reals are saved as quoted text with six decimals, so 1.5 becomes "1.500000".
    EXPECT_NE(text.find("scale=\"1.500000\""), std::string::npos) << text;
    Call("ini_open", {S("cfg/game.ini")});
    EXPECT_EQ(Call("ini_read_string", {S("player"), S("name"), S("")}), "Ann");
    Call("ini_section_delete", {S("player")});
    // The document is still open with its section deleted; no ini_close precedes this, so the file
    // can change only through File_CloseAll.
    File_CloseAll();  // shut-down writes the changed document
    EXPECT_EQ(pwtest::ReadWholeFile(root / "save" / "cfg" / "game.ini").find("Ann"), std::string::npos);
    Call("ini_open_from_string", {S("[a]\r\nb=\"c\"\r\n")});
    EXPECT_EQ(Call("ini_read_string", {S("a"), S("b"), S("")}), "c");
    // Closing returns the document as text, and here the quotes and CRLF line ends come back just
    // as they were given.
    EXPECT_EQ(Call("ini_close", {}), "[a]\r\nb=\"c\"\r\n");
}

}  // namespace

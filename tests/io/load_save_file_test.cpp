// In-memory files and the file handle built-ins over them.
#include "io/load_save_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "io/buffer.h"
#include "io/file_builtins.h"
#include "io/file_handles.h"
#include "io/save_area.h"
#include "script/function_registry.h"
#include "script/runtime_error.h"
#include "support/builtin_call.h"
#include "file_fixture.h"
#include "support/engine_run.h"

namespace {

namespace fs = std::filesystem;

// Each test puts files in the game folder, runs the code under test, then reads the save folder
// from disk, so stored bytes are checked.
class LoadSaveFileTest : public pwtest::FileFixture {
protected:
    // Binary mode keeps line ends exactly as given. The temporary stream is destroyed with the
    // statement, so the file is closed before a test opens it.
    void Ship(const std::string& name, const std::string& bytes) {
        std::ofstream(root / "game" / name, std::ios::binary) << bytes;
    }
    std::string Saved(const std::string& name) { return pwtest::ReadWholeFile(root / "save" / name); }
};

TEST_F(LoadSaveFileTest, ByteOrderMarksLineEndsAndTheEndMarker) {
    Ship("bom.txt", "\xEF\xBB\xBFhi");
    LoadSaveFILE* t = LoadSave_fopen("bom.txt", "rt");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(LoadSave_fgetc(t), 'h');
    LoadSave_fclose(t);
    LoadSaveFILE* b = LoadSave_fopen("bom.txt", "rb");
    EXPECT_EQ(LoadSave_fgetc(b), 0xEF);
    // Origin 2 is the end, position 5 of this five-byte file. The read there gives the end marker
    // 0xFF and still moves on by one, which is why the position becomes 6.
    LoadSave_fseek(b, 0, 2);
    EXPECT_EQ(LoadSave_fgetc(b), 0xFF);
    EXPECT_EQ(LoadSave_ftell(b), 6);
    EXPECT_TRUE(LoadSave_feof(b));
    LoadSave_fclose(b);
    EXPECT_EQ(LoadSave_fopen("missing.txt", "rb"), nullptr);

    LoadSaveFILE* w = LoadSave_fopen("out.txt", "w");
    ASSERT_NE(w, nullptr);
    // The count is of bytes stored, not passed: the text has 7, and the two bare \n each gain a
    // \r, giving 9. The \r\n already there is left as it is.
    EXPECT_EQ(LoadSave_fputs(w, "\na\nb\r\nc"), 9);
    EXPECT_TRUE(fs::exists(root / "save") && !fs::exists(root / "save" / "out.txt"));  // nothing before the close
    EXPECT_TRUE(LoadSave_fclose(w));
    EXPECT_EQ(Saved("out.txt"), "\r\na\r\nb\r\nc");
}

TEST_F(LoadSaveFileTest, AppendingToAShippedFileWritesACopyInTheSaveArea) {
    Ship("log.txt", "one\r\n");
    const std::string h = Call("file_text_open_append", {S("log.txt")});
    ASSERT_EQ(h, "1");
    Call("file_text_write_real", {N(1), N(0.5)});
    Call("file_text_writeln", {N(1)});
    Call("file_text_close", {N(1)});
    EXPECT_EQ(Saved("log.txt"), "one\r\n0.5 \r\n");
    EXPECT_EQ(pwtest::ReadWholeFile(root / "game" / "log.txt"), "one\r\n");
}

TEST_F(LoadSaveFileTest, TextReadsKeepOrDropLineEnds) {
    Ship("lines.txt", "ab\r\n 2.5x\n");
    ASSERT_EQ(Call("file_text_open_read", {S("lines.txt")}), "1");
    EXPECT_EQ(Call("file_text_read_string", {N(1)}), "ab");
    EXPECT_EQ(Call("file_text_eoln", {N(1)}), "1");
    EXPECT_EQ(Call("file_text_readln", {N(1)}), "\r\n");
    // Reading a number skips the leading space and stops at the x, which stays for the next
    // readln.
    EXPECT_EQ(Call("file_text_read_real", {N(1)}), "2.5");
    EXPECT_EQ(Call("file_text_readln", {N(1)}), "x\n");
    EXPECT_EQ(Call("file_text_readln", {N(1)}), "");
    EXPECT_EQ(Call("file_text_eof", {N(1)}), "1");
    std::string error;
    Call("file_text_write_string", {N(1), S("no")}, &error);
    EXPECT_EQ(error, "File not opened for writing.");
    Call("file_text_close", {N(1)});
    // Cleared so that the message of the refused write cannot be taken for that of the closed
    // handle.
    error.clear();
    Call("file_text_readln", {N(1)}, &error);
    EXPECT_EQ(error, "File is not opened for reading.");
    ASSERT_EQ(Call("file_text_open_from_string", {S("q\nr")}), "1");
    EXPECT_EQ(Call("file_text_readln", {N(1)}), "q\n");
    EXPECT_EQ(Call("file_text_open_from_string", {N(3)}), "-1");
}

TEST_F(LoadSaveFileTest, HandlesRunOutAfterThirtyOne) {
    for (int i = 1; i <= 31; ++i) ASSERT_EQ(Call("file_text_open_from_string", {S("x")}), std::to_string(i));
    std::string error;
    Call("file_text_open_from_string", {S("x")}, &error);
    EXPECT_EQ(error, "Cannot open another file (maximum exceeded).");
    // Binary handles count from 1 again while all 31 text handles are still open, so the two kinds
    // do not share one limit.
    for (int i = 1; i <= 31; ++i) ASSERT_EQ(Call("file_bin_open", {S("b.bin"), N(1)}), std::to_string(i));
    error.clear();
    Call("file_bin_open", {S("b.bin"), N(1)}, &error);
    EXPECT_EQ(error, "Cannot open another file (maximum exceeded).");
}

TEST_F(LoadSaveFileTest, BinaryFilesChangeOnlyWhatIsWritten) {
    Ship("data.bin", std::string("\x01\x02\x03", 3));
    ASSERT_EQ(Call("file_bin_open", {S("data.bin"), N(2)}), "1");
    EXPECT_EQ(Call("file_bin_size", {N(1)}), "3");
    EXPECT_EQ(Call("file_bin_read_byte", {N(1)}), "1");
    Call("file_bin_seek", {N(1), N(0)});
    // Only the low byte is kept: 0x1FF is stored as 0xFF. The seek before it is needed because the
    // read had moved the position to 1.
    Call("file_bin_write_byte", {N(1), N(0x1FF)});
    Call("file_bin_seek", {N(1), N(3)});
    std::string error;
    Call("file_bin_read_byte", {N(1)}, &error);
    EXPECT_EQ(error, "Error reading byte.");
    Call("file_bin_close", {N(1)});
    EXPECT_EQ(Saved("data.bin"), std::string("\xFF\x02\x03", 3));
    // Written at shut-down, text and binary alike.
    ASSERT_EQ(Call("file_bin_open", {S("late.bin"), N(1)}), "1");
    Call("file_bin_write_byte", {N(1), N(7)});
    ASSERT_EQ(Call("file_text_open_write", {S("late.txt")}), "1");
    Call("file_text_write_string", {N(1), S("kept")});
    // The test closes neither handle itself, so this call has to store what both still hold in
    // memory.
    File_CloseAll();
    EXPECT_EQ(Saved("late.bin"), "\x07");
    EXPECT_EQ(Saved("late.txt"), "kept");
}

}  // namespace

// End to end: a written game fills, saves, loads, digests and compresses buffers, writes and
// reads text, binary and INI files, unzips an archive from its folder, and tries to write outside its save area; the engine binary's printed lines and the files left under
// XDG_DATA_HOME are checked.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/engine_game_fixture.h"
#include "support/engine_run.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace pwtest;
using namespace pwtest::listing;

// fn(args...) with the result left on the stack.
std::string Value(const std::string& fn, const std::vector<std::string>& args) {
    // Arguments are pushed last to first, so the first one ends up on top of the stack when the
    // call runs. Value("f", {A, B}) yields the code of B, then that of A, then "call.i f 2". Since
    // each argument is itself a piece of code, it may be a whole expression.
    std::string out;
    for (auto it = args.rbegin(); it != args.rend(); ++it) out += *it;
    return out + "call.i " + fn + " " + std::to_string(args.size()) + "\n";
}
// The pushed code must leave one value on the stack, which the pop then moves into the variable.
std::string Store(const std::string& var, const std::string& pushed) { return pushed + "pop.v.v " + var + "\n"; }

// An archive in the game folder: one file below a folder and one entry that tries to leave.
void MakeArchive(const fs::path& path) {
    // ZIP_TRUNCATE discards an archive already at this path, so the entry count the test expects
    // cannot be raised by leftovers.
    int error = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    // A fatal assertion returns from the enclosing function, which is why this helper returns
    // void. It ends the helper and not the test that called it.
    ASSERT_NE(z, nullptr);
    // libzip does not copy these buffers and reads them when the archive is closed, so they must
    // outlive the zip_source_buffer calls. The final 0 in those calls tells it not to free them,
    // and sizeof minus 1 leaves out the terminating zero.
    static const char kText[] = "hello from the archive\r\n", kEscape[] = "out";
    zip_file_add(z, "inner/readme.txt", zip_source_buffer(z, kText, sizeof kText - 1, 0), 0);
    zip_file_add(z, "../escape.txt", zip_source_buffer(z, kEscape, sizeof kEscape - 1, 0), 0);
    // The archive is written to disk here; until then the entries are only queued.
    ASSERT_EQ(zip_close(z), 0);
}

// Runs a game of one object through the engine binary. Tests write event code as text, and compare
// the printed lines and the files that remain in the temporary folder.
class IoEngineTest : public EngineGameTest {
protected:
    IoEngineTest() : EngineGameTest("/tmp/pw_io_XXXXXX") {}
    // One instance whose create event runs `create` and whose step event runs `step` (none
    // when empty); the lines starting with one of `prefixes` are kept.
    EngineOutcome RunGame(GameDataWriter& w, const std::string& create, const std::string& step,
                          const std::vector<std::string>& prefixes) {
        ObjectDef o;
        o.name = "obj_io";
        // The create event is type 0 and the step event type 3. End() closes the listing, so
        // callers pass bodies without it.
        o.events = {{0, 0, w.AddCode("pwl_Object_obj_io_Create_0", create + End())}};
        // Without a step event the create code has to call game_end itself, as nothing else in
        // this game would stop it.
        if (!step.empty()) o.events.push_back({3, 0, w.AddCode("pwl_Object_obj_io_Step_0", step + End())});
        w.AddObject(o);
        w.AddStartRoom(0);
        // Build comes last because the code, the object and the room must already be in the
        // writer.
        return RunEngine(PW_ENGINE_BINARY, dir, w.Build(), prefixes);
    }
};

// One create event runs the whole sequence, so the order of the calls below fixes the order of the
// expected lines. Paths that leave the game's folder are tried for saving, for loading and inside
// an archive.
TEST_F(IoEngineTest, AGameSavesLoadsAndDigestsBuffersInsideItsSaveArea) {
    GameDataWriter w;
    w.header().lastInstanceId = 100100;
    const std::string b = "self.b", c = "self.c", z = "self.z", d = "self.d";
    // The buffer starts at 1 byte and grows. "hello" with its zero takes 6 bytes and the number 4,
    // so 10 are written while the reported size is 16; digests and compression therefore name the
    // range 0 to 10. The saved file holds just those 10 bytes, and the backslash path finds it
    // again. Two reads use them up, so the third runs past the end and gives 0. open-at-end.txt is
    // deliberately left without a close call, to check that its text still reaches the disk.
    const std::string body =
        Store(b, Value("buffer_create", {PushInt(1), PushInt(1), PushInt(1)})) +
        Call("buffer_write", {PushVar(b), PushInt(11), PushText("hello")}) +
        Call("buffer_write", {PushVar(b), PushInt(5), PushInt(123456)}) +
        SayWith("size ", Value("buffer_get_size", {PushVar(b)})) +
        SayWith("md5 ", Value("buffer_md5", {PushVar(b), PushInt(0), PushInt(10)})) +
        SayWith("crc ", Value("buffer_crc32", {PushVar(b), PushInt(0), PushInt(10)})) +
        Call("buffer_save", {PushVar(b), PushText("data/saved.bin")}) +
        Call("buffer_save", {PushVar(b), PushText("../escape.txt")}) +
        Store(c, Value("buffer_load", {PushText("data\\saved.bin")})) +
        SayWith("loaded ", Value("buffer_get_size", {PushVar(c)})) +
        SayWith("text ", Value("buffer_read", {PushVar(c), PushInt(11)})) +
        SayWith("number ", Value("buffer_read", {PushVar(c), PushInt(5)})) +
        SayWith("past ", Value("buffer_read", {PushVar(c), PushInt(5)})) +
        SayWith("missing ", Value("buffer_load", {PushText("../escape.txt")})) +
        Store(z, Value("buffer_compress", {PushVar(b), PushInt(0), PushInt(10)})) +
        Store(d, Value("buffer_decompress", {PushVar(z)})) +
        SayWith("round ", Value("buffer_md5", {PushVar(d), PushInt(0), PushInt(10)})) +
        Call("buffer_delete", {PushVar(c)}) +
        SayWith("exists ", Value("buffer_exists", {PushVar(c)})) +
        Store("self.t", Value("file_text_open_write", {PushText("notes/a.txt")})) +
        Call("file_text_write_string", {PushVar("self.t"), PushText("one")}) +
        Call("file_text_writeln", {PushVar("self.t")}) +
        Call("file_text_write_real", {PushVar("self.t"), PushInt(42)}) +
        Call("file_text_close", {PushVar("self.t")}) +
        Store("self.t", Value("file_text_open_read", {PushText("notes/a.txt")})) +
        SayWith("line ", Value("file_text_read_string", {PushVar("self.t")})) +
        Call("file_text_readln", {PushVar("self.t")}) +
        SayWith("real ", Value("file_text_read_real", {PushVar("self.t")})) +
        Call("file_text_close", {PushVar("self.t")}) +
        Store("self.f", Value("file_bin_open", {PushText("raw.bin"), PushInt(1)})) +
        Call("file_bin_write_byte", {PushVar("self.f"), PushInt(200)}) +
        Call("file_bin_write_byte", {PushVar("self.f"), PushInt(7)}) +
        Call("file_bin_close", {PushVar("self.f")}) +
        Store("self.f", Value("file_bin_open", {PushText("raw.bin"), PushInt(0)})) +
        SayWith("bin size ", Value("file_bin_size", {PushVar("self.f")})) +
        SayWith("bin byte ", Value("file_bin_read_byte", {PushVar("self.f")})) +
        Store("self.t", Value("file_text_open_write", {PushText("open-at-end.txt")})) +
        Call("file_text_write_string", {PushVar("self.t"), PushText("kept")}) +
        Call("ini_open", {PushText("settings.ini")}) +
        Call("ini_write_real", {PushText("audio"), PushText("volume"), PushInt(3)}) +
        Call("ini_write_string", {PushText("player"), PushText("name"), PushText("Ann")}) +
        Call("ini_close") +
        Call("ini_open", {PushText("settings.ini")}) +
        SayWith("ini ", Value("ini_read_string", {PushText("player"), PushText("name"), PushText("?")})) +
        SayWith("unzipped ", Value("zip_unzip", {PushText("pack.zip"), PushText("unpacked")})) +
        Store("self.t", Value("file_text_open_read", {PushText("unpacked/inner/readme.txt")})) +
        SayWith("zip text ", Value("file_text_read_string", {PushVar("self.t")})) +
        Call("file_text_close", {PushVar("self.t")}) +
        Call("game_end");
    // The archive has to exist before the engine starts, since the game unzips it during its
    // create event.
    MakeArchive(dir / "pack.zip");
    // The parent folder lies outside the test's own folder and may already hold a file of this
    // name, so its earlier state is noted before the run.
    const bool escapeBefore = fs::exists(dir.parent_path() / "escape.txt");
    // The step code is empty because the create code ends with game_end.
    EngineOutcome run = RunGame(
        w, body, "",
        {"size", "md5", "crc", "loaded", "text", "number", "past", "missing", "round", "exists", "line", "real", "bin", "ini", "unzipped", "zip text", "UNZIP", "Error! not", "ERROR!!!",
         "Attempting to read"});
    EXPECT_EQ(run.status, 0) << run.all;

    // These are the bytes the game should have written: the text, its zero, then 123456, which is
    // 0x0001E240, with the lowest byte first as 40 E2 01 00.
    const unsigned char bytes[10] = {'h', 'e', 'l', 'l', 'o', 0, 0x40, 0xE2, 0x01, 0x00};
    unsigned char digest[16];
    EVP_Digest(bytes, 10, digest, nullptr, EVP_md5(), nullptr);
    char hex[33];
    // Each pass writes two digits and a zero that the next pass overwrites. The last starts at
    // index 30 and puts its zero at index 32, which is why hex has 33 characters.
    for (int k = 0; k < 16; ++k) std::snprintf(hex + 2 * k, 3, "%02x", digest[k]);
    // zlib inverts all bits of its result at the end. The XOR undoes that, because the engine
    // reports the value without the final inversion. A double holds any 32-bit value exactly.
    const double crc = static_cast<double>(crc32(0, bytes, 10) ^ 0xFFFFFFFFu);
    // The message shows the full path, with "../escape.txt" resolved against the game folder and
    // not against the save area.
    const std::string refused =
        "Error! not allowing file operation with filename '" + (dir.parent_path() / "escape.txt").string() + "'.";
    ASSERT_EQ(run.lines.size(), 22u) << run.all;
    ASSERT_EQ(run.lines[2].rfind("crc ", 0), 0u);
    // The checksum is compared as a number, so the way the engine formats a large value does not
    // matter. The line is then cut to "crc" to let the whole list be compared at once.
    EXPECT_EQ(std::strtod(run.lines[2].c_str() + 4, nullptr), crc) << run.lines[2];
    run.lines[2] = "crc";
    // The refused path appears twice, once for the save and once for the load, and the load adds
    // its own error before giving -1. The archive reports 2 although one entry was skipped, so
    // that result counts both. Reading the archive's text drops the line ending.
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             "size 16", std::string("md5 ") + hex, "crc", refused, "loaded 10", "text hello",
                             "number 123456", "Attempting to read from outside the buffer, returning 0", "past 0",
                             refused, "ERROR!!! :: Failed to open file: ../escape.txt for buffer_load()", "missing -1",
                             std::string("round ") + hex, "exists 0", "line one", "real 42", "bin size 2",
                             "bin byte 200", "ini Ann", "UNZIP: skipping entry ../escape.txt: '..' in its name",
                             "unzipped 2", "zip text hello from the archive"}))
        << run.all;

    // The length is given explicitly because the data contains zero bytes, at which a plain C
    // string would end.
    EXPECT_EQ(ReadWholeFile(dir / "xdg" / "TestGame" / "data" / "saved.bin"),
              std::string(reinterpret_cast<const char*>(bytes), 10));
    // The check is left out when the file was there beforehand, as its presence would then say
    // nothing about this run.
    if (!escapeBefore) {
        EXPECT_FALSE(fs::exists(dir.parent_path() / "escape.txt"));
    }
    // Ending a line writes "\r\n", and a written number is followed by a space.
    EXPECT_EQ(ReadWholeFile(dir / "xdg" / "TestGame" / "notes" / "a.txt"), "one\r\n42 ");
    EXPECT_EQ(ReadWholeFile(dir / "xdg" / "TestGame" / "raw.bin"), "\xC8\x07");
    EXPECT_EQ(ReadWholeFile(dir / "xdg" / "TestGame" / "open-at-end.txt"), "kept");  // written at shut-down
    EXPECT_FALSE(fs::exists(dir / "data"));  // nothing written beside the game
    EXPECT_FALSE(fs::exists(dir / "notes"));
    // A refused name must not be redirected into the save area either.
    EXPECT_FALSE(fs::exists(dir / "xdg" / "TestGame" / "escape.txt"));
    // Reals are stored in quotes with six decimals, so 3 becomes "3.000000". Searching for the
    // entry keeps the check independent of the rest of the file.
    EXPECT_NE(ReadWholeFile(dir / "xdg" / "TestGame" / "settings.ini").find("volume=\"3.000000\""), std::string::npos);
}

// A map saved as a secured file loads back in the same game; the file in the save area is the
// 80-digit tag and Base64 text. A buffer saved asynchronously is written once the tick that
// asked for it ends.
TEST_F(IoEngineTest, AGameSavesASecuredMapAndABufferLater) {
    GameDataWriter w;
    w.header().lastInstanceId = 100100;
    const std::string m = "self.m", n = "self.n", b = "self.b", k = "self.k";
    // Both seeks return the buffer to its start: the first so that loading reads what the secure
    // save has just written, the second so that "later" overwrites it. The asynchronous save takes
    // 5 bytes from offset 0, which leaves out the text's zero and the remains of the map.
    const std::string create =
        Store(m, Value("ds_map_create", {})) +
        Call("ds_map_add", {PushVar(m), PushText("name"), PushText("Ada")}) +
        Call("ds_map_add", {PushVar(m), PushText("score"), PushInt(42)}) +
        SayWith("save ", Value("ds_map_secure_save", {PushVar(m), PushText("secure/map.dat")})) +
        Store(n, Value("ds_map_secure_load", {PushText("secure/map.dat")})) +
        SayWith("name ", Value("ds_map_find_value", {PushVar(n), PushText("name")})) +
        SayWith("score ", Value("ds_map_find_value", {PushVar(n), PushText("score")})) +
        SayWith("missing ", Value("ds_map_secure_load", {PushText("nothing.dat")})) +
        Store(b, Value("buffer_create", {PushInt(1), PushInt(1), PushInt(1)})) +
        Call("ds_map_secure_save_buffer", {PushVar(m), PushVar(b)}) +
        Call("buffer_seek", {PushVar(b), PushInt(0), PushInt(0)}) +
        Store(k, Value("ds_map_secure_load_buffer", {PushVar(b)})) +
        SayWith("buffer ", Value("ds_map_find_value", {PushVar(k), PushText("name")})) +
        Call("buffer_seek", {PushVar(b), PushInt(0), PushInt(0)}) +
        Call("buffer_write", {PushVar(b), PushInt(11), PushText("later")}) +
        SayWith("async ", Value("buffer_save_async", {PushVar(b), PushText("async.bin"), PushInt(0), PushInt(5)}));
    // The game ends from the step event, which runs after create, so the event that requests the
    // asynchronous save has finished by then.
    const std::string step = Call("game_end");
    EngineOutcome run = RunGame(w, create, step, {"save", "name", "score", "missing", "buffer", "async"});
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"save 0", "name Ada", "score 42", "missing -1", "buffer Ada",
                                                  "async 1"}))
        << run.all;
    const std::string saved = ReadWholeFile(dir / "xdg" / "TestGame" / "secure" / "map.dat");
    // There must be something after the tag, and substr(80) would throw on a file shorter than
    // that.
    ASSERT_GT(saved.size(), 80u);
    // Finding no character outside the set means that the tag consists of lowercase hexadecimal
    // digits alone.
    EXPECT_EQ(saved.substr(0, 80).find_first_not_of("0123456789abcdef"), std::string::npos) << saved;
    EXPECT_EQ(saved.substr(80).find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    // The asynchronous save lands in a "default" folder within the save area, unlike the direct
    // saves, which go straight under it.
    EXPECT_EQ(ReadWholeFile(dir / "xdg" / "TestGame" / "default" / "async.bin"), "later");
}

// A file shipped in the game folder, rewritten through file_bin_open(name, 2), is saved under
// its name in the game folder and read back by the next run, whether the engine was started
// from the game's folder, from the folder above it or from an unrelated folder.
TEST_F(IoEngineTest, AShippedFileRewrittenInPlaceIsReadBackWhereverTheEngineWasStarted) {
    const std::string f = "self.f", v = "self.v";
    // The game reads the first byte, goes back to the start and writes that byte plus one. What a
    // run reads therefore shows which copy of the file it opened.
    const std::string create =
        Store(f, Value("file_bin_open", {PushText("data.bin"), PushInt(2)})) +
        Store(v, Value("file_bin_read_byte", {PushVar(f)})) + SayWith("read ", PushVar(v)) +
        Call("file_bin_seek", {PushVar(f), PushInt(0)}) +
        Call("file_bin_write_byte", {PushVar(f), PushVar(v) + PushInt(1) + "add.v.v\n"}) +
        Call("file_bin_close", {PushVar(f)});
    // The game sits one level down, so that dir can serve as the folder above it and "elsewhere"
    // as an unrelated neighbour.
    const fs::path game = dir / "game";
    for (const fs::path& start : {game, dir, dir / "elsewhere"}) {
        // Saved files from the previous start folder are removed; otherwise the first run here
        // would read the 9 left there instead of the shipped 7.
        fs::remove_all(dir / "xdg");
        fs::create_directories(start);
        fs::create_directories(game);
        // The temporary stream closes at the end of this statement, so the byte is on disk before
        // the engine starts.
        std::ofstream(game / "data.bin", std::ios::binary) << '\x07';
        // Declared outside the inner loop to collect the output of both runs, as the second
        // depends on what the first saved.
        std::vector<std::string> lines;
        for (int run = 0; run < 2; ++run) {
            GameDataWriter w;
            w.header().lastInstanceId = 100100;
            ObjectDef o;
            o.name = "obj_io";
            o.events = {{0, 0, w.AddCode("pwl_Object_obj_io_Create_0", create + End())},
                        {3, 0, w.AddCode("pwl_Object_obj_io_Step_0", Call("game_end") + End())}};
            w.AddObject(o);
            w.AddStartRoom(0);
            // RunEngine is called directly because RunGame passes dir as the game folder and has
            // no parameter for the start folder.
            const EngineOutcome outcome = RunEngine(PW_ENGINE_BINARY, game, w.Build(), {"read"}, {}, start);
            EXPECT_EQ(outcome.status, 0) << start << outcome.all;
            lines.insert(lines.end(), outcome.lines.begin(), outcome.lines.end());
        }
        // The first run reads the shipped 7 and saves 8; the second reads that 8 and saves 9. The
        // shipped file keeps its 7, so the rewritten copy exists in the save area and takes
        // precedence when the name is opened again.
        EXPECT_EQ(lines, (std::vector<std::string>{"read 7", "read 8"})) << start;
        EXPECT_EQ(ReadWholeFile(dir / "xdg" / "TestGame" / "data.bin"), "\x09") << start;
        EXPECT_EQ(ReadWholeFile(game / "data.bin"), "\x07") << start;
    }
}

}  // namespace

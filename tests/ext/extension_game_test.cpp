// End to end, the engine binary runs a written game with the test library in its folder: the
// options file's pre-graphics hook runs once before graphics start and a hook leading out of
// the folder is refused with its line; binding hands the library its interface table; the
// package's init function runs at the game's start and its final function at the end; scripts
// call extension functions with reals and texts, reach a second library through
// external_define and external_call, and the library's own printed lines keep their place
// among the engine's. With "-ext" the typed calls give 0 while the native shape still runs.
// The built-in package is never bound, yet its init and final names still run (a script, or
// its own function, which then does nothing); an init name that is both a script and a
// function runs the script; an init script that fails ends the game before its first room,
// and the later files' init functions do not run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/engine_game_fixture.h"
#include "support/extension_chunk_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace pwtest;
using namespace pwtest::listing;

class ExtensionGameTest : public EngineGameTest {
protected:
    ExtensionGameTest() : EngineGameTest("/tmp/pw_extgame_XXXXXX") {}

    // Runs the engine on the game with its standard output kept: a library prints there, and so
    // do the engine's consoles, each line in the order it was written. The lines starting with
    // one of the prefixes, and the exit status.
    EngineOutcome PlayKeepingStdout(const Bytes& game, const std::vector<std::string>& prefixes,
                                    const std::string& optionsIni, std::vector<std::string> extra) {
        {
            std::ofstream f(dir / "game.win", std::ios::binary);
            f.write(reinterpret_cast<const char*>(game.data()), static_cast<std::streamsize>(game.size()));
        }
        fs::remove(dir / "options.ini");
        if (!optionsIni.empty()) std::ofstream(dir / "options.ini") << optionsIni;
        const fs::path out = dir / "stdout.log";
        std::vector<std::string> args = {PW_ENGINE_BINARY, "-game", (dir / "game.win").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, (dir / "stderr.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        EngineOutcome run;
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
            int raw = 0;
            if (waitpid(pid, &raw, 0) == pid) run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
        }
        posix_spawn_file_actions_destroy(&actions);
        run.all = ReadWholeFile(out) + ReadWholeFile(dir / "stderr.log");
        std::istringstream in(ReadWholeFile(out));
        for (std::string line; std::getline(in, line);)
            for (const std::string& p : prefixes)
                if (line.rfind(p, 0) == 0) {
                    run.lines.push_back(line);
                    break;
                }
        return run;
    }
};

ExtFunctionDef Fn(const std::string& name, int id, const std::string& symbol, int argc, std::vector<int> types, int ret) {
    ExtFunctionDef f;
    f.name = name;
    f.id = id;
    f.externalName = symbol;
    f.argCount = argc;
    f.argTypes = std::move(types);
    f.returnType = ret;
    return f;
}

Bytes Game() {
    GameDataWriter w;
    ExtFileDef file;
    file.fileName = "ext.so";
    file.initName = "ext_init";
    file.finalName = "ext_final";
    file.functions = {Fn("ext_init", 1, "lib_init", 0, {}, 2),        Fn("ext_final", 2, "lib_final", 0, {}, 2),
                      Fn("ext_fold", 3, "form_111", 2, {2, 2}, 2),     Fn("ext_text", 4, "form_222", 2, {1, 1}, 1),
                      Fn("ext_sum", 5, "native_sum", -1, {}, 2),       Fn("ext_say", 6, "lib_say", 1, {1}, 2)};
    ExtPackageDef package;
    package.name = "TestExtension";
    package.files = {file};
    WriteExtensionChunk(w, {package});
    const std::string create =
        SayWith("fold ", CallValue("ext_fold", {PushInt(2), PushInt(3)})) +
        SayWith("text ", CallValue("ext_text", {PushText("ab"), PushText("cde")})) +
        SayWith("sum ", CallValue("ext_sum", {PushInt(1), PushInt(2), PushInt(3)})) +
        CallValue("external_define", {PushText("another.so"), PushText("another_twice"), PushInt(0), PushInt(0),
                                      PushInt(1), PushInt(0)}) +
        "pop.v.v self.twice\n" +
        CallValue("external_define", {PushText("another.so"), PushText("another_greet"), PushInt(0), PushInt(1),
                                      PushInt(1), PushInt(1)}) +
        "pop.v.v self.greet\n" +
        SayWith("external ", CallValue("external_call", {PushVar("self.twice"), PushInt(21)})) +
        SayWith("external ", CallValue("external_call", {PushVar("self.greet"), PushText("you")})) +
        Say("before") + Call("ext_say", {PushText("hi")}) + Say("after") + Call("game_end");
    ObjectDef o;
    o.name = "obj_ext";
    o.events = {{0, 0, Code(w, "pwl_Object_obj_ext_Create_0", create)}};
    w.AddObject(o);
    w.AddStartRoom(0);
    return w.Build();
}

const std::vector<std::string> kPrefixes = {"pre-graphics", "LoadLibraryW", "lib ", "fold", "text", "sum",
                                            "external", "before", "after"};

// A game of one room whose creation code prints "room" and ends the game, with the packages
// given and a script for each (name, listing) pair.
Bytes PackageGame(const std::vector<std::optional<ExtPackageDef>>& packages,
                  const std::vector<std::pair<std::string, std::string>>& scripts) {
    GameDataWriter w;
    WriteExtensionChunk(w, packages);
    for (const auto& [name, body] : scripts) w.AddScript("pwl_Script_" + name, Code(w, "pwl_Script_" + name, body));
    ObjectDef o;
    o.name = "obj_room";
    o.events = {{0, 0, Code(w, "pwl_Object_obj_room_Create_0", Say("room") + Call("game_end"))}};
    w.AddObject(o);
    w.AddStartRoom(0);
    return w.Build();
}

ExtFileDef File(const std::string& name, const std::string& init, const std::string& final,
                std::vector<ExtFunctionDef> functions = {}) {
    ExtFileDef f;
    f.fileName = name;
    f.initName = init;
    f.finalName = final;
    f.functions = std::move(functions);
    return f;
}

TEST_F(ExtensionGameTest, TheBuiltInPackageIsNotBoundButItsInitAndFinalNamesRun) {
    fs::copy_file(PW_EXT_TESTLIB, dir / "ext.so");
    ExtPackageDef builtIn;
    builtIn.name = "TarnwickGames";
    // Its library file would print at binding and its function at the call, were they bound.
    builtIn.files = {File("ext.so", "tg_init", "tg_final"),
                     File("ext.so", "tg_own", "", {Fn("tg_own", 7, "lib_init", 0, {}, 2)})};
    // A name that is both a script and a function of the package runs the script.
    ExtPackageDef pack;
    pack.name = "Pack";
    pack.files = {File("ext.so", "both", "", {Fn("both", 1, "lib_init", 0, {}, 2)})};
    const EngineOutcome run = PlayKeepingStdout(
        PackageGame({builtIn, pack},
                    {{"tg_init", Say("tg init script")}, {"tg_final", Say("tg final script")}, {"both", Say("both script")}}),
        {"lib ", "tg ", "both", "room"}, "", {});
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"lib initialised with 712 bytes", "tg init script", "both script",
                                                   "room", "tg final script"}))
        << run.all;
}

TEST_F(ExtensionGameTest, AFailingInitScriptEndsTheGameBeforeItsFirstRoom) {
    fs::copy_file(PW_EXT_TESTLIB, dir / "ext.so");
    ExtPackageDef pack;
    pack.name = "Pack";
    pack.files = {File("first.pwl", "bad_init", ""),
                  File("ext.so", "ext_init", "ext_final",
                       {Fn("ext_init", 1, "lib_init", 0, {}, 2), Fn("ext_final", 2, "lib_final", 0, {}, 2)})};
    const std::string failing = Say("bad init starts") + "push.i 1\npush.i 0\ndiv.i.i\nconv.i.v\npopz.v\n" + Say("never");
    const EngineOutcome run = PlayKeepingStdout(PackageGame({pack}, {{"bad_init", failing}}),
                                                {"lib ", "bad init", "never", "room"}, "", {});
    EXPECT_EQ(run.status, 1) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"lib initialised with 712 bytes", "bad init starts"})) << run.all;
    EXPECT_NE(run.all.find("DoDiv :: Divide by zero"), std::string::npos) << run.all;
}

TEST_F(ExtensionGameTest, ScriptsCallALibraryInTheGameFolder) {
    fs::copy_file(PW_EXT_TESTLIB, dir / "ext.so");
    fs::copy_file(PW_EXT_ANOTHER, dir / "another.so");
    const EngineOutcome run = PlayKeepingStdout(
        Game(), kPrefixes, "[Hook]\nPreGraphicsInitFile=ext.so\nPreGraphicsInitArg=go\n[Out]\nPreGraphicsInitFile=../x.so\n",
        {});
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             // The options file's sections are visited last first.
                             "LoadLibraryW ../x.so failed with error code 13",
                             "pre-graphics [go]",
                             "lib initialised with 712 bytes",
                             "lib init function",
                             "fold 13.50",
                             "text 14.5|ab|cde",
                             "sum 6",
                             "external 42",
                             "external hello you",
                             "before",
                             "lib says hi",
                             "after",
                             "lib final function",
                         }))
        << run.all;

    const EngineOutcome quiet = PlayKeepingStdout(Game(), {"fold", "text", "sum", "external", "lib says"}, "", {"-ext"});
    EXPECT_EQ(quiet.status, 0) << quiet.all;
    EXPECT_EQ(quiet.lines,
              (std::vector<std::string>{"fold 0", "text 0", "sum 6", "external 0", "external 0"}))
        << quiet.all;
}

}  // namespace

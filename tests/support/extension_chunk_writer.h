// The EXTN chunk of the game data writer: extension packages with their library files and
// functions, laid out as the engine reads them (offset lists, then records; texts in the
// string pool). Test code only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/game_data_writer.h"

namespace pwtest {

struct ExtFunctionDef {
    std::string name;          // what scripts call
    int id = 0;
    int kind = 11;
    int returnType = 2;        // 1 text, else real
    std::string externalName;  // the library's symbol
    int argCount = 0;          // -1: any number
    std::vector<int> argTypes; // written as given (argCount of them are read)
};

struct ExtFileDef {
    std::optional<std::string> fileName = std::string("lib.so");  // nullopt: no text
    std::string finalName;  // "" writes no text
    std::string initName;
    int kind = 1;
    std::vector<ExtFunctionDef> functions;
};

struct ExtPackageDef {
    std::optional<std::string> name;  // nullopt: no text (the engine names it "temp<n>")
    std::string second, third;
    std::vector<std::optional<ExtFileDef>> files;  // nullopt: an empty slot
};

// Builds the EXTN chunk of `w` from the packages (nullopt: an empty package slot).
void WriteExtensionChunk(GameDataWriter& w, const std::vector<std::optional<ExtPackageDef>>& packages);

// Games whose EXTN chunks hold every kind of record (empty package and file slots, unnamed
// packages and files, variable and overlong argument lists, the built-in package, script
// files): the seeds of the EXTN reader's fuzz target, its mutation test and the loader's.
std::vector<Bytes> ExtensionSeedGames();

}  // namespace pwtest

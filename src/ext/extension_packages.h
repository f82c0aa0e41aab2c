// Extension packages: the packages of the game data file's EXTN chunk with their library
// files and functions, the binding of every library function through the native-call table,
// the initialiser call with the interface table, the packages' init and final passes, and the
// routing of script calls of extension functions (function index = id + 500000).
// Owns: the package table (in chunk order; empty slots stay), the id -> native index and id
// -> binding state tables (keyed by id, so no id sizes an allocation), maxId.
// Invariant: every id in the binding tables is one of a bound package's functions, 0..maxId;
// a package named "TarnwickGames" is never bound.
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ImageReader;
class CInstance;
struct RValue;

struct CExtensionFunction {
    std::string name;          // what scripts call
    std::string externalName;  // the symbol looked up in the library
    int kind = 0;
    int id = 0;
    int argCount = -1;  // -1: any number
    int argTypes[16] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
    int returnType = 2;
    int ArgType(int i) const { return i >= 0 && i < 16 ? argTypes[i] : 2; }
};

struct CExtensionFile {
    std::string fileName;
    bool hasName = false;
    std::string initName, finalName;
    int kind = 0;
    std::vector<CExtensionFunction> functions;
};

struct CExtensionPackage {
    std::string name;
    std::string secondText, thirdText;
    std::vector<CExtensionFile> files;
    const CExtensionFunction* FindByName(const char* name) const;
    const CExtensionFunction* FindById(int id) const;
};

// Reads the chunk body at `body` (size bytes) of the image; offsets count from the image's
// start. A damaged chunk leaves no package (a line on the error console says why); a negative
// function id is skipped with a line. The result only tells the tests.
bool Extension_Load(const ImageReader& image, uint32_t body, uint32_t size);
bool Extension_Prepare();
bool Extension_RunInitFunctions();
bool Extension_RunFinalFunctions();
bool Extension_CallFunction(CInstance* self, CInstance* other, int id, int argc, RValue* args, RValue* result);
int Extension_GetArgCount(int id);
int Extension_FindFunction(const char* name);
// Every package and binding dropped (game change, tests); libraries stay loaded.
void Extension_FreePackages();

// For the tests: the packages read, the largest id, an id's native index (-1 none) and
// binding state (-1 unbound).
const std::vector<CExtensionPackage*>& Extension_Packages();
int Extension_MaxId();
int Extension_NativeIndex(int id);
int Extension_BindingState(int id);

// The EXTN chunk of the game data writer.
#include "support/extension_chunk_writer.h"

namespace pwtest {

namespace {

// Writes a zero word for empty text, so a reader cannot tell "" from no text. Fields that need
// that difference are optionals and are written without this helper.
void Text(ChunkBuilder& c, const std::string& text) {
    if (text.empty()) c.U32(0);
    else c.StringRef(text);
}

// An offset list of present entries: returns the label of each (unbound ones for empty slots).
template <class T>
std::vector<Label> OffsetList(GameDataWriter& w, ChunkBuilder& c, const std::vector<std::optional<T>>& items) {
    std::vector<Label> labels;
    // The count includes empty slots: {a, none, b} writes 3, a reference, 0, a reference. Labels
    // keep the same indexes as the items.
    c.U32(static_cast<uint32_t>(items.size()));
    for (const auto& item : items) {
        labels.push_back(item ? w.NewLabel() : Label{});
        // The reference is written before its record exists, so the caller must bind every label
        // returned for a present item.
        if (item) c.Ref(labels.back());
        else c.U32(0);
    }
    return labels;
}

}  // namespace

// Writes depth first: the package list, then each package's record followed by its file list and
// files, and each file's function list and functions. A record's fields must stay in this order,
// because nothing in the output marks them.
void WriteExtensionChunk(GameDataWriter& w, const std::vector<std::optional<ExtPackageDef>>& packages) {
    ChunkBuilder& c = w.Chunk("EXTN");
    const std::vector<Label> packageLabels = OffsetList(w, c, packages);
    for (size_t i = 0; i < packages.size(); ++i) {
        // An empty slot was written as 0 and its label refers to nothing, so there is no record to
        // bind.
        if (!packages[i]) continue;
        const ExtPackageDef& p = *packages[i];
        c.Bind(packageLabels[i]);
        // Unlike Text, a name that is present but "" still gets a string reference.
        if (p.name) c.StringRef(*p.name);
        else c.U32(0);
        Text(c, p.second);
        Text(c, p.third);
        const std::vector<Label> fileLabels = OffsetList(w, c, p.files);
        for (size_t j = 0; j < p.files.size(); ++j) {
            if (!p.files[j]) continue;
            const ExtFileDef& f = *p.files[j];
            c.Bind(fileLabels[j]);
            if (f.fileName) c.StringRef(*f.fileName);
            else c.U32(0);
            Text(c, f.finalName);
            Text(c, f.initName);
            c.I32(f.kind);
            // Functions have no empty slots; they are wrapped in optionals only to share
            // OffsetList, so each label gets bound below.
            std::vector<std::optional<ExtFunctionDef>> functions(f.functions.begin(), f.functions.end());
            const std::vector<Label> functionLabels = OffsetList(w, c, functions);
            for (size_t k = 0; k < f.functions.size(); ++k) {
                const ExtFunctionDef& fn = f.functions[k];
                c.Bind(functionLabels[k]);
                c.StringRef(fn.name);
                c.I32(fn.id);
                c.I32(fn.kind);
                c.I32(fn.returnType);
                Text(c, fn.externalName);
                // The count and the type list are written independently, so a definition may
                // declare -1 arguments and list no types.
                c.I32(fn.argCount);
                for (int t : fn.argTypes) c.I32(t);
            }
        }
    }
}

std::vector<Bytes> ExtensionSeedGames() {
    std::vector<Bytes> out;
    // Leaves `kind` at the struct's default.
    auto fn = [](const std::string& name, int id, const std::string& symbol, int argc, std::vector<int> types, int ret) {
        ExtFunctionDef f;
        f.name = name;
        f.id = id;
        f.externalName = symbol;
        f.argCount = argc;
        f.argTypes = std::move(types);
        f.returnType = ret;
        return f;
    };
    {
        GameDataWriter w;
        ExtFileDef lib;
        lib.fileName = "ext.dll";
        lib.initName = "ext_init";
        lib.finalName = "ext_final";
        lib.functions = {fn("ext_init", 0, "ext_init", 0, {}, 2), fn("ext_add", 1, "add", 2, {2, 2}, 2),
                         fn("ext_text", 2, "text", 3, {1, 2, 1}, 1), fn("ext_any", 3, "any", -1, {}, 2),
                         fn("ext_long", 4, "long", 20, std::vector<int>(20, 2), 2)};
        ExtFileDef scripts;
        scripts.fileName = "scripts.pwl";
        scripts.kind = 2;
        ExtFileDef unnamed;
        // Must be cleared explicitly, since a new ExtFileDef is already named "lib.so".
        unnamed.fileName = std::nullopt;
        ExtPackageDef a;
        a.name = "Alpha";
        a.second = "second";
        a.third = "third";
        a.files = {lib, std::nullopt, scripts, unnamed};
        ExtPackageDef builtIn;
        builtIn.name = "TarnwickGames";
        ExtFileDef own;
        own.fileName = "own.dll";
        own.functions = {fn("tg_call", 900, "tg", 1, {1}, 1)};
        builtIn.files = {own};
        // Left at its defaults, this record is four zero words: name, second, third and a file
        // count of 0.
        ExtPackageDef nameless;
        WriteExtensionChunk(w, {a, std::nullopt, builtIn, nameless});
        out.push_back(w.Build());
    }
    {
        GameDataWriter w;
        // The smallest list: the chunk is given only a package count of 0.
        WriteExtensionChunk(w, {});
        out.push_back(w.Build());
    }
    return out;
}

}  // namespace pwtest

// Renames one exported symbol of a 64-bit ELF shared library in place, to a name of the same
// length, and rebuilds the library's symbol hash table. The linkers read '@' in a symbol name
// as a version mark, so a library exporting the callee-cleans decoration "_name@bytes" as a
// plain name is linked under a stand-in name and renamed afterwards.
// Only libraries linked with the classic hash table (--hash-style=sysv) are accepted: the GNU
// hash table orders the symbols by hash and cannot be rebuilt without moving them.
// Usage: elf_rename_symbol LIBRARY OLD NEW [OLD NEW ...]. Build tool of the tests.
#include <elf.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

uint32_t ElfHash(const char* name) {
    uint32_t h = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
        h = (h << 4) + *p;
        const uint32_t g = h & 0xF0000000u;
        if (g) h ^= g >> 24;
        h &= ~g;
    }
    return h;
}

int Fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "elf_rename_symbol: %s%s\n", what, detail.c_str());
    return 1;
}

template <typename T>
bool Inside(const std::vector<char>& bytes, uint64_t offset, uint64_t count = 1) {
    return offset <= bytes.size() && count <= (bytes.size() - offset) / sizeof(T);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || (argc - 2) % 2 != 0) return Fail("usage: LIBRARY OLD NEW [OLD NEW ...]", "");
    const std::string path = argv[1];
    std::vector<char> bytes;
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) return Fail("cannot read ", path);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (!Inside<Elf64_Ehdr>(bytes, 0)) return Fail("too short: ", path);
    Elf64_Ehdr eh;
    std::memcpy(&eh, bytes.data(), sizeof eh);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_shentsize != sizeof(Elf64_Shdr) || !Inside<Elf64_Shdr>(bytes, eh.e_shoff, eh.e_shnum))
        return Fail("not a 64-bit ELF file: ", path);
    auto* sections = reinterpret_cast<Elf64_Shdr*>(bytes.data() + eh.e_shoff);
    Elf64_Shdr* dynsym = nullptr;
    Elf64_Shdr* hash = nullptr;
    for (int i = 0; i < eh.e_shnum; ++i) {
        if (sections[i].sh_type == SHT_DYNSYM) dynsym = &sections[i];
        if (sections[i].sh_type == SHT_HASH) hash = &sections[i];
        if (sections[i].sh_type == SHT_GNU_HASH) return Fail("has a GNU hash table (link with --hash-style=sysv): ", path);
    }
    if (!dynsym || !hash || dynsym->sh_link >= eh.e_shnum) return Fail("no dynamic symbols or hash table: ", path);
    const Elf64_Shdr& strings = sections[dynsym->sh_link];
    const uint64_t count = dynsym->sh_size / sizeof(Elf64_Sym);
    if (!Inside<Elf64_Sym>(bytes, dynsym->sh_offset, count) || !Inside<char>(bytes, strings.sh_offset, strings.sh_size) ||
        strings.sh_size == 0 || bytes[strings.sh_offset + strings.sh_size - 1] != 0)
        return Fail("damaged symbol tables: ", path);
    auto* symbols = reinterpret_cast<Elf64_Sym*>(bytes.data() + dynsym->sh_offset);
    char* text = bytes.data() + strings.sh_offset;
    auto name = [&](const Elf64_Sym& s) { return s.st_name < strings.sh_size ? text + s.st_name : ""; };

    for (int a = 2; a + 1 < argc; a += 2) {
        const std::string from = argv[a], to = argv[a + 1];
        if (from.size() != to.size()) return Fail("names differ in length: ", from + " " + to);
        uint64_t found = 0;
        for (uint64_t i = 1; i < count; ++i)
            if (from == name(symbols[i])) found = i;
        if (!found) return Fail("no such symbol: ", from);
        // The text must be the symbol's own: no other name may share its bytes.
        const uint64_t start = symbols[found].st_name, end = start + from.size();
        for (uint64_t i = 1; i < count; ++i)
            if (i != found && symbols[i].st_name >= start && symbols[i].st_name <= end)
                return Fail("the name's text is shared: ", from);
        std::memcpy(text + start, to.data(), to.size());
    }

    // nbucket, nchain, the buckets, then one chain entry per symbol.
    const uint64_t words = hash->sh_size / 4;
    if (!Inside<uint32_t>(bytes, hash->sh_offset, words) || words < 2) return Fail("damaged hash table: ", path);
    auto* table = reinterpret_cast<uint32_t*>(bytes.data() + hash->sh_offset);
    const uint32_t buckets = table[0], chains = table[1];
    if (buckets == 0 || chains != count || 2ull + buckets + chains > words) return Fail("damaged hash table: ", path);
    uint32_t* bucket = table + 2;
    uint32_t* chain = bucket + buckets;
    std::memset(bucket, 0, 4ull * buckets);
    std::memset(chain, 0, 4ull * chains);
    for (uint32_t i = 1; i < chains; ++i) {
        const uint32_t b = ElfHash(name(symbols[i])) % buckets;
        chain[i] = bucket[b];
        bucket[b] = i;
    }

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return Fail("cannot write ", path);
    return 0;
}

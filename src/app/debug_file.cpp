/*
 * Keeps a copy of the debug side file in memory and answers lookups by code index from it. Loading
 * walks the chunks once and stores only counts and table offsets; each lookup then follows those
 * offsets through the reader. The lookups are also registered with the script code, and freeing
 * withdraws them. Pointers handed out lead into the image, so they end with the next load or free.
 */
#include "app/debug_file.h"

#include <fstream>
#include <iterator>

#include "core/chunk_reader.h"
#include "core/console.h"
#include "script/code_unit.h"

namespace {

std::vector<uint8_t> g_Image;
ImageReader g_Reader;
uint32_t g_DbgiCount = 0, g_SlotCount = 0;
uint64_t g_SlotTable = 0, g_OffsetTable = 0;  // file offsets; valid when the counts are set
uint32_t g_ScptCount = 0;
uint64_t g_ScptTable = 0;
uint32_t g_InstCount = 0;
uint64_t g_InstTable = 0;
// Tells a chunk that lists zero instances from a missing chunk.
bool g_HasInst = false;

void Clear()
{
    g_DbgiCount = g_SlotCount = g_ScptCount = g_InstCount = 0;
    g_SlotTable = g_OffsetTable = g_ScptTable = g_InstTable = 0;
    g_HasInst = false;
}

void Walk()
{
    Clear();
    std::vector<ChunkRef> chunks;
    std::string error;
    // Everything was cleared first, so a failed walk leaves all lookups without an answer.
    if (!Chunk_Walk(g_Reader, &chunks, &error)) return;
    for (const ChunkRef& c : chunks) {
        g_LogConsole->Output("Process Chunk: %s   %d\n", Chunk_TagText(c.tag).c_str(), static_cast<int>(c.size));
        if (c.size == 0) continue;
        uint64_t end = uint64_t(c.body) + c.size;
        if (c.tag == Chunk_Tag("DBGI")) {
            uint32_t n = 0, m = 0;
            // The body holds n, n slots, m, then m offsets. With n = 3 and m = 2, m lies at byte
            // 16, the offsets at byte 20, and 28 bytes are needed. The sums are 64-bit so that a
            // huge count cannot wrap, and nothing is stored until both checks pass.
            if (!g_Reader.U32(c.body, &n) || uint64_t(c.body) + 8 + 4ull * n > end) continue;
            uint64_t mAt = uint64_t(c.body) + 4 + 4ull * n;
            if (!g_Reader.U32(mAt, &m) || mAt + 4 + 4ull * m > end) continue;
            g_DbgiCount = n;
            g_SlotTable = uint64_t(c.body) + 4;
            g_SlotCount = m;
            g_OffsetTable = mAt + 4;
        } else if (c.tag == Chunk_Tag("SCPT")) {
            uint32_t n = 0;
            if (!g_Reader.U32(c.body, &n) || uint64_t(c.body) + 4 + 4ull * n > end) continue;
            g_ScptCount = n;
            g_ScptTable = uint64_t(c.body) + 4;
        } else if (c.tag == Chunk_Tag("INST")) {
            if (!g_Reader.U32(c.body, &g_InstCount)) continue;
            g_InstTable = uint64_t(c.body) + 4;
            g_HasInst = true;
        }
    }
}

const uint8_t* Record(int codeIndex, uint32_t* words) { return Caddow_GetDebugInfo(codeIndex, words); }

} // namespace

std::string DebugFile_PathFor(const std::string& gamePath)
{
    size_t dot = gamePath.rfind('.');
    if (dot == std::string::npos) return {};
    return gamePath.substr(0, dot) + ".twdebug";
}

// The reader is built on the copy's address, so the copy comes first. image must not point into
// g_Image, which is overwritten here.
void Caddow_LoadDebugFile(const uint8_t* image, size_t size)
{
    g_Image.assign(image, image + size);
    g_Reader = ImageReader(g_Image.data(), g_Image.size());
    Walk();
    Code_SetDebugLookup({&Record, &DebugFile_GetSource});
}

bool DebugFile_LoadFor(const std::string& gamePath)
{
    std::string path = DebugFile_PathFor(gamePath);
    if (path.empty()) return false;
    std::ifstream in(path, std::ios::binary);
    // A false return leaves any side file loaded earlier in place.
    if (!in) return false;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return false;
    Caddow_LoadDebugFile(bytes.data(), bytes.size());
    return true;
}

void DebugFile_Free()
{
    g_Image.clear();
    g_Image.shrink_to_fit();
    g_Reader = ImageReader();
    Clear();
    Code_SetDebugLookup({});
}

// Goes from code index to slot, to record offset, to a count word followed by the entries. Index 2
// reads its slot at byte 8 of the slot table; slot 5 reads its offset at byte 20 of the offset
// table. A negative slot or a zero offset means no record, and words is written only on success.
const uint8_t* Caddow_GetDebugInfo(int codeIndex, uint32_t* words)
{
    if (codeIndex < 0 || static_cast<uint32_t>(codeIndex) >= g_DbgiCount) return nullptr;
    int32_t slot = 0;
    uint32_t offset = 0, n = 0;
    g_Reader.I32(g_SlotTable + 4ull * codeIndex, &slot);
    if (slot < 0 || static_cast<uint32_t>(slot) >= g_SlotCount) return nullptr;
    g_Reader.U32(g_OffsetTable + 4ull * slot, &offset);
    if (offset == 0 || !g_Reader.U32(offset, &n)) return nullptr;
    const uint8_t* entries = g_Reader.Ptr(uint64_t(offset) + 4, 4ull * n);
    if (entries == nullptr) return nullptr;
    *words = n;
    return entries;
}

// Two steps as well: the table gives a record, whose first word is the offset of the text.
const char* DebugFile_GetSource(int codeIndex)
{
    if (codeIndex < 0 || static_cast<uint32_t>(codeIndex) >= g_ScptCount) return nullptr;
    uint32_t record = 0, text = 0;
    g_Reader.U32(g_ScptTable + 4ull * codeIndex, &record);
    if (record == 0 || !g_Reader.U32(record, &text)) return nullptr;
    const char* t = nullptr;
    return g_Reader.Text(text, &t) ? t : nullptr;
}

const std::vector<uint8_t>& DebugFile_Image() { return g_Image; }
uint32_t DebugFile_InstanceCount() { return g_InstCount; }
const uint8_t* DebugFile_InstanceTable() { return g_HasInst ? g_Reader.Ptr(g_InstTable, 0) : nullptr; }

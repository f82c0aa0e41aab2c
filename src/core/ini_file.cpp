/*
 * Reads INI text into linked lists of sections and keys, answers lookups, takes edits and turns
 * the lists back into text. Parse works through a temporary text with one shared cursor and frees
 * that text at the end, so names and values are copies owned by the document. New entries go to
 * the front of their list. Edits only set the dirty flag; GetAsString is what writes the file,
 * either called directly or through the flush command in WriteString.
 */
#include "core/ini_file.h"

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/text_utils.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Copies a slice that need not be terminated and adds the terminator; n = 0 gives an empty text.
// The caller keeps n below INT_MAX so that n + 1 fits.
char* CopyBytes(const char* p, int n) {
    auto* text = static_cast<char*>(MemoryManager::Alloc(n + 1, __FILE__, __LINE__, false));
    if (!text) return nullptr;
    if (n > 0) std::memcpy(text, p, static_cast<size_t>(n));
    text[n] = '\0';
    return text;
}

char* CopyText(const char* p) {
    const size_t n = std::strlen(p);
    return n < static_cast<size_t>(INT_MAX) ? CopyBytes(p, static_cast<int>(n)) : nullptr;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsCommentStart(char c) { return c == '#' || c == ';'; }
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// Compares a stored name with an unterminated slice of n characters. The final test rejects longer
// names: the slice "vol" does not match "volume", because name[3] is 'u'.
bool SameName(const char* name, const char* p, int n) {
    return std::strncmp(name, p, static_cast<size_t>(n)) == 0 && name[n] == '\0';
}

void FreeKey(IniKey* k) {
    MemoryManager::Free(k->key);
    MemoryManager::Free(k->value);
    MemoryManager::Free(k);
}

void FreeSection(IniSection* s) {
    for (IniKey* k = s->keys; k;) {
        IniKey* next = k->next;
        FreeKey(k);
        k = next;
    }
    MemoryManager::Free(s->name);
    MemoryManager::Free(s);
}

// What the reader would make of a name or value decides what may be written. A section
// name ends at the first ']'. A key's leading blanks and comment characters are skipped,
// its trailing ones trimmed, a leading '[' starts a header and the first '=' ends it.
bool SectionNameWritable(const char* name) { return !std::strpbrk(name, "]\r\n"); }

bool KeyWritable(const char* key) {
    if (std::strpbrk(key, "=\r\n")) return false;
    const size_t n = std::strlen(key);
    // An empty name is written as a line starting with '=', which ReadKey reads back as an empty
    // key.
    if (n == 0) return true;
    if (IsBlank(key[0]) || IsCommentStart(key[0]) || key[0] == '[') return false;
    return !IsBlank(key[n - 1]) && !IsCommentStart(key[n - 1]);
}

// The quote character a value can be written in, or 0 when it cannot be written.
char QuoteFor(const char* value) {
    // The format has no escapes: a value ends at its closing quote or at the line end. So say "hi"
    // goes in single quotes, it's in double ones, and a value holding both kinds is refused.
    if (std::strpbrk(value, "\r\n")) return 0;
    if (!std::strchr(value, '"')) return '"';
    if (!std::strchr(value, '\'')) return '\'';
    return 0;
}

// atof's reading narrowed to single precision; a finite double beyond float's range becomes
// an infinity instead of an undefined conversion.
float ReadFloatValue(const char* text) {
    const double d = std::strtod(text, nullptr);
    // 1e39 is finite as a double but above FLT_MAX (about 3.4e38), so it becomes infinity. NaN and
    // real infinities fail the first test and take the plain cast.
    if (std::isfinite(d) && std::fabs(d) > FLT_MAX) return d > 0 ? HUGE_VALF : -HUGE_VALF;
    return static_cast<float>(d);
}

}  // namespace

CIniFile::CIniFile(const char* path, bool load) {
    if (path) m_pPath = CopyText(path);
    if (load) ReadFileText();
    Parse();
}

CIniFile::~CIniFile() { FreeAll(); }

// Nothing is written here, so edits not yet passed through GetAsString go with the lists.
void CIniFile::FreeAll() {
    for (IniSection* s = m_pSections; s;) {
        IniSection* next = s->next;
        FreeSection(s);
        s = next;
    }
    m_pSections = nullptr;
    MemoryManager::Free(m_pPath);
    m_pPath = nullptr;
    MemoryManager::Free(m_pText);
    m_pText = nullptr;
}

// The path goes too, leaving a document in memory only: GetAsString still returns text but has no
// file to write.
void CIniFile::InitEmpty() {
    FreeAll();
    m_Length = 0;
    m_Cursor = 0;
    m_Line = 0;
    m_Dirty = false;
}

// Merges into what is already loaded: existing sections are reused, repeated keys take the new
// value, and the dirty flag is untouched. The copy is made before the old text is freed, so a
// failure changes nothing.
bool CIniFile::OpenFromString(const char* text) {
    if (!text) return false;
    char* copy = CopyText(text);
    if (!copy) {
        g_ErrorConsole->Output("CIniFile: text too large to parse\n");
        return false;
    }
    MemoryManager::Free(m_pText);
    m_pText = copy;
    m_Length = static_cast<int>(std::strlen(copy));
    return Parse();
}

bool CIniFile::ReadFileText() {
    if (!m_pPath) return false;
    int size = 0;
    char* data = Support_ReadFile(m_pPath, &size);
    if (!data) return false;
    MemoryManager::Free(m_pText);
    m_pText = data;
    m_Length = size;
    return true;
}

// A comment is skipped only up to its line end, which the next pass then sees as a blank; that is
// how a comment still sets passedLineEnd. The flag is only ever set here, so the caller must start
// it at false. Counting '\n' alone makes a CR LF pair one line.
void CIniFile::SkipBlanksAndComments(bool* passedLineEnd) {
    while (m_Cursor < m_Length) {
        const char c = m_pText[m_Cursor];
        if (IsBlank(c)) {
            if (IsLineEnd(c) && passedLineEnd) *passedLineEnd = true;
            if (c == '\n') ++m_Line;
            ++m_Cursor;
        } else if (IsCommentStart(c)) {
            while (m_Cursor < m_Length && !IsLineEnd(m_pText[m_Cursor])) ++m_Cursor;
        } else {
            break;
        }
    }
}

// Finds or creates, so a header that appears twice adds to one section.
IniSection* CIniFile::AddSection(const char* name, int length) {
    for (IniSection* s = m_pSections; s; s = s->next)
        if (SameName(s->name, name, length)) return s;
    // The key list is not set below; it starts empty because the block is requested cleared.
    auto* s = static_cast<IniSection*>(MemoryManager::Alloc(sizeof(IniSection), __FILE__, __LINE__, true));
    char* copy = s ? CopyBytes(name, length) : nullptr;
    if (!copy) {
        MemoryManager::Free(s);
        return nullptr;
    }
    s->name = copy;
    s->next = m_pSections;
    m_pSections = s;
    return s;
}

// The cursor must stand on '['. Without a ']' in the rest of the text the cursor jumps to the end,
// which also ends Parse.
bool CIniFile::ReadSection(IniSection** current) {
    const char* open = m_pText + m_Cursor;
    const auto* close = static_cast<const char*>(std::memchr(open + 1, ']', static_cast<size_t>(m_Length - m_Cursor - 1)));
    if (!close) {
        m_Cursor = m_Length;
        return false;
    }
    for (const char* p = open; p < close; ++p)
        if (*p == '\n') ++m_Line;
    // For "[video]" at offset 0, close is at 6: the cursor moves to 7 and the name is 5 characters
    // long. Blanks inside the brackets stay part of the name.
    m_Cursor = static_cast<int>(close - m_pText) + 1;
    // A section that cannot be stored makes the keys under it unreadable rather than
    // letting them land in the previous section.
    *current = AddSection(open + 1, static_cast<int>(close - open - 1));
    return true;
}

// None means a header or the end was reached and no key was read. Read and Dropped both mean an
// entry was consumed, so Parse carries on with the next one.
CIniFile::KeyResult CIniFile::ReadKey(IniSection* section) {
    SkipBlanksAndComments(nullptr);
    if (m_Cursor >= m_Length || m_pText[m_Cursor] == '[') return KeyResult::None;
    const char* start = m_pText + m_Cursor;
    // The search runs through the rest of the text, not just this line, so a line without '='
    // becomes part of the name that follows it.
    const auto* eq = static_cast<const char*>(std::memchr(start, '=', static_cast<size_t>(m_Length - m_Cursor)));
    if (!eq) {
        m_Cursor = m_Length;
        return KeyResult::None;
    }
    const char* keyEnd = eq;
    while (keyEnd > start && (IsBlank(keyEnd[-1]) || IsCommentStart(keyEnd[-1]))) --keyEnd;
    for (const char* p = start; p < eq; ++p)
        if (*p == '\n') ++m_Line;
    m_Cursor = static_cast<int>(eq - m_pText) + 1;

    // Once a line end is passed, what follows is the next entry, not this value: in "a=" followed
    // by "b=1", a is dropped and b is read normally. At the very end of the text no line end is
    // passed, and the key gets an empty value.
    bool passedLineEnd = false;
    SkipBlanksAndComments(&passedLineEnd);
    if (passedLineEnd) return KeyResult::Dropped;

    int valueStart, valueEnd;
    const char q = m_Cursor < m_Length ? m_pText[m_Cursor] : '\0';
    if (q == '"' || q == '\'') {
        // Steps over the opening quote; blanks and comment characters inside the quotes are kept.
        valueStart = ++m_Cursor;
        while (m_Cursor < m_Length && m_pText[m_Cursor] != q && !IsLineEnd(m_pText[m_Cursor])) ++m_Cursor;
        valueEnd = m_Cursor;
        // The remainder of the line after the closing quote is discarded, or it would be read as
        // the start of the next key.
        if (m_Cursor < m_Length && m_pText[m_Cursor] == q)
            while (m_Cursor < m_Length && !IsLineEnd(m_pText[m_Cursor])) ++m_Cursor;
    } else {
        // Unquoted, the value stops at a comment: 640 ; px yields 640 once the trailing blank is
        // trimmed.
        valueStart = m_Cursor;
        while (m_Cursor < m_Length && !IsCommentStart(m_pText[m_Cursor]) && !IsLineEnd(m_pText[m_Cursor])) ++m_Cursor;
        valueEnd = m_Cursor;
        while (valueEnd > valueStart && (m_pText[valueEnd - 1] == ' ' || m_pText[valueEnd - 1] == '\t')) --valueEnd;
    }
    // Tested only now, so that the cursor has already moved past the whole entry.
    if (!section) return KeyResult::Dropped;

    // Copied before the key is looked up, so a failed allocation leaves an earlier value in place.
    char* value = CopyBytes(m_pText + valueStart, valueEnd - valueStart);
    if (!value) return KeyResult::Dropped;
    const int keyLength = static_cast<int>(keyEnd - start);
    // A repeated key replaces the earlier value: with both kept, writing the reversed list
    // back out would turn which of them wins around.
    for (IniKey* k = section->keys; k; k = k->next) {
        if (SameName(k->key, start, keyLength)) {
            MemoryManager::Free(k->value);
            k->value = value;
            return KeyResult::Read;
        }
    }
    auto* k = static_cast<IniKey*>(MemoryManager::Alloc(sizeof(IniKey), __FILE__, __LINE__, true));
    char* name = k ? CopyBytes(start, keyLength) : nullptr;
    if (!name) {
        MemoryManager::Free(k);
        MemoryManager::Free(value);
        return KeyResult::Dropped;
    }
    k->key = name;
    k->value = value;
    k->next = section->keys;
    section->keys = k;
    return KeyResult::Read;
}

// Uses the text already held, or else reads the file; false means neither was available. A text
// without any header still counts as parsed.
bool CIniFile::Parse() {
    if (!m_pText && !ReadFileText()) return false;
    m_Cursor = 0;
    // Left in place, the UTF-8 byte order mark would stop the blank and comment skipping at once,
    // and a '[' in a leading comment would pass for a header.
    if (m_Length > 2 && static_cast<unsigned char>(m_pText[0]) == 0xEF &&
        static_cast<unsigned char>(m_pText[1]) == 0xBB && static_cast<unsigned char>(m_pText[2]) == 0xBF)
        m_Cursor = 3;

    // Everything before the first header, keys included, belongs to no section.
    SkipBlanksAndComments(nullptr);
    const void* open = m_Cursor < m_Length
                           ? std::memchr(m_pText + m_Cursor, '[', static_cast<size_t>(m_Length - m_Cursor))
                           : nullptr;
    if (open) {
        m_Cursor = static_cast<int>(static_cast<const char*>(open) - m_pText);
        IniSection* current = nullptr;
        bool more = ReadSection(&current);
        while (more && m_Cursor < m_Length) {
            // After None the cursor is on '[' or at the end, so the next line either opens a
            // section or finishes the loop.
            if (ReadKey(current) != KeyResult::None) continue;
            more = m_Cursor < m_Length && m_pText[m_Cursor] == '[' && ReadSection(&current);
        }
    }
    MemoryManager::Free(m_pText);
    // With the text gone, a later Parse reads the file again.
    m_pText = nullptr;
    m_Length = 0;
    m_Cursor = 0;
    return true;
}

IniSection* CIniFile::FindSection(const char* name) const {
    if (!name) return nullptr;
    for (IniSection* s = m_pSections; s; s = s->next)
        if (std::strcmp(s->name, name) == 0) return s;
    return nullptr;
}

IniKey* CIniFile::FindKey(const char* section, const char* key) const {
    IniSection* s = FindSection(section);
    if (!s || !key) return nullptr;
    for (IniKey* k = s->keys; k; k = k->next)
        if (std::strcmp(k->key, key) == 0) return k;
    return nullptr;
}

// The result belongs to the document: overwriting or deleting the key frees it. The default stands
// in only for a missing key, not for an empty value.
const char* CIniFile::ReadString(const char* section, const char* key, const char* def) const {
    IniKey* k = FindKey(section, key);
    return k ? k->value : def;
}

int CIniFile::ReadInt(const char* section, const char* key, int def) const {
    IniKey* k = FindKey(section, key);
    if (!k) return def;
    // atoi's reading, with out-of-range numbers held at the limits instead of undefined.
    const long long v = std::strtoll(k->value, nullptr, 10);
    // A stored 3000000000 comes back as 2147483647, while text without a leading number gives 0
    // rather than def.
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

float CIniFile::ReadFloat(const char* section, const char* key, float def) const {
    IniKey* k = FindKey(section, key);
    return k ? ReadFloatValue(k->value) : def;
}

bool CIniFile::WriteString(const char* section, const char* key, const char* value) {
    // This section name is reserved for commands: nothing is stored under it, and the call
    // succeeds whatever the key and value.
    if (section && std::strcmp(section, "SYSTEM_COMMAND") == 0) {
        // A flush request changes nothing itself, so it leaves the dirty flag alone and the
        // file is written only when something changed since the last write.
        if (key && value && std::strcmp(key, "INI_FILE_FLUSH") == 0 && std::strcmp(value, "NOW") == 0)
            MemoryManager::Free(GetAsString());
        return true;
    }
    if (!section || !key) return false;
    // Copied before the old value is freed, so the caller may pass in a pointer it got from
    // ReadString for this same key. A null value is stored as an empty text.
    char* copy = CopyText(value ? value : "");
    if (!copy) return false;
    IniKey* k = FindKey(section, key);
    if (!k) {
        IniSection* s = AddSection(section, static_cast<int>(std::strlen(section)));
        k = s ? static_cast<IniKey*>(MemoryManager::Alloc(sizeof(IniKey), __FILE__, __LINE__, true)) : nullptr;
        char* name = k ? CopyText(key) : nullptr;
        if (!name) {
            MemoryManager::Free(k);
            MemoryManager::Free(copy);
            return false;
        }
        k->key = name;
        k->next = s->keys;
        s->keys = k;
    }
    // Frees the previous value; a new key has none, which relies on its block being requested
    // cleared.
    MemoryManager::Free(k->value);
    k->value = copy;
    m_Dirty = true;
    return true;
}

bool CIniFile::DeleteKey(const char* section, const char* key) {
    IniSection* s = FindSection(section);
    if (!s || !key) return false;
    // link addresses the pointer that leads to the current key, the list head included, so the
    // first key is unlinked like any other. The section stays even when its last key goes.
    for (IniKey** link = &s->keys; *link; link = &(*link)->next) {
        if (std::strcmp((*link)->key, key) == 0) {
            IniKey* k = *link;
            *link = k->next;
            FreeKey(k);
            m_Dirty = true;
            return true;
        }
    }
    return false;
}

bool CIniFile::DeleteSection(const char* section) {
    if (!section) return false;
    for (IniSection** link = &m_pSections; *link; link = &(*link)->next) {
        if (std::strcmp((*link)->name, section) == 0) {
            IniSection* s = *link;
            *link = s->next;
            // Takes all the section's keys with it.
            FreeSection(s);
            m_Dirty = true;
            return true;
        }
    }
    return false;
}

// Returns a block the caller must release with MemoryManager::Free, even when the file write
// fails. It measures, then fills, and both passes must skip exactly the same entries or the text
// would not match the block.
char* CIniFile::GetAsString() {
    // Measure first; entries the format cannot hold are reported once per call.
    uint64_t total = 0;
    for (IniSection* s = m_pSections; s; s = s->next) {
        if (!SectionNameWritable(s->name)) {
            g_ErrorConsole->Output("CIniFile: section name \"%s\" cannot be written; section left out\n", s->name);
            continue;
        }
        // The 4 covers the two brackets and CR LF.
        total += std::strlen(s->name) + 4;
        for (IniKey* k = s->keys; k; k = k->next) {
            if (!KeyWritable(k->key)) {
                g_ErrorConsole->Output("CIniFile: key \"%s\" in [%s] cannot be written; left out\n", k->key, s->name);
            } else if (!QuoteFor(k->value)) {
                g_ErrorConsole->Output("CIniFile: value of %s in [%s] holds both quote characters or a line break; left out\n",
                                       k->key, s->name);
            } else {
                // The 5 covers '=', two quotes and CR LF. Section a holding w = 640 takes 5 + 9 =
                // 14 characters.
                total += std::strlen(k->key) + std::strlen(k->value) + 5;
            }
        }
    }
    if (total >= static_cast<uint64_t>(INT_MAX)) {
        g_ErrorConsole->Output("CIniFile: document too large to write\n");
        return nullptr;
    }
    auto* text = static_cast<char*>(MemoryManager::Alloc(static_cast<int>(total) + 1, __FILE__, __LINE__, false));
    if (!text) return nullptr;
    char* w = text;
    // Copies without the terminator; a single one is added after the last entry.
    auto put = [&w](const char* p) {
        const size_t n = std::strlen(p);
        std::memcpy(w, p, n);
        w += n;
    };
    // Entries come out in list order, newest first, so a file that is read and written back has
    // its order reversed.
    for (IniSection* s = m_pSections; s; s = s->next) {
        if (!SectionNameWritable(s->name)) continue;
        put("[");
        put(s->name);
        put("]\r\n");
        for (IniKey* k = s->keys; k; k = k->next) {
            const char q = QuoteFor(k->value);
            if (!KeyWritable(k->key) || !q) continue;
            put(k->key);
            *w++ = '=';
            *w++ = q;
            put(k->value);
            *w++ = q;
            put("\r\n");
        }
    }
    *w = '\0';

    // A failed write keeps the document dirty so that the next flush tries again.
    if (m_Dirty && m_pPath && Support_WriteSaveFile(m_pPath, text, static_cast<int>(total))) m_Dirty = false;
    return text;
}

// INI documents: one document held in memory as lists of sections and keys, parsed from a
// file or a text and written back as text (and to its file in the save area).
// Owns: its path, its sections and keys with all their texts, and the text being parsed.
// Invariant: within a section no two keys share a name, and no two sections share a name
// (a repeated key or header met while parsing continues the earlier one), so writing the
// document out and reading it back finds every written value again. Lists grow at the head:
// after a parse sections and keys stand in reverse file order. Names compare byte for byte.
// Threads: a document belongs to one thread at a time; it holds no lock.
#pragma once

struct IniKey {
    IniKey* next;
    char* key;
    char* value;
};

struct IniSection {
    IniSection* next;
    IniKey* keys;
    char* name;
};

class CIniFile {
public:
    CIniFile() = default;
    // Copies path and parses the file of that name (save area first, then the game folder).
    // With load the bytes are read here; otherwise Parse reads them, with the same result.
    CIniFile(const char* path, bool load);
    ~CIniFile();

    CIniFile(const CIniFile&) = delete;
    CIniFile& operator=(const CIniFile&) = delete;

    void InitEmpty();
    // Parses a copy of text (adding to what the document already holds).
    bool OpenFromString(const char* text);
    // False when there is no text and the file cannot be read.
    bool Parse();

    IniSection* FindSection(const char* name) const;
    IniKey* FindKey(const char* section, const char* key) const;

    // The stored value (owned by the document), or def.
    const char* ReadString(const char* section, const char* key, const char* def) const;
    int ReadInt(const char* section, const char* key, int def) const;
    float ReadFloat(const char* section, const char* key, float def) const;

    // Section "SYSTEM_COMMAND" with key "INI_FILE_FLUSH" and value "NOW" writes the file when
    // something changed since the last write.
    bool WriteString(const char* section, const char* key, const char* value);
    bool DeleteKey(const char* section, const char* key);
    bool DeleteSection(const char* section);

    // The document as a new text (memory manager) the caller frees. A dirty document with a
    // path is also written to its file. Values are quoted with the quote character they do
    // not contain; an entry the format cannot hold (a value with both quote characters or a
    // line break, a key or section name that would read back differently) stays in memory,
    // is left out of the text and is reported on the error console.
    char* GetAsString();

    const char* Path() const { return m_pPath; }
    bool IsDirty() const { return m_Dirty; }
    IniSection* Sections() const { return m_pSections; }

private:
    void FreeAll();
    bool ReadFileText();
    void SkipBlanksAndComments(bool* passedLineEnd);
    enum class KeyResult { None, Dropped, Read };
    KeyResult ReadKey(IniSection* section);
    bool ReadSection(IniSection** current);
    IniSection* AddSection(const char* name, int length);

    char* m_pPath = nullptr;
    int m_Length = 0;
    IniSection* m_pSections = nullptr;
    int m_Cursor = 0;
    char* m_pText = nullptr;
    int m_Line = 0;
    bool m_Dirty = false;
};

// Fuzz drivers of the INI, CSV and zip readers, shared by the libFuzzer targets under fuzz/
// and the deterministic mutation tests. Each runs one input and reports a broken property
// (rather than only a crash): an INI document written and read back holds the same entries,
// a CSV file sets only cells inside the grid it made, and an archive writes nothing outside
// its target folder.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "core/ini_file.h"
#include "core/memory_manager.h"
#include "core/text_utils.h"
#include "io/save_area.h"
#include "io/zip_extract.h"

namespace pwtest {

using IniEntries = std::vector<std::tuple<std::string, std::string, std::string>>;

inline IniEntries IniEntriesOf(const CIniFile& doc) {
    IniEntries out;
    for (IniSection* s = doc.Sections(); s; s = s->next)
        for (IniKey* k = s->keys; k; k = k->next)
            out.emplace_back(s->name ? s->name : "", k->key ? k->key : "", k->value ? k->value : "");
    std::sort(out.begin(), out.end());
    return out;
}

// Parse, write, parse the written text, write again: what the written text reads back to
// must read back to itself. False when the entries differ.
inline bool RunIniText(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CIniFile first;
    first.InitEmpty();
    first.OpenFromString(text.c_str());
    char* written = first.GetAsString();
    CIniFile second;
    second.InitEmpty();
    second.OpenFromString(written ? written : "");
    char* again = second.GetAsString();
    CIniFile third;
    third.InitEmpty();
    third.OpenFromString(again ? again : "");
    const bool same = IniEntriesOf(second) == IniEntriesOf(third);
    MemoryManager::Free(written);
    MemoryManager::Free(again);
    return same;
}

struct CsvRun {
    static std::string& Bytes() {
        static std::string bytes;
        return bytes;
    }
    static int& Width() {
        static int w;
        return w;
    }
    static int& Height() {
        static int h;
        return h;
    }
    static int& Cells() {
        static int n;
        return n;
    }
    static bool& Outside() {
        static bool outside;
        return outside;
    }
    static char* Read(const char*, int* outSize) {
        const std::string& b = Bytes();
        char* copy = static_cast<char*>(MemoryManager::Alloc(static_cast<int>(b.size()) + 1, __FILE__, __LINE__, false));
        if (!copy) return nullptr;
        std::memcpy(copy, b.data(), b.size());
        copy[b.size()] = '\0';
        *outSize = static_cast<int>(b.size());
        return copy;
    }
    static char* None(const char*, int* outSize) {
        *outSize = 0;
        return nullptr;
    }
    static bool NoWrite(const char*, const void*, int) { return false; }
    static int Create(int w, int h) {
        Width() = w;
        Height() = h;
        return 0;
    }
    static void Set(int, int column, int row, const char* text) {
        ++Cells();
        if (column < 0 || row < 0 || column >= Width() || row >= Height() || !text) Outside() = true;
    }
};

// The bytes as a CSV file read into a recording grid; the number of cells set, or -1 when a
// cell fell outside the grid the reader asked for.
inline int RunCsvText(const uint8_t* data, size_t size) {
    static const SupportFileAccess access = {CsvRun::Read, CsvRun::None, CsvRun::NoWrite};
    static const CsvGridTarget target = {CsvRun::Create, CsvRun::Set};
    CsvRun::Bytes().assign(reinterpret_cast<const char*>(data), size);
    CsvRun::Width() = CsvRun::Height() = CsvRun::Cells() = 0;
    CsvRun::Outside() = false;
    Support_SetFileAccess(&access);
    Support_SetCsvGridTarget(&target);
    Support_LoadCSV("fuzz.csv");
    Support_SetCsvGridTarget(nullptr);
    Support_SetFileAccess(nullptr);
    return CsvRun::Outside() ? -1 : CsvRun::Cells();
}

// A save area and game folder under a temporary root for archive runs; the places are
// installed while it lives.
class ZipRunArea {
public:
    ZipRunArea() {
        // Under TMPDIR when it is set.
        std::error_code error;
        std::string pattern = (std::filesystem::temp_directory_path(error) / "pw_zipfuzz_XXXXXX").string();
        if (error || !mkdtemp(pattern.data())) return;
        m_root = pattern;
        std::filesystem::create_directories(m_root / "save");
        std::filesystem::create_directories(m_root / "game");
        Save() = (m_root / "save").string() + "/";
        Game() = (m_root / "game").string() + "/";
        static const SaveAreaPlaces places = {[] { return Save().c_str(); }, [] { return Game().c_str(); }, nullptr,
                                              nullptr};
        LoadSave_SetPlaces(&places);
    }
    ~ZipRunArea() {
        LoadSave_SetPlaces(nullptr);
        std::error_code ignored;
        if (!m_root.empty()) std::filesystem::remove_all(m_root, ignored);
    }
    ZipRunArea(const ZipRunArea&) = delete;
    ZipRunArea& operator=(const ZipRunArea&) = delete;

    // Extracts the bytes as an archive; false when anything was written outside the target
    // folder. The entry count goes to *entries.
    bool Run(const uint8_t* data, size_t size, int* entries = nullptr) {
        if (m_root.empty()) return false;
        const std::filesystem::path archive = m_root / "game" / "in.zip", target = m_root / "save" / "out";
        if (FILE* f = std::fopen(archive.c_str(), "wb")) {
            if (size) std::fwrite(data, 1, size, f);
            std::fclose(f);
        }
        const int n = Run_UnzipFile(archive.c_str(), target.c_str(), 0, 0, nullptr);
        if (entries) *entries = n;
        bool inside = true;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(m_root, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            const std::filesystem::path p = it->path();
            if (p == archive || p == m_root / "game" || p == m_root / "save") continue;
            const std::string s = p.string(), t = target.string();
            if (s.compare(0, t.size(), t) != 0) inside = false;
        }
        std::filesystem::remove_all(target, ec);
        return inside;
    }

private:
    static std::string& Save() {
        static std::string s;
        return s;
    }
    static std::string& Game() {
        static std::string s;
        return s;
    }
    std::filesystem::path m_root;
};

}  // namespace pwtest

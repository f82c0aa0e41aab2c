/*
 * Unpacks a zip archive entry by entry, holding one entry in memory at a time and writing it
 * through the save area. Each name is normalised and joined to the target folder, then checked by
 * its text, its link attribute, its length and its declared size before a byte is read. An entry
 * that fails a check is logged and passed over, and the loop goes on, so one bad entry does not
 * stop the rest.
 */
#include "io/zip_extract.h"

#include <sys/stat.h>
#include <zip.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/console.h"
#include "io/save_area.h"

namespace {

constexpr int kPathCapacity = 1024;
// The first read of an entry; later ones double it.
constexpr zip_uint64_t kFirstChunk = 64 * 1024;

// Why an entry name must not be written; null when it is fine.
const char* Refusal(const std::string& name) {
    if (name.empty()) return "empty name";
    if (name[0] == '/' || (name.size() > 1 && name[1] == ':')) return "absolute name";
    size_t i = 0;
    // Looks at whole parts between slashes: "a/../b" is refused at its second part, while "a..b"
    // is an ordinary name. The bound includes name.size() so that the part after the last slash is
    // tested like the others.
    while (i <= name.size()) {
        size_t j = name.find('/', i);
        if (j == std::string::npos) j = name.size();
        if (name.compare(i, j - i, "..") == 0 && j - i == 2) return "'..' in its name";
        i = j + 1;
    }
    return nullptr;
}

bool IsLink(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
    // The upper 16 bits hold a Unix file mode only when the entry was made on a Unix system; from
    // other systems they mean something else.
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

void Skip(const char* name, const char* why) { g_DebugConsole->Output("UNZIP: skipping entry %s: %s\n", name, why); }

}  // namespace

int Run_UnzipFile(const char* zipPath, const char* targetDir, int maxNames, int nameStride, char* namesOut) {
    int error = 0;
    zip_t* archive = zipPath ? zip_open(zipPath, ZIP_RDONLY, &error) : nullptr;
    if (!archive) {
        g_ErrorConsole->Output("Unable to open %s for decompression\n", zipPath ? zipPath : "");
        return 0;
    }
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    const std::string target = targetDir ? targetDir : "";
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        if (!raw) continue;
        std::string name = raw;
        for (char& c : name)
            if (c == '\\') c = '/';
        const std::string out = target + "/" + name;
        // Filled before the checks, so slot i belongs to entry i even when that entry is then
        // skipped. A path longer than the slot is cut to nameStride - 1 characters here, without
        // affecting the file written.
        if (i < maxNames && namesOut && nameStride > 0)
            std::snprintf(namesOut + static_cast<size_t>(i) * static_cast<size_t>(nameStride),
                          static_cast<size_t>(nameStride), "%s", out.c_str());
        if (const char* why = Refusal(name)) {
            Skip(raw, why);
            continue;
        }
        if (IsLink(archive, static_cast<zip_uint64_t>(i))) {
            Skip(raw, "symbolic link");
            continue;
        }
        if (out.size() >= kPathCapacity) {
            Skip(raw, "path too long");
            continue;
        }
        zip_stat_t st;
        zip_stat_init(&st);
        // libzip marks in st.valid which fields it filled in; st.size means nothing without its
        // flag.
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
            Skip(raw, "size unknown");
            continue;
        }
        if (st.size == 0) continue;  // a folder entry
        // The save-area writer takes its length as an int.
        if (st.size > static_cast<zip_uint64_t>(INT32_MAX)) {
            Skip(raw, "too large");
            continue;
        }
        zip_file_t* entry = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        if (!entry) {
            Skip(raw, "cannot be read");
            continue;
        }
        // The declared size is only a claim: the buffer grows by doubling, up to that size, as
        // the entry's bytes actually come, so an entry claiming gigabytes over a few stored bytes
        // costs a few bytes of memory and time, not the claim.
        zip_uint64_t capacity = st.size < kFirstChunk ? st.size : kFirstChunk;
        char* bytes = static_cast<char*>(std::malloc(capacity));
        zip_uint64_t got = 0;
        bool unreadable = bytes == nullptr;
        while (bytes && got < st.size) {
            if (got == capacity) {
                // Comparing with half the size avoids overflow and ends exactly on st.size. For
                // 200,000 bytes the buffer goes 65,536, 131,072, 200,000.
                const zip_uint64_t grown = capacity > st.size / 2 ? st.size : capacity * 2;
                char* larger = static_cast<char*>(std::realloc(bytes, grown));
                if (!larger) {
                    unreadable = true;
                    break;
                }
                bytes = larger;
                capacity = grown;
            }
            const zip_int64_t n = zip_fread(entry, bytes + got, capacity - got);
            // Zero is the end of the data and a negative count an error; either leaves got below
            // st.size, which is reported as damaged below.
            if (n <= 0) break;
            got += static_cast<zip_uint64_t>(n);
        }
        // What one read of the whole size would have seen: fewer bytes than asked.
        if (!unreadable && got > 0 && got < st.size) std::printf("read underflow detected\n");
        zip_fclose(entry);
        if (unreadable) {
            Skip(raw, "cannot be read");
        } else if (got < st.size) {
            Skip(raw, "damaged");
        } else if (!LoadSave_WriteSaveFile(out.c_str(), bytes, static_cast<int>(st.size))) {
            g_ErrorConsole->Output("UNZIP: Failed to write compressed file entry :o\n");
        }
        // A failed realloc leaves the old block allocated, so this one call covers every path,
        // including a null block.
        std::free(bytes);
    }
    zip_discard(archive);
    // Counts the archive's entries, skipped ones included, not the files written.
    return static_cast<int>(count);
}

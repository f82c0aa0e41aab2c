/*
 * Builds, edits, reads, prints and frees reference-counted JSON values, whose objects sit on an
 * open-addressing hash table that also links its entries in insertion order. Values come one by
 * one from the heap or as parsed trees cut from a block store, and the arena pointer in each value
 * decides how its memory goes back. JSON_ArrayAdd and JSON_ObjectAdd take over the caller's
 * reference even when they fail. An untouched store is freed whole with its root, so operations
 * that bring in outside memory or extra references set its touched flag. Printing walks the tree
 * into a buffer kept on the value.
 */
#include "data/json_value.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/console.h"
#include "core/memory_manager.h"
#include "data/json_arena.h"

namespace {

// Sixteen slots take eleven members before the growth rule in JsonTable_Insert doubles the table.
constexpr int32_t kTableStartSize = 16;
constexpr int32_t kArrayStartSize = 32;
constexpr int32_t kPrintStartSize = 32;

// Two addresses no allocation can return mark unused and deleted slots.
char g_KeyMarks[2];
// Slots are told apart by comparing these addresses, not the bytes behind them, so a zero-filled
// slot does not count as unused until its key is set to this mark.
const void* const kEmptyKey = &g_KeyMarks[0];
const void* const kFreedKey = &g_KeyMarks[1];

// An insert may reuse either kind of dead slot, but a look-up may stop only at an unused one: a
// deleted slot can lie in the middle of another key's probe path.
bool IsLiveKey(const void* key) { return key != kEmptyKey && key != kFreedKey; }

// ---- member table ---------------------------------------------------------------------------

int EqualText(const void* a, const void* b) {
    return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b)) == 0;
}

// A heap object owns both its copy of the name and one reference to the value. The casts only undo
// the const of the generic entry.
void FreeObjectEntry(JsonTableEntry* e) {
    tw_free(const_cast<void*>(e->key));
    JSON_Release(static_cast<JsonValue*>(const_cast<void*>(e->value)));
}

// The names of an object in a block store stay there.
void FreeArenaObjectEntry(JsonTableEntry* e) { JSON_Release(static_cast<JsonValue*>(const_cast<void*>(e->value))); }

// Fills the unused slot e and puts it at the end of the insertion order.
void LinkEntry(JsonTable* t, JsonTableEntry* e, const void* key, const void* value) {
    e->key = key;
    e->value = value;
    e->next = nullptr;
    e->prev = t->tail;
    if (t->tail) t->tail->next = e;
    else t->head = e;
    t->tail = e;
    t->count++;
}

// Rebuilds the table with `size` slots, re-inserting the entries in their order.
bool Resize(JsonTable* t, int32_t size) {
    // The new table gets no free function because it only borrows the entries: keys and values
    // move over as pointers, with no copy and no reference change. Walking the list instead of the
    // slots keeps the insertion order and leaves deleted slots behind.
    JsonTable* fresh = JsonTable_New(size, nullptr, t->hashFn, t->equalFn);
    if (!fresh) return false;
    for (JsonTableEntry* e = t->head; e; e = e->next) JsonTable_Insert(fresh, e->key, e->value);
    // Slots that live in the store cannot be freed alone. After the first growth the slots are a
    // heap block even though the header may still be in the store, which is why the two are
    // tracked separately.
    if (!t->entriesInArena) tw_free(t->table);
    t->entriesInArena = false;
    t->table = fresh->table;
    t->size = fresh->size;
    t->head = fresh->head;
    t->tail = fresh->tail;
    t->resizes++;
    // Only the temporary header goes. Its slot block now belongs to t, and head and tail point
    // into that block.
    tw_free(fresh);
    return true;
}

// ---- array ------------------------------------------------------------------------------------

void ReleaseItem(JsonValue* v) { JSON_Release(v); }

// The pointer block is zero-filled, and ArrayPut relies on this: a slot that was never written
// must read as null so that nothing is released from it.
JsonArray* ArrayNew() {
    auto* a = static_cast<JsonArray*>(tw_calloc(1, sizeof(JsonArray)));
    if (!a) return nullptr;
    a->items = static_cast<JsonValue**>(tw_calloc(kArrayStartSize, sizeof(JsonValue*)));
    if (!a->items) {
        tw_free(a);
        return nullptr;
    }
    a->capacity = kArrayStartSize;
    a->freeFn = &ReleaseItem;
    return a;
}

// Null elements are legal and stand for JSON null, so they are skipped. Pointer block and header
// are freed separately, since an array from the store may have moved its elements to the heap
// while its header stayed behind.
void ArrayFree(JsonArray* a) {
    for (int32_t i = 0; i < a->length; ++i)
        if (a->items[i]) a->freeFn(a->items[i]);
    if (!a->itemsInArena) tw_free(a->items);
    if (!a->arena) tw_free(a);
}

// Stores value at index, growing the block to max(2 x capacity, index + 1); false when it
// cannot grow.
bool ArrayPut(JsonArray* a, int32_t index, JsonValue* value) {
    if (index < 0) return false;
    // The new element may be a heap value, which a whole-store release of the root would never
    // reach. The flag makes JSON_Release walk the tree value by value instead.
    if (a->arena) a->arena->touched = true;
    if (index >= a->capacity) {
        int64_t fresh = static_cast<int64_t>(a->capacity) * 2;
        // A heap array of 32 grows to 64 when index 32 is written. A parsed empty array has
        // capacity 0, where doubling gives 0, so index + 1 makes it 1.
        if (fresh < static_cast<int64_t>(index) + 1) fresh = static_cast<int64_t>(index) + 1;
        // Keeps the block's byte size within 32 bits, so the casts back to int32_t below cannot
        // overflow.
        if (fresh > INT32_MAX / static_cast<int64_t>(sizeof(JsonValue*))) return false;
        const size_t bytes = static_cast<size_t>(fresh) * sizeof(JsonValue*);
        void* block;
        if (a->itemsInArena) {
            // The store's block cannot grow in place: the elements move to a block of their own.
            block = tw_malloc(bytes);
            if (!block) return false;
            // A parsed empty array has a null items pointer, so there is nothing to copy at
            // capacity 0.
            if (a->capacity) std::memcpy(block, a->items, static_cast<size_t>(a->capacity) * sizeof(JsonValue*));
            a->itemsInArena = false;
        } else {
            block = tw_realloc(a->items, bytes);
            if (!block) return false;
        }
        a->items = static_cast<JsonValue**>(block);
        // Clears only the slots past the old capacity, which keeps the rule that unwritten slots
        // are null.
        std::memset(a->items + a->capacity, 0, static_cast<size_t>(fresh - a->capacity) * sizeof(JsonValue*));
        a->capacity = static_cast<int32_t>(fresh);
    }
    // Writing over an occupied slot drops the array's reference to the old element first.
    if (a->items[index]) a->freeFn(a->items[index]);
    a->items[index] = value;
    if (index >= a->length) a->length = index + 1;
    return true;
}

// ---- writer ---------------------------------------------------------------------------------

// Grows a print buffer so that n more bytes and the terminating zero fit, by the buffer's rule
// (twice the capacity, or what is needed plus 8); false when it cannot.
bool Reserve(JsonPrintBuffer* pb, int64_t n) {
    // The comparison is strict so that one byte stays free for the terminating zero: with capacity
    // 32 and length 30, two more bytes already force growth.
    if (static_cast<int64_t>(pb->capacity) - pb->length > n) return true;
    int64_t fresh = static_cast<int64_t>(pb->capacity) * 2;
    const int64_t need = static_cast<int64_t>(pb->length) + n + 8;
    // With capacity 32 and length 30, two more bytes need 40, so doubling to 64 wins; a hundred
    // more need 138, which beats 64.
    if (fresh < need) fresh = need;
    if (fresh > INT32_MAX) return false;
    // Only the text travels: the writer fills what lies past it, so the new part is not cleared.
    void* block = MemoryManager::Grow(pb->text, static_cast<int>(fresh), pb->length, __FILE__, __LINE__);
    if (!block) return false;
    pb->text = static_cast<char*>(block);
    pb->capacity = static_cast<int32_t>(fresh);
    return true;
}

// Per byte: 0 when it stands as it is, the letter after the backslash, or 'u' for \u00XX.
struct Escapes {
    char mark[256] = {};
    constexpr Escapes() {
        for (int c = 0; c < 0x20; ++c) mark[c] = 'u';
        mark[0x08] = 'b';
        mark[0x09] = 't';
        mark[0x0A] = 'n';
        mark[0x0D] = 'r';
        mark[static_cast<unsigned char>('"')] = '"';
        mark[static_cast<unsigned char>('/')] = '/';
        mark[static_cast<unsigned char>('\\')] = '\\';
    }
};
constexpr Escapes kEscapes{};

// The writer appends straight into the buffer and ends the text with its zero once, at the
// end; a piece that cannot be had is left out, as an append that fails leaves it out.
class TextOut {
public:
    explicit TextOut(JsonPrintBuffer* pb) : pb_(pb) {}
    // This store always has room, because Reserve never lets the length reach the capacity. Until
    // it runs, the buffer is not a valid C string.
    ~TextOut() { pb_->text[pb_->length] = '\0'; }

    // N counts the literal's own terminating zero, which must not land in the middle of the
    // output.
    template <size_t N>
    void Literal(const char (&text)[N]) {
        Bytes(text, N - 1);
    }
    void Bytes(const char* data, size_t n) {
        if (!Reserve(pb_, static_cast<int64_t>(n))) return;
        std::memcpy(pb_->text + pb_->length, data, n);
        pb_->length += static_cast<int32_t>(n);
    }
    // A text between quotes with its escapes.
    void Quoted(const char* text) {
        // One reservation for the worst case, six characters a byte and two quotes, lets the loop
        // write with no further checks. If it fails, the whole text is left out, quotes included.
        const size_t n = std::strlen(text);
        // Every byte takes at most six.
        if (!Reserve(pb_, static_cast<int64_t>(n) * 6 + 2)) return;
        char* out = pb_->text + pb_->length;
        *out++ = '"';
        for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
            const unsigned char c = *p;
            const char e = kEscapes.mark[c];
            if (!e) {
                *out++ = static_cast<char>(c);
            } else if (e != 'u') {
                *out++ = '\\';
                *out++ = e;
            } else {
                std::memcpy(out, "\\u00", 4);
                out[4] = "0123456789abcdef"[c >> 4];
                out[5] = "0123456789abcdef"[c & 15];
                out += 6;
            }
        }
        *out++ = '"';
        pb_->length = static_cast<int32_t>(out - pb_->text);
    }

private:
    JsonPrintBuffer* pb_;
};

void WriteDouble(TextOut& out, double d) {
    // JSON has no number form for these values, so they are written as quoted strings.
    if (std::isnan(d)) {
        out.Literal("\"nan\"");
        return;
    }
    if (std::isinf(d)) {
        if (d > 0) out.Literal("\"infinity\"");
        else out.Literal("\"-infinity\"");
        return;
    }
    // The two extra bytes are for the ".0" that may be appended below. That overwrites the
    // terminating zero, which is harmless because Bytes is given the length.
    char text[kJsonDoubleTextMax + 2];
    int32_t n = JSON_FormatDouble(d, text);
    // A number with no point would read back as an int.
    if (!std::memchr(text, '.', static_cast<size_t>(n))) {
        // 3.0 is formatted as "3" and leaves here as "3.0".
        text[n++] = '.';
        text[n++] = '0';
    }
    out.Bytes(text, static_cast<size_t>(n));
}

// Recursive, with each nested value going into the same buffer. A null pointer prints as null, as
// does a value of null type. An object prints as { "a": 1, "b": 2 }, and empty containers come out
// as { } and [ ], because the closing piece carries its own space.
void WriteValue(TextOut& out, const JsonValue* v) {
    if (!v) {
        out.Literal("null");
        return;
    }
    switch (v->type) {
    case JSON_TYPE_BOOLEAN:
        if (v->o.boolean) out.Literal("true");
        else out.Literal("false");
        return;
    case JSON_TYPE_INT: {
        // The longest int, -2147483648, takes 11 characters, and to_chars adds no zero, so the
        // length comes from the end pointer.
        char text[16];
        const auto end = std::to_chars(text, text + sizeof text, v->o.i).ptr;
        out.Bytes(text, static_cast<size_t>(end - text));
        return;
    }
    case JSON_TYPE_DOUBLE: WriteDouble(out, v->o.d); return;
    case JSON_TYPE_STRING: out.Quoted(v->o.string); return;
    case JSON_TYPE_OBJECT: {
        out.Literal("{");
        bool first = true;
        // Follows the insertion list and not the slots, so members print in the order they were
        // added, whatever their hashes.
        for (const JsonTableEntry* e = v->o.table->head; e; e = e->next) {
            if (first) out.Literal(" ");
            else out.Literal(", ");
            first = false;
            out.Quoted(static_cast<const char*>(e->key));
            out.Literal(": ");
            WriteValue(out, static_cast<const JsonValue*>(e->value));
        }
        out.Literal(" }");
        return;
    }
    case JSON_TYPE_ARRAY: {
        out.Literal("[");
        const JsonArray* a = v->o.array;
        for (int32_t i = 0; i < a->length; ++i) {
            if (i == 0) out.Literal(" ");
            else out.Literal(", ");
            WriteValue(out, a->items[i]);
        }
        out.Literal(" ]");
        return;
    }
    default: out.Literal("null"); return;
    }
}

// ---- values -------------------------------------------------------------------------------------

void FreeShell(JsonValue* v) {
    // The print buffer is a heap block even for a value in the store, so it is freed on both
    // paths.
    JsonPrint_Free(v->printBuffer);
    if (JsonArena* a = v->arena) {
        // A value in the store cannot be freed by itself; it only leaves the count. The last one
        // to go frees the whole store, after which no value, text or table in it may be read.
        if (--a->live == 0) JsonArena_Free(a);
    } else {
        tw_free(v);
    }
}

// Releases what the value holds and then the value itself. Containers release their children, so a
// whole tree unwinds by recursion.
void DeleteValue(JsonValue* v) {
    switch (v->type) {
    case JSON_TYPE_OBJECT: JsonTable_Free(v->o.table); break;
    case JSON_TYPE_ARRAY: ArrayFree(v->o.array); break;
    case JSON_TYPE_STRING:
        if (!v->arena) tw_free(v->o.string);
        break;
    default: break;
    }
    // Must stay last: for a value from the store the table or array header lies in the same store,
    // and the value's own share of the live count is what keeps that memory valid while its
    // children are released.
    FreeShell(v);
}

// The zero fill leaves the arena pointer null, which marks the value as a heap block, and the
// print buffer null until JSON_ToString first needs it. The caller gets the one reference.
JsonValue* NewValue(int32_t type) {
    auto* v = static_cast<JsonValue*>(tw_calloc(1, sizeof(JsonValue)));
    if (!v) return nullptr;
    v->type = type;
    v->refCount = 1;
    return v;
}

}  // namespace

// ---- member table -------------------------------------------------------------------------------

bool JsonTable_IsEmptyKey(const void* key) { return key == kEmptyKey; }
bool JsonTable_IsFreedKey(const void* key) { return key == kFreedKey; }

// Each byte is sign-extended explicitly, so the hash does not depend on whether char is signed on
// the platform, and arithmetic wraps modulo 2^32. For "a" it is 97 + 0x9E370001 = 0x9E370062,
// which picks slot 2 of 16. The empty string hashes to 0.
uint32_t JsonTable_HashText(const void* key) {
    uint32_t h = 0;
    for (const char* p = static_cast<const char*>(key); *p; ++p)
        h = h * 129u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p))) + 0x9E370001u;
    return h;
}

// A size of zero or less takes the same failure path as a failed allocation, message included. A
// null freeFn makes a table that does not own its entries, as Resize uses.
JsonTable* JsonTable_New(int32_t size, JsonTableFreeFn freeFn, JsonTableHashFn hashFn, JsonTableEqualFn equalFn) {
    auto* t = size > 0 ? static_cast<JsonTable*>(tw_calloc(1, sizeof(JsonTable))) : nullptr;
    if (t) t->table = static_cast<JsonTableEntry*>(tw_calloc(static_cast<size_t>(size), sizeof(JsonTableEntry)));
    if (!t || !t->table) {
        tw_free(t);
        g_LogConsole->Output("lh_table_new: tw_calloc failed\n");
        return nullptr;
    }
    t->size = size;
    // The zero fill is not enough: a null key would count as live, and probes would run over it.
    for (int32_t i = 0; i < size; ++i) t->table[i].key = kEmptyKey;
    t->freeFn = freeFn;
    t->hashFn = hashFn;
    t->equalFn = equalFn;
    return t;
}

// The free function sees each linked entry once, before the slots go, because the list runs
// through the slots themselves.
void JsonTable_Free(JsonTable* t) {
    if (!t) return;
    if (t->freeFn)
        for (JsonTableEntry* e = t->head; e; e = e->next) t->freeFn(e);
    if (!t->entriesInArena) tw_free(t->table);
    if (!t->arena) tw_free(t);
}

// Does not look for an equal key; a caller that wants unique names deletes the old one first, as
// JSON_ObjectAdd does. The key pointer is stored as given. Returns 0, or -1 when the table is full
// and cannot grow, in which case key and value still belong to the caller.
int JsonTable_Insert(JsonTable* t, const void* key, const void* value) {
    t->inserts++;
    if (t->arena) t->arena->touched = true;
    // The count is taken before the new entry: with 16 slots the limit is 10.56, so the eleventh
    // entry still fits and the twelfth doubles the table to 32.
    if (static_cast<double>(t->count) > static_cast<double>(t->size) * 0.66) {
        // A table that cannot double still takes entries while it has room.
        if (t->size > INT32_MAX / 2 / static_cast<int32_t>(sizeof(JsonTableEntry)) || !Resize(t, t->size * 2)) {
            if (t->count >= t->size) return -1;
        }
    }
    // This must come after a possible Resize, since the slot depends on the current size. The loop
    // ends because at least one slot is not live at this point.
    uint32_t n = t->hashFn(key) % static_cast<uint32_t>(t->size);
    while (IsLiveKey(t->table[n].key)) {
        t->collisions++;
        if (++n == static_cast<uint32_t>(t->size)) n = 0;
    }
    LinkEntry(t, &t->table[n], key, value);
    return 0;
}

// The pointer returned is good only until the table grows, as Resize moves the entries to another
// block.
JsonTableEntry* JsonTable_LookupEntry(JsonTable* t, const void* key) {
    t->lookups++;
    uint32_t n = t->hashFn(key) % static_cast<uint32_t>(t->size);
    // Deleted slots never turn back into empty ones, so a table can run out of empty slots:
    // the probe stops after one full round.
    for (int32_t tries = 0; tries < t->size; ++tries) {
        JsonTableEntry* e = &t->table[n];
        // An unused slot proves the key absent, because an insert would have taken it rather than
        // probe past it.
        if (e->key == kEmptyKey) return nullptr;
        if (e->key != kFreedKey && t->equalFn(e->key, key)) return e;
        if (++n == static_cast<uint32_t>(t->size)) n = 0;
    }
    return nullptr;
}

int JsonTable_Delete(JsonTable* t, const void* key) {
    JsonTableEntry* e = JsonTable_LookupEntry(t, key);
    if (!e) return -1;
    // Runs while the entry still holds its key and value; the slot is marked as deleted only
    // afterwards, so that probes for other keys keep going past it.
    if (t->freeFn) t->freeFn(e);
    e->key = kFreedKey;
    e->value = nullptr;
    // Unlinks the entry, moving head or tail when it was at either end, so that printing and
    // freeing no longer see it.
    if (e->prev) e->prev->next = e->next;
    else t->head = e->next;
    if (e->next) e->next->prev = e->prev;
    else t->tail = e->prev;
    e->next = e->prev = nullptr;
    t->count--;
    return 0;
}

// ---- print buffer -------------------------------------------------------------------------------

JsonPrintBuffer* JsonPrint_New() {
    auto* pb = static_cast<JsonPrintBuffer*>(tw_calloc(1, sizeof(JsonPrintBuffer)));
    if (!pb) return nullptr;
    pb->text = static_cast<char*>(tw_calloc(kPrintStartSize, 1));
    if (!pb->text) {
        tw_free(pb);
        return nullptr;
    }
    pb->capacity = kPrintStartSize;
    return pb;
}

void JsonPrint_Free(JsonPrintBuffer* pb) {
    if (!pb) return;
    tw_free(pb->text);
    tw_free(pb);
}

void JsonPrint_Reset(JsonPrintBuffer* pb) {
    pb->length = 0;
    pb->text[0] = '\0';
}

// Unlike TextOut, each call leaves a valid C string behind. A negative count or a failed growth
// leaves the text as it was.
bool JsonPrint_Append(JsonPrintBuffer* pb, const char* data, int32_t n) {
    if (n < 0 || !Reserve(pb, n)) return false;
    std::memcpy(pb->text + pb->length, data, static_cast<size_t>(n));
    pb->length += n;
    pb->text[pb->length] = '\0';
    return true;
}

namespace {

// 10^19 is the largest power of ten that fits 64 bits, so the table ends there, and so does the
// digit count of one step in FormatDoubleExactly.
constexpr uint64_t kPow10[20] = {1ull,
                                 10ull,
                                 100ull,
                                 1000ull,
                                 10000ull,
                                 100000ull,
                                 1000000ull,
                                 10000000ull,
                                 100000000ull,
                                 1000000000ull,
                                 10000000000ull,
                                 100000000000ull,
                                 1000000000000ull,
                                 10000000000000ull,
                                 100000000000000ull,
                                 1000000000000000ull,
                                 10000000000000000ull,
                                 100000000000000000ull,
                                 1000000000000000000ull,
                                 10000000000000000000ull};

// Holds "00" to "99" side by side, filled at compile time: the pair for v starts at 2 * v, so 42
// is at offset 84. Writing two digits per division halves the number of divisions.
struct DigitPairs {
    char text[200] = {};
    constexpr DigitPairs() {
        for (int i = 0; i < 100; ++i) {
            text[2 * i] = static_cast<char>('0' + i / 10);
            text[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
    }
};
constexpr DigitPairs kDigitPairs{};

// v as exactly n decimal digits, leading zeros kept (v < 10^n, n <= 8).
void PutShortDigits(char* out, uint32_t v, int n) {
    while (n >= 2) {
        n -= 2;
        // Fills from the right: 7 in three digits first writes "07" at offset 1, and the odd digit
        // left over then becomes the leading '0', giving "007".
        std::memcpy(out + n, kDigitPairs.text + 2 * (v % 100), 2);
        v /= 100;
    }
    if (n) out[0] = static_cast<char>('0' + v);
}

// v as exactly n decimal digits, leading zeros kept (v < 10^n, n <= 19): eight-digit parts,
// each cut in halves and pairs that do not wait on one another.
void PutDigits(char* out, uint64_t v, int n) {
    while (n > 8) {
        // For n = 19 the parts land at offsets 11 and 3, and the three leading digits are left to
        // PutShortDigits, by which time v is small enough for 32 bits.
        n -= 8;
        const auto part = static_cast<uint32_t>(v % 100000000);
        v /= 100000000;
        const uint32_t high = part / 10000, low = part % 10000;
        std::memcpy(out + n, kDigitPairs.text + 2 * (high / 100), 2);
        std::memcpy(out + n + 2, kDigitPairs.text + 2 * (high % 100), 2);
        std::memcpy(out + n + 4, kDigitPairs.text + 2 * (low / 100), 2);
        std::memcpy(out + n + 6, kDigitPairs.text + 2 * (low % 100), 2);
    }
    PutShortDigits(out, static_cast<uint32_t>(v), n);
}

// The precision of the writer's numbers: printf's "%.32g".
constexpr int kSignificant = 32;

// "%.32g" of a double from its exact binary value, for every double whose integer part fits
// 64 bits and whose fraction has at most 124 bits (the normal numbers from 2^-72 up to 2^64):
// the integer part is printed whole, then the fraction f / 2^k gives as many digits at a time
// as f x 10^s keeps within 128 bits, until 33 significant digits or the fraction's end; the
// digits past the 32nd and what remains of the fraction round the 32nd, ties to even. Returns
// the length, or -1 for a double outside that range.
int32_t FormatDoubleExactly(double d, char* out) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    if (biased == 0 || biased == 0x7FF) return -1;  // zero, subnormal, infinite or NaN
    // A normal double does not store its leading 1 bit, so it is put back here. The value is then
    // mantissa x 2^exponent, with 1075 being the bias 1023 plus the 52 fraction bits.
    const uint64_t mantissa = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
    const int exponent = biased - 1075;
    // A 53-bit mantissa shifted left by 11 just fills 64 bits. At the other end 124 fraction bits
    // leave four spare bits, enough for one decimal digit a step.
    if (exponent > 11 || exponent < -124) return -1;

    uint64_t whole;
    unsigned __int128 fraction = 0;
    int k = 0;  // fraction bits
    if (exponent >= 0) {
        whole = mantissa << exponent;
    } else {
        k = -exponent;
        // Shifting a 64-bit value by 64 or more is undefined, hence the test; with that many
        // fraction bits the whole part is 0 anyway. For 2.5, k is 51, whole is 2 and fraction is
        // 2^50, which is one half.
        whole = k < 64 ? mantissa >> k : 0;
        fraction = k < 64 ? mantissa & ((uint64_t{1} << k) - 1) : mantissa;
    }

    char digits[64];  // significant digits; at most 20 whole and 33 + 18 in all
    int nd = 0;
    int point = -1;  // decimal exponent of digits[0]
    if (whole) {
        nd = static_cast<int>(std::to_chars(digits, digits + 20, whole).ptr - digits);
        point = nd - 1;
    }
    if (fraction) {
        // s digits a step: f < 2^k and 10^s <= 2^(128 - k), so f x 10^s fits 128 bits.
        int s = ((128 - k) * 78913) >> 18;  // floor((128 - k) x log10 2)
        // More than 19 digits would overflow the 64-bit chunk. For k = 100 the line above gives 28
        // x 0.301 = 8 digits, and 10^8 is indeed below 2^28.
        if (s > 19) s = 19;
        const unsigned __int128 mask = (static_cast<unsigned __int128>(1) << k) - 1;
        // Each step multiplies by 10^s, takes the bits above k as the next s digits and keeps the
        // rest as the new fraction, so nothing is lost to rounding. For 2.5 one step yields 5
        // followed by 18 zeros and a zero fraction. The loop runs past 32 digits because the 33rd
        // decides the rounding.
        while (fraction && nd <= kSignificant) {
            const unsigned __int128 product = fraction * kPow10[s];
            const auto chunk = static_cast<uint64_t>(product >> k);
            fraction = product & mask;
            if (nd) {
                // Leading zeros of the chunk must be kept here, as they are real digits inside the
                // number.
                PutDigits(digits + nd, chunk, s);
                nd += s;
            } else if (chunk == 0) {
                point -= s;  // leading zeros of a number below one
            } else {
                char step[20];
                PutDigits(step, chunk, s);
                int zeros = 0;
                while (step[zeros] == '0') ++zeros;
                // Zeros before the first nonzero digit only move the decimal exponent. For 0.03125
                // the step is "0312500000000000000": one zero, so point goes from -1 to -2 and the
                // digits start at 3.
                point -= zeros;
                std::memcpy(digits, step + zeros, static_cast<size_t>(s - zeros));
                nd = s - zeros;
            }
        }
    }

    if (nd > kSignificant) {
        const char first = digits[kSignificant];
        // Tells an exact half from something above it: any nonzero digit after the 33rd, or any
        // fraction left, means the discarded part is more than half and rounds up even when the
        // 32nd digit is even.
        bool rest = fraction != 0;
        for (int i = kSignificant + 1; i < nd && !rest; ++i) rest = digits[i] != '0';
        const bool odd = (digits[kSignificant - 1] - '0') & 1;
        nd = kSignificant;
        if (first > '5' || (first == '5' && (rest || odd))) {
            int i = kSignificant - 1;
            while (i >= 0 && digits[i] == '9') digits[i--] = '0';
            if (i >= 0) {
                ++digits[i];
            } else {
                // Every digit was a 9 and is now 0, so the carry makes a new leading 1 and raises
                // the exponent by one.
                digits[0] = '1';
                ++point;
            }
        }
    }
    while (nd > 1 && digits[nd - 1] == '0') --nd;

    char* p = out;
    if (bits >> 63) *p++ = '-';
    // Follows the %g rule: decimal exponents from -4 to 31 are written in fixed form, the others
    // with an e and at least two exponent digits.
    if (point < -4 || point >= kSignificant) {
        *p++ = digits[0];
        if (nd > 1) {
            *p++ = '.';
            std::memcpy(p, digits + 1, static_cast<size_t>(nd - 1));
            p += nd - 1;
        }
        *p++ = 'e';
        *p++ = point < 0 ? '-' : '+';
        const int e = point < 0 ? -point : point;
        if (e >= 100) *p++ = static_cast<char>('0' + e / 100);
        std::memcpy(p, kDigitPairs.text + 2 * (e % 100), 2);
        p += 2;
    } else if (point >= 0) {
        const int wholeDigits = point + 1;
        // Trailing zeros were trimmed above, so a whole number may have fewer digits than places:
        // 100 arrives as the single digit 1 and gets its two zeros back here.
        const int from = nd < wholeDigits ? nd : wholeDigits;
        std::memcpy(p, digits, static_cast<size_t>(from));
        p += from;
        for (int i = from; i < wholeDigits; ++i) *p++ = '0';
        if (nd > wholeDigits) {
            *p++ = '.';
            std::memcpy(p, digits + wholeDigits, static_cast<size_t>(nd - wholeDigits));
            p += nd - wholeDigits;
        }
    } else {
        *p++ = '0';
        *p++ = '.';
        // Writes the zeros between the point and the first digit: point -2 gives one, as in
        // 0.03125.
        for (int i = -1; i > point; --i) *p++ = '0';
        std::memcpy(p, digits, static_cast<size_t>(nd));
        p += nd;
    }
    *p = '\0';
    return static_cast<int32_t>(p - out);
}

}  // namespace

// The exact routine takes the common range and returns -1 for the rest, such as zero, subnormals
// and very large numbers, which go to to_chars. The buffer needs kJsonDoubleTextMax + 1 bytes, as
// the terminating zero may land just past the range given to to_chars.
int32_t JSON_FormatDouble(double d, char* out) {
    const int32_t n = FormatDoubleExactly(d, out);
    if (n >= 0) return n;
    // The general format with a precision is the printf conversion, digit for digit, without
    // the format parsing and locale look-up of the printf family.
    const auto end = std::to_chars(out, out + kJsonDoubleTextMax, d, std::chars_format::general, kSignificant).ptr;
    *end = '\0';
    return static_cast<int32_t>(end - out);
}

bool JsonPrint_Printf(JsonPrintBuffer* pb, const char* format, ...) {
    char local[128];
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(local, sizeof local, format, ap);
    va_end(ap);
    if (n < 0) return false;
    // vsnprintf returns the full length whether or not it fitted, so a result of 128 or more means
    // the local text was cut and must be made again in a block of the right size.
    if (n < static_cast<int>(sizeof local)) return JsonPrint_Append(pb, local, n);
    auto* text = static_cast<char*>(tw_malloc(static_cast<size_t>(n) + 1));
    if (!text) return false;
    // The first vsnprintf used up the argument list, so it has to be started afresh.
    va_start(ap, format);
    std::vsnprintf(text, static_cast<size_t>(n) + 1, format, ap);
    va_end(ap);
    const bool ok = JsonPrint_Append(pb, text, n);
    tw_free(text);
    return ok;
}

// ---- values ---------------------------------------------------------------------------------------

JsonValue* JSON_NewNull() { return NewValue(JSON_TYPE_NULL); }

JsonValue* JSON_NewBoolean(int b) {
    JsonValue* v = NewValue(JSON_TYPE_BOOLEAN);
    if (v) v->o.boolean = b != 0;
    return v;
}

JsonValue* JSON_NewDouble(double d) {
    JsonValue* v = NewValue(JSON_TYPE_DOUBLE);
    if (v) v->o.d = d;
    return v;
}

JsonValue* JSON_NewInt(int32_t i) {
    JsonValue* v = NewValue(JSON_TYPE_INT);
    if (v) v->o.i = i;
    return v;
}

// On a failed table only the shell is freed, because DeleteValue expects a finished object.
JsonValue* JSON_NewObject() {
    JsonValue* v = NewValue(JSON_TYPE_OBJECT);
    if (!v) return nullptr;
    v->o.table = JsonTable_New(kTableStartSize, &FreeObjectEntry, &JsonTable_HashText, &EqualText);
    if (!v->o.table) {
        FreeShell(v);
        return nullptr;
    }
    return v;
}

JsonValue* JSON_NewArray() {
    JsonValue* v = NewValue(JSON_TYPE_ARRAY);
    if (!v) return nullptr;
    v->o.array = ArrayNew();
    if (!v->o.array) {
        FreeShell(v);
        return nullptr;
    }
    return v;
}

// Copies the text, so the caller keeps its own; null becomes the empty string.
JsonValue* JSON_NewString(const char* text) {
    JsonValue* v = NewValue(JSON_TYPE_STRING);
    if (!v) return nullptr;
    v->o.string = tw_strdup(text ? text : "");
    if (!v->o.string) {
        FreeShell(v);
        return nullptr;
    }
    return v;
}

JsonValue* JSON_AddRef(JsonValue* v) {
    if (!v) return nullptr;
    // With a second holder a value may outlive its root, so the store can no longer be freed whole
    // when the root goes.
    if (v->arena) v->arena->touched = true;
    v->refCount++;
    return v;
}

// Drops one reference and destroys the value at zero. An untouched store holds no outside memory
// and no extra references, so when its root goes the store is dropped in one step without visiting
// the tree. Once touched, the tree is taken apart value by value and the live count in FreeShell
// decides when the store goes.
void JSON_Release(JsonValue* v) {
    if (!v) return;
    if (--v->refCount > 0) return;
    JsonArena* a = v->arena;
    if (a && a->root == v && !a->touched) {
        JsonArena_Free(a);
        return;
    }
    DeleteValue(v);
}

int32_t JSON_GetType(const JsonValue* v) { return v ? v->type : JSON_TYPE_NULL; }

void JSON_ObjectAdd(JsonValue* object, const char* key, JsonValue* value) {
    if (!object || object->type != JSON_TYPE_OBJECT) {
        JSON_Release(value);
        return;
    }
    if (!key) key = "";
    JsonTable* t = object->o.table;
    // Replacing a member is a delete and an insert, so it moves to the end: setting a again in {
    // "a": 1, "b": 2 } prints b first. The delete comes before the copy and insert, so if those
    // fail the old member is gone too.
    JsonTable_Delete(t, key);
    char* copy;
    // A name for an object in the store is copied into that store, because the table's free
    // function there does not free names.
    if (object->arena) {
        const size_t n = std::strlen(key) + 1;
        copy = static_cast<char*>(JsonArena_Alloc(object->arena, n));
        if (copy) std::memcpy(copy, key, n);
    } else {
        copy = tw_strdup(key);
    }
    if (!copy || JsonTable_Insert(t, copy, value) != 0) {
        // Pieces of the store cannot be given back one at a time, so only a heap copy is freed.
        // The value is released either way, as the caller has already handed it over.
        if (!object->arena) tw_free(copy);
        JSON_Release(value);
    }
}

// The result is borrowed: call JSON_AddRef to keep it beyond the member's life. Null means either
// no such member or a member stored as a null pointer; JSON_ObjectHas tells the two apart.
JsonValue* JSON_ObjectGet(JsonValue* object, const char* key) {
    if (!object || object->type != JSON_TYPE_OBJECT || !key) return nullptr;
    JsonTableEntry* e = JsonTable_LookupEntry(object->o.table, key);
    return e ? static_cast<JsonValue*>(const_cast<void*>(e->value)) : nullptr;
}

bool JSON_ObjectHas(JsonValue* object, const char* key) {
    if (!object || object->type != JSON_TYPE_OBJECT || !key) return false;
    return JsonTable_LookupEntry(object->o.table, key) != nullptr;
}

JsonTable* JSON_GetObjectTable(JsonValue* v) { return v && v->type == JSON_TYPE_OBJECT ? v->o.table : nullptr; }

// The caller's reference is used up in every case, so a wrong target or a failed growth releases
// the value here. Null is accepted as an element.
void JSON_ArrayAdd(JsonValue* array, JsonValue* value) {
    if (!array || array->type != JSON_TYPE_ARRAY || !ArrayPut(array->o.array, array->o.array->length, value))
        JSON_Release(value);
}

JsonValue* JSON_ArrayGetItem(JsonValue* array, int32_t index) {
    if (!array || array->type != JSON_TYPE_ARRAY || index < 0 || index >= array->o.array->length) return nullptr;
    return array->o.array->items[index];
}

int32_t JSON_ArrayLength(JsonValue* array) {
    return array && array->type == JSON_TYPE_ARRAY ? array->o.array->length : 0;
}

// A string counts by being non-empty, not by its meaning, so "false" and "0" both give true.
// Arrays, objects and null give false.
bool JSON_GetBoolean(JsonValue* v) {
    if (!v) return false;
    switch (v->type) {
    case JSON_TYPE_BOOLEAN: return v->o.boolean != 0;
    case JSON_TYPE_DOUBLE: return v->o.d != 0.0;
    case JSON_TYPE_INT: return v->o.i != 0;
    case JSON_TYPE_STRING: return v->o.string[0] != '\0';
    default: return false;
    }
}

double JSON_GetDouble(JsonValue* v) {
    if (!v) return 0.0;
    switch (v->type) {
    case JSON_TYPE_BOOLEAN: return v->o.boolean ? 1.0 : 0.0;
    case JSON_TYPE_DOUBLE: return v->o.d;
    case JSON_TYPE_INT: return v->o.i;
    case JSON_TYPE_STRING: {
        char* end = nullptr;
        const double d = std::strtod(v->o.string, &end);
        // strtod leaves end at the start when it finds no number. Text after a number is ignored,
        // so "12abc" gives 12.
        return end == v->o.string ? 0.0 : d;
    }
    default: return 0.0;
    }
}

int32_t JSON_GetInt(JsonValue* v) {
    if (!v) return 0;
    switch (v->type) {
    case JSON_TYPE_BOOLEAN: return v->o.boolean;
    case JSON_TYPE_DOUBLE: {
        // Out-of-range doubles saturate (the plain conversion is undefined for them).
        const double d = v->o.d;
        if (std::isnan(d)) return 0;
        if (d >= 2147483647.0) return INT32_MAX;
        if (d <= -2147483648.0) return INT32_MIN;
        // Cuts towards zero: 3.9 gives 3 and -3.9 gives -3.
        return static_cast<int32_t>(d);
    }
    case JSON_TYPE_INT: return v->o.i;
    case JSON_TYPE_STRING: {
        char* end = nullptr;
        errno = 0;
        // Reads the leading decimal integer, so "3.9" gives 3. A text beyond the range of long
        // long saturates there and is then clamped to 32 bits below.
        const long long n = std::strtoll(v->o.string, &end, 10);
        if (end == v->o.string) return 0;
        if (n > INT32_MAX) return INT32_MAX;
        if (n < INT32_MIN) return INT32_MIN;
        return static_cast<int32_t>(n);
    }
    default: return 0;
    }
}

// The text belongs to the value and stays valid until the next call on the same value or its
// release. Returns null only when the print buffer cannot be had; a null value gives the literal
// "null".
const char* JSON_ToString(JsonValue* v) {
    if (!v) return "null";
    if (!v->printBuffer) {
        // The print buffer is a heap block, so the store may no longer be dropped whole, or the
        // buffer would be left behind.
        if (v->arena) v->arena->touched = true;
        v->printBuffer = JsonPrint_New();
        if (!v->printBuffer) return nullptr;
    }
    JsonPrint_Reset(v->printBuffer);
    {
        // The inner scope ends the TextOut, whose destructor writes the terminating zero, before
        // the text is handed out.
        TextOut out(v->printBuffer);
        WriteValue(out, v);
    }
    return v->printBuffer->text;
}

// A string value gives its raw text without quotes or escapes; other types are printed as JSON. A
// null value gives a null pointer here, unlike in JSON_ToString.
const char* JSON_GetString(JsonValue* v) {
    if (!v) return nullptr;
    if (v->type == JSON_TYPE_STRING) return v->o.string;
    return JSON_ToString(v);
}

// ---- parsed trees ---------------------------------------------------------------------------------

namespace {

// Cuts the value, plus whatever its caller lays out behind it, from the store in one piece.
// Raising live pairs with the decrement in FreeShell. The content is left for the caller to fill
// in.
JsonValue* ArenaValue(JsonArena* a, size_t bytes, int32_t type) {
    auto* v = static_cast<JsonValue*>(JsonArena_Alloc(a, bytes));
    if (!v) return nullptr;
    v->type = type;
    v->refCount = 1;
    v->printBuffer = nullptr;
    v->arena = a;
    a->live++;
    return v;
}

}  // namespace

JsonValue* JSON_ArenaBoolean(JsonArena* a, int b) {
    JsonValue* v = ArenaValue(a, sizeof(JsonValue), JSON_TYPE_BOOLEAN);
    if (v) v->o.boolean = b != 0;
    return v;
}

JsonValue* JSON_ArenaDouble(JsonArena* a, double d) {
    JsonValue* v = ArenaValue(a, sizeof(JsonValue), JSON_TYPE_DOUBLE);
    if (v) v->o.d = d;
    return v;
}

JsonValue* JSON_ArenaInt(JsonArena* a, int32_t i) {
    JsonValue* v = ArenaValue(a, sizeof(JsonValue), JSON_TYPE_INT);
    if (v) v->o.i = i;
    return v;
}

JsonValue* JSON_ArenaString(JsonArena* a, size_t length) {
    // The text follows the value in the same piece of the store.
    JsonValue* v = ArenaValue(a, sizeof(JsonValue) + length + 1, JSON_TYPE_STRING);
    // Only the room is set aside: the caller must write the text and its terminating zero before
    // the value is read.
    if (v) v->o.string = reinterpret_cast<char*>(v + 1);
    return v;
}

// Value, array header and pointers share one piece of the store. The pointers are copied without
// raising any count, so the array takes over the references in items. Capacity equals length, so
// the first later add moves the pointers to a heap block.
JsonValue* JSON_ArenaArray(JsonArena* a, JsonValue* const* items, int32_t n) {
    const size_t itemBytes = static_cast<size_t>(n) * sizeof(JsonValue*);
    JsonValue* v = ArenaValue(a, sizeof(JsonValue) + sizeof(JsonArray) + itemBytes, JSON_TYPE_ARRAY);
    if (!v) return nullptr;
    auto* array = reinterpret_cast<JsonArray*>(v + 1);
    array->items = n ? reinterpret_cast<JsonValue**>(array + 1) : nullptr;
    if (n) std::memcpy(array->items, items, itemBytes);
    array->length = n;
    array->capacity = n;
    array->freeFn = &ReleaseItem;
    array->arena = a;
    array->itemsInArena = true;
    v->o.array = array;
    return v;
}

// Lays out value, table header and slots in one piece. Names are stored as pointers, so they must
// last as long as the store, and the references to the values are taken over. For ten members the
// division gives 15 slots, whose limit is 9.9, so the loop goes to 16, whose limit is 10.56.
JsonValue* JSON_ArenaObject(JsonArena* a, const JsonMember* members, int32_t n) {
    // The smallest table the members fit without the growth rule firing (any size works: the
    // slot is the hash modulo the size).
    int32_t size = n < 1 ? 1 : static_cast<int32_t>(static_cast<double>(n) / 0.66);
    while (static_cast<double>(n) > static_cast<double>(size) * 0.66) ++size;
    const size_t bytes = sizeof(JsonValue) + sizeof(JsonTable) + static_cast<size_t>(size) * sizeof(JsonTableEntry);
    JsonValue* v = ArenaValue(a, bytes, JSON_TYPE_OBJECT);
    if (!v) return nullptr;
    auto* t = reinterpret_cast<JsonTable*>(v + 1);
    *t = JsonTable{};
    t->size = size;
    t->table = reinterpret_cast<JsonTableEntry*>(t + 1);
    t->freeFn = &FreeArenaObjectEntry;
    t->hashFn = &JsonTable_HashText;
    t->equalFn = &EqualText;
    t->arena = a;
    t->entriesInArena = true;
    v->o.table = t;
    // Only the key marks an unused slot; the rest of an entry is written when it is taken.
    for (int32_t i = 0; i < size; ++i) t->table[i].key = kEmptyKey;
    const auto slots = static_cast<uint32_t>(size);
    // Until a name repeats the table holds no deleted slot, so the unused slot that ends the
    // probe is where JsonTable_Insert would put the member; after that the general pair of
    // delete and insert decides, as JSON_ObjectAdd does.
    bool repeated = false;
    for (int32_t m = 0; m < n; ++m) {
        const char* key = members[m].key;
        uint32_t s = JsonTable_HashText(key) % slots;
        // Comparing the first characters saves most calls of strcmp on names that merely collide.
        // The loop ends because there are more slots than members.
        while (!repeated && t->table[s].key != kEmptyKey) {
            const auto* other = static_cast<const char*>(t->table[s].key);
            if (other[0] == key[0] && std::strcmp(other, key) == 0) {
                repeated = true;
            } else {
                t->collisions++;
                if (++s == slots) s = 0;
            }
        }
        if (repeated) {
            // Drops the earlier member of the same name, so the last one wins and takes its place
            // at the end. From here on every member takes this path, since a deleted slot now
            // exists. JsonTable_Insert also marks the store as touched, so such a tree is later
            // released value by value.
            JsonTable_Delete(t, key);
            JsonTable_Insert(t, key, members[m].value);
            continue;
        }
        LinkEntry(t, &t->table[s], key, members[m].value);
        t->inserts++;
    }
    return v;
}

/*
 * Turns the six containers into hexadecimal text and back. A Writer gathers the bytes of a record
 * and turns them into digits once, at the end; a Reader decodes its whole text up front and then
 * moves a cursor over the bytes. Each write function and its read partner must handle the same
 * fields in the same order, since nothing in the record names them. The read functions fill the
 * container's slots in place and then call DS_NoteStored, except that a map is built pair by pair.
 */
#include "data/ds_text.h"

#include <cstring>
#include <vector>

#include "core/console.h"
#include "data/ds_lock.h"
#include "data/ds_proxy.h"
#include "script/gc.h"
#include "script/script_array.h"

namespace {

// Value layouts: the current one, the legacy-flag one (a double and a text per value), and
// the older array forms of the x01 and x02 headers.
enum Layout { LAYOUT_CURRENT = 0, LAYOUT_LEGACY = 1, LAYOUT_V1 = 2, LAYOUT_V2 = 3 };

// Smallest record of any layout: its 4-byte kind.
constexpr size_t kMinRecord = 4;

// Numbers are appended as they lie in memory, so the little-endian record depends on a
// little-endian machine.
class Writer {
public:
    void Bytes(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        m_bytes.insert(m_bytes.end(), b, b + n);
    }
    void I32(int32_t v) { Bytes(&v, 4); }
    void I64(int64_t v) { Bytes(&v, 8); }
    void F64(double v) { Bytes(&v, 8); }
    void Text(const char* t) {
        const size_t n = t ? std::strlen(t) : 0;
        I32(static_cast<int32_t>(n));
        Bytes(t, n);
    }
    // Each value is its kind followed by a payload that depends on it. The kind numbers go into
    // the text as they are, so renumbering the VALUE_ constants would make stored text read back
    // wrongly.
    void Value(RValue* v, int depth = 0) {
        const uint32_t kind = RValue_Kind(v);
        switch (kind) {
            case VALUE_REAL:
            case VALUE_BOOL:
                I32(static_cast<int32_t>(kind));
                F64(v->val);
                return;
            case VALUE_STRING:
                I32(VALUE_STRING);
                Text(v->pRefString ? v->pRefString->text : nullptr);
                return;
            case VALUE_ARRAY: {
                I32(VALUE_ARRAY);
                RefDynamicArrayOfRValue* a = v->pArray;
                // A cycle of arrays (an array holding itself) stops at the depth bound.
                const int n = (a && depth < DS_TEXT_MAX_DEPTH) ? a->length : 0;
                // An array at depth 64 is written with count 0. Reader::Value accepts depth 64 and
                // refuses 65, so text written here never nests deeper than the reader allows.
                I32(n);
                for (int i = 0; i < n; ++i) Value(&a->elements[i], depth + 1);
                return;
            }
            case VALUE_PTR:
                // An address never reaches script-visible text.
                I32(VALUE_PTR);
                I64(0);
                return;
            case VALUE_UNDEFINED:
                I32(VALUE_UNDEFINED);
                return;
            case VALUE_INT32:
                I32(VALUE_INT32);
                I32(v->v32);
                return;
            case VALUE_INT64:
                I32(VALUE_INT64);
                I64(v->v64);
                return;
            default:
                g_ErrorConsole->Output("Attempting to WriteValue for unsupported type %d\n", static_cast<int>(v->kind));
                // Only the kind is written, without payload. Reader::Value also takes nothing
                // after a kind it does not know, so the values behind this one still line up.
                I32(static_cast<int32_t>(kind));
                return;
        }
    }
    // High half of each byte first: the stack header 103 is the bytes 67 00 00 00 and becomes
    // "67000000".
    std::string Hex() const {
        static const char kDigits[] = "0123456789ABCDEF";
        std::string out(m_bytes.size() * 2, '0');
        for (size_t i = 0; i < m_bytes.size(); ++i) {
            out[2 * i] = kDigits[m_bytes[i] >> 4];
            out[2 * i + 1] = kDigits[m_bytes[i] & 15];
        }
        return out;
    }

private:
    std::vector<uint8_t> m_bytes;
};

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

class Reader {
public:
    // Decoding ends quietly at the first character that is not a hex digit, and a single digit
    // left at the end is dropped. Fields beyond that point read as zeros.
    explicit Reader(const char* text) {
        if (!text) return;
        for (const char* p = text; p[0] && p[1]; p += 2) {
            const int hi = HexDigit(p[0]), lo = HexDigit(p[1]);
            if (hi < 0 || lo < 0) break;
            m_bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
        }
    }
    size_t Left() const { return m_bytes.size() - m_pos; }
    // Past the end every field reads as zeros.
    void Bytes(void* out, size_t n) {
        const size_t have = n < Left() ? n : Left();
        if (have) std::memcpy(out, m_bytes.data() + m_pos, have);  // an empty text has no bytes at all
        std::memset(static_cast<uint8_t*>(out) + have, 0, n - have);
        m_pos += have;
    }
    int32_t I32() {
        int32_t v;
        Bytes(&v, 4);
        return v;
    }
    int64_t I64() {
        int64_t v;
        Bytes(&v, 8);
        return v;
    }
    double F64() {
        double v;
        Bytes(&v, 8);
        return v;
    }
    // A count of records that the bytes left can hold; -1 when it cannot be.
    int Count(size_t perRecord = kMinRecord) {
        const int32_t n = I32();
        // Dividing keeps the test free of overflow: with 40 bytes left and 8 per record, 5 passes
        // and 6 gives -1. A count missing from the text reads as 0 and passes.
        if (n < 0 || static_cast<size_t>(n) > Left() / perRecord) return -1;
        return n;
    }
    // A string value (empty when the count is 0); false when the count runs past the text.
    bool Text(RValue* out) {
        const int32_t n = I32();
        if (n < 0 || static_cast<size_t>(n) > Left()) return false;
        std::string t(reinterpret_cast<const char*>(m_bytes.data() + m_pos), static_cast<size_t>(n));
        // The cursor moves over the whole counted length, while c_str() ends the stored string at
        // its first zero byte.
        m_pos += static_cast<size_t>(n);
        RValue_SetString(out, t.c_str());
        return true;
    }
    // Reads one value into out (released first). False on a count the text cannot hold or
    // nesting beyond the bound.
    bool Value(RValue* out, int layout, int depth = 0) {
        // out must hold a valid value on entry, since it is released here. It becomes undefined
        // before anything can fail, so a path below that sets no kind leaves it undefined.
        RValue_Free(out);
        RValue_SetUndefined(out);
        if (depth > DS_TEXT_MAX_DEPTH) return false;
        const uint32_t kind = static_cast<uint32_t>(I32());
        if (layout == LAYOUT_LEGACY) {
            // The number is read only to move past it: whatever the kind says, a legacy value
            // comes back as its text.
            F64();
            return Text(out);
        }
        if (layout == LAYOUT_V1) {
            switch (kind) {
                case VALUE_REAL: RValue_SetReal(out, F64()); return true;
                case VALUE_STRING: return Text(out);
                case VALUE_ARRAY: return Rows(out, layout, depth);
                default: return true;  // no payload; read back as undefined
            }
        }
        switch (kind) {
            case VALUE_REAL:
            case VALUE_BOOL:
                out->val = F64();
                out->kind = kind;
                return true;
            case VALUE_STRING:
                return Text(out);
            case VALUE_PTR:
                // Only the null pointer can come back from text; any other number is no address.
                if (I64() == 0) {
                    out->ptr = nullptr;
                    out->kind = VALUE_PTR;
                }
                return true;
            case VALUE_UNDEFINED:
                return true;
            case VALUE_INT32:
                out->v32 = I32();
                out->kind = VALUE_INT32;
                return true;
            case VALUE_INT64:
                out->v64 = I64();
                out->kind = VALUE_INT64;
                return true;
            case VALUE_ARRAY: {
                if (layout == LAYOUT_V2) {
                    const size_t mark = m_pos;
                    // A leading 1 marks a flat list. Any other number is the row count itself, so
                    // the cursor goes back for Rows to read it: 1, 3 starts three elements, while
                    // 2, 3 starts two rows, the first with three.
                    if (I32() == 1) return Elements(out, layout, depth);
                    m_pos = mark;
                    return Rows(out, layout, depth);
                }
                return Elements(out, layout, depth);
            }
            default:
                g_ErrorConsole->Output("Attempting to ReadValue for unsupported type %d\n", static_cast<int>(kind));
                return true;
        }
    }

private:
    // A count, then that many values, as one array.
    bool Elements(RValue* out, int layout, int depth) {
        // The count is checked first, so a refused one creates no array. When a later element
        // fails, out keeps the partly filled array until the container is cleared.
        const int n = Count();
        if (n < 0) return false;
        RefDynamicArrayOfRValue* a = Array_MakeNew(out, nullptr);
        if (!a || !a->Resize(n)) return false;
        GCContainerScope holder(a);
        for (int i = 0; i < n; ++i)
            if (!Value(&a->elements[i], layout, depth + 1)) return false;
        return true;
    }
    // A count of rows, each an array of its own count and values.
    bool Rows(RValue* out, int layout, int depth) {
        // Rows carry no kind field, so each goes straight to Elements and not through Value. The
        // row and its values each add a level, so this form uses up the depth bound twice as fast.
        const int rows = Count();
        if (rows < 0) return false;
        RefDynamicArrayOfRValue* a = Array_MakeNew(out, nullptr);
        if (!a || !a->Resize(rows)) return false;
        GCContainerScope holder(a);
        for (int r = 0; r < rows; ++r)
            if (!Elements(&a->elements[r], layout, depth + 1)) return false;
        return true;
    }

    std::vector<uint8_t> m_bytes;
    size_t m_pos = 0;
};

// Value layout for a header whose last digit is 1, 2 or 3; -1 for any other header.
int LayoutOf(int32_t header, int32_t base, bool legacy) {
    // With base 100, header 101 gives LAYOUT_V1, 102 LAYOUT_V2 and 103 LAYOUT_CURRENT. An empty
    // text reads as header 0 and gives -1, as does a list's 303 handed to the stack reader.
    if (header != base + 1 && header != base + 2 && header != base + 3) return -1;
    if (legacy) return LAYOUT_LEGACY;
    return header == base + 3 ? LAYOUT_CURRENT : header == base + 2 ? LAYOUT_V2 : LAYOUT_V1;
}

// Value releases each slot before filling it, so the slots must already hold valid values. On
// failure the slots read so far stay filled, and the caller has to clear them.
bool ReadSlots(Reader& r, RValue* slots, int n, int layout) {
    for (int i = 0; i < n; ++i)
        if (!r.Value(&slots[i], layout)) return false;
    return true;
}

}  // namespace

std::string DS_WriteStack(CDS_Stack* s) {
    Writer w;
    w.I32(103);
    w.I32(s->Size());
    for (int i = 0; i < s->Size(); ++i) w.Value(&s->Items()[i]);
    return w.Hex();
}

// All slots up to the capacity are written, used or not, because head and tail are positions among
// them.
std::string DS_WriteQueue(CDS_Queue* q) {
    Writer w;
    w.I32(203);
    w.I32(q->TailIndex());
    w.I32(q->HeadIndex());
    w.I32(q->Capacity());
    for (int i = 0; i < q->Capacity(); ++i) w.Value(&q->Items()[i]);
    return w.Hex();
}

std::string DS_WriteList(CDS_List* l) {
    Writer w;
    w.I32(303);
    w.I32(l->Size());
    for (int i = 0; i < l->Size(); ++i) w.Value(&l->Items()[i]);
    return w.Hex();
}

// The count is written before the walk, so the map must not change in between; the lock is held
// over both.
std::string DS_WriteMap(CDS_Map* m) {
    DsLockGuard lock;
    Writer w;
    w.I32(403);
    w.I32(m->Size());
    for (DsMapNode* n = m->First(); n; n = m->After(n)) {
        w.Value(&n->key);
        w.Value(&n->value);
    }
    return w.Hex();
}

std::string DS_WritePriority(CDS_Priority* p) {
    Writer w;
    w.I32(503);
    w.I32(p->Size());
    for (int i = 0; i < p->Size(); ++i) w.Value(&p->Priorities()[i]);
    for (int i = 0; i < p->Size(); ++i) w.Value(&p->Values()[i]);
    return w.Hex();
}

// Cells go column by column: a 2 by 3 grid writes (0,0), (0,1), (0,2) and then (1,0). DS_ReadGrid
// loops the same way.
std::string DS_WriteGrid(CDS_Grid* g) {
    Writer w;
    w.I32(603);
    w.I32(g->Width());
    w.I32(g->Height());
    for (int x = 0; x < g->Width(); ++x)
        for (int y = 0; y < g->Height(); ++y) w.Value(g->Cell(x, y));
    return w.Hex();
}

// Once the header is accepted, each failure ends in Clear(), because ReadSlots may have stopped
// halfway. The queue, list and priority readers follow the same steps.
bool DS_ReadStack(CDS_Stack* s, const char* text, bool legacy) {
    Reader r(text);
    const int layout = LayoutOf(r.I32(), 100, legacy);
    if (layout < 0) return false;
    const int n = r.Count();
    if (n < 0 || !s->ResetTo(n)) {
        s->Clear();
        return false;
    }
    if (ReadSlots(r, s->Items(), n, layout)) {
        DS_NoteStored(&s->proxy, DS_KIND_STACK, s, s->Items(), n);
        return true;
    }
    s->Clear();
    return false;
}

bool DS_ReadQueue(CDS_Queue* q, const char* text, bool legacy) {
    Reader r(text);
    const int layout = LayoutOf(r.I32(), 200, legacy);
    if (layout < 0) return false;
    // Declarators are evaluated left to right, so tail is read first, as DS_WriteQueue writes it.
    // With a count of 4, tail 3 and head 1 pass, while tail 5 is refused.
    const int32_t tail = r.I32(), head = r.I32();
    const int n = r.Count();
    // head <= tail <= capacity, or the queue would read outside its slots.
    if (n < 0 || head < 0 || head > tail || tail > n || !q->ResetTo(n, head, tail)) {
        q->Clear();
        return false;
    }
    if (ReadSlots(r, q->Items(), n, layout)) {
        DS_NoteStored(&q->proxy, DS_KIND_QUEUE, q, q->Items(), n);
        return true;
    }
    q->Clear();
    return false;
}

bool DS_ReadList(CDS_List* l, const char* text, bool legacy) {
    Reader r(text);
    const int layout = LayoutOf(r.I32(), 300, legacy);
    if (layout < 0) return false;
    const int n = r.Count();
    if (n < 0 || !l->ResetTo(n)) {
        l->Clear();
        return false;
    }
    if (ReadSlots(r, l->Items(), n, layout)) {
        DS_NoteStored(&l->proxy, DS_KIND_LIST, l, l->Items(), n);
        return true;
    }
    l->Clear();
    return false;
}

bool DS_ReadPriority(CDS_Priority* p, const char* text, bool legacy) {
    Reader r(text);
    const int layout = LayoutOf(r.I32(), 500, legacy);
    if (layout < 0) return false;
    // Each entry takes two records, a priority and a value, so at least 8 bytes.
    const int n = r.Count(2 * kMinRecord);
    if (n < 0 || !p->ResetTo(n)) {
        p->Clear();
        return false;
    }
    if (ReadSlots(r, p->Priorities(), n, layout) && ReadSlots(r, p->Values(), n, layout)) {
        DS_NoteStored(&p->proxy, DS_KIND_PRIORITY, p, p->Values(), n);
        DS_NoteStored(&p->proxy, DS_KIND_PRIORITY, p, p->Priorities(), n);
        return true;
    }
    p->Clear();
    return false;
}

bool DS_ReadGrid(CDS_Grid* g, const char* text, bool legacy) {
    Reader r(text);
    const int layout = LayoutOf(r.I32(), 600, legacy);
    if (layout < 0) return false;
    const int32_t w = r.I32(), h = r.I32();
    // The product is formed in 64 bits: 65536 by 65536 is 4294967296, which would not fit in 32. A
    // zero or negative side gives 0 cells.
    const int64_t cells = (w < 1 || h < 1) ? 0 : int64_t{w} * h;
    if (w < 0 || h < 0 || static_cast<uint64_t>(cells) > r.Left() / kMinRecord || !g->ResizeReset(w, h)) {
        g->ResizeReset(0, 0);
        return false;
    }
    // With a height of 0 the text does not bound the width, so h > 0 skips a loop that could run
    // long and do nothing.
    for (int x = 0; x < w && h > 0; ++x)
        for (int y = 0; y < h; ++y)
            if (!r.Value(g->Cell(x, y), layout)) {
                g->ResizeReset(0, 0);
                return false;
            }
    DS_NoteStored(&g->proxy, DS_KIND_GRID, g, g->Cells(), g->CellCount());
    return true;
}

namespace {

// Reads digit pairs up to ',' or ':' or the end into bytes; *p moves past the field.
std::vector<uint8_t> LegacyField(const char** p) {
    std::vector<uint8_t> bytes;
    const char* s = *p;
    while (*s && *s != ',' && *s != ':') {
        if (s[1] && s[1] != ',' && s[1] != ':') {
            const int hi = HexDigit(s[0]), lo = HexDigit(s[1]);
            bytes.push_back(static_cast<uint8_t>((hi < 0 ? 0 : hi) * 16 + (lo < 0 ? 0 : lo)));
            s += 2;
        } else {
            ++s;  // an odd last digit is dropped
        }
    }
    *p = s;
    return bytes;
}

void LegacyValue(const std::vector<uint8_t>& bytes, bool isText, RValue* out) {
    if (isText) {
        std::string t(bytes.begin(), bytes.end());
        RValue_SetString(out, t.c_str());
        return;
    }
    // Most significant byte first; at most the 8 bytes of a double are taken.
    uint64_t bits = 0;
    // A short field fills the high bytes and the rest become 0: the digits "3FF0" give
    // 0x3FF0000000000000, which is 1.0. An empty field gives 0.0.
    for (size_t i = 0; i < 8; ++i) bits = (bits << 8) | (i < bytes.size() ? bytes[i] : 0);
    double d;
    std::memcpy(&d, &bits, 8);
    RValue_SetReal(out, d);
}

// Each entry is a digit, a colon, the key field, a separator and the value field, with a separator
// before the next entry. Bit 0 of the digit says the key is text, bit 1 the value: "2:3FF0:4142"
// maps 1.0 to "AB". text must not be null.
bool ReadLegacyMap(CDS_Map* m, const char* text) {
    const char* p = text;
    while (*p) {
        const char d = *p;
        if (d < '0' || d > '3' || p[1] != ':') return true;  // not the grammar: stop reading
        p += 2;
        RValue key, value;
        RValue_SetUndefined(&key);
        RValue_SetUndefined(&value);
        LegacyValue(LegacyField(&p), (d - '0') & 1, &key);
        if (*p) ++p;
        LegacyValue(LegacyField(&p), (d - '0') & 2, &value);
        m->AddUnchecked(&key, &value);
        RValue_Free(&key);
        RValue_Free(&value);
        if (!*p) break;
        ++p;
    }
    return true;
}

}  // namespace

bool DS_ReadMap(CDS_Map* m, const char* text) {
    DsLockGuard lock;
    m->Clear();
    if (!text || !text[0] || !text[1]) return false;
    if (text[1] == ':') return ReadLegacyMap(m, text);
    Reader r(text);
    const int layout = LayoutOf(r.I32(), 400, false);
    if (layout < 0) return false;
    const int n = r.Count(2 * kMinRecord);
    if (n < 0) return false;
    RValue key, value;
    RValue_SetUndefined(&key);
    RValue_SetUndefined(&value);
    bool ok = true;
    for (int i = 0; i < n && ok; ++i) {
        // A pair is added only when both halves were read. key and value are reused, since Value
        // releases their old contents, so one release after the loop is enough.
        ok = r.Value(&key, layout) && r.Value(&value, layout);
        if (ok) m->Add(&key, &value);
    }
    RValue_Free(&key);
    RValue_Free(&value);
    // A bad pair also discards the ones before it, where ReadLegacyMap keeps them.
    if (!ok) m->Clear();
    return ok;
}

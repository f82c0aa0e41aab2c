/*
 * Turns JSON texts into typed descriptions of filters and effects, and keeps them in one map keyed
 * by name. The texts come from the FEDS chunk, read by FEDS_Load, or from a global named
 * "<name>_info", which EffectsManager_FindDescription consults when nothing is stored yet; if that
 * is missing too, it makes a plain description from the name alone. Both kinds of text go through
 * EffectDescription_Parse, which packs defaults and limits into value blocks laid out by parameter
 * type. The map owns the descriptions, so a pointer from a lookup is good only until its entry is
 * replaced or the map is cleared.
 */
#include "layers/effect_descriptions.h"

#include <cmath>
#include <cstring>
#include <unordered_map>

#include "core/chunk_reader.h"
#include "core/console.h"
#include "core/memory_manager.h"
#include "data/json_tokener.h"
#include "data/json_value.h"
#include "script/builtin_variables.h"
#include "script/object_base.h"
#include "script/runtime_error.h"
#include "script/value.h"
#include "script/variables.h"

namespace {

// The map holds unique_ptrs, so a description keeps its address when the map grows or when
// ownership moves into it. EffectsManager_FindDescription relies on this when it returns the raw
// pointer it took beforehand.
std::unordered_map<std::string, std::unique_ptr<EffectDescription>> g_Descriptions;

// The description text is read as the script values it converts to: numbers and booleans are
// reals, so a boolean counts as 0 or 1 wherever a number is read.
bool IsNumeric(JsonValue* v)
{
    const int32_t t = JSON_GetType(v);
    return t == JSON_TYPE_DOUBLE || t == JSON_TYPE_INT || t == JSON_TYPE_BOOLEAN;
}

double RealOf(JsonValue* v)
{
    if (JSON_GetType(v) == JSON_TYPE_BOOLEAN) return JSON_GetBoolean(v) ? 1.0 : 0.0;
    // Any other type reads as 0, including a number written as a string such as "3".
    return IsNumeric(v) ? JSON_GetDouble(v) : 0.0;
}

// Toward zero, saturating; NaN gives 0.
int32_t IntOf(JsonValue* v)
{
    const double d = RealOf(v);
    if (std::isnan(d)) return 0;
    // The range tests must come before the cast, because converting an out-of-range double to
    // int32_t is undefined. For example, 2.9 gives 2, -2.9 gives -2 and 1e12 gives INT32_MAX.
    if (d >= 2147483647.0) return INT32_MAX;
    if (d <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(d);
}

std::optional<std::string> TextMember(JsonValue* object, const char* key)
{
    JsonValue* v = JSON_ObjectGet(object, key);
    // A member of another type counts as absent, so a numeric "name" is treated like no name. An
    // empty string is still a present text.
    if (JSON_GetType(v) != JSON_TYPE_STRING) return std::nullopt;
    const char* s = JSON_GetString(v);
    return s ? std::optional<std::string>(s) : std::nullopt;
}

bool IsArray(JsonValue* v) { return JSON_GetType(v) == JSON_TYPE_ARRAY; }

std::unique_ptr<char[]> CopyText(const char* s)
{
    const size_t n = std::strlen(s);
    std::unique_ptr<char[]> copy(new char[n + 1]);
    std::memcpy(copy.get(), s, n + 1);
    return copy;
}

// Makes a block with room for count values, all 0 or null, so values the JSON does not supply keep
// that state. For EFFECT_PARAM_NONE the value size is 0: the block keeps its count but holds no
// bytes.
std::unique_ptr<EffectValueBlock> NewBlock(int32_t type, int32_t count)
{
    auto block = std::make_unique<EffectValueBlock>();
    block->count = count;
    if (type == EFFECT_PARAM_SAMPLER) {
        block->texts.resize(count);
        block->textPointers.assign(count, nullptr);
    } else {
        block->bytes.assign(size_t(count) * size_t(EffectParameter_ValueSize(type)), 0);
    }
    return block;
}

// Writes value i of the block from v, read by the parameter's type. `limits` blocks take only
// float and int values.
void Store(EffectValueBlock* block, int32_t type, int32_t i, JsonValue* v, bool limits)
{
    switch (type) {
    case EFFECT_PARAM_FLOAT: {
        const float f = static_cast<float>(RealOf(v));
        // The buffer is plain bytes, so values are copied in rather than written through a cast
        // pointer. Value 2 occupies bytes 8 to 11.
        std::memcpy(&block->bytes[size_t(i) * 4], &f, 4);
        break;
    }
    case EFFECT_PARAM_INT: {
        const int32_t n = IntOf(v);
        std::memcpy(&block->bytes[size_t(i) * 4], &n, 4);
        break;
    }
    case EFFECT_PARAM_BOOL:
        // Bools take one byte each, so the index is not scaled. In a limits block the byte stays
        // 0.
        if (!limits) block->bytes[i] = RealOf(v) != 0.0 ? 1 : 0;
        break;
    case EFFECT_PARAM_SAMPLER:
        // A default that is not a text names no sprite.
        if (!limits && JSON_GetType(v) == JSON_TYPE_STRING && JSON_GetString(v)) {
            block->texts[i] = CopyText(JSON_GetString(v));
            // The pointer refers to the heap copy held in texts, so it stays valid when the block
            // changes owner. The two vectors must be kept in step.
            block->textPointers[i] = block->texts[i].get();
        }
        break;
    default: break;
    }
}

std::unique_ptr<EffectValueBlock> BlockFromArray(int32_t type, int32_t count, JsonValue* array, bool limits)
{
    auto block = NewBlock(type, count);
    // A short array leaves the remaining values at zero and a long one is cut off. With count 3,
    // the array [0.5, 1] gives 0.5, 1, 0.
    const int32_t n = std::min(count, JSON_ArrayLength(array));
    for (int32_t i = 0; i < n; ++i) Store(block.get(), type, i, JSON_ArrayGetItem(array, i), limits);
    return block;
}

int32_t ParameterType(const std::optional<std::string>& t)
{
    if (!t) return EFFECT_PARAM_NONE;
    if (*t == "float") return EFFECT_PARAM_FLOAT;
    if (*t == "int") return EFFECT_PARAM_INT;
    if (*t == "bool") return EFFECT_PARAM_BOOL;
    if (*t == "sampler") return EFFECT_PARAM_SAMPLER;
    // An unknown type does not reject the parameter; it is kept with type NONE and its blocks
    // carry no data.
    return EFFECT_PARAM_NONE;
}

// Fills p from one element of "parameters"; false for a malformed element.
bool ReadParameter(EffectParameter* p, JsonValue* e)
{
    if (JSON_GetType(e) != JSON_TYPE_OBJECT) return false;
    const int64_t elements = IntOf(JSON_ObjectGet(e, "elements"));
    const int64_t arraySize = IntOf(JSON_ObjectGet(e, "arraysize"));
    // Computed in 64 bits: the product of two file numbers must not wrap into a small block.
    const int64_t count = elements * (arraySize == 0 ? 1 : arraySize);
    // An arraysize of 0 means no array: 4 elements give 4 values, while 4 elements with arraysize
    // 3 give 12. The limit bounds what NewBlock allocates, and a refusal here leaves p untouched.
    if (count < 0 || count > kEffectMaxParameterValues) return false;
    p->name = TextMember(e, "name");
    p->displayName = TextMember(e, "displayname");
    p->type = ParameterType(TextMember(e, "type"));
    p->elements = static_cast<int32_t>(elements);
    p->arraySize = static_cast<int32_t>(arraySize);
    const int32_t n = static_cast<int32_t>(count);
    // Only a lone value outside an array may be written bare instead of as a JSON array.
    const bool single = elements == 1 && arraySize == 0;

    JsonValue* defaults = JSON_ObjectGet(e, "defaults");
    // An array is accepted under either key, with "defaults" tried first. For a bare value below,
    // "default" goes first. A parameter that is not single and has no array gets no defaults
    // block, so the pointer stays null.
    if (!IsArray(defaults)) defaults = JSON_ObjectGet(e, "default");
    if (IsArray(defaults)) {
        p->defaults = BlockFromArray(p->type, n, defaults, false);
    } else if (single) {
        JsonValue* v = JSON_ObjectHas(e, "default") ? JSON_ObjectGet(e, "default") : JSON_ObjectGet(e, "defaults");
        p->defaults = NewBlock(p->type, 1);
        Store(p->defaults.get(), p->type, 0, v, false);
    }
    // The limits follow the same array and bare forms, but a missing key creates no block. A null
    // min or max therefore differs from a limit of 0.
    for (int k = 0; k < 2; ++k) {
        const char* key = k == 0 ? "min" : "max";
        std::unique_ptr<EffectValueBlock>& out = k == 0 ? p->min : p->max;
        JsonValue* v = JSON_ObjectGet(e, key);
        if (IsArray(v)) {
            out = BlockFromArray(p->type, n, v, true);
        } else if (single && JSON_ObjectHas(e, key)) {
            out = NewBlock(p->type, 1);
            Store(out.get(), p->type, 0, v, true);
        }
    }
    if (p->type == EFFECT_PARAM_SAMPLER) {
        if (std::optional<std::string> options = TextMember(e, "options")) {
            size_t start = 0;
            // Splits the text at each bar and ignores unknown words. In "repeat|filter", of length
            // 13, the first bar is at 6 and the next start is 7; the last word ends at 13, start
            // becomes 14 and the loop stops.
            while (start <= options->size()) {
                size_t bar = options->find('|', start);
                if (bar == std::string::npos) bar = options->size();
                const std::string word = options->substr(start, bar - start);
                if (word == "repeat") p->repeat = 1;
                if (word == "filter") p->filter = 1;
                start = bar + 1;
            }
        }
    }
    return true;
}

void FillFrom(EffectDescription* desc, JsonValue* root, const char* storedName)
{
    desc->name = TextMember(root, "name");
    desc->displayName = TextMember(root, "displayname");
    const std::optional<std::string> type = TextMember(root, "type");
    if (type && *type == "filter") desc->type = EFFECT_TYPE_FILTER;
    if (type && *type == "effect") desc->type = EFFECT_TYPE_SCRIPT;
    // Without a "name" the target comes from the name the description is stored under.
    const std::string base = desc->name ? *desc->name : (storedName ? storedName : "");
    // A type that is neither word leaves desc->type at its initial value. Unless the type is
    // script, the target gets the suffix: a filter named "blur" targets "blur_shader".
    desc->target = desc->type == EFFECT_TYPE_SCRIPT ? base : base + "_shader";
    JsonValue* params = JSON_ObjectGet(root, "parameters");
    if (!IsArray(params)) return;
    const int32_t n = JSON_ArrayLength(params);
    desc->parameters.reserve(n);
    for (int32_t i = 0; i < n; ++i) {
        // Each element starts from a fresh parameter, and a malformed one is reported and skipped.
        // Positions in desc->parameters can therefore differ from those in the JSON array.
        EffectParameter p;
        if (ReadParameter(&p, JSON_ArrayGetItem(params, i)))
            desc->parameters.push_back(std::move(p));
        else
            g_ErrorConsole->Output("Malformed parameter in filter/effect %s\n", base.c_str());
    }
}

// The display text of a script value, or "" when it cannot be had.
std::string ValueText(RValue* v)
{
    if (const char* s = RValue_StringText(v)) return s;
    char* buffer = nullptr;
    char* pos = nullptr;
    int capacity = 0;
    // Frees the buffer on every way out, including an exception from the conversion or from
    // building the string. It holds the address of the pointer because the buffer is assigned only
    // later.
    struct Guard {
        char** p;
        ~Guard()
        {
            if (*p) MemoryManager::Free(*p);
        }
    } guard{&buffer};
    RValue_ToStringBuffer(&pos, &buffer, &capacity, v);
    // The length comes from pos, the end of the written text, so no terminator is needed.
    return buffer ? std::string(buffer, size_t(pos - buffer)) : std::string();
}

// The text of the global "<name>_info", when the game's globals hold one.
std::optional<std::string> InfoText(const std::string& name)
{
    if (!GlobalObject) return std::nullopt;
    const int id = Code_Variable_LookupId((name + "_info").c_str());
    if (id < 0) return std::nullopt;
    RValue v;
    RValue_SetUndefined(&v);
    std::optional<std::string> text;
    // A global that exists but is undefined or unset counts as no info text, whereas an empty
    // string counts as one.
    if (Variable_GetValue(GlobalObject, id, ARRAY_INDEX_NO_INDEX, &v, false, 0) && v.kind != VALUE_UNDEFINED &&
        v.kind != VALUE_UNSET)
        text = ValueText(&v);
    RValue_Free(&v);
    return text;
}

bool StartsWith(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

}  // namespace

// The size decides how many bytes NewBlock reserves per value. Sampler blocks do not use it, since
// they store text pointers instead.
int32_t EffectParameter_ValueSize(int32_t type)
{
    switch (type) {
    case EFFECT_PARAM_FLOAT:
    case EFFECT_PARAM_INT:
    case EFFECT_PARAM_SAMPLER: return 4;
    case EFFECT_PARAM_BOOL: return 1;
    default: return 0;
    }
}

// The type must be the one the block was made with: it selects an array of text pointers for
// samplers and packed values otherwise. The result points into the block and must not outlive it.
const void* EffectValueBlock::Data(int32_t type) const
{
    if (type == EFFECT_PARAM_SAMPLER) return textPointers.data();
    return bytes.data();
}

float EffectValueBlock::Float(int32_t i) const
{
    float f = 0;
    // An index outside the bytes gives 0. A 12-byte block holds indices 0 to 2, and index 3 would
    // need 16 bytes.
    if (i >= 0 && size_t(i) * 4 + 4 <= bytes.size()) std::memcpy(&f, &bytes[size_t(i) * 4], 4);
    return f;
}

int32_t EffectValueBlock::Int(int32_t i) const
{
    int32_t n = 0;
    // The bytes are reinterpreted, not converted, so this suits only blocks filled as int.
    if (i >= 0 && size_t(i) * 4 + 4 <= bytes.size()) std::memcpy(&n, &bytes[size_t(i) * 4], 4);
    return n;
}

void EffectDescription_Parse(EffectDescription* desc, const char* text, const char* storedName)
{
    if (desc == nullptr || text == nullptr) return;
    JsonValue* root = nullptr;
    if (JSON_Parse(text, &root) != JSON_TOKENER_SUCCESS) {
        Code_RuntimeError("JSON parse error");
        return;
    }
    // Valid JSON that is not an object, such as an array, raises no error and leaves desc as it
    // was.
    if (JSON_GetType(root) == JSON_TYPE_OBJECT) {
        // Filled aside and moved in whole, so a failure part-way leaves desc empty.
        EffectDescription staged;
        // The JSON tree is a plain pointer, so it is released here before the exception travels
        // on, and below on the normal path.
        try {
            FillFrom(&staged, root, storedName);
        } catch (...) {
            JSON_Release(root);
            throw;
        }
        *desc = std::move(staged);
    }
    JSON_Release(root);
}

void EffectsManager_AddDescription(const char* name, std::unique_ptr<EffectDescription> desc)
{
    if (name == nullptr || desc == nullptr) return;
    // Replacing frees the old description and everything it owns.
    g_Descriptions[name] = std::move(desc);
}

// Only looks up and never creates, unlike EffectsManager_FindDescription, which stores an entry
// for a name it has not seen.
EffectDescription* EffectsManager_StoredDescription(const char* name)
{
    if (name == nullptr) return nullptr;
    auto it = g_Descriptions.find(name);
    return it == g_Descriptions.end() ? nullptr : it->second.get();
}

EffectDescription* EffectsManager_FindDescription(const char* name)
{
    if (name == nullptr) return nullptr;
    // A stored description wins, so an "_info" global set after the first lookup of a name has no
    // effect while that entry remains.
    if (EffectDescription* d = EffectsManager_StoredDescription(name)) return d;
    auto desc = std::make_unique<EffectDescription>();
    EffectDescription* made = desc.get();
    if (std::optional<std::string> info = InfoText(name)) {
        g_ErrorConsole->Output("Info string found for filter/effect \"%s\":\n%s\n", name, info->c_str());
        // Stored before parsing: a text that raises "JSON parse error" still leaves its
        // (empty) description behind, and the next lookup finds it.
        EffectsManager_AddDescription(name, std::move(desc));
        EffectDescription_Parse(made, info->c_str(), name);
        return made;
    }
    made->name = name;
    made->displayName = name;
    // The name alone decides the kind: "effect_rain" becomes a script effect targeting
    // "effect_rain", while "rain" becomes a filter targeting "rain_shader".
    if (StartsWith(name, "effect_") || StartsWith(name, "_effect_")) {
        made->type = EFFECT_TYPE_SCRIPT;
        made->target = name;
    } else {
        made->type = EFFECT_TYPE_FILTER;
        made->target = std::string(name) + "_shader";
    }
    EffectsManager_AddDescription(name, std::move(desc));
    return made;
}

int EffectsManager_DescriptionCount() { return static_cast<int>(g_Descriptions.size()); }

// Every pointer handed out by the lookups dangles after this call.
void EffectsManager_FreeDescriptions() { g_Descriptions.clear(); }

bool FEDS_Load(const ImageReader& image, uint32_t body, uint32_t size, std::string* error)
{
    uint32_t n = 0;
    // The size is tested first so that size - 8 cannot wrap, and dividing avoids overflow in n *
    // 4. A 20-byte chunk has room for (20 - 8) / 4 = 3 entries.
    if (size < 8 || !image.U32(uint64_t(body) + 4, &n) || n > (size - 8) / 4)
        return *error = "FEDS entry count does not fit its chunk", false;
    // Every reference is checked before anything is stored, so a refused chunk stores nothing.
    struct Entry {
        const char* name;
        const char* text;
    };
    std::vector<Entry> entries(n);
    for (uint32_t i = 0; i < n; ++i) {
        auto fail = [&](const char* why) {
            *error = "FEDS entry " + std::to_string(i) + ": " + why;
            return false;
        };
        uint32_t entry = 0, nameRef = 0, textRef = 0;
        // The count test above keeps this offset inside the chunk's stated size. Since entry
        // starts at 0, a read that leaves it unset is refused by the next test.
        image.U32(uint64_t(body) + 8 + 4ull * i, &entry);
        if (entry == 0) return fail("the entry reference is 0");
        // An entry is a pair of references, the name first and the text 4 bytes later. The sum is
        // widened to 64 bits so it cannot wrap.
        if (!image.U32(entry, &nameRef) || !image.U32(uint64_t(entry) + 4, &textRef))
            return fail("the entry leaves the file");
        if (nameRef == 0 || !image.Text(nameRef, &entries[i].name) || entries[i].name == nullptr)
            return fail("the name is missing or leaves the file");
        // A null text is not refused as a null name is; EffectDescription_Parse returns at once on
        // it and the entry is stored empty.
        if (!image.Text(textRef, &entries[i].text)) return fail("the description text leaves the file");
    }
    for (const Entry& e : entries) {
        auto desc = std::make_unique<EffectDescription>();
        try {
            EffectDescription_Parse(desc.get(), e.text, e.name);
        } catch (const TWPWLException& ex) {
            // A text that is not JSON keeps its entry, empty; the load goes on.
            g_ErrorConsole->Output("%s\n", ex.message);
        }
        // When two entries share a name, the later one replaces the earlier.
        EffectsManager_AddDescription(e.name, std::move(desc));
    }
    return true;
}

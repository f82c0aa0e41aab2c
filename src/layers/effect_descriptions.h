// Effect descriptions: what a layer effect is called, which shader or script implements it
// and which parameters it has (types, counts, defaults, limits), read from the game file's
// effect chunk, from a global "<name>_info" text, or made up from the name alone; and the
// table in which the effects manager keeps them by name.
// Invariant: the table owns every description and everything a description owns; a stored
// description is never removed while a game runs, so a pointer handed out by
// EffectsManager_FindDescription stays valid until EffectsManager_FreeDescriptions (game data
// freed) or until an entry of the same name replaces it (only the chunk reader does that).
// A parameter's value blocks hold exactly Count() values of its type's size.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ImageReader;

enum : int32_t {
    EFFECT_TYPE_NONE = 0,
    EFFECT_TYPE_FILTER = 1,  // a shader named "<name>_shader"
    EFFECT_TYPE_SCRIPT = 2,  // a script named like the effect
};

enum : int32_t {
    EFFECT_PARAM_NONE = 0,
    EFFECT_PARAM_FLOAT = 1,
    EFFECT_PARAM_INT = 2,
    EFFECT_PARAM_BOOL = 3,
    EFFECT_PARAM_SAMPLER = 4,
};

// Largest value count of one parameter: a 64 KB constant buffer of 4-byte values.
constexpr int64_t kEffectMaxParameterValues = 16384;

// Bytes of one value of a parameter type (4 for float, int and sampler, 1 for bool, else 0).
int32_t EffectParameter_ValueSize(int32_t type);

// One block of parameter values: floats as 32-bit floats, ints as int32, bools as one byte
// each; samplers as text pointers (null: no text) into copies the block owns.
struct EffectValueBlock {
    int32_t count = 0;
    std::vector<uint8_t> bytes;                    // float, int and bool values
    std::vector<std::unique_ptr<char[]>> texts;    // sampler texts (null: none)
    std::vector<const char*> textPointers;         // one per sampler value, into `texts`
    // The values as the raw array SetParameterValues reads: bytes, or text pointers.
    const void* Data(int32_t type) const;
    float Float(int32_t i) const;
    int32_t Int(int32_t i) const;
    uint8_t Bool(int32_t i) const { return i >= 0 && size_t(i) < bytes.size() ? bytes[i] : 0; }
    const char* Text(int32_t i) const { return i >= 0 && size_t(i) < textPointers.size() ? textPointers[i] : nullptr; }
};

struct EffectParameter {
    std::optional<std::string> name;
    std::optional<std::string> displayName;
    int32_t type = EFFECT_PARAM_NONE;
    int32_t elements = 0;
    int32_t arraySize = 0;
    std::unique_ptr<EffectValueBlock> defaults;  // null: none
    std::unique_ptr<EffectValueBlock> min;
    std::unique_ptr<EffectValueBlock> max;
    uint8_t repeat = 0;
    uint8_t filter = 0;
    // elements x (arraySize, or 1 when arraySize is 0); the reader keeps it in [0, 16384].
    int32_t Count() const { return elements * (arraySize == 0 ? 1 : arraySize); }
};

struct EffectDescription {
    std::optional<std::string> name;
    std::optional<std::string> displayName;
    std::optional<std::string> target;  // the script (type 2) or shader that implements it
    int32_t type = EFFECT_TYPE_NONE;
    std::vector<EffectParameter> parameters;
    int32_t ParameterCount() const { return static_cast<int32_t>(parameters.size()); }
};

// Fills `desc` (which must be empty) from a description text. An unparsable text raises the
// runtime error "JSON parse error" (a TWPWLException unless reports are suppressed) and leaves
// the description empty. `storedName` is the name the description is kept under: the target
// is built from it when the text has no "name". A null text leaves the description empty.
void EffectDescription_Parse(EffectDescription* desc, const char* text, const char* storedName = nullptr);

// Stores desc under name, replacing (and freeing) an entry of that name. Takes ownership.
void EffectsManager_AddDescription(const char* name, std::unique_ptr<EffectDescription> desc);
// The description of name: the stored one, else one made from the global "<name>_info", else
// a default one (type 2 for names beginning "effect_" or "_effect_", else type 1); the made
// ones are stored. Null only for a null name.
EffectDescription* EffectsManager_FindDescription(const char* name);
// The stored description of name, or null (no lookup of globals, nothing made).
EffectDescription* EffectsManager_StoredDescription(const char* name);
int EffectsManager_DescriptionCount();
// Frees every description (the game data file goes).
void EffectsManager_FreeDescriptions();

// The effect chunk (a count at word 1, then one entry reference per effect; each entry a name
// reference and a description-text reference, 0 for none). Every reference is checked against
// the image first: a bad one fails the load with "FEDS entry N: <reason>" and stores nothing.
// A text that is not JSON stores an empty description (its error goes to the error console).
bool FEDS_Load(const ImageReader& image, uint32_t body, uint32_t size, std::string* error);

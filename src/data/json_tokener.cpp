/*
 * Turns JSON text into a tree of values, with a fast reader tried first and a
 * character-by-character state machine behind it. The machine's loop takes plain runs in bulk
 * through SkipRun and hands the next character to Feed, which acts on the state of the innermost
 * level. Push opens a level for a nested value, and Complete closes it and stores the value in the
 * container one level up. The levels share one token buffer, so a token must be turned into a
 * value or copied before the next one starts. Errors come from the machine, with a byte offset.
 */
#include "data/json_tokener.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/console.h"
#include "core/memory_manager.h"
#include "data/json_reader.h"
#include "data/json_value.h"

namespace {

// The position of each text is its error code, so the order must match the JSON_TOKENER_ codes.
const char* const kErrorTexts[] = {
    "success",
    "continue",
    "nesting to deep",
    "unexpected end of data",
    "unexpected character",
    "null expected",
    "boolean expected",
    "number expected",
    "array value separator ',' expected",
    "quoted object property name expected",
    "object property name separator ':' expected",
    "object value separator ',' expected",
    "invalid string sequence",
    "expected comment",
    "out of memory",
};

// For {"a":1} the object's level goes through ObjectFieldStart, ObjectField, ObjectFieldEnd,
// ObjectValue, ObjectValueAdd and ObjectSeparator, with EatWhiteSpace wherever blanks or comments
// may stand. A new state that collects text belongs in SkipRun as well as in Feed.
enum class State {
    EatWhiteSpace,
    Start,
    Null,
    CommentStart,
    Comment,
    CommentEol,
    CommentEnd,
    String,
    StringEscape,
    EscapeUnicode,
    Boolean,
    Number,
    Array,
    ArrayAdd,
    ArraySeparator,
    ObjectFieldStart,
    ObjectField,
    ObjectFieldEnd,
    ObjectValue,
    ObjectValueAdd,
    ObjectSeparator,
};

// EatWhiteSpace and StringEscape return to the saved state when they are finished, so whoever
// enters them must set it first. Comments leave it untouched and come back through EatWhiteSpace.
struct Level {
    State state;
    State saved;
    JsonValue* current;  // the array or object being filled at this level
    char* fieldName;     // the member whose value the level above is reading
};

// Holds everything a parse owns until it ends. The result is the exception: the destructor leaves
// it alone, because it goes to the caller.
struct Tokener {
    JsonPrintBuffer* pb = nullptr;  // text of the token being read
    int depth = 0;
    int matchPos = 0;
    int charOffset = 0;
    int error = JSON_TOKENER_SUCCESS;
    uint32_t ucs = 0;
    uint32_t quote = 0;
    JsonValue* result = nullptr;
    Level stack[JSON_TOKENER_MAX_DEPTH];

    Tokener() {
        for (Level& l : stack) l = Level{State::EatWhiteSpace, State::Start, nullptr, nullptr};
    }
    ~Tokener() {
        // An open container is not yet linked into its parent, so after a failure each level's
        // container must be released separately. Complete clears the pointer on handing a
        // container over, which prevents a second release here.
        for (Level& l : stack) {
            JSON_Release(l.current);
            tw_free(l.fieldName);
        }
        JsonPrint_Free(pb);
    }
};

// Consume moves the caller past the character. Done and Fail end the loop with the offset still at
// the character that caused them.
enum class Step { Consume, Done, Fail };

// Three bytes are enough because the code point comes from four hex digits and cannot exceed
// 0xFFFF. For example 0xE9 becomes C3 A9.
void AppendUtf8(JsonPrintBuffer* pb, uint32_t cp) {
    char out[3];
    int n;
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        n = 1;
    } else if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 2;
    } else {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 3;
    }
    JsonPrint_Append(pb, out, n);
}

// Upper-case digits give -1, which ends the parse with an invalid string sequence. The direct
// reader accepts the same digits.
int HexDigit(uint32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    return -1;
}

// strchr also finds the terminating zero, so without the test for 0 SkipRun would walk past the
// end of the text. It also narrows its argument to a char, so without the 0x80 limit U+0130 would
// count as the digit '0'.
bool IsNumberChar(uint32_t c) { return c < 0x80 && c != 0 && std::strchr("0123456789.+-eE", static_cast<int>(c)); }

// The collected number text as a value; false when it is not a number.
bool ParseNumber(Tokener& t, JsonValue** out) {
    // A lone "-" has no digits to read and is refused here, although Start accepts the minus as
    // the beginning of a number.
    JsonNumber n;
    if (!JSON_ReadNumberText(t.pb->text, &n)) return false;
    *out = n.isInt ? JSON_NewInt(n.i) : JSON_NewDouble(n.d);
    return true;
}

Step Fail(Tokener& t, int code) {
    t.error = code;
    return Step::Fail;
}

// Copies the source bytes rather than the decoded character, so multi-byte characters reach the
// token unchanged.
bool Append(Tokener& t, const unsigned char* bytes, int n) {
    return JsonPrint_Append(t.pb, reinterpret_cast<const char*>(bytes), n);
}

// A value is complete at the current level. At level 0 the parse ends; otherwise the level is
// popped and the value goes into the array or object of the level above.
bool Complete(Tokener& t, JsonValue* value) {
    // The value now belongs to the result or to the level above, so this level must forget it
    // before the destructor runs. Callers may pass the level's own container, since the argument
    // was read before this line.
    t.stack[t.depth].current = nullptr;
    if (t.depth == 0) {
        t.result = value;
        return true;
    }
    --t.depth;
    Level& up = t.stack[t.depth];
    // Feed puts the parent in ArrayAdd or ObjectValueAdd right after Push, and that mark alone
    // tells where the value goes. A null value stands for JSON null.
    if (up.state == State::ArrayAdd) {
        JSON_ArrayAdd(up.current, value);
        up.saved = State::ArraySeparator;
    } else {
        JSON_ObjectAdd(up.current, up.fieldName, value);
        tw_free(up.fieldName);
        up.fieldName = nullptr;
        up.saved = State::ObjectSeparator;
    }
    up.state = State::EatWhiteSpace;
    return false;
}

bool Push(Tokener& t) {
    // Scalars need a level too: in [[1]] the number is read at level 2. The last usable index is
    // JSON_TOKENER_MAX_DEPTH - 1.
    if (t.depth >= JSON_TOKENER_MAX_DEPTH - 1) return false;
    ++t.depth;
    // An earlier sibling may have used this level and left its states behind, so it starts afresh.
    t.stack[t.depth] = Level{State::EatWhiteSpace, State::Start, nullptr, nullptr};
    return true;
}

// Hands one character (bytes [p, p + n)) to the state machine; a state that does not take it
// hands it on to the next state in the same call.
Step Feed(Tokener& t, uint32_t c, const unsigned char* p, int n) {
    for (;;) {
        // Taken again on each turn, because Push and Complete change the depth before a continue.
        Level& l = t.stack[t.depth];
        switch (l.state) {
        case State::EatWhiteSpace:
            // isspace is defined only for values that fit an unsigned char, so larger code points
            // must not reach it.
            if (c < 0x80 && std::isspace(static_cast<int>(c))) return Step::Consume;
            if (c == '/') {
                l.state = State::CommentStart;
                return Step::Consume;
            }
            // The character is not consumed. The saved state sees it on the next turn.
            l.state = l.saved;
            continue;
        case State::CommentStart:
            if (c == '*') l.state = State::Comment;
            else if (c == '/') l.state = State::CommentEol;
            else return Fail(t, JSON_TOKENER_COMMENT);
            return Step::Consume;
        case State::Comment:
            if (c == '*') l.state = State::CommentEnd;
            return Step::Consume;
        case State::CommentEol:
            if (c == '\n') l.state = State::EatWhiteSpace;
            return Step::Consume;
        case State::CommentEnd:
            if (c == '/') l.state = State::EatWhiteSpace;
            else if (c != '*') l.state = State::Comment;
            return Step::Consume;
        case State::Start:
            // Drops the previous token's text. Member names do not pass through Start and reset
            // the buffer themselves.
            JsonPrint_Reset(t.pb);
            switch (c) {
            case '"':
            case '\'':
                t.quote = c;
                l.state = State::String;
                return Step::Consume;
            case 'n':
            case 'N':
                l.state = State::Null;
                // The first letter is left for the word's own state to collect. Both words are
                // matched without regard to case.
                continue;
            case 't':
            case 'T':
            case 'f':
            case 'F':
                l.state = State::Boolean;
                continue;
            case '[':
                l.current = JSON_NewArray();
                if (!l.current) return Fail(t, JSON_TOKENER_MEMORY);
                l.state = State::EatWhiteSpace;
                l.saved = State::Array;
                return Step::Consume;
            case '{':
                l.current = JSON_NewObject();
                if (!l.current) return Fail(t, JSON_TOKENER_MEMORY);
                l.state = State::EatWhiteSpace;
                l.saved = State::ObjectFieldStart;
                return Step::Consume;
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    l.state = State::Number;
                    continue;
                }
                return Fail(t, JSON_TOKENER_UNEXPECTED);
            }
        case State::Null:
            // The word is complete only once the next character arrives.
            if (t.pb->length == 4) {
                // The character after the word belongs to the level above: in [nullx] the x
                // arrives where a separator is due and fails there.
                if (Complete(t, nullptr)) return Step::Done;
                continue;
            }
            if (!Append(t, p, n)) return Fail(t, JSON_TOKENER_MEMORY);
            // Checks the letters so far as a prefix, so "nux" fails at the x rather than after
            // four letters.
            if (strncasecmp("null", t.pb->text, static_cast<size_t>(t.pb->length)) != 0 || t.pb->length > 4)
                return Fail(t, JSON_TOKENER_NULL_EXPECTED);
            return Step::Consume;
        case State::Boolean: {
            const int len = t.pb->length;
            // Length 4 may be "true" or the start of "false", so it needs the comparison. Length 5
            // can only be "false", since other spellings failed on an earlier letter.
            if ((len == 4 && strncasecmp("true", t.pb->text, 4) == 0) || len == 5) {
                JsonValue* b = JSON_NewBoolean(len == 4);
                if (!b) return Fail(t, JSON_TOKENER_MEMORY);
                if (Complete(t, b)) return Step::Done;
                continue;
            }
            if (!Append(t, p, n)) return Fail(t, JSON_TOKENER_MEMORY);
            const size_t m = static_cast<size_t>(t.pb->length);
            const bool isTrue = m <= 4 && strncasecmp("true", t.pb->text, m) == 0;
            const bool isFalse = m <= 5 && strncasecmp("false", t.pb->text, m) == 0;
            if (!isTrue && !isFalse) return Fail(t, JSON_TOKENER_BOOLEAN_EXPECTED);
            return Step::Consume;
        }
        case State::Number: {
            if (IsNumberChar(c)) {
                if (!Append(t, p, n)) return Fail(t, JSON_TOKENER_MEMORY);
                return Step::Consume;
            }
            JsonValue* number = nullptr;
            if (!ParseNumber(t, &number)) return Fail(t, JSON_TOKENER_NUMBER_EXPECTED);
            // ParseNumber returns true with a null value when the text was a number but no value
            // could be made for it.
            if (!number) return Fail(t, JSON_TOKENER_MEMORY);
            if (Complete(t, number)) return Step::Done;
            // The character that ended the number is still unread. In [12] the bracket ends the
            // number and then closes the array on a later turn.
            continue;
        }
        case State::String:
            // Only the kind of quote that opened the string closes it, so the other kind is
            // ordinary text.
            if (c == t.quote) {
                JsonValue* s = JSON_NewString(t.pb->text);
                if (!s) return Fail(t, JSON_TOKENER_MEMORY);
                return Complete(t, s) ? Step::Done : Step::Consume;
            }
            if (c == '\\') {
                // Strings and member names share the escape states, and the saved state tells
                // which of them to resume.
                l.saved = State::String;
                l.state = State::StringEscape;
                return Step::Consume;
            }
            if (!Append(t, p, n)) return Fail(t, JSON_TOKENER_MEMORY);
            return Step::Consume;
        case State::StringEscape: {
            char byte;
            switch (c) {
            case '"':
            case '\\':
            case '/': byte = static_cast<char>(c); break;
            case 'b': byte = 0x08; break;
            case 'n': byte = 0x0A; break;
            case 'r': byte = 0x0D; break;
            case 't': byte = 0x09; break;
            case 'u':
                t.ucs = 0;
                t.matchPos = 0;
                l.state = State::EscapeUnicode;
                return Step::Consume;
            default: return Fail(t, JSON_TOKENER_STRING);
            }
            if (!JsonPrint_Append(t.pb, &byte, 1)) return Fail(t, JSON_TOKENER_MEMORY);
            l.state = l.saved;
            return Step::Consume;
        }
        case State::EscapeUnicode: {
            const int digit = HexDigit(c);
            if (digit < 0) return Fail(t, JSON_TOKENER_STRING);
            t.ucs = (t.ucs << 4) | static_cast<uint32_t>(digit);
            // Each digit shifts the earlier ones up by four bits: 00e9 gives 0, 0, 0xE and then
            // 0xE9, which is appended after the fourth digit.
            if (++t.matchPos == 4) {
                AppendUtf8(t.pb, t.ucs);
                l.state = l.saved;
            }
            return Step::Consume;
        }
        case State::Array:
            // Reached after a comma as well as after the opening bracket, so [1,] is an array of
            // one element.
            if (c == ']') return Complete(t, l.current) ? Step::Done : Step::Consume;
            if (!Push(t)) return Fail(t, JSON_TOKENER_DEPTH);
            // l still refers to the array's level, not the one just pushed. The mark must be set
            // before the element completes, because Complete reads it.
            l.state = State::ArrayAdd;
            continue;
        case State::ArrayAdd:
        case State::ObjectValueAdd:
            // Left only through Complete() of the level above.
            return Fail(t, JSON_TOKENER_UNEXPECTED);
        case State::ArraySeparator:
            if (c == ']') return Complete(t, l.current) ? Step::Done : Step::Consume;
            if (c != ',') return Fail(t, JSON_TOKENER_ARRAY_SEPARATOR);
            l.state = State::EatWhiteSpace;
            l.saved = State::Array;
            return Step::Consume;
        case State::ObjectFieldStart:
            // Also reached after a comma, so {"a":1,} is accepted.
            if (c == '}') return Complete(t, l.current) ? Step::Done : Step::Consume;
            if (c != '"' && c != '\'') return Fail(t, JSON_TOKENER_KEY_EXPECTED);
            t.quote = c;
            JsonPrint_Reset(t.pb);
            l.state = State::ObjectField;
            return Step::Consume;
        case State::ObjectField:
            if (c == t.quote) {
                tw_free(l.fieldName);
                // The name needs its own copy because reading the member's value reuses the token
                // buffer.
                l.fieldName = tw_strdup(t.pb->text);
                if (!l.fieldName) return Fail(t, JSON_TOKENER_MEMORY);
                l.state = State::EatWhiteSpace;
                l.saved = State::ObjectFieldEnd;
                return Step::Consume;
            }
            if (c == '\\') {
                l.saved = State::ObjectField;
                l.state = State::StringEscape;
                return Step::Consume;
            }
            if (!Append(t, p, n)) return Fail(t, JSON_TOKENER_MEMORY);
            return Step::Consume;
        case State::ObjectFieldEnd:
            if (c != ':') return Fail(t, JSON_TOKENER_KEY_SEPARATOR);
            l.state = State::EatWhiteSpace;
            l.saved = State::ObjectValue;
            return Step::Consume;
        case State::ObjectValue:
            if (!Push(t)) return Fail(t, JSON_TOKENER_DEPTH);
            l.state = State::ObjectValueAdd;
            continue;
        case State::ObjectSeparator:
            if (c == '}') return Complete(t, l.current) ? Step::Done : Step::Consume;
            if (c != ',') return Fail(t, JSON_TOKENER_OBJECT_SEPARATOR);
            l.state = State::EatWhiteSpace;
            l.saved = State::ObjectFieldStart;
            return Step::Consume;
        }
        return Fail(t, JSON_TOKENER_UNEXPECTED);
    }
}

// The end of the run of characters from p that the current state would take one by one with
// nothing but an append (strings, names, numbers) or a skip (white space), so the caller takes
// them at once. Each character is judged as Feed judges it, so the result is the same.
const unsigned char* SkipRun(const Tokener& t, const unsigned char* p) {
    // The state does not change within a run, so it is read once. States not listed below return p
    // itself, an empty run.
    const State state = t.stack[t.depth].state;
    const unsigned char* q = p;
    switch (state) {
    case State::EatWhiteSpace:
        while (*q < 0x80 && *q != 0 && std::isspace(*q)) ++q;
        return q;
    case State::Number:
        while (IsNumberChar(*q)) ++q;
        return q;
    case State::String:
    case State::ObjectField:
        for (;;) {
            const unsigned char b = *q;
            if (b < 0x80) {
                if (b == 0 || b == t.quote || b == '\\') return q;
                ++q;
            } else {
                uint32_t c;
                const int n = JSON_DecodeChar(q, &c);
                // Continuation bytes are not checked, so a multi-byte form can decode to a quote:
                // C0 A2 gives 0x22. Stopping leaves that character to Feed. At the end of the text
                // the length is 0, and going on would loop forever.
                if (c == 0 || c == t.quote || c == '\\') return q;
                q += n;
            }
        }
    default: return q;
    }
}

}  // namespace

const char* JSON_TokenerErrorText(int code) {
    if (code < 0 || code >= static_cast<int>(sizeof kErrorTexts / sizeof kErrorTexts[0])) return "unknown error";
    return kErrorTexts[code];
}

int JSON_Parse(const char* text, JsonValue** out, int* errorOffset) {
    // A false result covers both malformed text and text the fast reader does not take, so the
    // machine starts again from the beginning and decides which it is.
    if (JSON_ReadPlain(text, out)) {
        if (errorOffset) *errorOffset = 0;
        return JSON_TOKENER_SUCCESS;
    }
    return JSON_ParseByMachine(text, out, errorOffset);
}

int JSON_ParseByMachine(const char* text, JsonValue** out, int* errorOffset) {
    *out = nullptr;
    if (errorOffset) *errorOffset = 0;
    // Its destructor frees the buffer, open containers and pending names on each way out of this
    // function.
    Tokener t;
    t.pb = JsonPrint_New();
    int code = JSON_TOKENER_SUCCESS;
    if (!t.pb) {
        code = JSON_TOKENER_MEMORY;
    } else {
        // Null text is read as empty and ends as unexpected end of data at offset 0.
        const auto* p = reinterpret_cast<const unsigned char*>(text ? text : "");
        for (;;) {
            const unsigned char* run = SkipRun(t, p);
            if (run != p) {
                // A run of white space is only skipped; any other run is part of the current token
                // and must be kept.
                if (t.stack[t.depth].state != State::EatWhiteSpace && !Append(t, p, static_cast<int>(run - p))) {
                    code = JSON_TOKENER_MEMORY;
                    break;
                }
                t.charOffset += static_cast<int>(run - p);
                p = run;
            }
            uint32_t c = 0;
            const int n = JSON_DecodeChar(p, &c);
            // The end is caught before Feed, so no state sees a zero character. A number, null or
            // boolean at the top level therefore needs a character after it: "12 " gives 12, while
            // "12" reports the end of data.
            if (c == 0) {
                code = JSON_TOKENER_EOF;
                break;
            }
            const Step step = Feed(t, c, p, n);
            // Parsing stops once the outermost value is complete, and whatever follows it is not
            // examined.
            if (step == Step::Done) break;
            if (step == Step::Fail) {
                code = t.error;
                break;
            }
            p += n;
            t.charOffset += n;
        }
    }
    if (code != JSON_TOKENER_SUCCESS) {
        g_DebugConsole->Output("json_tokener_parse_ex: error %s at offset %d\n", JSON_TokenerErrorText(code), t.charOffset);
        // The offset counts the bytes before the character that failed: "[1 2]" reports 3, where a
        // separator was expected. *out stays null.
        if (errorOffset) *errorOffset = t.charOffset;
        JSON_Release(t.result);
        return code;
    }
    *out = t.result;
    return JSON_TOKENER_SUCCESS;
}

/*
 * Moves single numbers and texts between C++ types and a value stream by wrapping each in a
 * temporary RValue. Writers report success one by one, while StreamReader funnels its typed reads
 * through Item, which latches ok to false at the first failure. A record can thus be read straight
 * through and ok tested once at the end. The default ReadWords and WriteWords loop over the same
 * typed calls for streams without a faster block copy.
 */
#include "script/value_stream_io.h"

#include <cstring>

#include "script/arg_readers.h"

namespace {

// A double holds every 32-bit integer and every float exactly, so one real value can carry these
// item types without loss. A real owns nothing, so v needs no free.
bool WriteNumber(IValueStream* out, int type, double d) {
    RValue v;
    RValue_SetReal(&v, d);
    return out->Write(type, &v) == 0;
}

}  // namespace

bool Stream_WriteS32(IValueStream* out, int32_t v) { return WriteNumber(out, BUFFER_S32, v); }
bool Stream_WriteU32(IValueStream* out, uint32_t v) { return WriteNumber(out, BUFFER_U32, v); }
bool Stream_WriteF32(IValueStream* out, float v) { return WriteNumber(out, BUFFER_F32, v); }
bool Stream_WriteF64(IValueStream* out, double v) { return WriteNumber(out, BUFFER_F64, v); }

bool Stream_WriteText(IValueStream* out, const char* text) {
    // Written as raw bytes where the stream takes them: the stream's own text write marks a
    // missing text in a way no saved game may hold.
    const char* t = text ? text : "";
    // The count includes the closing zero, which Text needs to find the end.
    const int64_t n = static_cast<int64_t>(std::strlen(t)) + 1;
    if (out->WriteBytes(t, n)) return true;
    // The base WriteBytes refuses, so such streams take the text as a typed string item instead.
    RValue v;
    RValue_SetUndefined(&v);
    RValue_SetString(&v, t);
    const bool ok = out->Write(BUFFER_STRING, &v) == 0;
    RValue_Free(&v);
    return ok;
}

bool IValueStream::ReadWords(uint32_t* out, int count) {
    for (int i = 0; i < count; ++i) {
        RValue v;
        RValue_SetUndefined(&v);
        if (Read(BUFFER_U32, &v) != 0) return false;
        out[i] = TWGU32(&v, 0);
        RValue_Free(&v);
    }
    return true;
}

bool IValueStream::WriteWords(const uint32_t* words, int count) {
    for (int i = 0; i < count; ++i) {
        RValue v;
        RValue_SetReal(&v, words[i]);
        if (Write(BUFFER_U32, &v) != 0) return false;
    }
    return true;
}

bool StreamReader::Item(int type, RValue* v) {
    RValue_SetUndefined(v);
    // After an earlier failure the stream is not touched again, so its position stays put. The
    // failed value is released and reset, which lets callers return without freeing it.
    if (!ok || buffer->Read(type, v) != 0) {
        RValue_Free(v);
        RValue_SetUndefined(v);
        ok = false;
        return false;
    }
    return true;
}

int32_t StreamReader::I32() {
    RValue v;
    if (!Item(BUFFER_S32, &v)) return 0;
    const int32_t r = TWGI32(&v, 0);
    RValue_Free(&v);
    return r;
}

uint32_t StreamReader::U32() {
    RValue v;
    if (!Item(BUFFER_U32, &v)) return 0;
    const uint32_t r = TWGU32(&v, 0);
    RValue_Free(&v);
    return r;
}

float StreamReader::F32() {
    RValue v;
    if (!Item(BUFFER_F32, &v)) return 0;
    const float r = TWGF(&v, 0);
    RValue_Free(&v);
    return r;
}

double StreamReader::F64() {
    RValue v;
    if (!Item(BUFFER_F64, &v)) return 0;
    const double r = TWGR(&v, 0);
    RValue_Free(&v);
    return r;
}

bool StreamReader::B() {
    RValue v;
    if (!Item(BUFFER_S32, &v)) return false;
    const bool r = TWGB(&v, 0);
    RValue_Free(&v);
    return r;
}

std::string StreamReader::Text() {
    if (!ok) return {};
    int64_t left = 0;
    const uint8_t* p = buffer->PeekBytes(&left);
    if (p) {
        // The search is bounded by the bytes left, so an unterminated text fails instead of
        // running on. For the bytes "ab" and a zero, n is 2 and 3 bytes are skipped.
        const void* zero = left > 0 ? std::memchr(p, 0, static_cast<size_t>(left)) : nullptr;
        if (!zero) {
            ok = false;
            return {};
        }
        const size_t n = static_cast<size_t>(static_cast<const uint8_t*>(zero) - p);
        std::string text(reinterpret_cast<const char*>(p), n);
        if (!buffer->SkipBytes(static_cast<int64_t>(n) + 1)) {
            ok = false;
            return {};
        }
        return text;
    }
    RValue v;
    if (!Item(BUFFER_STRING, &v)) return {};
    std::string text = RValue_Kind(&v) == VALUE_STRING ? RValue_StringText(&v) : "";
    RValue_Free(&v);
    return text;
}

int32_t StreamReader::Count(int minBytes) {
    const int32_t n = I32();
    if (!ok) return 0;
    // Dividing the bytes left avoids overflow in n * minBytes: with 10 bytes left and 4 per item,
    // 2 passes and 3 fails. Callers can size storage by the result.
    if (n < 0 || (minBytes > 0 && n > buffer->BytesLeft() / minBytes)) {
        ok = false;
        return 0;
    }
    return n;
}

// Test code: runs one input as a program of buffer operations (creation of every kind,
// typed reads and writes, peeks, pokes, seeks, byte moves, fills, copies, digests, resizes,
// Base64 and inflate of the bytes) so that the fuzz target and the deterministic mutation
// test drive the same paths. Returns how many operations ran.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/text_codecs.h"
#include "io/buffer.h"
#include "script/runtime_error.h"

namespace pwtest {

// Turns a byte string into a run of buffer calls and counts them. The reader hands out numbers and
// texts from the front of the input and gives zeros once it is used up, so no call needs a length
// check. The program spends its first bytes on the two buffers it works with, then loops: each
// step draws a type, a value and an operation number, and the operation draws its own arguments.
// Because everything comes from one stream in order, adding or moving a draw changes what every
// later byte means. Afterwards the whole input goes once more through the Base64 and inflate
// decoders.
class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Empty() const { return m_at >= m_size; }
    uint8_t U8() { return m_at < m_size ? m_data[m_at++] : 0; }
    int32_t I32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(U8()) << (8 * i);
        return static_cast<int32_t>(v);
    }
    // A small signed number, biased to lie around the buffer.
    int Small() { return static_cast<int>(static_cast<int8_t>(U8())) * ((U8() & 7) + 1); }
    // The eight bytes become the double's bit pattern, lowest byte first, so NaN, infinities and
    // subnormals turn up as values too.
    double Real() {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(U8()) << (8 * i);
        double d;
        std::memcpy(&d, &v, 8);
        return d;
    }
    std::string Text() {
        const size_t n = U8() % 40;
        std::string s;
        for (size_t i = 0; i < n && !Empty(); ++i) s += static_cast<char>(U8());
        return s.c_str();  // up to the first zero byte
    }

private:
    // Borrowed, not copied: the input must outlive the reader.
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

inline int RunBufferProgram(const uint8_t* data, size_t size) {
    CodeErrorSuppressor quiet;
    ByteReader in(data, size);
    const int kind = in.U8() % 5;
    // Requests run from 1 to 512; buffer_test.cpp expects a request of 512 to end up as alignment
    // 1.
    const int alignment = 1 << (in.U8() % 10);
    const int length = in.U8() * 4 % 1031;
    // Owned here and deleted at the end. The cast gives both branches of the conditional one type.
    IBuffer* b = kind == eBuffer_Fast ? static_cast<IBuffer*>(new Buffer_Fast(length, kind, alignment))
                                      : new Buffer_Standard(length, kind, alignment);
    Buffer_Standard other(in.U8() % 64, in.U8() % 3, 1);
    int ops = 0;
    // The end is checked only between steps, so a step that runs out midway finishes on zeros.
    while (!in.Empty() && ops < 4096) {
        ++ops;
        // 0 to 14 on purpose: buffer_test.cpp expects 0 and 14 to be refused as types.
        const int type = in.U8() % 15;
        RValue value, out;
        RValue_SetUndefined(&out);
        if (in.U8() & 1) {
            RValue_SetReal(&value, (in.U8() & 1) ? in.Real() : in.Small());
        } else {
            RValue_SetString(&value, in.Text().c_str());
        }
        switch (in.U8() % 18) {
            case 0: b->Write(type, &value); break;
            case 1: b->Read(type, &out); break;
            case 2: b->Peek(in.Small(), type, &out); break;
            case 3: b->Poke(in.Small(), type, &value); break;
            case 4: b->Seek(in.U8() % 4, in.Small()); break;
            case 5: {
                uint8_t bytes[64];
                // At most 63 bytes, which fits the 64-byte array.
                b->ReadData(bytes, 1, in.U8() % 64);
                break;
            }
            case 6: {
                const std::string t = in.Text();
                b->WriteData(t.data(), 1, static_cast<int>(t.size()));
                break;
            }
            // The remainder keeps its sign, so strides run from -8 to 8, zero included.
            case 7: b->Fill(in.Small(), in.Small(), type, &value, in.Small() % 9, in.U8() & 1); break;
            case 8: b->CopyTo(in.Small(), in.Small(), &other, in.Small()); break;
            case 9: other.CopyTo(in.Small(), in.Small(), b, in.Small()); break;
            case 10: b->MD5(&out, in.Small(), in.Small()); break;
            case 11: b->SHA1(&out, in.Small(), in.Small()); break;
            case 12: b->CRC32(&out, in.Small(), in.Small()); break;
            case 13: b->Resize(in.U8() * 3); break;
            case 14: b->Base64Decode(in.Text().c_str(), in.Small(), in.Small()); break;
            case 15: b->Base64Encode(&out, in.Small(), in.Small()); break;
            case 16: {
                int n = 0;
                // The caller owns the returned block; free accepts null when nothing was inflated.
                std::free(b->Decompress(&n));
                break;
            }
            case 17: {
                int n = 0;
                std::free(b->Compress(in.Small(), in.Small(), &n));
                break;
            }
        }
        RValue_Free(&value);
        RValue_Free(&out);
    }
    // Decoders fed raw input as well.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const int decoded = Base64_DecodedLength(text.c_str());
    // Only a positive length is decoded, into a string of exactly that many bytes.
    if (decoded > 0) {
        std::string bytes(static_cast<size_t>(decoded), '\0');
        Base64_Decode(text.c_str(), decoded, bytes.data(), true);
    }
    Buffer_Standard raw(0, eBuffer_Grow, 1);
    raw.WriteData(data, 1, static_cast<int>(size));
    int n = 0;
    std::free(raw.Decompress(&n));
    delete b;
    return ops;
}

}  // namespace pwtest

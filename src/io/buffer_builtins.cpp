/*
 * Turns script calls into operations on buffers found by index, and registers the whole family
 * under script names. A typical body takes its buffer through Arg, which pins it, reads the
 * remaining arguments in written order and then calls one IBuffer method. Where a body gives a
 * result and may stop early, the failure value is set first, so a plain return leaves it standing.
 * Argument readers may run game code, so anything looked up before them and not pinned, such as a
 * vertex block, must be looked up again. Numbers are read as 64 bits and narrowed only after a
 * range check or by saturating.
 */
#include "io/buffer_builtins.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cmath>
#include <cstring>

#include "core/console.h"
#include "core/text_codecs.h"
#include "io/buffer.h"
#include "io/buffer_async.h"
#include "script/arg_readers.h"
#include "script/builtin_support.h"
#include "script/runtime_error.h"

namespace {

// Null until the graphics side installs its access. VertexSource reports a null here as a vertex
// buffer that doesn't exist, so the conversions need no check of their own.
const BufferVertexAccess* g_vertices = nullptr;

// The two instances stay unnamed because no body here uses them; they remain in the signature so
// that each function fits the same table entry type.
#define BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int argc, RValue* args)

// The buffer named by argument i, or null after the family's error.
// A size that bounds a range of a buffer, read in full: -2^32 + 5 is a negative size, not 5
// bytes, and 2^32 + 5 reaches as far as the largest size does.
int RangeSize(RValue* args, int i) { return Size_AsInt(TWGSize(args, i)); }

// An offset read in full (Buffer_FullOffsetArg) as the int the buffer operations take.
int OffsetFromFull(int64_t n, const IBuffer* b) {
    // An offset that fits is passed on unchanged, even a negative one or one past the end; the
    // buffer operation deals with those.
    if (n >= INT32_MIN && n <= INT32_MAX) return static_cast<int>(n);
    if (b && b->Type() == eBuffer_Wrap && b->Size() > 0) {
        // The remainder keeps the sign of n, and a negative multiple of the size gives -size, not
        // 0, so a negative offset stays negative. With a size of 100, 5000000050 gives 50 and
        // -5000000000 gives -100, both landing on the same byte as the full number.
        const int64_t r = n % b->Size();
        return static_cast<int>(n < 0 && r == 0 ? -b->Size() : r);
    }
    // Without wrapping only the side matters: -1 is still before the start and INT32_MAX still far
    // past the end. A plain cast would turn 2^32 + 5 into the valid offset 5.
    return n < 0 ? -1 : INT32_MAX;
}

// Pinned: reading the built-in's other arguments may run the game's code, which may delete it.
BufferPin Arg(RValue* args, int i, const char* format = "Illegal Buffer Index %d") {
    // An index with no buffer gives an empty pin after the error, so callers test the pin before
    // reading further arguments.
    const int index = TWGI32(args, i);
    IBuffer* b = Buffer_Get(index);
    if (!b) Code_RuntimeError(format, index);
    return BufferPin(b);
}

// buffer_exists and the getters read any number-like argument as an index, without errors.
IBuffer* Lenient(RValue* args, int argc) {
    RValue* v = Builtin_Arg(args, argc, 0);
    switch (RValue_Kind(v)) {
        case VALUE_REAL: case VALUE_INT32: case VALUE_INT64: case VALUE_BOOL: break;
        case VALUE_STRING: {
            int64_t n = 0;
            if (!String_ParseInt64(RValue_StringText(v), &n)) return nullptr;
            // The range is checked before the cast, since 2^32 + 3 would otherwise narrow to 3 and
            // name another buffer. Text goes through the same test: "7" finds buffer 7, while text
            // that doesn't parse finds none.
            return n >= 0 && n <= INT32_MAX ? Buffer_Get(static_cast<int>(n)) : nullptr;
        }
        default: return nullptr;
    }
    const int64_t n = RValue_ToInt64(v);
    return n >= 0 && n <= INT32_MAX ? Buffer_Get(static_cast<int>(n)) : nullptr;
}

// The size stays 64 bits wide until it has been checked, so 2^32 + 5 is refused instead of making
// a 5-byte buffer. All three arguments are read before the first check, so a bad size doesn't stop
// the readers of the other two from running.
BUILTIN(F_BufferCreate) {
    Builtin_SetReal(result, -1);
    const int64_t size = TWGSize(args, 0);
    const int type = TWGI32(args, 1), alignment = TWGI32(args, 2);
    if (size < 0 || size > kBufferMostBytes) {
        Code_RuntimeError("buffer_create: Illegal size %lld", static_cast<long long>(size));
        return;
    }
    if (alignment < 1 || alignment > 1024) {
        Code_RuntimeError("buffer_create: Illegal alignment size %d", alignment);
        return;
    }
    Builtin_SetReal(result, Buffer_Create(static_cast<int>(size), type, alignment));
}

// An index that names no buffer is ignored without an error. A use count above 0 refuses the
// deletion, because a pending asynchronous load, for one, has raised it and still needs the
// buffer.
BUILTIN(F_BufferDelete) {
    const int index = TWGI32(args, 0);
    IBuffer* b = Buffer_Get(index);
    if (!b) return;
    if (b->UseCount() > 0) {
        Code_RuntimeError("Cannot delete buffer, it's in use by %d others", b->UseCount());
        return;
    }
    Buffer_Free(index);
}

BUILTIN(F_BufferWrite) {
    Builtin_SetReal(result, -1);
    if (BufferPin b = Arg(args, 0)) Builtin_SetReal(result, b->Write(TWGI32(args, 1), Builtin_Arg(args, argc, 2)));
}

BUILTIN(F_BufferRead) {
    Builtin_SetReal(result, 0);
    BufferPin b = Arg(args, 0);
    if (!b) return;
    // Read stores its value straight into result, so a failure has to be cleaned up here. On a
    // non-zero status a real -3 in result marks a read outside the buffer; a -3 that was read
    // successfully returns status 0 and is left alone.
    if (b->Read(TWGI32(args, 1), &result) != 0) {
        if (RValue_Kind(&result) == VALUE_REAL && result.val == -3)
            g_DebugConsole->Output("Attempting to read from outside the buffer, returning 0\n");
        Builtin_SetReal(result, 0);
    }
}

BUILTIN(F_BufferPoke) {
    BufferPin b = Arg(args, 0);
    if (!b) return;
    // Each reader may run the game's code: they run in written order, never as a call's
    // arguments (whose order C++ leaves open).
    const int offset = Buffer_OffsetArg(args, 1, b), type = TWGI32(args, 2);
    b->Poke(offset, type, Builtin_Arg(args, argc, 3));
}

BUILTIN(F_BufferPeek) {
    Builtin_SetUndefined(result);
    BufferPin b = Arg(args, 0);
    if (!b) return;
    // Declarators in one declaration are evaluated left to right, so the offset's reader finishes
    // before the type's. Moving these reads into the Peek call would lose that order.
    const int offset = Buffer_OffsetArg(args, 1, b), type = TWGI32(args, 2);
    b->Peek(offset, type, &result);
}

BUILTIN(F_BufferSeek) {
    Builtin_SetReal(result, -1);
    BufferPin b = Arg(args, 0);
    if (!b) return;
    // From the end nothing wraps: the offset is only held to the size.
    const int base = TWGI32(args, 1);
    // The base has to be read first because it picks the reader for the offset. The offset reaches
    // Seek at 64 bits, without the narrowing that Buffer_OffsetArg does.
    Builtin_SetReal(result, b->Seek(base, base == 2 ? TWGSize(args, 2) : Buffer_FullOffsetArg(args, 2, b)));
}

BUILTIN(F_BufferSave) {
    Builtin_SetReal(result, 0);
    // Offset 0 and size -1 ask for the whole buffer. The outcome of Save isn't passed on: the
    // result is 0 either way, unlike buffer_save_ext.
    if (BufferPin b = Arg(args, 0)) b->Save(TWGS(args, 1), 0, -1);
}

BUILTIN(F_BufferSaveExt) {
    Builtin_SetReal(result, 0);
    BufferPin b = Arg(args, 0);
    if (!b) return;
    const char* name = TWGS(args, 1);
    // The null buffer turns off wrap-around folding, so an offset too large for an int becomes -1
    // or INT32_MAX even when the buffer wraps.
    const int offset = Buffer_OffsetArg(args, 2, nullptr), size = RangeSize(args, 3);
    Builtin_SetBool(result, b->Save(name, offset, size));
}

BUILTIN(F_BufferLoad) {
    Builtin_SetReal(result, -1);
    const char* name = TWGS(args, 0);
    // The new buffer has no index yet, so no script can reach or delete it and it needs no pin. It
    // belongs to this function until Buffer_Adopt puts it in the table, which is why the failure
    // path deletes it.
    auto* b = new (std::nothrow) Buffer_Standard();
    if (!b) return;
    if (!b->Load(name, 0, -1, 0)) {
        delete b;
        g_DebugConsole->Output("ERROR!!! :: Failed to open file: %s for buffer_load()\n", name);
        return;
    }
    // Rewound so that the script's first read starts at byte 0, wherever loading left the
    // position.
    b->Seek(0, 0);
    Builtin_SetReal(result, Buffer_Adopt(b));
}

BUILTIN(F_BufferLoadExt) {
    Builtin_SetReal(result, -1);
    BufferPin b = Arg(args, 0);
    if (!b) return;
    const char* name = TWGS(args, 1);
    // This offset is a place in the buffer, not in the file, so it is folded by the buffer's own
    // size. A failed load gives false, while -1 is left for a missing buffer.
    const int offset = Buffer_OffsetArg(args, 2, b);
    Builtin_SetBool(result, b->Load(name, 0, -1, offset));
}

BUILTIN(F_BufferLoadPartial) {
    Builtin_SetReal(result, -1);
    BufferPin b = Arg(args, 0);
    if (!b) return;
    const char* name = TWGS(args, 1);
    // The two offsets differ in kind: the first is a place in the file and is only saturated,
    // while the last is a place in the buffer and may wrap with it. Load takes them in the order
    // file offset, size, buffer offset.
    const int from = Buffer_OffsetArg(args, 2, nullptr), size = RangeSize(args, 3), to = Buffer_OffsetArg(args, 4, b);
    Builtin_SetBool(result, b->Load(name, from, size, to));
}

BUILTIN(F_BufferCopy) {
    BufferPin src = Arg(args, 0, "Illegal Source Buffer Index %d");
    if (!src) return;
    BufferPin dst = Arg(args, 3, "Illegal Destination Buffer Index %d");
    if (!dst) return;
    // Tested once both indices are known and before the offsets and size are read, so a refused
    // copy doesn't run their readers.
    if (src == dst) {
        Code_RuntimeError("Source and Destination buffers can't be the same");
        return;
    }
    // Each offset is folded by the buffer it belongs to: the first by the source's size, the last
    // by the destination's.
    const int from = Buffer_OffsetArg(args, 1, src), size = RangeSize(args, 2), to = Buffer_OffsetArg(args, 4, dst);
    src->CopyTo(from, size, dst, to);
}

BUILTIN(F_BufferExists) { Builtin_SetBool(result, Lenient(args, argc) != nullptr); }

BUILTIN(F_BufferGetType) {
    // A missing buffer gives -1 without an error, unlike buffer_get_size and buffer_tell, which go
    // through Arg and report it.
    IBuffer* b = Lenient(args, argc);
    Builtin_SetReal(result, b ? b->Type() : -1);
}

BUILTIN(F_BufferGetAlignment) {
    IBuffer* b = Lenient(args, argc);
    Builtin_SetReal(result, b ? b->Alignment() : -1);
}

BUILTIN(F_BufferFill) {
    BufferPin b = Arg(args, 0);
    if (!b) return;
    // The value (argument 3) is read by Fill itself, after the size.
    const int offset = Buffer_OffsetArg(args, 1, b), type = TWGI32(args, 2), size = RangeSize(args, 4);
    // A stride of -1 spaces the items by the buffer's alignment, and true zeroes the bytes between
    // them. With an alignment of 4, a one-byte item is written as the item followed by three
    // zeros. A negative size covers the buffer's full length.
    b->Fill(offset, size, type, Builtin_Arg(args, argc, 3), -1, true);
}

BUILTIN(F_BufferGetSize) {
    Builtin_SetReal(result, -1);
    if (BufferPin b = Arg(args, 0)) Builtin_SetReal(result, b->Size());
}

BUILTIN(F_BufferTell) {
    Builtin_SetReal(result, -1);
    if (BufferPin b = Arg(args, 0)) Builtin_SetReal(result, b->Position());
}

BUILTIN(F_BufferResize) {
    BufferPin b = Arg(args, 0);
    if (!b) return;
    // Read before the use count is tested, since the reader may run game code that starts an
    // asynchronous load and raises the count. The pin held here must stay out of UseCount, or
    // every resize would be refused.
    const int64_t size = TWGSize(args, 1);
    // A sound or a download may be reading the block in place: moving it would leave them
    // pointing at freed memory.
    if (b->UseCount() > 0) {
        Code_RuntimeError("Cannot resize buffer, it's in use by %d others", b->UseCount());
        return;
    }
    if (size < 0 || size > kBufferMostBytes) {
        Code_RuntimeError("buffer_resize: Illegal size %lld", static_cast<long long>(size));
        return;
    }
    b->Resize(static_cast<int>(size));
}

// The three hash built-ins share one shape: undefined stays as the result for a missing buffer,
// the offset is folded for a wrapping one, and the method writes its own result.
BUILTIN(F_BufferMD5) {
    Builtin_SetUndefined(result);
    BufferPin b = Arg(args, 0);
    if (!b) return;
    const int offset = Buffer_OffsetArg(args, 1, b), size = RangeSize(args, 2);
    b->MD5(&result, offset, size);
}

BUILTIN(F_BufferSHA1) {
    Builtin_SetUndefined(result);
    BufferPin b = Arg(args, 0);
    if (!b) return;
    const int offset = Buffer_OffsetArg(args, 1, b), size = RangeSize(args, 2);
    b->SHA1(&result, offset, size);
}

BUILTIN(F_BufferCRC32) {
    Builtin_SetUndefined(result);
    BufferPin b = Arg(args, 0);
    if (!b) return;
    const int offset = Buffer_OffsetArg(args, 1, b), size = RangeSize(args, 2);
    b->CRC32(&result, offset, size);
}

BUILTIN(F_BufferBase64Encode) {
    Builtin_SetUndefined(result);
    BufferPin b = Arg(args, 0);
    if (!b) return;
    // The offset is not folded by the buffer here, unlike in the hash built-ins: a number beyond
    // the int range is saturated even for a wrapping buffer.
    const int offset = Buffer_OffsetArg(args, 1, nullptr), size = RangeSize(args, 2);
    b->Base64Encode(&result, offset, size);
}

BUILTIN(F_BufferBase64Decode) {
    Builtin_SetReal(result, -1);
    // The text first: a reader that refuses the argument throws, and must find nothing to free.
    const char* text = TWGS(args, 0);
    auto* b = new (std::nothrow) Buffer_Standard();
    if (!b) return;
    // Decodes the whole text from offset 0. A failure is silent: the buffer was never adopted, so
    // it is deleted here and the script sees only -1.
    if (!b->Base64Decode(text, 0, -1)) {
        delete b;
        return;
    }
    Builtin_SetReal(result, Buffer_Adopt(b));
}

BUILTIN(F_BufferBase64DecodeExt) {
    Builtin_SetReal(result, -1);
    BufferPin b = Arg(args, 0);
    if (!b) return;
    const char* text = TWGS(args, 1);
    // The offset says where in the existing buffer the decoded bytes go, so it folds with a
    // wrapping buffer. A failed decode gives false, a missing buffer -1.
    const int offset = Buffer_OffsetArg(args, 2, b);
    Builtin_SetBool(result, b->Base64Decode(text, offset, -1));
}

BUILTIN(F_BufferSizeof) { Builtin_SetReal(result, Buffer_SizeOfType(TWGI32(args, 0))); }

BUILTIN(F_BufferGetAddress) {
    // The script gets the address of the block itself, not a copy. It holds only while that block
    // exists: deleting the buffer, or a resize that moves the block, leaves the address stale.
    Builtin_SetPointer(result, nullptr);
    if (BufferPin b = Arg(args, 0)) Builtin_SetPointer(result, b->Data());
}

// Reads the first two arguments shared by the surface built-ins. An empty pin means an error was
// already reported, either for the buffer or for the surface, so the caller just does nothing.
BufferPin SurfaceArgs(RValue* args, int* surface) {
    BufferPin b = Arg(args, 0);
    if (!b) return BufferPin();
    *surface = TWGI32(args, 1);
    // The dimensions are only a by-product; the call serves as the test that the surface exists.
    int w = 0, h = 0;
    if (!Buffer_SurfaceSize(*surface, &w, &h)) {
        Code_RuntimeError("surface does not exist %d", *surface);
        return BufferPin();
    }
    return b;
}

BUILTIN(F_BufferGetSurface) {
    int surface = -1;
    if (BufferPin b = SurfaceArgs(args, &surface)) {
        // GetSurface takes no offset, so this seek is how the script's offset reaches it and must
        // come first.
        b->Seek(0, Buffer_FullOffsetArg(args, 2, b));
        b->GetSurface(surface);
    }
}

BUILTIN(F_BufferSetSurface) {
    int surface = -1;
    if (BufferPin b = SurfaceArgs(args, &surface)) {
        // Read once: its reader may run the game's code.
        const int64_t offset = Buffer_FullOffsetArg(args, 2, b);
        // The seek gets the full 64-bit offset, while SetSurface gets the same number narrowed to
        // an int.
        b->Seek(0, offset);
        b->SetSurface(surface, OffsetFromFull(offset, b));
    }
}

BUILTIN(F_BufferSetUsedSize) {
    BufferPin b = Arg(args, 0);
    if (!b) return;
    const int64_t size = TWGSize(args, 1);
    if (size < 0) {
        Code_RuntimeError("Illegal size passed to buffer_set_used_size %lld", static_cast<long long>(size));
        return;
    }
    // The used size can be raised here but not lowered, and it stops at the buffer's size. With a
    // size of 100 and 40 bytes used, asking for 20 keeps 40, asking for 60 gives 60 and asking for
    // 500 gives 100.
    b->SetUsedSize(static_cast<int>(std::min<int64_t>(std::max<int64_t>(b->UsedSize(), size), b->Size())));
}

// The checks every vertex conversion starts with; prefix names the built-in.
bool VertexSource(int vb, const char* prefix, const char* missing, const char* frozenText, const char* emptyText,
                  BufferVertexSource* out) {
    // Only the first failed check is reported. On success out holds a borrowed pointer to the
    // vertex data, which is good only until game code may run; callers repeat this check after
    // reading arguments.
    if (!g_vertices || !g_vertices->get || !g_vertices->get(vb, out)) {
        Code_RuntimeError("%s%s", prefix, missing);
        return false;
    }
    if (out->frozen) {
        Code_RuntimeError("%s%s", prefix, frozenText);
        return false;
    }
    if (out->vertexCount <= 0 || !out->data) {
        Code_RuntimeError("%s%s", prefix, emptyText);
        return false;
    }
    return true;
}

// Count and first vertex of a partial conversion; false after the error.
bool VertexRange(const char* prefix, const BufferVertexSource& vs, int first, int* count) {
    // Expects a source that passed VertexSource, so its vertex count is above 0. The count is cut
    // in place to what remains after the first vertex: with 10 vertices, a first of 7 and a count
    // of 5, it becomes 3. Testing first before that subtraction keeps the cut count at 1 or more.
    if (*count <= 0) {
        Code_RuntimeError("%sSpecified number of verts invalid.", prefix);
        return false;
    }
    if (first < 0 || first >= vs.vertexCount) {
        Code_RuntimeError("%sSpecified start vertex out of range.", prefix);
        return false;
    }
    *count = std::min(*count, vs.vertexCount - first);
    if (vs.vertexSize <= 0) {
        Code_RuntimeError("%svertex format is invalid.", prefix);
        return false;
    }
    return true;
}

// The vertex buffer the two buffer_create_from_vertex_buffer built-ins copy, with their texts.
bool CreateSource(int vb, const char* prefix, BufferVertexSource* out) {
    return VertexSource(vb, prefix, "Specified vertex buffer doesn't exist.",
                        "Can't create buffer from frozen vertex buffer.", "Can't create buffer from empty vertex buffer.",
                        out);
}

int VertexBufferCopy(const BufferVertexSource& vs, int first, int count, int type, int alignment) {
    // Multiplied in 64 bits because the product can pass an int: 100000000 vertices of 36 bytes
    // come to 3600000000.
    const int64_t bytes = static_cast<int64_t>(vs.vertexSize) * count;
    // Too many bytes gives index -1, for which the lookup below must find nothing, so an oversized
    // request and a failed creation share one error path.
    const int index = bytes <= INT32_MAX - 1024 ? Buffer_Create(static_cast<int>(bytes), type, alignment) : -1;
    IBuffer* b = Buffer_Get(index);
    if (!b) {
        Code_RuntimeError("buffer_create_from_vertex_buffer: Error occurred created buffer");
        return -1;
    }
    // Writing moves the new buffer's position, hence the rewind after it, so that scripts read
    // from the first vertex.
    b->WriteData(vs.data + static_cast<int64_t>(vs.vertexSize) * first, 1, static_cast<int>(bytes));
    b->Seek(0, 0);
    return index;
}

BUILTIN(F_BufferCreateFromVertexBuffer) {
    Builtin_SetReal(result, -1);
    const char* prefix = "buffer_create_from_vertex_buffer: ";
    BufferVertexSource vs{};
    const int vb = TWGI32(args, 0);
    // This early lookup reports a bad vertex buffer before the readers of the other arguments run.
    // Its data pointer is not used; the second lookup overwrites it.
    if (!CreateSource(vb, prefix, &vs)) return;
    const int type = TWGI32(args, 1), alignment = TWGI32(args, 2);
    // Reading them may have run the game's code, which may have deleted or refilled the vertex
    // buffer: its block is looked up again.
    if (!CreateSource(vb, prefix, &vs)) return;
    if (alignment < 1 || alignment > 1024) {
        Code_RuntimeError("%sIllegal alignment size", prefix);
        return;
    }
    if (vs.vertexSize <= 0) {
        Code_RuntimeError("%svertex format is invalid.", prefix);
        return;
    }
    Builtin_SetReal(result, VertexBufferCopy(vs, 0, vs.vertexCount, type, alignment));
}

BUILTIN(F_BufferCreateFromVertexBufferExt) {
    Builtin_SetReal(result, -1);
    const char* prefix = "buffer_create_from_vertex_buffer_ext: ";
    BufferVertexSource vs{};
    const int vb = TWGI32(args, 0);
    if (!CreateSource(vb, prefix, &vs)) return;
    // The first vertex is a vertex number, not a byte offset, so there is no buffer to fold it by.
    // A huge value saturates to INT32_MAX and is then refused by VertexRange as out of range.
    const int type = TWGI32(args, 1), alignment = TWGI32(args, 2), first = Buffer_OffsetArg(args, 3, nullptr);
    int count = RangeSize(args, 4);
    if (!CreateSource(vb, prefix, &vs)) return;  // looked up again after the game's code the reads may have run
    if (alignment < 1 || alignment > 1024) {
        Code_RuntimeError("%sIllegal alignment size", prefix);
        return;
    }
    // Has to follow the second lookup, because the range must fit the vertex count the buffer has
    // now, not the one it had before the arguments were read.
    if (!VertexRange(prefix, vs, first, &count)) return;
    Builtin_SetReal(result, VertexBufferCopy(vs, first, count, type, alignment));
}

BUILTIN(F_BufferCopyFromVertexBuffer) {
    const char* prefix = "buffer_copy_from_vertex_buffer: ";
    BufferVertexSource vs{};
    const int vb = TWGI32(args, 0);
    const auto source = [&] {
        return VertexSource(vb, prefix, "Illegal Vertex Buffer Index", "Can't copy from frozen vertex buffer.",
                            "Can't copy from empty vertex buffer.", &vs);
    };
    if (!source()) return;
    const int first = Buffer_OffsetArg(args, 1, nullptr);
    // Kept uncut because VertexRange shortens count in place, and the second check must start from
    // the number asked for. With 10 vertices, a first of 8 and 5 asked, count becomes 2; if the
    // vertex buffer is then refilled with 20, all 5 are available.
    const int asked = RangeSize(args, 2);
    int count = asked;
    if (!VertexRange(prefix, vs, first, &count)) return;
    BufferPin dst = Arg(args, 3, "buffer_copy_from_vertex_buffer: Illegal Destination Buffer Index");
    if (!dst) return;
    const int destinationOffset = Buffer_OffsetArg(args, 4, dst);
    // The reads may have run the game's code, which may have deleted or refilled the vertex
    // buffer: its block and count are looked up again.
    count = asked;
    if (!source() || !VertexRange(prefix, vs, first, &count)) return;
    const int64_t bytes = static_cast<int64_t>(vs.vertexSize) * count;
    // The copy takes its lengths as ints, so a larger region is dropped without an error before
    // the casts below could overflow.
    if (bytes > INT32_MAX) return;
    // The source pointer already stands at the first vertex, so the source offset is 0 and its
    // length is exactly the bytes to copy. A grow buffer is enlarged to fit, a wrapping one
    // continues at its start, and others are cut at their end.
    Buffer_CopyMemoryIn(dst, vs.data + static_cast<int64_t>(vs.vertexSize) * first, static_cast<int>(bytes), 0,
                        static_cast<int>(bytes), destinationOffset, dst->Type() == eBuffer_Grow || dst->Size() == 0,
                        dst->Type() == eBuffer_Wrap, false);
}

// A null block leaves the caller's -1 in place. The new buffer takes its type and alignment from
// the source, so compressing a wrapping buffer gives a wrapping one.
void NewFromBlock(RValue& result, IBuffer* source, uint8_t* block, int size) {
    if (!block) return;
    Builtin_SetReal(result, Buffer_CreateFromMemory(block, size, true, source->Type(), source->Alignment()));
}

BUILTIN(F_BufferCompress) {
    Builtin_SetReal(result, -1);
    BufferPin b = Arg(args, 0, "Error in buffer_compress(): Illegal Buffer Index");
    if (!b) return;
    int size = 0;
    uint8_t* block = b->Compress(Buffer_OffsetArg(args, 1, nullptr), RangeSize(args, 2), &size);
    NewFromBlock(result, b, block, size);
}

BUILTIN(F_BufferDecompress) {
    Builtin_SetReal(result, -1);
    BufferPin b = Arg(args, 0, "Error in buffer_decompress(): Illegal Buffer Index");
    if (!b) return;
    int size = 0;
    uint8_t* block = b->Decompress(&size);
    NewFromBlock(result, b, block, size);
}

// The number is the argument count. Bodies index args without checking argc, so it must be above
// the highest index they read: buffer_copy reads args[4] and is listed with 5.
constexpr BuiltinEntry kBufferFunctions[] = {
    {"buffer_create", F_BufferCreate, 3},
    {"buffer_delete", F_BufferDelete, 1},
    {"buffer_write", F_BufferWrite, 3},
    {"buffer_read", F_BufferRead, 2},
    {"buffer_poke", F_BufferPoke, 4},
    {"buffer_peek", F_BufferPeek, 3},
    {"buffer_seek", F_BufferSeek, 3},
    {"buffer_save", F_BufferSave, 2},
    {"buffer_save_ext", F_BufferSaveExt, 4},
    {"buffer_load", F_BufferLoad, 1},
    {"buffer_load_ext", F_BufferLoadExt, 3},
    {"buffer_load_partial", F_BufferLoadPartial, 5},
    {"buffer_save_async", F_BufferSaveAsync, 4},
    {"buffer_load_async", F_BufferLoadAsync, 4},
    {"buffer_async_group_begin", F_BufferAsyncGroupBegin, 1},
    {"buffer_async_group_end", F_BufferAsyncGroupEnd, 0},
    {"buffer_async_group_option", F_BufferAsyncGroupOption, 2},
    {"buffer_copy", F_BufferCopy, 5},
    {"buffer_exists", F_BufferExists, 1},
    {"buffer_get_type", F_BufferGetType, 1},
    {"buffer_get_alignment", F_BufferGetAlignment, 1},
    {"buffer_fill", F_BufferFill, 5},
    {"buffer_get_size", F_BufferGetSize, 1},
    {"buffer_tell", F_BufferTell, 1},
    {"buffer_resize", F_BufferResize, 2},
    {"buffer_md5", F_BufferMD5, 3},
    {"buffer_sha1", F_BufferSHA1, 3},
    {"buffer_crc32", F_BufferCRC32, 3},
    {"buffer_base64_encode", F_BufferBase64Encode, 3},
    {"buffer_base64_decode", F_BufferBase64Decode, 1},
    {"buffer_base64_decode_ext", F_BufferBase64DecodeExt, 3},
    {"buffer_sizeof", F_BufferSizeof, 1},
    {"buffer_get_address", F_BufferGetAddress, 1},
    {"buffer_get_surface", F_BufferGetSurface, 3},
    {"buffer_set_surface", F_BufferSetSurface, 3},
    {"buffer_set_used_size", F_BufferSetUsedSize, 2},
    {"buffer_create_from_vertex_buffer", F_BufferCreateFromVertexBuffer, 3},
    {"buffer_create_from_vertex_buffer_ext", F_BufferCreateFromVertexBufferExt, 5},
    {"buffer_copy_from_vertex_buffer", F_BufferCopyFromVertexBuffer, 5},
    {"buffer_compress", F_BufferCompress, 3},
    {"buffer_decompress", F_BufferDecompress, 1},
};

}  // namespace

// Gives the offset as a 64-bit number, dropping any fraction toward zero. Only a value at or
// beyond an int64 bound gets special care: for a wrapping buffer it is reduced to an equivalent
// smaller offset, otherwise the bound itself is returned. NaN becomes -1.
int64_t Buffer_FullOffsetArg(RValue* args, int index, const IBuffer* b) {
    const uint32_t kind = RValue_Kind(&args[index]);
    const bool integer = kind == VALUE_INT32 || kind == VALUE_INT64;
    // Read once: any other value's reader may run the game's code (a struct's toString), so the
    // number a bound stands for is kept from that one read.
    const double d = integer ? 0.0 : TWGR(args, index);
    // The bounds are tested first because converting an out-of-range double to an integer is
    // undefined in C++. The upper literal rounds to 2^63 as a double, so >= also catches 2^63
    // itself.
    const int64_t n = integer              ? TWGSize(args, index)
                      : std::isnan(d)      ? -1
                      : d >= 9223372036854775807.0  ? INT64_MAX
                      : d <= -9223372036854775808.0 ? INT64_MIN
                                                    : static_cast<int64_t>(d);
    if (n > INT64_MIN && n < INT64_MAX) return n;
    if (!b || b->Type() != eBuffer_Wrap || b->Size() <= 0) return n;
    // A multiple of the size, so the reduced offset lands on the same byte. With a size of 100 the
    // turn is 102400, and the integer INT64_MAX becomes 94207; both end on byte 7.
    const int64_t turn64 = static_cast<int64_t>(b->Size()) * 1024;
    if (integer) {
        // An integer at a bound is its own exact value; only a real past int64 was held there.
        const int64_t r = n % turn64;
        return r == 0 && n < 0 ? -turn64 : r;
    }
    // Held at a bound, the number was a real past int64: its remainder is exact in doubles.
    // 1024 is a multiple of every alignment, so the phase a seek derives is the same too.
    const double turn = static_cast<double>(b->Size()) * 1024.0;
    const double r = std::fmod(std::trunc(d), turn);
    // An infinity has no remainder, so fmod gives NaN. Either sign of infinity therefore ends as
    // -1, like a NaN argument.
    if (std::isnan(r)) return -1;
    // As in the integer case, an exact negative multiple becomes a full negative turn instead of
    // 0. With a size of 100, -1e19 gives -102400 while 1e19 gives 0.
    return r == 0 && n < 0 ? -static_cast<int64_t>(turn) : static_cast<int64_t>(r);
}

// Reads the argument once and narrows it in a second step. A null b means no folding, which suits
// file offsets and vertex numbers.
int Buffer_OffsetArg(RValue* args, int index, const IBuffer* b) { return OffsetFromFull(Buffer_FullOffsetArg(args, index, b), b); }

// Stores the pointer, not a copy, so the structure must outlive its use here. Passing null makes
// the vertex conversions report a missing vertex buffer again.
void Buffer_SetVertexAccess(const BufferVertexAccess* access) { g_vertices = access; }

int Buffer_FunctionCount() { return static_cast<int>(sizeof kBufferFunctions / sizeof kBufferFunctions[0]); }

void Buffer_RegisterFunctions() {
    Buffer_Lock();  // the frame lock exists before any other thread can ask for it
    Builtin_RegisterTable(kBufferFunctions, Buffer_FunctionCount());
}

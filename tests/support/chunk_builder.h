// Chunked file builder shared by the game data writer and the debug side file writer:
// chunk bodies as byte buffers, labels for positions that are known only once the chunks
// are laid out, u32 offset fix-ups against them, and the pooled string records.
// Invariant: every u32 written with Ref() ends up holding the file offset of its label
// plus the addend (0 for "none"); Build() refuses a file with a reference to a label that
// no chunk bound, so a writer bug can never hide behind a silently zero offset.
// Test code only; one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pwtest {

using Bytes = std::vector<uint8_t>;

// A position somewhere in the file, bound to a chunk and an offset in its body.
struct Label {
    int id = -1;
    bool valid() const { return id >= 0; }
};

class IffBuilder;

class ChunkBuilder {
public:
    ChunkBuilder(IffBuilder* owner, std::string tag) : owner_(owner), tag_(std::move(tag)) {}

    const std::string& tag() const { return tag_; }
    size_t size() const { return body_.size(); }
    const Bytes& body() const { return body_; }

    // Appends little-endian values; each returns the body position it wrote at.
    size_t U8(uint8_t v);
    size_t U16(uint16_t v);
    size_t U32(uint32_t v);
    size_t I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
    size_t U64(uint64_t v);
    size_t I64(int64_t v) { return U64(static_cast<uint64_t>(v)); }
    size_t F32(float v);
    size_t F64(double v);
    size_t Raw(const void* data, size_t size);
    size_t Raw(const Bytes& data) { return Raw(data.data(), data.size()); }
    size_t Zeros(size_t count);
    // Pads with zeros to a multiple of `alignment` bytes of the body.
    void Align(size_t alignment);

    // A u32 that will hold the file offset of `label` plus `addend`; an invalid label
    // writes 0 (the file's "none").
    size_t Ref(Label label, int32_t addend = 0);
    // A u32 that will point at the characters of the pooled string `text`.
    size_t StringRef(const std::string& text);
    // Turns the u32 at `pos` into a reference (it was written as a placeholder).
    void RefAt(size_t pos, Label label, int32_t addend = 0);

    // The label takes the current end of the body, or the given body position.
    void Bind(Label label) { BindAt(label, body_.size()); }
    void BindAt(Label label, size_t pos);
    // A new label bound here.
    Label Here();

    uint32_t ReadU32(size_t pos) const;
    void PatchU32(size_t pos, uint32_t v);
    void PatchBytes(size_t pos, const void* data, size_t size);

    // The chunk's size word is written as `size` instead of the body size; the body and
    // every offset stay as laid out. For files that must be refused.
    void OverrideSizeWord(uint32_t size)
    {
        sizeOverride_ = size;
        hasSizeOverride_ = true;
    }

private:
    friend class IffBuilder;
    struct Fixup {
        size_t pos;
        Label label;
        int32_t addend;
    };
    IffBuilder* owner_;
    std::string tag_;
    Bytes body_;
    std::vector<Fixup> fixups_;
    bool hasSizeOverride_ = false;
    uint32_t sizeOverride_ = 0;
};

// The pool of string records: one record per distinct text unless added as a duplicate.
// Record layout, as written by the game data writer: u32 length in bytes, the UTF-8
// characters, a 0 byte, then zeros up to a multiple of 4 bytes so that every length word
// is aligned. References to a string point at its characters, string tables at its record.
class StringPool {
public:
    explicit StringPool(IffBuilder* owner) : owner_(owner) {}
    // Index of the record holding `text`, adding it when missing.
    int Intern(const std::string& text);
    // A new record even when an equal text exists (for files that test identity).
    int AddDuplicate(const std::string& text);
    // Index of the record holding `text`, or -1.
    int Find(const std::string& text) const;
    int count() const { return static_cast<int>(texts_.size()); }
    const std::string& text(int index) const { return texts_.at(index); }
    // Label of the record (its length word); the characters are 4 bytes further.
    Label record(int index) const { return labels_.at(index); }

private:
    IffBuilder* owner_;
    std::vector<std::string> texts_;
    std::vector<Label> labels_;
    std::map<std::string, int> index_;
};

// A whole chunked file: "FORM" (or another four-character tag), u32 size of the rest, then
// the chunks {u32 tag, u32 body size, body} in the order given.
class IffBuilder {
public:
    explicit IffBuilder(std::string formTag = "FORM");
    IffBuilder(const IffBuilder&) = delete;
    IffBuilder& operator=(const IffBuilder&) = delete;

    Label NewLabel();
    StringPool& strings() { return strings_; }
    const StringPool& strings() const { return strings_; }

    // The first chunk with this tag, made (at the end of the order) when there is none.
    ChunkBuilder& Chunk(const std::string& tag);
    // A further chunk, even when one with this tag exists.
    ChunkBuilder& AddChunk(const std::string& tag);
    ChunkBuilder* FindChunk(const std::string& tag);
    // Reorders the chunks: those named come first, in this order (a tag listed twice takes
    // the next chunk of that tag); the others keep their relative order after them.
    void SetOrder(const std::vector<std::string>& tags);
    // Removes every chunk with this tag.
    void RemoveChunks(const std::string& tag);

    // The size word after the form tag is written as `size` instead of the true size.
    void OverrideFormSize(uint32_t size)
    {
        formSizeOverride_ = size;
        hasFormSizeOverride_ = true;
    }

    // Lays the chunks out and resolves every reference. Throws std::logic_error for a
    // reference to an unbound label and std::length_error for a file over 4 GiB.
    Bytes Build();

    // After Build(): the file offset of a label, and of a chunk's header (tag word).
    uint32_t LabelOffset(Label label) const;
    uint32_t ChunkOffset(const std::string& tag, int occurrence = 0) const;
    std::vector<std::string> ChunkTags() const;

private:
    friend class ChunkBuilder;
    struct Binding {
        const ChunkBuilder* chunk = nullptr;
        size_t pos = 0;
    };
    std::string formTag_;
    std::vector<std::unique_ptr<ChunkBuilder>> chunks_;
    std::vector<Binding> bindings_;
    StringPool strings_;
    std::map<const ChunkBuilder*, uint32_t> chunkOffsets_;
    bool built_ = false;
    bool hasFormSizeOverride_ = false;
    uint32_t formSizeOverride_ = 0;
};

// Little-endian access to built files, for tests that read or break them.
uint32_t ReadU32(const Bytes& file, size_t offset);
void PatchU32(Bytes& file, size_t offset, uint32_t value);
void PatchU8(Bytes& file, size_t offset, uint8_t value);

} // namespace pwtest

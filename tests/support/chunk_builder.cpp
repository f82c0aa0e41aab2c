/*
 * Bytes pass through two stages here: while a file is being assembled, chunk bodies grow in memory
 * and positions are held as label ids, and Build() then turns those into file offsets. A reference
 * is stored as four placeholder bytes plus a fix-up, so it may name a label that is bound later or
 * in another chunk. The builder owns the table of bindings, which chunks and the string pool reach
 * through their owner pointer. A label must be made, then bound once, before Build() resolves the
 * references to it.
 */
#include "support/chunk_builder.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace pwtest {

namespace {

// Writes the low `bytes` bytes of v, lowest first, and drops the rest: 0x1234 with 2 gives 34 12.
// `bytes` may be at most 8, the width of v.
void AppendLE(Bytes& out, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The first character lands in the lowest byte, so AppendLE() puts the tag in the file in reading
// order: "FORM" becomes 0x4D524F46, written 46 4F 52 4D. The inner cast to uint8_t keeps
// characters from 0x80 up from being sign-extended over the other bytes.
uint32_t TagWord(const std::string& tag)
{
    if (tag.size() != 4) throw std::invalid_argument("chunk tags have four characters: " + tag);
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w |= static_cast<uint32_t>(static_cast<uint8_t>(tag[i])) << (8 * i);
    return w;
}

} // namespace

// --- ChunkBuilder -------------------------------------------------------------------------

size_t ChunkBuilder::U8(uint8_t v)
{
    size_t pos = body_.size();
    body_.push_back(v);
    return pos;
}

size_t ChunkBuilder::U16(uint16_t v)
{
    size_t pos = body_.size();
    AppendLE(body_, v, 2);
    return pos;
}

size_t ChunkBuilder::U32(uint32_t v)
{
    size_t pos = body_.size();
    AppendLE(body_, v, 4);
    return pos;
}

size_t ChunkBuilder::U64(uint64_t v)
{
    size_t pos = body_.size();
    AppendLE(body_, v, 8);
    return pos;
}

// Copies the bit pattern rather than converting the number: 1.0f is stored as 0x3F800000.
size_t ChunkBuilder::F32(float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return U32(bits);
}

size_t ChunkBuilder::F64(double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return U64(bits);
}

size_t ChunkBuilder::Raw(const void* data, size_t size)
{
    size_t pos = body_.size();
    const uint8_t* p = static_cast<const uint8_t*>(data);
    body_.insert(body_.end(), p, p + size);
    return pos;
}

size_t ChunkBuilder::Zeros(size_t count)
{
    size_t pos = body_.size();
    body_.resize(body_.size() + count, 0);
    return pos;
}

// `alignment` must not be zero. With 4, a body of 5 bytes grows to 8, and one of 8 stays as it is.
void ChunkBuilder::Align(size_t alignment)
{
    while (body_.size() % alignment) body_.push_back(0);
}

size_t ChunkBuilder::Ref(Label label, int32_t addend)
{
    size_t pos = U32(0);
    RefAt(pos, label, addend);
    return pos;
}

// The addend 4 skips the record's length word. Interning only makes the record's label; whoever
// writes the records must bind it before Build().
size_t ChunkBuilder::StringRef(const std::string& text)
{
    return Ref(owner_->strings().record(owner_->strings().Intern(text)), 4);
}

// An invalid label leaves no fix-up, so Build() has nothing to resolve and the 0 stays.
void ChunkBuilder::RefAt(size_t pos, Label label, int32_t addend)
{
    if (pos + 4 > body_.size()) throw std::out_of_range("reference outside the chunk body");
    if (label.valid()) fixups_.push_back({pos, label, addend});
    else PatchU32(pos, 0);
}

// A label id is an index into the owner's bindings, and a null chunk there means "not bound yet".
void ChunkBuilder::BindAt(Label label, size_t pos)
{
    if (!label.valid() || label.id >= static_cast<int>(owner_->bindings_.size()))
        throw std::invalid_argument("binding a label this file did not make");
    IffBuilder::Binding& b = owner_->bindings_[label.id];
    if (b.chunk) throw std::logic_error("label bound twice");
    b.chunk = this;
    b.pos = pos;
}

Label ChunkBuilder::Here()
{
    Label l = owner_->NewLabel();
    Bind(l);
    return l;
}

uint32_t ChunkBuilder::ReadU32(size_t pos) const
{
    if (pos + 4 > body_.size()) throw std::out_of_range("read outside the chunk body");
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(body_[pos + i]) << (8 * i);
    return v;
}

// Patching a position that holds a fix-up has no lasting effect, because Build() writes the
// resolved offset over it.
void ChunkBuilder::PatchU32(size_t pos, uint32_t v)
{
    if (pos + 4 > body_.size()) throw std::out_of_range("patch outside the chunk body");
    for (int i = 0; i < 4; ++i) body_[pos + i] = static_cast<uint8_t>(v >> (8 * i));
}

void ChunkBuilder::PatchBytes(size_t pos, const void* data, size_t size)
{
    if (pos + size > body_.size()) throw std::out_of_range("patch outside the chunk body");
    std::memcpy(body_.data() + pos, data, size);
}

// --- StringPool ---------------------------------------------------------------------------

int StringPool::Intern(const std::string& text)
{
    auto it = index_.find(text);
    if (it != index_.end()) return it->second;
    int index = AddDuplicate(text);
    index_.emplace(text, index);
    return index;
}

// Texts and labels grow together, so one index serves both. After Intern("a") gives 0,
// AddDuplicate("a") gives 1, while Intern("a") and Find("a") still give 0.
int StringPool::AddDuplicate(const std::string& text)
{
    texts_.push_back(text);
    labels_.push_back(owner_->NewLabel());
    int index = static_cast<int>(texts_.size()) - 1;
    index_.emplace(text, index);  // keeps the first record when the text exists
    return index;
}

int StringPool::Find(const std::string& text) const
{
    auto it = index_.find(text);
    return it == index_.end() ? -1 : it->second;
}

// --- IffBuilder ---------------------------------------------------------------------------

IffBuilder::IffBuilder(std::string formTag) : formTag_(std::move(formTag)), strings_(this)
{
    // Called only for its length check, so that a bad tag throws here and not in Build().
    TagWord(formTag_);
}

Label IffBuilder::NewLabel()
{
    bindings_.push_back({});
    return Label{static_cast<int>(bindings_.size()) - 1};
}

ChunkBuilder& IffBuilder::Chunk(const std::string& tag)
{
    if (ChunkBuilder* c = FindChunk(tag)) return *c;
    return AddChunk(tag);
}

// Chunks are held by pointer, so their addresses survive growth and reordering of the list;
// bindings, offsets and the returned references depend on that.
ChunkBuilder& IffBuilder::AddChunk(const std::string& tag)
{
    TagWord(tag);
    chunks_.push_back(std::make_unique<ChunkBuilder>(this, tag));
    return *chunks_.back();
}

ChunkBuilder* IffBuilder::FindChunk(const std::string& tag)
{
    for (auto& c : chunks_)
        if (c->tag() == tag) return c.get();
    return nullptr;
}

void IffBuilder::SetOrder(const std::vector<std::string>& tags)
{
    std::vector<std::unique_ptr<ChunkBuilder>> ordered;
    for (const std::string& tag : tags) {
        // A chunk already taken leaves a null pointer behind, which the test on c skips. With
        // chunks A B A and tags {A, A} the result is A A B; a tag that no chunk has is ignored.
        auto it = std::find_if(chunks_.begin(), chunks_.end(),
                               [&](const std::unique_ptr<ChunkBuilder>& c) { return c && c->tag() == tag; });
        if (it != chunks_.end()) ordered.push_back(std::move(*it));
    }
    for (auto& c : chunks_)
        if (c) ordered.push_back(std::move(c));
    chunks_ = std::move(ordered);
}

void IffBuilder::RemoveChunks(const std::string& tag)
{
    // Bindings keep raw chunk pointers, so a chunk with a bound label has to stay. All matches are
    // checked before the erase, so a throw removes nothing.
    for (auto& c : chunks_)
        if (c->tag() == tag)
            for (const Binding& b : bindings_)
                if (b.chunk == c.get()) throw std::logic_error("removing chunk " + tag + " that holds a label");
    std::erase_if(chunks_, [&](const std::unique_ptr<ChunkBuilder>& c) { return c->tag() == tag; });
}

Bytes IffBuilder::Build()
{
    if (built_) throw std::logic_error("a file is built once");
    built_ = true;

    // Every chunk needs its offset before any fix-up is resolved, since references may point
    // forward. The form header takes 8 bytes and so does each chunk header: bodies of 12 and 4
    // bytes put the chunks at 8 and 28 and end the file at 40. The 64-bit sum lets the size check
    // see an overflow.
    uint64_t offset = 8;
    for (auto& c : chunks_) {
        chunkOffsets_[c.get()] = static_cast<uint32_t>(offset);
        offset += 8 + c->size();
        if (offset > std::numeric_limits<uint32_t>::max()) throw std::length_error("file over 4 GiB");
    }

    Bytes out;
    out.reserve(offset);
    uint32_t formTag = TagWord(formTag_);
    AppendLE(out, formTag, 4);
    AppendLE(out, hasFormSizeOverride_ ? formSizeOverride_ : offset - 8, 4);
    for (auto& c : chunks_) {
        AppendLE(out, TagWord(c->tag()), 4);
        AppendLE(out, c->hasSizeOverride_ ? c->sizeOverride_ : c->size(), 4);
        size_t bodyStart = out.size();
        out.insert(out.end(), c->body_.begin(), c->body_.end());
        // Fix-ups patch the output copy; the chunk's own body keeps its placeholders.
        for (const ChunkBuilder::Fixup& f : c->fixups_) {
            // A negative addend works through unsigned wrap-around: 100 plus -4 gives 96.
            uint64_t target = static_cast<uint64_t>(LabelOffset(f.label)) + static_cast<int64_t>(f.addend);
            uint32_t v = static_cast<uint32_t>(target);
            for (int i = 0; i < 4; ++i) out[bodyStart + f.pos + i] = static_cast<uint8_t>(v >> (8 * i));
        }
    }
    return out;
}

// Chunk offsets exist only once Build() has laid the file out, so an earlier call throws. The 8
// skips the chunk header: position 3 in a chunk at 28 is file offset 39.
uint32_t IffBuilder::LabelOffset(Label label) const
{
    if (!label.valid() || label.id >= static_cast<int>(bindings_.size()))
        throw std::invalid_argument("unknown label");
    const Binding& b = bindings_[label.id];
    if (!b.chunk) throw std::logic_error("reference to a label that no chunk bound");
    auto it = chunkOffsets_.find(b.chunk);
    if (it == chunkOffsets_.end()) throw std::logic_error("label in a chunk that is not part of the file");
    return it->second + 8 + static_cast<uint32_t>(b.pos);
}

uint32_t IffBuilder::ChunkOffset(const std::string& tag, int occurrence) const
{
    // `occurrence` counts from 0 and goes down only on a matching tag, so 1 finds the second such
    // chunk.
    for (auto& c : chunks_)
        if (c->tag() == tag && occurrence-- == 0) {
            auto it = chunkOffsets_.find(c.get());
            if (it == chunkOffsets_.end()) throw std::logic_error("the file is not built yet");
            return it->second;
        }
    throw std::invalid_argument("no chunk " + tag);
}

std::vector<std::string> IffBuilder::ChunkTags() const
{
    std::vector<std::string> tags;
    for (auto& c : chunks_) tags.push_back(c->tag());
    return tags;
}

uint32_t ReadU32(const Bytes& file, size_t offset)
{
    if (offset + 4 > file.size()) throw std::out_of_range("read outside the file");
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(file[offset + i]) << (8 * i);
    return v;
}

// Only these four bytes change; size words and references elsewhere in the file are not
// recomputed.
void PatchU32(Bytes& file, size_t offset, uint32_t value)
{
    if (offset + 4 > file.size()) throw std::out_of_range("patch outside the file");
    for (int i = 0; i < 4; ++i) file[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

void PatchU8(Bytes& file, size_t offset, uint8_t value)
{
    if (offset >= file.size()) throw std::out_of_range("patch outside the file");
    file[offset] = value;
}

} // namespace pwtest

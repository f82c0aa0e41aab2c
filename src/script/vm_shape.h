// The operand stack's shape as the code tells it: the kind of every entry before an
// instruction (its size, and what releases it) and how one instruction changes it. The
// release of temporaries after an error and the verifier of code blocks read code through it.
// Invariant: an instruction's transfer takes its operands exactly as the run loops do (sizes by
// data type, references by their flags, the entries of kinds -9 and -10); the strict form
// takes an entry only as the kind its type makes (a variable as a variable, a text as a text,
// a number as a number), makes no opaque entry, knows no way out of a unit but a return of a
// variable, or an exit over nothing, and calls a function value only when the code shows it
// is no intrinsic that moves control (a try it did not model would jump where it never looked).
// A walk joins the shapes of the ways into a place where the code meets; a place joins have
// changed many times is widened (ShapeNodes::JoinCounted). A widened place keeps its depth and
// kinds, and the values of the entries every way in brought the same: those below the lowest
// entry a join there changed, or, once joins change it again, below the lowest entry a way in
// rewrote (a constant held under a loop stays known). Only a place joins go on changing long
// after that (ways in that rewrite ever deeper) ends with no value known.
// Threads: main thread only (a call reads the function table).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace vmshape {

// What an operand stack entry is to whoever releases it. The opaque kinds are entries whose
// owner the code does not say (a bitwise copy, a text that may or may not have been made):
// they keep their size and are never released.
enum class Kind : uint8_t { Plain, String, Opaque8, Var, Opaque16, With };

int SizeOf(Kind k);

// An entry, with the int32 it holds when the code pushed a constant (instance kinds of
// references and with-blocks, the handler offsets of a try).
struct Entry {
    Kind kind;
    bool known;
    int32_t value;
};
// The entries, the one next to the local cells first. A shape remembers how many of its lowest
// entries no change has touched since it was marked: a walk keeps one shape per instruction as
// the entries that differ from the shape before it, so it must not read a deep stack whole
// to find them. A copy keeps the mark (a copy plus entries still shares what lies below).
class Shape {
public:
    Shape() = default;
    Shape(std::initializer_list<Entry> entries) : entries_(entries) {}

    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const Entry& back() const { return entries_.back(); }
    const Entry& operator[](size_t i) const { return entries_[i]; }
    std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
    std::vector<Entry>::const_iterator end() const { return entries_.end(); }

    void push_back(const Entry& e) { entries_.push_back(e); }
    void pop_back() {
        entries_.pop_back();
        Lower(entries_.size());
    }
    void Set(size_t i, const Entry& e) {
        entries_[i] = e;
        Lower(i);
    }
    void insert(std::vector<Entry>::const_iterator at, const Entry& e) {
        Lower(static_cast<size_t>(at - entries_.cbegin()));
        entries_.insert(at, e);
    }
    void insert(std::vector<Entry>::const_iterator at, std::vector<Entry>::const_iterator first,
                std::vector<Entry>::const_iterator last) {
        Lower(static_cast<size_t>(at - entries_.cbegin()));
        entries_.insert(at, first, last);
    }
    void resize(size_t n) {
        entries_.resize(n);
        Lower(n);
    }
    void Mark() { unchanged_ = entries_.size(); }
    // The lowest entries untouched since the mark.
    size_t Unchanged() const { return unchanged_ < entries_.size() ? unchanged_ : entries_.size(); }

private:
    void Lower(size_t to) {
        if (to < unchanged_) unchanged_ = to;
    }
    std::vector<Entry> entries_;
    size_t unchanged_ = 0;
};

// What a walk of shapes cost (for tests): the stack entries it read, copied, compared or made,
// and the entries the shapes it kept hold; the nodes it made, kept or not, and the times it
// worked an instruction out (once each, plus again where a join changed its shape).
struct Work {
    long long worked = 0;
    long long kept = 0;
    long long made = 0;
    long long passes = 0;
};

// Shapes as a persistent stack: each node is one entry over the node below it, so a shape is
// its top node and shapes that share their lower entries share their nodes. A walk keeps one
// shape for its current instruction and moves it between nodes by the entries that differ: a
// function holding n values reaches shapes n deep, and a whole shape per instruction (or one
// read, copied or compared whole) cost the instructions times n.
class ShapeNodes {
public:
    struct Node {
        int32_t below;   // kEmpty: the bottom entry
        uint32_t depth;  // entries up to and with this one
        Entry entry;
    };
    static constexpr int32_t kEmpty = -1;
    enum class Joined { Same, Changed, Apart };

    std::vector<Node> nodes;
    long long worked = 0;  // entries read, compared or made (see Work)

    uint32_t DepthOf(int32_t top) const { return top < 0 ? 0u : nodes[static_cast<size_t>(top)].depth; }
    Shape Read(int32_t top) const;
    // The node `depth` entries deep on the way down from `top`.
    int32_t Down(int32_t top, uint32_t depth);
    // Makes `*work`, the shape of `*workTop`, the shape of `to`, marked.
    void MoveTo(Shape* work, int32_t* workTop, int32_t to);
    // After `work`, the shape of `*workTop` when marked, was changed: back to the entries it
    // still shares with it, and marked.
    void Settle(Shape* work, int32_t* workTop);
    // `s`, marked as the shape of `from` and changed since, as nodes shared with `from`'s below
    // the change.
    int32_t Add(const Shape& s, int32_t from);
    // Joins the shape `incoming` into `*at`: an entry the two know apart becomes unknown. Apart
    // when their depths or kinds differ; the two chains are read from the top down to their
    // first common node only.
    Joined Join(int32_t* at, int32_t incoming);
    // What joins have done to one place, for JoinCounted: how often they changed it, the
    // lowest entry they changed, and the lowest entry a way in brought as a node of its own
    // (every entry below that has been the very same node on every way in). Depths count from
    // 1, the entry next to the local cells.
    struct Changes {
        uint8_t count = 0;
        uint32_t lowestChanged = UINT32_MAX;
        uint32_t lowestRewritten = UINT32_MAX;
    };
    // Join, for a walk that goes round until its shapes stop changing. A join only ever loses
    // values, one at a time on a loop that shifts them, so such a loop is walked once per value
    // it holds; the place is widened instead, its depth and kinds kept:
    // - the change that brings the count to kChangesKept drops the values at and above the
    //   lowest entry a join ever changed there: the entries below it held the same value on
    //   every way in, and a constant the code holds under the loop (a -9, a callee, a try's
    //   offsets) is still known after it;
    // - each change after that drops the values at and above the lowest entry a way in ever
    //   rewrote: what the loop takes off and puts back, which a shifting loop would otherwise
    //   lose one by one;
    // - a place joins still change at kChangesLast (ways in rewriting ever deeper) knows no
    //   value at all, so no place is walked more than that many times over.
    static constexpr uint8_t kChangesKept = 8;
    static constexpr uint8_t kChangesLast = 4 * kChangesKept;
    Joined JoinCounted(int32_t* at, Changes* changes, int32_t incoming);
    // The shape of `top` with every entry at `from` deep or above unknown, sharing the nodes
    // below the lowest of them that was known; it reads only the entries from `from` up.
    int32_t Widened(int32_t top, uint32_t from);
    // Keeps only the nodes some top in `tops` (second of each pair) reaches, renumbering them
    // and the tops.
    void Compact(std::vector<std::pair<int32_t, int32_t>>* tops);

private:
    std::vector<Entry> up_;  // storage reused by MoveTo and Join
    // Of the last Join that changed its place: the lowest entry it changed and the lowest
    // entry the incoming shape did not share with the place's.
    uint32_t joinChanged_ = 0;
    uint32_t joinRewritten_ = 0;
};

bool SameKinds(const Shape& a, const Shape& b);
int BytesOf(const Shape& s);

// How a variable reference whose instance kind is popped takes the entries below that kind.
enum class RefForm : uint8_t {
    ByValue,  // the code does not tell: the kind popped at run time decides
    Plain,    // the kind's own entry only, whatever number it turns out to be
    Struct,   // the code writes -9: the struct or instance below it too
    Keyed,    // the code writes -10: the container and the key below it too
};

struct Instruction {
    uint32_t word;
    uint32_t operand;  // the first four operand bytes (0 when none)
    bool hasOperand;
    int32_t offset;
    bool heldTarget = false;  // a with-block whose target is the entry below its -9 (MarkHeldForms)
    RefForm refForm = RefForm::ByValue;  // a reference with a popped instance kind (MarkHeldForms)
};

// Marks what `code` (every instruction of a unit's code, in order) tells of the entries below
// a -9 or -10: the with-blocks that take their target from the entry below a -9, and the form
// of every reference whose instance kind is popped. Only a kind the code writes as a constant
// takes those entries (an int operand, a short or the short push, converted or copied; relative
// to 100000 when the reference says so), and only where every way into the instruction agrees
// on it: the shapes are joined over every way into a place the code meets, as the verifier
// joins them (a place whose shape joins keep changing loses the values of what those ways
// rewrite, not of what lies below: JoinCounted). A kind worked out at run time, or one the
// ways that meet do not agree on, takes nothing below it and names what its number names (a
// -9 or -10 names nothing). Where a way cannot be followed (code the shapes do not hold), a
// kind pushed since is read as before: a kind on top as worked out, one below a store's value
// left to the value popped. `work`, when given, receives what the walk cost.
void MarkHeldForms(std::vector<Instruction>& code, Work* work = nullptr);

// Whether MarkHeldForms may mark `in`: a with-block, or a reference that pops its instance
// kind. Code with neither needs no marks.
bool TakesAMark(const Instruction& in);

// Where the shape goes from one instruction.
class Successors {
public:
    virtual ~Successors() = default;
    virtual void Next(const Shape& s) = 0;
    virtual void At(int32_t codeOffset, const Shape& s) = 0;
    // A try the hook called at `call` arms, its handlers entered through At.
    virtual void Try(int32_t call, int32_t catchOffset, int32_t finallyOffset) {}
    // The strict form (see the invariant).
    bool strict = false;
    // Why the strict form refused an instruction, when it says more than a shape that cannot
    // be told.
    const char* refusal = nullptr;
};

// Runs one instruction over the shape: its operands come off, then (unless `operandsOnly`)
// its results go on and its successors receive the shape. False when the shape cannot be
// told (or, strict, breaks the invariant); an instruction that always raises an error has no
// successor.
bool Transfer(const Instruction& in, Shape& s, bool operandsOnly, Successors* next);

}  // namespace vmshape

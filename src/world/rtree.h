// A two-dimensional R-tree of axis-aligned rectangles with a datum per entry: the spatial
// index of the collision tree (one tree per running room, CInstance* data).
// Owns: its node pool (blocks of nodes, never freed one by one until the tree goes) and
// the root.
// Invariant: every node but the root holds between TMINNODES and TMAXNODES branches; all
// leaves are at level 0 and each inner node is one level above its children; an inner
// branch's rectangle covers every findable rectangle below it. A rectangle with a NaN
// coordinate is never findable (every comparison with NaN is false, so it overlaps
// nothing), but it stays removable by its datum. Searches never edit the tree.
// Main thread only.
#pragma once

#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/memory_manager.h"

template <class DATATYPE, class ELEMTYPE, class ELEMTYPEREAL, int TMAXNODES, int TMINNODES>
class RTree {
    static_assert(TMAXNODES > TMINNODES && TMINNODES > 0, "a node must be able to split");

public:
    struct Rect {
        ELEMTYPE min[2];
        ELEMTYPE max[2];
    };
    struct Node;
    struct Branch {
        Rect rect;
        Node* child;    // inner nodes
        DATATYPE data;  // leaves
    };
    struct Node {
        int count;
        int level;  // 0 for a leaf; -1 until the caller sets it
        Branch branch[TMAXNODES];
        bool IsLeaf() const { return level == 0; }
    };
    using Callback = bool (*)(DATATYPE data, void* context);
    using RectCallback = bool (*)(DATATYPE data, const Rect& rect, void* context);

    explicit RTree(int nodesPerBlock = 1024) : m_nodesPerBlock(nodesPerBlock > 0 ? nodesPerBlock : 1) {
        m_root = AllocNode();
        if (m_root) m_root->level = 0;
    }
    virtual ~RTree() {
        for (int i = 0; i < m_blockCount; ++i) MemoryManager::Free(m_blocks[i]);
        MemoryManager::Free(m_blocks);
    }
    RTree(const RTree&) = delete;
    RTree& operator=(const RTree&) = delete;

    // False only when the pool could not grow; the tree is then left as it was.
    bool Insert(const ELEMTYPE min[2], const ELEMTYPE max[2], DATATYPE data) {
        Branch b{};
        b.rect = MakeRect(min, max);
        b.data = data;
        return InsertRect(b, &m_root, 0) >= 0;
    }

    // Adds a branch at `level` below *root: 1 when the root split (a new root above it),
    // 0 when it did not, -1 when the pool could not supply the nodes the insertion might
    // need (nothing changed).
    int InsertRect(const Branch& branch, Node** root, int level) {
        assert(m_searching == 0 && "a search must never edit the tree");
        if (!*root) {
            *root = AllocNode();
            if (!*root) return -1;
            (*root)->level = 0;
        }
        // A split at every level plus a new root is the most one insertion can take; having
        // them first means no insertion stops half done.
        if (!Reserve((*root)->level + 2)) return -1;
        Node* sibling = nullptr;
        if (!InsertRectRec(branch, *root, &sibling, level)) return 0;
        Node* newRoot = AllocNode();
        newRoot->level = (*root)->level + 1;
        Branch b{};
        b.rect = NodeCover(*root);
        b.child = *root;
        AddBranch(b, newRoot, nullptr);
        b.rect = NodeCover(sibling);
        b.child = sibling;
        AddBranch(b, newRoot, nullptr);
        *root = newRoot;
        return 1;
    }

    // Removes the entry holding `data`. The rectangle only guides the descent: when it
    // misses, the cover of the whole tree is tried, and when that misses too (a stored or
    // given rectangle with NaN in it overlaps nothing) every leaf is searched by datum, so
    // no entry can outlive its datum. False when no entry holds `data`.
    bool Remove(const ELEMTYPE min[2], const ELEMTYPE max[2], DATATYPE data, bool searchWholeTree) {
        assert(m_searching == 0 && "a search must never edit the tree");
        if (!m_root || m_root->count == 0) return false;
        const Rect rect = MakeRect(min, max);
        if (RemoveRect(rect, data, false)) return true;
        if (!searchWholeTree) return false;
        if (RemoveRect(NodeCover(m_root), data, false)) return true;
        return RemoveRect(rect, data, true);
    }

    // Every entry whose rectangle overlaps the query (touching edges overlap), depth first
    // in branch order; a callback answering false stops the search. The number of entries
    // handed to the callback.
    int Search(const ELEMTYPE min[2], const ELEMTYPE max[2], Callback callback, void* context) const {
        if (!m_root) return 0;
        const Rect rect = MakeRect(min, max);
        int found = 0;
        ++m_searching;
        SearchRec(m_root, rect, callback, context, &found);
        --m_searching;
        return found;
    }

    // As Search, handing each entry's own rectangle to the callback with its datum.
    int SearchRects(const ELEMTYPE min[2], const ELEMTYPE max[2], RectCallback callback, void* context) const {
        if (!m_root) return 0;
        const Rect rect = MakeRect(min, max);
        int found = 0;
        ++m_searching;
        SearchRectsRec(m_root, rect, callback, context, &found);
        --m_searching;
        return found;
    }

    // As Search, for the entries the segment (x1, y1)-(x2, y2) meets (LineMeets).
    int SearchLine(ELEMTYPE x1, ELEMTYPE y1, ELEMTYPE x2, ELEMTYPE y2, Callback callback, void* context) const {
        if (!m_root) return 0;
        Line line;
        if (x1 < x2) line = Line{x1, y1, x2, y2};
        else line = Line{x2, y2, x1, y1};
        int found = 0;
        ++m_searching;
        SearchLineRec(m_root, line, callback, context, &found);
        --m_searching;
        return found;
    }

    // Removes every entry (the pool keeps its blocks).
    void RemoveAll() {
        assert(m_searching == 0 && "a search must never edit the tree");
        if (!m_root) return;
        FreeSubtree(m_root);
        m_root = AllocNode();
        m_root->level = 0;
    }

    bool Searching() const { return m_searching != 0; }
    const Node* Root() const { return m_root; }
    int BlockCount() const { return m_blockCount; }
    int FreeNodeCount() const {
        int n = 0;
        for (Node* f = m_freeList; f; f = NextFree(f)) ++n;
        return n;
    }

    // A node from the free list, else the next one of the newest block (a new block when
    // that is used up); count 0, level -1. Null when no block can be had.
    Node* AllocNode() {
        Node* node = m_freeList;
        if (node) {
            m_freeList = NextFree(node);
        } else {
            if (m_blockCount == 0 || m_usedInNewest == m_nodesPerBlock) {
                if (!AddBlock()) return nullptr;
            }
            node = &m_blocks[m_blockCount - 1][m_usedInNewest++];
        }
        node->count = 0;
        node->level = -1;
        return node;
    }
    void FreeNode(Node* node) {
        node->count = 0;
        node->level = -1;
        std::memcpy(static_cast<void*>(node), &m_freeList, sizeof m_freeList);
        m_freeList = node;
    }

    // The tests of the tree, open so that a brute-force scan can apply the very same ones.
    static bool Overlap(const Rect& a, const Rect& b) {
        // Written as "both within" rather than "not apart" so that NaN overlaps nothing.
        return a.min[0] <= b.max[0] && b.min[0] <= a.max[0] && a.min[1] <= b.max[1] && b.min[1] <= a.max[1];
    }
    // Whether the segment from (sx, sy) to (ex, ey), sx <= ex, meets the rectangle, whose
    // right and bottom edges lie one unit out (it covers whole pixels up to maxX and maxY).
    static bool LineMeets(ELEMTYPE sx, ELEMTYPE sy, ELEMTYPE ex, ELEMTYPE ey, const Rect& r) {
        if (!(sx < r.max[0] + 1 && ex >= r.min[0])) return false;
        const ELEMTYPE lowY = sy < ey ? sy : ey, highY = sy < ey ? ey : sy;
        if (!(lowY < r.max[1] + 1 && highY >= r.min[1])) return false;
        const ELEMTYPE yIn = sx >= r.min[0] ? sy : sy + (r.min[0] - sx) * (ey - sy) / (ex - sx);
        ELEMTYPE yOut = ey;
        if (ex > r.max[0]) {
            const ELEMTYPE from = r.min[0] > sx ? r.min[0] : sx;
            // A vertical segment in the margin (maxX < x < maxX + 1) has no run to divide by.
            if (ex != from) yOut = ey + (r.max[0] - ex) * (ey - yIn) / (ex - from);
        }
        if (yIn < r.min[1] && yOut < r.min[1]) return false;
        if (yIn >= r.max[1] + 1 && yOut >= r.max[1] + 1) return false;
        return true;
    }
    static ELEMTYPEREAL Area(const Rect& r) {
        return static_cast<ELEMTYPEREAL>(r.max[0] - r.min[0]) * static_cast<ELEMTYPEREAL>(r.max[1] - r.min[1]);
    }
    // The smallest rectangle holding both; a NaN coordinate drops out (fmin/fmax) so that one
    // broken rectangle does not make its ancestors' covers unfindable for the others.
    static Rect Combine(const Rect& a, const Rect& b) {
        Rect r;
        for (int k = 0; k < 2; ++k) {
            r.min[k] = std::fmin(a.min[k], b.min[k]);
            r.max[k] = std::fmax(a.max[k], b.max[k]);
        }
        return r;
    }
    static Rect NodeCover(const Node* node) {
        Rect r = node->branch[0].rect;
        for (int i = 1; i < node->count; ++i) r = Combine(r, node->branch[i].rect);
        return r;
    }

private:
    struct Line {
        ELEMTYPE sx, sy, ex, ey;
    };
    static constexpr int kMaxDepth = 64;  // more than any tree of fill >= 2 can reach

    static Rect MakeRect(const ELEMTYPE min[2], const ELEMTYPE max[2]) {
        Rect r;
        r.min[0] = min[0];
        r.min[1] = min[1];
        r.max[0] = max[0];
        r.max[1] = max[1];
        return r;
    }
    static Node* NextFree(Node* node) {
        Node* next;
        std::memcpy(&next, static_cast<void*>(node), sizeof next);
        return next;
    }

    bool AddBlock() {
        const int blockBytes = static_cast<int>(sizeof(Node)) * m_nodesPerBlock;
        Node* block = static_cast<Node*>(MemoryManager::Alloc(blockBytes, __FILE__, __LINE__, true));
        if (!block) return false;
        Node** blocks = static_cast<Node**>(MemoryManager::ReAlloc(
            m_blocks, static_cast<int>(sizeof(Node*)) * (m_blockCount + 1), __FILE__, __LINE__));
        if (!blocks) {
            MemoryManager::Free(block);
            return false;
        }
        m_blocks = blocks;
        m_blocks[m_blockCount++] = block;
        m_usedInNewest = 0;
        return true;
    }
    // Makes sure `n` nodes can be had without a new block failing half way.
    bool Reserve(int n) {
        int available = FreeNodeCountUpTo(n);
        if (m_blockCount > 0) available += m_nodesPerBlock - m_usedInNewest;
        while (available < n) {
            // Move the newest block's rest onto the free list, then add a block.
            while (m_blockCount > 0 && m_usedInNewest < m_nodesPerBlock) FreeNode(&m_blocks[m_blockCount - 1][m_usedInNewest++]);
            if (!AddBlock()) return false;
            available += m_nodesPerBlock;
        }
        return true;
    }
    int FreeNodeCountUpTo(int limit) const {
        int n = 0;
        for (Node* f = m_freeList; f && n < limit; f = NextFree(f)) ++n;
        return n;
    }

    // The branch whose rectangle grows least to take `rect`; ties go to the smaller area,
    // then to branch order. Only a strictly better candidate replaces the first one, so a
    // NaN area can never leave the pick empty.
    static int PickBranch(const Rect& rect, const Node* node) {
        int best = 0;
        ELEMTYPEREAL bestArea = Area(node->branch[0].rect);
        ELEMTYPEREAL bestIncrease = Area(Combine(rect, node->branch[0].rect)) - bestArea;
        for (int i = 1; i < node->count; ++i) {
            const ELEMTYPEREAL area = Area(node->branch[i].rect);
            const ELEMTYPEREAL increase = Area(Combine(rect, node->branch[i].rect)) - area;
            if (increase < bestIncrease || (increase == bestIncrease && area < bestArea)) {
                best = i;
                bestArea = area;
                bestIncrease = increase;
            }
        }
        return best;
    }

    // Recursive insertion; true when `node` split, the new sibling in *newNode.
    bool InsertRectRec(const Branch& branch, Node* node, Node** newNode, int level) {
        assert(node->level >= level);
        if (node->level > level) {
            const int index = PickBranch(branch.rect, node);
            Node* other = nullptr;
            Branch& chosen = node->branch[index];
            if (!InsertRectRec(branch, chosen.child, &other, level)) {
                chosen.rect = Combine(branch.rect, chosen.rect);
                return false;
            }
            chosen.rect = NodeCover(chosen.child);
            Branch b{};
            b.rect = NodeCover(other);
            b.child = other;
            return AddBranch(b, node, newNode);
        }
        return AddBranch(branch, node, newNode);
    }

    // Adds to the node, splitting it when full (true, the sibling in *newNode).
    bool AddBranch(const Branch& branch, Node* node, Node** newNode) {
        if (node->count < TMAXNODES) {
            node->branch[node->count++] = branch;
            return false;
        }
        assert(newNode);
        SplitNode(node, branch, newNode);
        return true;
    }

    // Quadratic split of a full node and one more branch into two groups of at least
    // TMINNODES: the node keeps group 0, a new node of the same level takes group 1.
    void SplitNode(Node* node, const Branch& extra, Node** newNode) {
        constexpr int kTotal = TMAXNODES + 1;
        Branch buf[kTotal];
        for (int i = 0; i < TMAXNODES; ++i) buf[i] = node->branch[i];
        buf[TMAXNODES] = extra;
        ELEMTYPEREAL area[kTotal];
        for (int i = 0; i < kTotal; ++i) area[i] = Area(buf[i].rect);

        int group[kTotal];
        for (int& g : group) g = -1;
        int count[2] = {0, 0};
        Rect cover[2];
        ELEMTYPEREAL coverArea[2];
        auto classify = [&](int i, int g) {
            group[i] = g;
            cover[g] = count[g] == 0 ? buf[i].rect : Combine(cover[g], buf[i].rect);
            coverArea[g] = Area(cover[g]);
            ++count[g];
        };

        // Seeds: the pair that would waste most area together; the earlier pair on a tie
        // (and on NaN, which is never larger).
        int seed0 = 0, seed1 = 1;
        ELEMTYPEREAL worst = Area(Combine(buf[0].rect, buf[1].rect)) - area[0] - area[1];
        for (int i = 0; i < kTotal - 1; ++i) {
            for (int j = i + 1; j < kTotal; ++j) {
                const ELEMTYPEREAL waste = Area(Combine(buf[i].rect, buf[j].rect)) - area[i] - area[j];
                if (waste > worst) {
                    worst = waste;
                    seed0 = i;
                    seed1 = j;
                }
            }
        }
        classify(seed0, 0);
        classify(seed1, 1);

        while (count[0] + count[1] < kTotal && count[0] < kTotal - TMINNODES && count[1] < kTotal - TMINNODES) {
            int chosen = -1, chosenGroup = 0;
            ELEMTYPEREAL biggest = 0;
            for (int i = 0; i < kTotal; ++i) {
                if (group[i] != -1) continue;
                const ELEMTYPEREAL growth0 = Area(Combine(buf[i].rect, cover[0])) - coverArea[0];
                const ELEMTYPEREAL growth1 = Area(Combine(buf[i].rect, cover[1])) - coverArea[1];
                const ELEMTYPEREAL diff = growth1 - growth0;
                const int g = diff >= 0 ? 0 : 1;
                const ELEMTYPEREAL magnitude = diff >= 0 ? diff : -diff;
                if (chosen < 0 || magnitude > biggest || (magnitude == biggest && count[g] < count[chosenGroup])) {
                    chosen = i;
                    chosenGroup = g;
                    biggest = magnitude;
                }
            }
            classify(chosen, chosenGroup);
        }
        if (count[0] + count[1] < kTotal) {
            const int rest = count[0] >= kTotal - TMINNODES ? 1 : 0;
            for (int i = 0; i < kTotal; ++i)
                if (group[i] == -1) classify(i, rest);
        }

        const int level = node->level;
        Node* other = AllocNode();  // reserved by InsertRect
        assert(other);
        other->level = level;
        node->count = 0;
        for (int i = 0; i < kTotal; ++i) {
            Node* target = group[i] == 0 ? node : other;
            target->branch[target->count++] = buf[i];
        }
        *newNode = other;
    }

    // One removal attempt: by the rectangle, or through every branch when `everyBranch`.
    bool RemoveRect(const Rect& rect, DATATYPE data, bool everyBranch) {
        Node* reinsert[kMaxDepth];
        int reinsertCount = 0;
        if (!RemoveRectRec(rect, data, m_root, reinsert, &reinsertCount, everyBranch)) return false;
        // Latest first, as a list built at its head would give them.
        while (reinsertCount > 0) {
            Node* node = reinsert[--reinsertCount];
            for (int i = 0; i < node->count; ++i) {
                if (InsertRect(node->branch[i], &m_root, node->level) < 0) {
                    // No node for it: the entries below this branch leave the tree rather
                    // than leave it broken; their owners find them missing and enter anew.
                    if (node->level > 0) FreeSubtree(node->branch[i].child);
                }
            }
            FreeNode(node);
        }
        if (m_root->count == 1 && !m_root->IsLeaf()) {
            Node* child = m_root->branch[0].child;
            FreeNode(m_root);
            m_root = child;
        }
        return true;
    }

    bool RemoveRectRec(const Rect& rect, DATATYPE data, Node* node, Node** reinsert, int* reinsertCount,
                       bool everyBranch) {
        if (node->IsLeaf()) {
            for (int i = 0; i < node->count; ++i) {
                if (node->branch[i].data == data) {
                    node->branch[i] = node->branch[--node->count];
                    return true;
                }
            }
            return false;
        }
        for (int i = 0; i < node->count; ++i) {
            if (!everyBranch && !Overlap(rect, node->branch[i].rect)) continue;
            Node* child = node->branch[i].child;
            if (!RemoveRectRec(rect, data, child, reinsert, reinsertCount, everyBranch)) continue;
            if (child->count >= TMINNODES) {
                node->branch[i].rect = NodeCover(child);
            } else {
                assert(*reinsertCount < kMaxDepth);
                reinsert[(*reinsertCount)++] = child;
                node->branch[i] = node->branch[--node->count];
            }
            return true;
        }
        return false;
    }

    void FreeSubtree(Node* node) {
        if (!node->IsLeaf())
            for (int i = 0; i < node->count; ++i) FreeSubtree(node->branch[i].child);
        FreeNode(node);
    }

    static bool SearchRec(const Node* node, const Rect& rect, Callback callback, void* context, int* found) {
        for (int i = 0; i < node->count; ++i) {
            const Branch& b = node->branch[i];
            if (!Overlap(rect, b.rect)) continue;
            if (node->IsLeaf()) {
                ++*found;
                if (callback && !callback(b.data, context)) return false;
            } else if (!SearchRec(b.child, rect, callback, context, found)) {
                return false;
            }
        }
        return true;
    }

    static bool SearchRectsRec(const Node* node, const Rect& rect, RectCallback callback, void* context, int* found) {
        for (int i = 0; i < node->count; ++i) {
            const Branch& b = node->branch[i];
            if (!Overlap(rect, b.rect)) continue;
            if (node->IsLeaf()) {
                ++*found;
                if (callback && !callback(b.data, b.rect, context)) return false;
            } else if (!SearchRectsRec(b.child, rect, callback, context, found)) {
                return false;
            }
        }
        return true;
    }

    static bool SearchLineRec(const Node* node, const Line& line, Callback callback, void* context, int* found) {
        for (int i = 0; i < node->count; ++i) {
            const Branch& b = node->branch[i];
            if (!LineMeets(line.sx, line.sy, line.ex, line.ey, b.rect)) continue;
            if (node->IsLeaf()) {
                ++*found;
                if (callback && !callback(b.data, context)) return false;
            } else if (!SearchLineRec(b.child, line, callback, context, found)) {
                return false;
            }
        }
        return true;
    }

    int m_nodesPerBlock;
    Node** m_blocks = nullptr;
    int m_blockCount = 0;
    int m_usedInNewest = 0;
    Node* m_freeList = nullptr;
    Node* m_root = nullptr;
    mutable int m_searching = 0;
};

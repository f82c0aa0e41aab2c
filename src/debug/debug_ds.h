// The debugger's views of the data structures: the dumps of a list, map, stack, queue,
// priority queue or grid from a first position, and the editors that change one entry.
// Invariant: a dump's count word always equals the entries that follow it (a first
// position past the end dumps none; a grid column outside the grid dumps none); an editor
// changes nothing when the structure or the position does not exist.
// Threads: the main thread, or the debugger thread while a modal dialog holds the main loop.
#pragma once

#include <cstdint>

#include "script/reply_buffer.h"

struct RValue;

// Kinds as the debugger numbers them (commands 13 and 17).
enum DebugDsKind : uint32_t {
    DEBUG_DS_LIST = 0,
    DEBUG_DS_MAP = 1,
    DEBUG_DS_STACK = 2,
    DEBUG_DS_QUEUE = 3,
    DEBUG_DS_PRIORITY = 4,
    DEBUG_DS_GRID = 5,
};
constexpr int DEBUG_DS_MAX_ENTRIES = 50;
constexpr int64_t DEBUG_DS_MAX_GRID_CELLS = 400;

// u32 0xFFFFFFFF when no structure has the index; otherwise the dump.
void Debug_WriteDSList(IReplyBuffer* reply, int index, int first);
void Debug_WriteDSMap(IReplyBuffer* reply, int index, int first);
void Debug_WriteDSStack(IReplyBuffer* reply, int index, int first);
void Debug_WriteDSQueue(IReplyBuffer* reply, int index, int first);
void Debug_WriteDSPriority(IReplyBuffer* reply, int index, int first);
void Debug_WriteDSGrid(IReplyBuffer* reply, int index, int firstColumn);
// By debugger kind; false (nothing written) for an unknown kind.
bool Debug_WriteDS(IReplyBuffer* reply, uint32_t kind, int index, int first);

// True when the entry was changed.
bool Debug_SetDSListEntry(int index, int position, RValue* value);
bool Debug_SetDSMapEntry(int index, int position, RValue* value);
bool Debug_SetDSStackEntry(int index, int position, RValue* value);
bool Debug_SetDSQueueEntry(int index, int position, RValue* value);
bool Debug_SetDSPriorityEntry(int index, int position, RValue* value);
bool Debug_SetDSGridCell(int index, int column, int row, RValue* value);
bool Debug_SetDS(uint32_t kind, int index, int a, int b, RValue* value);

// The six handle-table sizes in the call-stack dump's order: lists, stacks, maps, queues,
// priority queues, grids.
void Debug_DSCounts(uint32_t counts[6]);

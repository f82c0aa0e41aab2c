// The text form of the containers: an upper-case hexadecimal dump of a little-endian record
// (kind-and-version header, counters, values), written in the current layout and read in
// three layouts; maps also read the older colon-separated text.
// Invariant: a reader never trusts the text: every count is bounded by the bytes left, a
// negative count is refused (false, container left empty), nested arrays stop at
// DS_TEXT_MAX_DEPTH, and a pointer never crosses the text (written as 0; read back 0 is a
// null pointer, anything else undefined).
// Threads: main thread; the map forms run under the data-structure lock.
#pragma once

#include <string>

#include "data/ds_containers.h"

constexpr int DS_TEXT_MAX_DEPTH = 64;

std::string DS_WriteStack(CDS_Stack* s);
std::string DS_WriteQueue(CDS_Queue* q);
std::string DS_WriteList(CDS_List* l);
std::string DS_WriteMap(CDS_Map* m);
std::string DS_WritePriority(CDS_Priority* p);
std::string DS_WriteGrid(CDS_Grid* g);

// False when the header is not one of the reader's three versions (container unchanged;
// the map is cleared first) or a count is negative or larger than the text can hold.
bool DS_ReadStack(CDS_Stack* s, const char* text, bool legacy);
bool DS_ReadQueue(CDS_Queue* q, const char* text, bool legacy);
bool DS_ReadList(CDS_List* l, const char* text, bool legacy);
bool DS_ReadMap(CDS_Map* m, const char* text);
bool DS_ReadPriority(CDS_Priority* p, const char* text, bool legacy);
bool DS_ReadGrid(CDS_Grid* g, const char* text, bool legacy);

// The sequence data readers: the SEQN chunk, the sequence record (also the block a sprite
// embeds), the track record with its tags, owned curves, sub-tracks and key block, the key
// payloads of every kind; the sequences that sprites embed; and the walk that lists the
// objects a sequence's instance tracks name.
// Invariants: every offset, count and string is read through the bounds-checked image
// reader; a refused chunk leaves no sequence, curve or track of its own behind (the manager
// slots, the curve manager and the track map are as before, apart from ids taken).
// Sub-tracks nest at most kMaxTrackDepth deep. Main thread only, while the game data loads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/chunk_reader.h"
#include "sequences/sequence_object.h"

constexpr int kMaxTrackDepth = 64;

// Fills a sequence from the record at `record` (0: defaults). False with *error on damage;
// what the record made is then released (the sequence itself stays, emptied of tracks).
bool CSequence_Load(CSequence* sequence, const ImageReader& image, uint32_t record, std::string* error);
// Reads the SEQN chunk. False with *error naming the sequence and what is wrong.
bool Sequence_Load(const ImageReader& image, uint32_t body, uint32_t size, std::string* error);

// A sprite's embedded sequence, read from its block and kept for the sprite (named to the
// collector by the sequences' marker while kept). Null with *error on damage.
CSequence* Sequence_LoadSpriteSequence(int spriteIndex, const ImageReader& image, uint32_t block, std::string* error);
CSequence* Sequence_GetSpriteSequence(int spriteIndex);
// The sprites' sequence whose serial is `serial` (null when none holds it any more).
CSequence* Sequence_FindSpriteSequence(uint32_t serial);
// Drops the entry that names obj (the collector's tear-down deletes it).
void Sequence_ForgetSpriteSequence(const TWObjectBase* obj);
// Lets every kept sprite sequence go (the sprite table was emptied).
void Sequence_FreeSpriteSequences();
// The slot's sprite went (deleted, replaced, assigned over): its sequence is let go unless a
// copy of the sprite still holds it.
void Sequence_ReleaseSpriteSequence(int spriteIndex);
// The destination slot became a copy of the source: it holds the source's sequence too.
void Sequence_ShareSpriteSequence(int destination, int source);
// Installs the sprite table's hooks (g_SpriteSequenceHooks) with the three above, the
// sprites' play hooks (Sequence_InstallSpritePlayHooks), and the collector marker that keeps
// the sprites' sequences alive.
void Sequence_InstallSpriteHooks();

// The distinct object indices named by the instance-track keys of a sequence, walking clip
// masks, sub-tracks and nested sequences (each sequence once).
std::vector<int32_t> CSequence_GetInstanceObjects(CSequence* sequence);

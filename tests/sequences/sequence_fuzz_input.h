// One fuzz input through a sequence-data reader, shared by the three libFuzzer targets and
// the fuzz entry test: an ACRV chunk body, a SEQN chunk body, or the sequence block a sprite
// embeds. The input is two little-endian words and an image: for the chunks the body's offset
// and size in the image, for the sprite block the record's offset (the second word unused).
// A body outside the image is passed over (the loader never hands one on). A taken input is
// evaluated (every channel at five places, every sequence's instance objects and passed keys,
// and every sequence of the manager played for 60 frames forwards and 60 backwards);
// a refused one must say why and leave no sequence or curve behind. Both managers are emptied
// after it and the collector runs, as in a game, so nothing made outlives the input.
// Returns "" or what broke the readers' promise; *taken (when given) tells whether the reader
// took the input.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/chunk_reader.h"
#include "script/gc.h"
#include "sequences/anim_curve.h"
#include "sequences/keyframes.h"
#include "sequences/sequence_data.h"
#include "sequences/sequence_events.h"
#include "sequences/sequence_managers.h"
#include "sequences/sequence_player.h"
#include "support/collector_heap.h"

enum class SequenceFuzzReader { Curves, Sequences, SpriteBlock };

namespace sequence_fuzz {

inline void Exercise()
{
    for (int32_t i = 0; i < g_AnimCurveManager.capacity; ++i) {
        CAnimCurve* c = g_AnimCurveManager.curves[i];
        if (!c) continue;
        for (int32_t k = 0; k < c->channelCount; ++k)
            if (CAnimCurveChannel* ch = c->channels[k])
                for (float x : {-1.0f, 0.0f, 0.25f, 1.0f, 2.0f}) (void)ch->Evaluate(x);
    }
}

inline void ExerciseSequence(CSequence* s)
{
    if (!s) return;
    (void)CSequence_GetInstanceObjects(s);
    int32_t first[2], last[2];
    for (IKeyframeStore* store : {static_cast<IKeyframeStore*>(s->messageEventKeyframes),
                                  static_cast<IKeyframeStore*>(s->momentKeyframes)})
        if (store)
            for (int32_t mode = 0; mode < 3; ++mode)
                (void)store->GetKeysPassed(mode, 1.0f, s->length, s->length * 0.75f, s->length * 0.25f, 1.0f, first, last,
                                           true, true);
}

// Plays a sequence of the manager as an element would: update, walk, passed keys.
inline void PlaySequence(CSequence* s)
{
    if (!s || g_SequenceManager.GetSequence(s->index) != s) return;
    CSequenceInstance* inst = g_SequenceManager.NewInstance();
    if (!inst) return;
    inst->sequence = s->index;
    for (float direction : {1.0f, -1.0f}) {
        inst->headDirection = direction;
        inst->finished = 0;
        for (int frame = 0; frame < 60; ++frame) {
            Sequence_ResetPendingLists();
            Sequence_UpdateInstance(inst, nullptr, 0, 0, 30);
        }
    }
    Sequence_ResetPendingLists();
    Sequence_ClearSpriteMessages();
    g_SequenceManager.FreeInstance(inst);
}

}  // namespace sequence_fuzz

inline std::string Sequence_RunFuzzInput(SequenceFuzzReader reader, const uint8_t* data, size_t size,
                                         bool* taken = nullptr)
{
    pwtest::StartCollectorHeapOnce();
    if (taken) *taken = false;
    if (size < 8) return "";
    uint32_t at = 0, length = 0;
    std::memcpy(&at, data, 4);
    std::memcpy(&length, data + 4, 4);
    std::vector<uint8_t> bytes(data + 8, data + size);
    const ImageReader image(bytes.data(), bytes.size());
    if (reader != SequenceFuzzReader::SpriteBlock && !image.Contains(at, length)) return "";

    std::string problem, error;
    bool ok = false;
    switch (reader) {
        case SequenceFuzzReader::Curves: ok = AnimCurve_Load(image, at, length, &error); break;
        case SequenceFuzzReader::Sequences: ok = Sequence_Load(image, at, length, &error); break;
        case SequenceFuzzReader::SpriteBlock: {
            CSequence* s = Sequence_LoadSpriteSequence(0, image, at, &error);
            ok = s != nullptr;
            sequence_fuzz::ExerciseSequence(s);
            break;
        }
    }
    if (taken) *taken = ok;
    if (ok) {
        sequence_fuzz::Exercise();
        for (int32_t i = 0; i < g_SequenceManager.sequenceCapacity; ++i) {
            sequence_fuzz::ExerciseSequence(g_SequenceManager.sequences[i]);
            sequence_fuzz::PlaySequence(g_SequenceManager.sequences[i]);
        }
    } else if (error.empty()) {
        problem = "an input was refused without a reason";
    } else if (g_SequenceManager.sequenceCount != 0 || g_AnimCurveManager.count != 0 ||
               Sequence_GetSpriteSequence(0) != nullptr) {
        problem = "a refused input left objects behind: " + error;
    }
    Sequence_FreeSpriteSequences();
    Sequence_FreeAll();
    // The managers let go of their objects; the collector frees them and everything they
    // held, so a long fuzz run does not grow.
    GC_CollectAll();
    return problem;
}

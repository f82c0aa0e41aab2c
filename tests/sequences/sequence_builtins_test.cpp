// The sequence built-ins: registration with their counts, the sequence argument rule, the
// clamps of the setters, track ids, keyframe descriptions by kind, the three makers and
// their refused types, the override's checks, and every wrong-count text.
#include <algorithm>
#include <string>
#include <vector>

#include "data/ds_containers.h"
#include "data/ds_pools.h"
#include "gfx/resource_builtins.h"
#include "script/arg_readers.h"
#include "script/function_registry.h"
#include "script/runtime_error.h"
#include "script/script_array.h"
#include "sequences/keyframes.h"
#include "sequences/sequence_builtins.h"
#include "sequences/sequence_fixture.h"
#include "support/builtin_call.h"

namespace {

using script_test::ErrorOf;
using script_test::Object;
using script_test::Real;
using script_test::Str;

// Runs each test against the functions Sequence_ProvideBuiltins registers. Call leaves its return
// value in result, and the helpers below decode that one value, so they have to run before the
// next Call replaces it.
class SequenceBuiltins : public SequenceBuiltinTest {
protected:
    SequenceBuiltins() : SequenceBuiltinTest(Sequence_ProvideBuiltins) {}
    double Number() { return RValue_ToReal(&result); }
    // The -999 stands for a result that is no array. Without it a wrong result kind would read as
    // an empty list and could pass for a track with no children.
    std::vector<double> Numbers()
    {
        std::vector<double> out;
        if (RValue_Kind(&result) != VALUE_ARRAY || !result.pArray) return {-999};
        for (int32_t i = 0; i < result.pArray->length; ++i) out.push_back(RValue_ToReal(&result.pArray->elements[i]));
        return out;
    }
    // The keys of the map the result names, in bucket order, with their values as text.
    std::vector<std::string> MapEntries()
    {
        std::vector<std::string> out;
        // Number() turns the result into a map index. A result of -1, or another index with no map
        // behind it, comes back as the single entry "no map", which shows up clearly in a failed
        // comparison.
        CDS_Map* m = g_DsMaps.Get(static_cast<int>(Number()));
        if (!m) return {"no map"};
        for (DsMapNode* n = m->First(); n; n = m->After(n)) {
            const bool text = RValue_Kind(&n->value) == VALUE_STRING;
            const char* key = RValue_Kind(&n->key) == VALUE_STRING ? RValue_StringText(&n->key) : nullptr;
            // Strings are put in quotes, so the text '5' and the number 5 differ. Numbers lose
            // their fraction through the int64_t cast: a stored 2.5 is listed as value=2.
            out.push_back(std::string(key ? key : "?") + "=" +
                          (text ? "'" + std::string(RValue_StringText(&n->value)) + "'"
                                : std::to_string(static_cast<int64_t>(RValue_ToReal(&n->value)))));
        }
        // Bucket order depends on hashing, so the entries are sorted here and the expected lists
        // must be written in sorted order too.
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Builds a key, puts it alone in a channel map and hands that map to the store as one keyframe.
// The returned pointer is the key now held by the map, so a caller can fill in the payload after
// insertion, as in AddKey(...)->sequence = 3.
template <typename K>
K* AddKey(CKeyFrameStore<K>* store, float frame, float length, int channel = 0)
{
    auto* map = new typename Keyframe<K>::ChannelMap(1);
    auto* k = new K();
    k->channel = channel;
    map->Insert(channel, k);
    EXPECT_TRUE(store->AddKeyframe(frame, length, false, false, map));
    return k;
}

TEST_F(SequenceBuiltins, RegisteredInLayerModeInTheirOrderWithTheirCounts)
{
    // The order of these rows is part of the test: a row moved out of registration order fails the
    // index check below even when its count is right.
    const std::pair<const char*, int> rows[] = {
        {"sequence_length", 2}, {"sequence_fps", 2}, {"sequence_loopmode", 2}, {"sequence_name", 2},
        {"sequence_get_length", 1}, {"sequence_get_fps", 1}, {"sequence_get_loopmode", 1},
        {"sequence_get_name", 1}, {"sequence_get_tracks", 1}, {"sequence_track_get_name", 1},
        {"sequence_track_get_type", 1}, {"sequence_track_get_animcurves", 1},
        {"sequence_track_get_numkeyframes", 1}, {"sequence_track_get_keyframe", 2},
        {"sequence_track_get_tracks", 1}, {"sequence_create", 0}, {"sequence_destroy", 1}, {"sequence_exists", 1},
        {"sequence_keyframe_new", 1}, {"sequence_keyframedata_new", 1}, {"sequence_track_new", 1},
        {"sequence_get_objects", 1}, {"sequence_instance_override_object", 3},
    };
    // Starting at -1 lets the first function have index 0.
    int previous = -1;
    for (auto [name, argc] : rows) {
        int index = -1;
        // This stops the test at a missing name, because index would still be -1 and the count
        // lookup after it would be meaningless.
        ASSERT_TRUE(Code_Function_Find(name, &index)) << name;
        EXPECT_EQ(Code_Function_GetArgCount(index), argc) << name;
        // Indices must rise but need not be consecutive, so other functions registered in between
        // do not break this.
        EXPECT_GT(index, previous) << name;
        previous = index;
    }
}

TEST_F(SequenceBuiltins, WrongCountsReportTheirTexts)
{
    struct Case {
        const char* name;
        int argc;
        const char* error;
    };
    // The texts are spelled out in full because they don't follow from the name column:
    // sequence_track_new reports itself as sequencetrack_new(), and destroy and exists word their
    // complaint differently from each other.
    const Case cases[] = {
        {"sequence_destroy", 2, "sequence_destroy() - requires a sequence ID or object"},
        {"sequence_exists", 0, "sequence_exists() - requires a sequence ID or struct"},
        {"sequence_get_name", 2, "sequence_get_name() - wrong number of arguments"},
        {"sequence_get_fps", 0, "sequence_get_fps() - wrong number of arguments"},
        {"sequence_get_objects", 2, "sequence_get_objects() - wrong number of arguments"},
        {"sequence_length", 1, "sequence_length() - wrong number of arguments"},
        {"sequence_loopmode", 3, "sequence_loopmode() - wrong number of arguments"},
        {"sequence_track_get_tracks", 2, "sequence_track_get_tracks() - wrong number of arguments"},
        {"sequence_track_get_keyframe", 1, "sequence_track_get_keyframe() - wrong number of arguments"},
        {"sequence_track_new", 2, "sequencetrack_new() - requires a type parameter"},
        {"sequence_keyframe_new", 2, "sequencekeyframe_new() - requires a type parameter"},
        {"sequence_keyframedata_new", 2, "sequencekeyframedata_new() - requires a type parameter"},
        {"sequence_instance_override_object", 2, "sequence_instance_override_object() - wrong number of arguments"},
    };
    for (const Case& c : cases) {
        std::vector<RValue> args;
        // The values are filler, as the count alone is what each row gets wrong. An argc of 0
        // leaves the list empty.
        for (int i = 0; i < c.argc; ++i) args.push_back(Real(1));
        EXPECT_EQ(Call(c.name, std::move(args)), c.error) << c.name;
        // The children's row defaults to 0 like its missing-track result.
        EXPECT_EQ(Number(), std::string(c.name) == "sequence_track_get_tracks" ? 0 : -1) << c.name;
    }
}

TEST_F(SequenceBuiltins, SequencesAreMadeFoundSetAndDestroyed)
{
    EXPECT_EQ(Call("sequence_create", {}), "");
    ASSERT_EQ(RValue_Kind(&result), VALUE_OBJECT);
    auto* made = static_cast<CSequence*>(result.pObj);
    // The slot is kept as a plain number because it is still needed for lookups after the sequence
    // itself has been destroyed.
    const int slot = made->index;
    CSequence* file = g_SequenceManager.NewSequence();
    // This flag marks the sequence as one loaded from the game's data, which is what makes
    // sequence_destroy refuse it further down.
    file->fromGameData = 1;
    file->name = Sequence_CopyText("seq_file");

    // The sequence is named by its index here and by its new name in the next call, so the rename
    // must be visible to the lookup by name at once.
    EXPECT_EQ(Call("sequence_name", {Real(slot), Str("seq_made")}), "");
    EXPECT_STREQ(made->name, "seq_made");
    EXPECT_EQ(Call("sequence_get_name", {Str("seq_made")}), "");
    EXPECT_STREQ(RValue_StringText(&result), "seq_made");
    EXPECT_EQ(Call("sequence_get_name", {Str("SEQ_MADE")}), "") << "names match byte for byte";
    EXPECT_EQ(Number(), -1);
    struct Set {
        const char* setter;
        double value;
        const char* getter;
        double want;
    };
    // Length drops its fraction and stops at 0, so 12.9 becomes 12 rather than 13 and -4 becomes
    // 0. Speed also stops at 0 but keeps its fraction, as 12.5 shows. The loop mode is stored as
    // given, even 7.
    const Set sets[] = {{"sequence_length", 12.9, "sequence_get_length", 12}, {"sequence_length", -4, "sequence_get_length", 0},
                        {"sequence_fps", -1, "sequence_get_fps", 0},         {"sequence_fps", 12.5, "sequence_get_fps", 12.5},
                        {"sequence_loopmode", 7, "sequence_get_loopmode", 7}};
    for (const Set& s : sets) {
        // The setter gets the object and the getter gets the slot number, so each row also proves
        // that both forms of argument reach the same sequence.
        EXPECT_EQ(Call(s.setter, {Object(made), Real(s.value)}), "") << s.setter;
        EXPECT_EQ(Call(s.getter, {Real(slot)}), "") << s.getter;
        EXPECT_EQ(Number(), s.want) << s.setter << " " << s.value;
    }
    EXPECT_EQ(Call("sequence_get_length", {Real(999)}), "") << "a missing sequence is quiet";
    EXPECT_EQ(Number(), -1);

    EXPECT_EQ(Call("sequence_exists", {Object(made)}), "");
    EXPECT_EQ(Number(), 1);
    EXPECT_NE(Call("sequence_exists", {Str("seq_made")}), "") << "the integer reader refuses a name";

    EXPECT_EQ(Call("sequence_destroy", {Object(file)}), "sequence_destroy() - can't delete a sequence created in the IDE");
    // A refused destroy must leave the sequence in its slot, so the check looks at the manager and
    // not just at the error text.
    EXPECT_EQ(g_SequenceManager.GetSequence(file->index), file);
    EXPECT_EQ(Call("sequence_destroy", {Real(999)}), "sequence_destroy() - specified sequence not valid");
    // A sequence that lives outside the manager (as a sprite's own does) is refused too.
    auto* outside = new CSequence();
    // The error is the same as for a sequence from the game data, although fromGameData is not set
    // here. The text alone therefore does not tell which of the two reasons applied.
    EXPECT_EQ(Call("sequence_destroy", {Object(outside)}),
              "sequence_destroy() - can't delete a sequence created in the IDE");
    EXPECT_EQ(Call("sequence_exists", {Object(outside)}), "");
    EXPECT_EQ(Number(), 0);

    // Destroy accepts a name where sequence_exists refused one above, so the two functions read
    // their argument by different rules.
    EXPECT_EQ(Call("sequence_destroy", {Str("seq_made")}), "");
    EXPECT_EQ(g_SequenceManager.GetSequence(slot), nullptr);
    EXPECT_EQ(Call("sequence_exists", {Real(slot)}), "");
    EXPECT_EQ(Number(), 0);
    EXPECT_EQ(Call("sequence_create", {}), "");
    // Because slots are reused, an index kept by a script after a destroy can later name a
    // different sequence.
    EXPECT_EQ(static_cast<CSequence*>(result.pObj)->index, slot) << "the emptied slot is reused";
}

TEST_F(SequenceBuiltins, TracksAreReadByIdAndKeyframesDescribedByKind)
{
    CSequence* seq = g_SequenceManager.NewSequence();
    // Track_Create returns a general track pointer, so the class in each cast has to match the
    // constant passed beside it.
    auto* nest = static_cast<CSequenceSequenceTrack*>(Track_Create(kTrackSequence));
    nest->name = Sequence_CopyText("nest");
    auto* text = static_cast<CSequenceTextTrack*>(Track_Create(kTrackText));
    auto* strings = static_cast<CSequenceStringTrack*>(Track_Create(kTrackString));
    auto* real = static_cast<CSequenceRealTrack*>(Track_Create(kTrackReal));
    // The tree is seq holding nest and text, with strings and real inside nest. The child count of
    // 2 checked below comes from that second level.
    seq->AddTrack(nest);
    seq->AddTrack(text);
    nest->AddTrack(strings);
    nest->AddTrack(real);
    AddKey(nest->keyframes, 0, 5)->sequence = 3;
    CTextTrackKey* t = AddKey(text->keyframes, 2, 4, 1);
    t->text = Sequence_CopyText("hi");
    t->wrap = 1;
    // The two bytes are reported separately: the low byte 0x01 comes back as alignmentH=1 and the
    // high byte 0x02 as alignmentV=2.
    t->alignment = 0x0201;
    t->fontIndex = 4;
    AddKey(strings->keyframes, 1, 1)->value = Sequence_CopyText("word");
    CRealTrackKey* r = AddKey(real->keyframes, 0, 1);
    r->value = 2.5f;
    r->curve = 77;  // names no curve
    // This second keyframe has an empty channel map. It raises the count of text to 2, so index 1
    // is in range yet has no key to describe, which is a different case from index 2.
    text->keyframes->AddKeyframe(9, 1, false, false, new Keyframe<CTextTrackKey>::ChannelMap(1));
    for (int i = 0; i < 3; ++i) {
        CAnimCurve* c = g_AnimCurveManager.NewCurve();
        nest->AddOwnedCurve(c);
    }

    EXPECT_EQ(Call("sequence_get_tracks", {Object(seq)}), "");
    std::vector<double> ids;
    // The expected ids are gathered by walking the live list, so the array must follow the list's
    // order and not the order in which the tracks were added.
    for (CSequenceBaseTrack* q = seq->tracks; q; q = q->next) ids.push_back(q->id);
    EXPECT_EQ(Numbers(), ids) << "ids, not objects";
    EXPECT_EQ(Call("sequence_track_get_name", {Real(nest->id)}), "");
    EXPECT_STREQ(RValue_StringText(&result), "nest");
    EXPECT_EQ(Call("sequence_track_get_tracks", {Object(nest)}), "");
    EXPECT_EQ(Numbers().size(), 2u);
    EXPECT_EQ(Call("sequence_track_get_animcurves", {Real(nest->id)}), "");
    EXPECT_EQ(Numbers().size(), 3u);
    EXPECT_EQ(Call("sequence_track_get_numkeyframes", {Real(nest->id)}), "");
    EXPECT_EQ(Number(), 1);
    // A missing track counts as having 0 keyframes, while its type is -1. Neither reports an
    // error, so scripts see just the default value.
    EXPECT_EQ(Call("sequence_track_get_numkeyframes", {Real(99999)}), "");
    EXPECT_EQ(Number(), 0);
    EXPECT_EQ(Call("sequence_track_get_type", {Real(99999)}), "");
    EXPECT_EQ(Number(), -1);
    EXPECT_EQ(Call("sequence_track_get_type", {Real(text->id)}), "");
    // A literal is used instead of kTrackText to pin the number that scripts see.
    EXPECT_EQ(Number(), 17);

    struct Describe {
        CSequenceBaseTrack* track;
        int index;
        std::vector<std::string> entries;  // sorted; {} for the result -1
    };
    // The common entries repeat in each row and the rest depend on the track's kind. For real,
    // curve 77 does not exist and is reported as curve_index=-1, and 2.5 is listed as 2 because of
    // MapEntries.
    const Describe cases[] = {
        {nest, 0, {"disabled=0", "key=0", "length=5", "sequence_index=3", "stretch=0"}},
        {strings, 0, {"disabled=0", "key=1", "length=1", "stretch=0", "value='word'"}},
        {real, 0, {"curve_index=-1", "disabled=0", "key=0", "length=1", "stretch=0", "value=2"}},
        {text,
         0,
         {"alignmentH=1", "alignmentV=2", "disabled=0", "font_index=4", "key=2", "length=4", "stretch=0",
          "text='hi'", "wrap=1"}},
        {text, 1, {}},   // a keyframe without channels
        {text, 2, {}},   // past the count
        {text, -1, {}},  // negative
    };
    for (const Describe& d : cases) {
        SCOPED_TRACE(std::to_string(d.track->type) + " " + std::to_string(d.index));
        EXPECT_EQ(Call("sequence_track_get_keyframe", {Object(d.track), Real(d.index)}), "");
        // An empty list in the table means that the call must return -1 and make no map, still
        // without an error.
        if (d.entries.empty())
            EXPECT_EQ(Number(), -1);
        else
            EXPECT_EQ(MapEntries(), d.entries);
    }
}

TEST_F(SequenceBuiltins, MakersTakeTheirTypesAndRefuseOthers)
{
    // Refused types give an error and the result -1. Track types and keyframe types are tried
    // separately because each maker does its own check.
    EXPECT_EQ(Call("sequence_track_new", {Real(12)}), "Unsupported track type");
    EXPECT_EQ(Number(), -1);
    EXPECT_EQ(Call("sequence_keyframe_new", {Real(8)}), "Unsupported keyframe type");
    EXPECT_EQ(Call("sequence_keyframedata_new", {Real(9)}), "Unsupported keyframe type");
    // The count is taken after the refused calls and just before the accepted one, so the
    // difference of 1 belongs to that single track.
    const int before = Track_MapCount();
    EXPECT_EQ(Call("sequence_track_new", {Real(3)}), "");
    ASSERT_EQ(RValue_Kind(&result), VALUE_OBJECT);
    auto* track = static_cast<CSequenceBaseTrack*>(result.pObj);
    EXPECT_EQ(track->type, 3);
    EXPECT_EQ(Track_MapCount(), before + 1);
    EXPECT_EQ(Track_Find(track->id), track) << "found by its id at once";
    EXPECT_EQ(static_cast<CSequenceRealTrack*>(track)->interpolation, 0);
    // The list jumps from 7 to 13; 8 and 9 are among the refused keyframe types above.
    for (int type : {1, 2, 3, 4, 5, 6, 7, 13, 14, 15, 16, 17}) {
        EXPECT_EQ(Call("sequence_keyframe_new", {Real(type)}), "") << type;
        // The cast to TWObjectBase comes first so that dynamic_cast can check the real class,
        // giving null when the maker returned some other kind of object.
        auto* kf = dynamic_cast<CKeyframeBase*>(static_cast<TWObjectBase*>(result.pObj));
        ASSERT_NE(kf, nullptr) << type;
        EXPECT_EQ(kf->frame, 0);
        EXPECT_EQ(kf->length, 0);
        EXPECT_EQ(Call("sequence_keyframedata_new", {Real(type)}), "") << type;
        // kf was taken from result before this second call overwrote it, so both objects are at
        // hand for the pairing check.
        auto* key = dynamic_cast<CTrackKeyBase*>(static_cast<TWObjectBase*>(result.pObj));
        ASSERT_NE(key, nullptr) << type;
        EXPECT_TRUE(kf->AcceptsKey(key)) << "the key fits the keyframe of its type " << type;
    }
}

TEST_F(SequenceBuiltins, TheOverrideNeedsASequenceInstance)
{
    CSequence* seq = g_SequenceManager.NewSequence();
    // A sequence is an object too, but not an instance of one, so being an object is not enough
    // for the override.
    EXPECT_EQ(Call("sequence_instance_override_object", {Object(seq), Real(0), Real(1)}),
              "sequence_instance_override_object() - specified sequence instance is not valid");
    CSequenceInstance* inst = g_SequenceManager.NewInstance();
    // Unlike a wrong object, an instance whose sequence cannot be found is no error: the call
    // returns -1 and records no track path.
    inst->sequence = 999;  // gone: nothing happens
    EXPECT_EQ(Call("sequence_instance_override_object", {Object(inst), Real(0), Real(1)}), "");
    EXPECT_EQ(Number(), -1);
    EXPECT_EQ(SequenceTrackPath_Count(), 0);
}

}  // namespace

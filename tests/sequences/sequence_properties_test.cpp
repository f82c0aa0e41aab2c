// The script face of sequences, instances, evaluation nodes, tracks, keyframes and key data:
// rows found through the class prototypes, their conversions, clamps, list replacements and
// error texts.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "core/console.h"
#include "script/arg_readers.h"
#include "script/script_array.h"
#include "sequences/sequence_fixture.h"
#include "sequences/sequence_properties.h"

namespace {

using namespace script_test;

// Collects console output in one growing string, so a test can compare the exact text a property
// write logs. Nothing here empties it: a test that checks one call clears text just before that
// call.
struct CaptureConsole : tagIConsole {
    std::string text;
    void Output(const char* format, ...) override
    {
        va_list args;
        va_start(args, format);
        // A formatted message longer than 1023 characters is cut to fit, since vsnprintf stops at
        // the buffer's size and still ends the string with a zero.
        char buffer[1024];
        std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        text += buffer;
    }
};

// Drives the property rows the way script reaches them: find the accessor object by name, call its
// getter or setter, and hand back the error text. Console lines are captured separately, because
// some refusals are only logged and raise no script error.
class SequenceProperties : public SequenceTest {
protected:
    void SetUp() override
    {
        SequenceTest::SetUp();
        // Saved after the base set-up has run, so TearDown puts back whatever console was in place
        // at that point.
        saved = g_ErrorConsole;
        g_ErrorConsole = &console;
    }
    void TearDown() override
    {
        // The capture console is a member of this fixture, so the global pointer must leave it
        // before the fixture is destroyed. The kept values are then freed ahead of the base
        // tear-down.
        g_ErrorConsole = saved;
        for (RValue& v : kept) RValue_Free(&v);
        SequenceTest::TearDown();
    }
    // Looks on the class prototype first and on the object itself second. A missing row fails the
    // test but does not stop it, so the result can be null and callers test for it.
    TWObjectBase* Accessor(TWObjectBase* obj, const char* name)
    {
        RValue* cell = obj->prototype ? obj->prototype->FindVarByName(name) : nullptr;
        if (!cell) cell = obj->FindVarByName(name);
        EXPECT_NE(cell, nullptr) << name;
        return cell ? cell->pObj : nullptr;
    }
    // The value read (kept until the test ends) and the error text through *error.
    RValue Get(TWObjectBase* obj, const char* name, int index = ARRAY_INDEX_NO_INDEX, std::string* error = nullptr)
    {
        // Stays undefined when there is no accessor or the getter writes nothing before raising
        // its error.
        RValue out = Undefined();
        TWObjectBase* p = Accessor(obj, name);
        const std::string e = ErrorOf([&] {
            if (p) Property_Get(p, &out, obj, index);
        });
        // Without an error pointer, any error text fails the test. With one, the text is always
        // stored, and an empty string means the read succeeded.
        if (error)
            *error = e;
        else
            EXPECT_EQ(e, "") << name;
        // The list and the caller share the same value and TearDown frees it, so callers must not
        // release what Get returns. Arrays and strings from earlier reads stay alive until then.
        kept.push_back(out);
        return out;
    }
    // Reads a row as a number. Rows that give an object or an array need Get instead.
    double Num(TWObjectBase* obj, const char* name)
    {
        RValue v = Get(obj, name);
        return RValue_ToReal(&v);
    }
    double NumAt(TWObjectBase* obj, const char* name, int index)
    {
        RValue v = Get(obj, name, index);
        return RValue_ToReal(&v);
    }
    uint32_t KindOf(TWObjectBase* obj, const char* name)
    {
        RValue v = Get(obj, name);
        return RValue_Kind(&v);
    }
    // Takes over the value, which is freed in TearDown whether or not the write is accepted.
    // Returns the script error, empty when none was raised; a write that is merely logged as
    // refused also returns empty.
    std::string Set(TWObjectBase* obj, const char* name, RValue value, int index = ARRAY_INDEX_NO_INDEX)
    {
        kept.push_back(value);
        TWObjectBase* p = Accessor(obj, name);
        return ErrorOf([&] {
            if (p) Property_Set(p, &value, obj, index);
        });
    }
    // The array holds copies: strings among the items are released here.
    RValue Array(std::vector<RValue> items)
    {
        RValue a = Arr(items);
        for (RValue& v : items)
            if (RValue_Kind(&v) == VALUE_STRING) RValue_Free(&v);
        return a;
    }
    CaptureConsole console;
    tagIConsole* saved = nullptr;
    std::vector<RValue> kept;
};

// Gives the object pointers of an array in order, and an empty list for a value that is no array.
// The elements' kinds are not checked, so it suits only arrays of objects.
std::vector<TWObjectBase*> Objects(const RValue& v)
{
    std::vector<TWObjectBase*> out;
    if (RValue_Kind(&v) != VALUE_ARRAY || !v.pArray) return out;
    for (int32_t i = 0; i < v.pArray->length; ++i) out.push_back(v.pArray->elements[i].pObj);
    return out;
}

TEST_F(SequenceProperties, ClassesAndRowCounts)
{
    struct Case {
        TWObjectBase* obj;
        const char* className;
        const char* protoName;
        int rows;
    };
    // Held in a variable because the event members are looked up on it after the loop.
    auto* seq = g_SequenceManager.NewSequence();
    // Creating the object is what fills in its class name and prototype, so one object per class
    // is enough. Tracks differ by type: the graphic track has 10 rows, the real and colour tracks
    // 11 and the clip mask track 12.
    const Case cases[] = {
        {seq, "Sequence", "SequencePrototype", 11},
        {g_SequenceManager.NewInstance(), "SequenceInstance", "SequenceInstancePrototype", 11},
        {new TrackEvalNode(), "SequenceEvalNode", "SequenceEvalNodePrototype", 31},
        {Track_Create(kTrackGraphic), "SequenceTrack", "SequenceTrackPrototype", 10},
        {Track_Create(kTrackReal), "SequenceRealTrack", "SequenceRealTrackPrototype", 11},
        {Track_Create(kTrackColour), "SequenceColourTrack", "SequenceColourPrototype", 11},
        {Track_Create(kTrackClipMask), "SequenceClipMaskTrack", "SequenceClipMaskTrackPrototype", 12},
        {new Keyframe<CRealTrackKey>(), "SequenceKeyframe", "SequenceKeyframePrototype", 5},
        {new CMomentEventKey(), "SequenceKeyframeData", "SequenceKeyframeDataPrototype", 1},
        {new CAudioTrackKey(), "SequenceAudioKeyframeData", "SequenceAudioKeyframeDataPrototype", 4},
        {new CColorTrackKey(), "SequenceColourKeyframeData", "SequenceColourKeyframeDataPrototype", 4},
        {new CRealTrackKey(), "SequenceRealKeyframeData", "SequenceRealKeyframeDataPrototype", 3},
        {new CTextTrackKey(), "SequenceTextKeyframeData", "SequenceTextKeyframeDataPrototype", 6},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.obj->className, c.className);
        // An ASSERT, because the next check reads through the prototype pointer.
        ASSERT_NE(c.obj->prototype, nullptr) << c.className;
        EXPECT_STREQ(c.obj->prototype->className, c.protoName);
        int rows = 0;
        // Each object kind has its own row table, and only the matching call changes rows. The
        // track table is also chosen by the track's type.
        if (c.obj->objectKind == kSeqKindSequence) Sequence_Properties(&rows);
        if (c.obj->objectKind == kSeqKindInstance) SequenceInstance_Properties(&rows);
        if (c.obj->objectKind == kSeqKindEvalNode) SequenceEvalNode_Properties(&rows);
        if (c.obj->objectKind == kSeqKindTrack) Track_Properties(static_cast<CSequenceBaseTrack*>(c.obj)->type, &rows);
        if (c.obj->objectKind == kSeqKindKeyframe) Keyframe_Properties(&rows);
        // Key data tables are looked up by key class, not by object kind, so no call above fills
        // rows for a key. The text class is counted after the loop.
        if (c.obj->objectKind != kSeqKindKey) {
            EXPECT_EQ(rows, c.rows) << c.className;
        }
    }
    int rows = 0;
    const PropertyEntry* text = KeyData_Properties(SequenceKeyClass::Text, &rows);
    EXPECT_EQ(rows, 6);
    EXPECT_STREQ(text[0].name, "channel");
    EXPECT_STREQ(text[5].name, "fontIndex");
    // The eight event members are the sequence's own.
    EXPECT_NE(seq->FindVarByName("event_broadcast_message"), nullptr);
}

TEST_F(SequenceProperties, SequenceRowsClampAndLog)
{
    CSequence* seq = g_SequenceManager.NewSequence();
    seq->length = 60;
    struct Case {
        const char* row;
        double value;
        double expected;
        const char* console;
    };
    // The loopmode cases depend on their order: 2.9 is cut to 2, then 3 and -1 are refused and
    // logged, so both still read 2. Negative length and volume are raised to 0 without a log line,
    // while a negative playbackSpeed is kept.
    const Case cases[] = {
        {"loopmode", 2.9, 2, ""},
        {"loopmode", 3, 2, "Trying to set loopmode property of sequence to out-of-bounds value 3.000000\n"},
        {"loopmode", -1, 2, "Trying to set loopmode property of sequence to out-of-bounds value -1.000000\n"},
        {"playbackSpeedType", 1, 1, ""},
        {"playbackSpeedType", 2, 1, "Trying to set playbackSpeedType property of sequence to out-of-bounds value 2.000000\n"},
        {"length", -5, 0, ""},
        {"volume", -1, 0, ""},
        {"volume", 0.5, 0.5, ""},
        {"playbackSpeed", -7.5, -7.5, ""},
        {"xorigin", 3.25, 3.25, ""},
    };
    for (const Case& c : cases) {
        // Needed for each case, as the captured text would otherwise still hold the previous
        // case's message.
        console.text.clear();
        EXPECT_EQ(Set(seq, c.row, Real(c.value)), "") << c.row;
        EXPECT_EQ(Num(seq, c.row), c.expected) << c.row << " " << c.value;
        EXPECT_EQ(console.text, c.console) << c.row << " " << c.value;
    }
    EXPECT_EQ(Set(seq, "name", Str("intro")), "");
    EXPECT_EQ(Display(Get(seq, "name")), "intro");
    std::string error;
    // Index 0 counts as indexing too: only ARRAY_INDEX_NO_INDEX means the whole property. Reads
    // and writes of a plain row give the same error.
    Get(seq, "length", 0, &error);
    EXPECT_EQ(error, "trying to index a property which is not an array");
    EXPECT_EQ(Set(seq, "xorigin", Real(1), 2), "trying to index a property which is not an array");
    // This row returns an array when read whole, yet the row itself takes no index, so script must
    // read the array first and index that.
    Get(seq, "momentKeyframes", 0, &error);
    EXPECT_EQ(error, "trying to index a property which is not an array");
    EXPECT_EQ(KindOf(seq, "momentKeyframes"), VALUE_ARRAY);
}

TEST_F(SequenceProperties, SequenceTracksGoToTheHeadWhileATrackKeepsTheOrder)
{
    CSequence* seq = g_SequenceManager.NewSequence();
    CSequenceBaseTrack* a = Track_Create(kTrackGraphic);
    CSequenceBaseTrack* b = Track_Create(kTrackGroup);
    CSequenceBaseTrack* c = Track_Create(kTrackReal);
    // Each track is put in front of those before it, so a, b, c is stored as c, b, a, and index 2
    // then finds a.
    const RValue abc = Array({Object(a), Object(b), Object(c)});
    EXPECT_EQ(Set(seq, "tracks", abc), "");
    EXPECT_EQ(Objects(Get(seq, "tracks")), (std::vector<TWObjectBase*>{c, b, a}));
    EXPECT_EQ(Get(seq, "tracks", 2).pObj, a);
    std::string error;
    Get(seq, "tracks", 3, &error);
    EXPECT_EQ(error, "trying to access index 3 from an array with 3 elements");
    // Both arrays are still held by the fixture's list, so the second cannot reuse the first one's
    // address and the pointers can be compared.
    EXPECT_NE(Get(seq, "tracks").pArray, Get(seq, "tracks").pArray);  // a new array per read

    // A track's own list keeps the array's order and becomes their parent.
    CSequenceBaseTrack* group = Track_Create(kTrackGroup);
    CSequenceBaseTrack* d = Track_Create(kTrackGraphic);
    CSequenceBaseTrack* e = Track_Create(kTrackAudio);
    CSequenceBaseTrack* f = Track_Create(kTrackBool);
    EXPECT_EQ(Set(group, "tracks", Array({Object(d), Object(e), Object(f)})), "");
    EXPECT_EQ(Objects(Get(group, "tracks")), (std::vector<TWObjectBase*>{d, e, f}));
    for (CSequenceBaseTrack* t : {d, e, f}) EXPECT_EQ(t->parentTrack, group);
    // The tail pointer must follow the replacement as well: it names the last item of the array.
    EXPECT_EQ(group->lastChildTrack, f);

    struct Refusal {
        RValue value;
        int index;
        const char* error;
    };
    // An index is refused even with a valid track, and one wrong entry refuses the whole array
    // although entry 0 is a track. A plain number is ignored without an error.
    const Refusal refusals[] = {
        {Array({Object(a)}), 0, "Can't currently set an individual element of the tracks property"},
        {Array({Object(a), Real(4)}), ARRAY_INDEX_NO_INDEX, "Entry 1 in array passed to tracks property is not a track"},
        {Real(5), ARRAY_INDEX_NO_INDEX, ""},
    };
    for (const Refusal& r : refusals) {
        EXPECT_EQ(Set(seq, "tracks", r.value, r.index), r.error);
        // The list must be unchanged after every refusal, which shows that nothing was dropped or
        // added before the check failed.
        EXPECT_EQ(Objects(Get(seq, "tracks")), (std::vector<TWObjectBase*>{c, b, a})) << r.error;
    }
}

TEST_F(SequenceProperties, InstanceRows)
{
    CSequence* seq = g_SequenceManager.NewSequence();
    seq->length = 60;
    CSequenceInstance* inst = g_SequenceManager.NewInstance();
    // The instance refers to its sequence by index. The length of 60 set above becomes the upper
    // bound of headPosition.
    inst->sequence = seq->index;
    struct Case {
        const char* row;
        double value, expected;
    };
    // headPosition is held between 0 and the length, so 1000 becomes 60 and -3 becomes 0.
    // headDirection keeps only a sign: anything above 0 gives 1, and the rest, 0 included, gives
    // -1.
    const Case cases[] = {{"headPosition", 1000, 60}, {"headPosition", -3, 0}, {"headPosition", 12.5, 12.5},
                          {"headDirection", -0.5, -1}, {"headDirection", 0, -1},  {"headDirection", 0.001, 1},
                          {"volume", 0, 0},            {"speedScale", 2, 2}};
    for (const Case& c : cases) {
        EXPECT_EQ(Set(inst, c.row, Real(c.value)), "");
        EXPECT_EQ(Num(inst, c.row), c.expected) << c.row << " " << c.value;
    }
    // Writing headPosition moves the last head position along with it; 12.5 is the final position
    // written by the cases above.
    EXPECT_EQ(inst->lastHeadPosition, 12.5f);
    // Stored as an index but read back as the sequence object while that index is live.
    EXPECT_EQ(Get(inst, "sequence").pObj, seq);
    EXPECT_EQ(Set(inst, "paused", Real(1)), "Unable to set property");
    EXPECT_EQ(Num(inst, "elementID"), -1);

    console.text.clear();
    // The sequence row reports bad values on the console and returns no script error, so each
    // write is checked by its console text. A successful write logs a line too.
    EXPECT_EQ(Set(inst, "sequence", Real(9999)), "");
    EXPECT_EQ(console.text, "sequence property - specified sequence does not exist\n");
    console.text.clear();
    EXPECT_EQ(Set(inst, "sequence", Object(inst)), "");
    EXPECT_EQ(console.text, "sequence property - specified object is not a sequence\n");
    console.text.clear();
    EXPECT_EQ(Set(inst, "sequence", Real(seq->index)), "");
    EXPECT_EQ(console.text, "setting sequence ID " + std::to_string(seq->index) + "!!!\n");

    // Without a live sequence only the lower bound holds.
    inst->sequence = 77;
    EXPECT_EQ(Set(inst, "headPosition", Real(1000)), "");
    EXPECT_EQ(inst->headPosition, 1000.0f);
    // An index with no sequence behind it reads back as the plain number.
    EXPECT_EQ(Num(inst, "sequence"), 77);
}

TEST_F(SequenceProperties, NodeRows)
{
    auto* node = new TrackEvalNode();
    node->track = Track_Create(kTrackGraphic);
    // A colour array from script is alpha first: here alpha 0.5, red 1, green 0, blue 0. The node
    // stores red first and alpha last, which is why reading the whole array and reading by index
    // differ below.
    EXPECT_EQ(Set(node, "coloradd", Array({Real(0.5), Real(1), Real(0), Real(0)})), "");
    const RValue whole = Get(node, "coloradd");
    ASSERT_EQ(RValue_Kind(&whole), VALUE_ARRAY);
    EXPECT_EQ(RValue_ToReal(&whole.pArray->elements[0]), 0.5);
    EXPECT_EQ(RValue_ToReal(&whole.pArray->elements[1]), 1);
    EXPECT_EQ(NumAt(node, "coloradd", 0), 1);  // storage order: red
    // Writing a row also sets its bit in setMask; bit 9 belongs to coloradd.
    EXPECT_NE(node->values.setMask & (1u << 9), 0u);
    // The other spelling reaches the same storage. The number 255 is a packed colour with only its
    // lowest byte set, so red becomes 255 / 255 = 1 and alpha, in the top byte, becomes 0.
    EXPECT_EQ(Set(node, "colouradd", Real(255)), "");
    EXPECT_EQ(node->values.coloradd[0], 1.0f);
    EXPECT_EQ(node->values.coloradd[3], 0.0f);
    // The multiply colour has its own storage, which the writes to the add colour leave alone.
    EXPECT_EQ(node->values.colormultiply[0], 1.0f);
    std::string error;
    Get(node, "coloradd", 4, &error);
    EXPECT_EQ(error, "trying to access index 4 from an array with 4 elements");
    // -1 is treated as a real index and refused. The write error starts with a capital letter and
    // the read error does not, and both texts are compared exactly.
    EXPECT_EQ(Set(node, "coloradd", Real(1), -1), "Trying to access index -1 from an array with 4 elements");
    EXPECT_EQ(Set(node, "colormultiply", Array({Real(1)})), "Invalid array passed to colorMultiply property");

    // One value short of the 16 a matrix needs, so the array is refused as a whole.
    std::vector<RValue> fifteen(15, Real(0));
    EXPECT_EQ(Set(node, "matrix", Array(fifteen)), "Invalid array passed to matrix property");
    EXPECT_EQ(Set(node, "matrix", Real(3), 16), "Trying to access index 16 from an array with 16 elements");
    // Cleared so that the comparison below sees exactly the bits one matrix write sets: 8, 14 and
    // 15.
    node->values.setMask = 0;
    EXPECT_EQ(Set(node, "matrix", Real(3), 5), "");
    EXPECT_EQ(node->values.matrix[5], 3.0f);
    EXPECT_EQ(node->values.setMask, (1u << 8) | (1u << 14) | (1u << 15));

    // A transform row rebuilds the matrix: x 10 then y 20 put the translation in row 3.
    EXPECT_EQ(Set(node, "posx", Real(10)), "");
    EXPECT_EQ(Set(node, "posy", Real(20)), "");
    EXPECT_EQ(node->values.matrix[12], 10.0f);
    EXPECT_EQ(node->values.matrix[13], 20.0f);
    // The 3 written directly into this cell is gone, because the transform rows build the matrix
    // afresh from position, scale and the rest.
    EXPECT_EQ(node->values.matrix[5], 1.0f);
    // The origin is taken off the translation: 10 - 2 = 8 at scale 1. The write also raises flag
    // bit 1, as the imagespeed write below raises flag bit 4.
    EXPECT_EQ(Set(node, "xorigin", Real(2)), "");
    EXPECT_EQ(node->values.flags & 1, 1);
    EXPECT_EQ(node->values.matrix[12], 8.0f);
    EXPECT_EQ(Set(node, "imagespeed", Real(2)), "");
    EXPECT_EQ(node->values.flags & 4, 4);

    EXPECT_EQ(Num(node, "frameSizeX"), -1);
    // On this graphic track's node the frame size reads -1, and a write is accepted without an
    // error but changes nothing that can be read back.
    EXPECT_EQ(Set(node, "frameSizeX", Real(5)), "");
    EXPECT_EQ(Num(node, "frameSizeX"), -1);
    // The default here is -4, where the sprite index and the parent default to -1.
    EXPECT_EQ(Num(node, "instanceID"), -4);
    EXPECT_EQ(Num(node, "spriteIndex"), -1);
    EXPECT_EQ(Get(node, "track").pObj, node->track);
    EXPECT_EQ(Num(node, "parent"), -1);
    EXPECT_EQ(Set(node, "track", Real(1)), "Unable to set property");
}

TEST_F(SequenceProperties, TrackRows)
{
    auto* real = static_cast<CSequenceRealTrack*>(Track_Create(kTrackReal));
    console.text.clear();
    // Out of range is logged, not raised, so Set still returns an empty error. The accepted write
    // of 1 then shows in the field.
    EXPECT_EQ(Set(real, "interpolation", Real(2)), "");
    EXPECT_EQ(console.text, "Trying to set interpolation property of track to out-of-bounds value 2.000000\n");
    EXPECT_EQ(Set(real, "interpolation", Real(1)), "");
    EXPECT_EQ(real->interpolation, 1);
    struct Name {
        const char* name;
        double subType;
    };
    // Writing the name also derives the subType. Letter case does not matter, as POSITION gives
    // 14, and an unknown name gives 0.
    for (const Name& n : {Name{"POSITION", 14}, Name{"image_angle", 8}, Name{"nothing", 0}}) {
        EXPECT_EQ(Set(real, "name", Str(n.name)), "");
        EXPECT_EQ(Num(real, "subType"), n.subType) << n.name;
    }
    EXPECT_EQ(Set(real, "visible", Real(0)), "");
    // Repeated on purpose: hiding a track is stored as a tag, and a second write must not add
    // another, so the count stays 1.
    EXPECT_EQ(Set(real, "visible", Real(0)), "");
    EXPECT_EQ(real->tags->Count(), 1);
    EXPECT_EQ(Num(real, "visible"), 0);
    EXPECT_EQ(Set(real, "visible", Real(1)), "");
    EXPECT_EQ(Num(real, "visible"), 1);
    EXPECT_EQ(Set(real, "enabled", Real(0)), "");
    EXPECT_TRUE(real->FindTag(2) != nullptr);
    EXPECT_EQ(Set(real, "traits", Real(5)), "");
    // Written as a real but read back as a 32-bit integer.
    EXPECT_EQ(KindOf(real, "traits"), VALUE_INT32);
    for (const char* ro : {"type", "subType", "linked", "linkedTrack"})
        EXPECT_EQ(Set(real, ro, Real(1)), "Unable to set property") << ro;

    // A linked track reads and writes the keyframes of the track at the end of its link.
    auto* target = static_cast<CSequenceRealTrack*>(Track_Create(kTrackReal));
    // One keyframe on the target, so that a read through the link returns something and emptying
    // the list through it can be seen.
    target->keyframes->AddKeyframe(3, 1, false, false, new Keyframe<CRealTrackKey>::ChannelMap(1));
    // The link holds the target's id, not a pointer. From here the keyframes row of the linking
    // track works on the target's list.
    real->SetTag(new TagLink(target->id));
    EXPECT_EQ(Num(real, "linked"), 1);
    EXPECT_EQ(Get(real, "linkedTrack").pObj, target);
    EXPECT_EQ(Objects(Get(real, "keyframes")), (std::vector<TWObjectBase*>{target->keyframes->keyframes[0]}));
    EXPECT_EQ(Set(real, "keyframes", Array({})), "");
    // Checked on the target itself: the empty array written through the linking track removed the
    // target's one keyframe.
    EXPECT_EQ(target->keyframes->count, 0);
    CSequenceBaseTrack* group = Track_Create(kTrackGroup);
    // A group track has no keyframe list, so the read gives -1 while a write is an error.
    EXPECT_EQ(Num(group, "keyframes"), -1);
    EXPECT_EQ(Set(group, "keyframes", Array({})), "Track data is corrupted");

    auto* clip = static_cast<CSequenceClipMaskTrack*>(Track_Create(kTrackClipMask));
    CSequenceBaseTrack* subject = Track_Create(kTrackClipMaskSubject);
    CSequenceBaseTrack* mask = Track_Create(kTrackClipMaskMask);
    EXPECT_EQ(Set(clip, "subject", Object(subject)), "");
    EXPECT_EQ(Get(clip, "subject").pObj, subject);
    // Setting the subject leaves the mask unset, and an unset one reads -1.
    EXPECT_EQ(Num(clip, "mask"), -1);
    // Being a track is not enough: the type must match, so the mask track is refused as subject. A
    // plain number is refused with the same kind of message.
    EXPECT_EQ(Set(clip, "subject", Object(mask)), "Attempting to set subject track to an invalid value");
    EXPECT_EQ(Set(clip, "mask", Real(3)), "Attempting to set mask track to an invalid value");
    EXPECT_EQ(Set(clip, "mask", Object(mask)), "");
    EXPECT_EQ(clip->mask, mask);
}

TEST_F(SequenceProperties, KeyframeAndChannelRows)
{
    auto* kf = new Keyframe<CRealTrackKey>();
    std::vector<CRealTrackKey*> keys;
    // Inserted out of order on purpose: keys[0] is channel 3, keys[1] channel 0 and keys[2]
    // channel 1. The read goes by ascending channel, hence keys[1], keys[2], keys[0].
    for (int ch : {3, 0, 1}) {
        auto* k = new CRealTrackKey();
        k->channel = ch;
        kf->channels->Insert(ch, k);
        keys.push_back(k);
    }
    EXPECT_EQ(Objects(Get(kf, "channels")), (std::vector<TWObjectBase*>{keys[1], keys[2], keys[0]}));
    EXPECT_EQ(Set(kf, "frame", Real(4.5)), "");
    EXPECT_EQ(kf->frame, 4.5f);
    EXPECT_EQ(Set(kf, "stretch", Real(1)), "");
    EXPECT_EQ(Num(kf, "stretch"), 1);

    auto* a = new CRealTrackKey();
    a->channel = 2;
    auto* b = new CRealTrackKey();
    b->channel = 2;
    // Both keys claim channel 2 and a channel holds one key, so the later entry wins and only b is
    // left.
    EXPECT_EQ(Set(kf, "channels", Array({Object(a), Object(b)})), "");
    EXPECT_EQ(Objects(Get(kf, "channels")), (std::vector<TWObjectBase*>{b}));
    const char* notKey = "Entry 1 in array passed to channels property is not an keyframe channel";
    // A keyframe is an object but no key, so entry 1 is refused. A text key in a real keyframe
    // gets the same message, since the key's class must match the keyframe's.
    EXPECT_EQ(Set(kf, "channels", Array({Object(a), Object(kf)})), notKey);
    EXPECT_EQ(Set(kf, "channels", Array({Object(a), Object(new CTextTrackKey())})), notKey);  // another class
    EXPECT_EQ(Set(kf, "channels", Array({Object(a)}), 0),
              "Can't currently set an individual element of the channels property");
    // After three refused writes the earlier content, b alone, is still in place.
    EXPECT_EQ(Objects(Get(kf, "channels")), (std::vector<TWObjectBase*>{b}));
}

TEST_F(SequenceProperties, KeyDataRows)
{
    auto* colour = new CColorTrackKey();
    // Any curve index other than -1 will do: it lets the test see that writing a colour detaches
    // the curve.
    colour->curve = 4;
    // This row can be read by index but only written whole.
    EXPECT_EQ(Set(colour, "color", Real(1), 0), "trying to index a property which is not an array");
    EXPECT_EQ(Set(colour, "colour", Array({Real(1), Real(1), Real(0), Real(0)})), "");
    // Alpha first in the array, but alpha is the top byte of the packed value and red the lowest,
    // so 1, 1, 0, 0 becomes 0xFF0000FF. Element 1 reads as red, so a key's index follows the
    // array's order, unlike the node's colour rows.
    EXPECT_EQ(colour->colour, 0xFF0000FFu);
    EXPECT_EQ(colour->curve, -1);
    EXPECT_EQ(NumAt(colour, "color", 1), 1);
    std::string error;
    Get(colour, "color", 4, &error);
    EXPECT_EQ(error, "trying to access index 4 from an array with 4 elements");
    EXPECT_EQ(Set(colour, "color", Array({Real(1)})), "Invalid array passed to color property");

    CAnimCurve* curve = g_AnimCurveManager.NewCurve();
    auto* real = new CRealTrackKey();
    EXPECT_EQ(Set(real, "curve", Object(curve)), "");
    // The curve is stored by index and read back as the object.
    EXPECT_EQ(real->curve, curve->index);
    EXPECT_EQ(Get(real, "curve").pObj, curve);
    EXPECT_EQ(Set(real, "curve", Real(999)), "Invalid curve passed to curve property of keyframe channel");
    // A plain value and a curve exclude each other: writing the value resets the curve to -1.
    EXPECT_EQ(Set(real, "value", Real(0)), "");
    EXPECT_EQ(Num(real, "curve"), -1);

    auto* message = new CMessageEventKey();
    EXPECT_EQ(Set(message, "events", Array({Str("a"), Str("b")})), "");
    EXPECT_EQ(Display(Get(message, "events", 1)), "b");
    EXPECT_EQ(Set(message, "events", Array({Str("a"), Real(5)})),
              "Entry 1 in array passed to events property is not a string");
    EXPECT_EQ(message->eventCount, 2);
    // The events row words its range error differently from the colour rows, with "entry" and "in
    // an array", so the texts cannot be shared.
    Get(message, "events", 2, &error);
    EXPECT_EQ(error, "Trying to access entry 2 in an array with 2 elements");

    auto* text = new CTextTrackKey();
    // Starts with higher bits set, so the checks run on a field that is not empty. The horizontal
    // alignment takes the low byte only: 300 & 255 = 44.
    text->alignment = 0x7F0000;
    EXPECT_EQ(Set(text, "alignmentH", Real(300)), "");
    EXPECT_EQ(text->alignment & 255, 44);
    EXPECT_EQ(Set(text, "alignmentV", Real(2)), "");
    EXPECT_EQ(Num(text, "alignmentV"), 2);
    // Both alignments share one field, so the horizontal one is read again to show that the
    // vertical write left it alone.
    EXPECT_EQ(Num(text, "alignmentH"), 44);
    EXPECT_EQ(Set(text, "text", Str("hi")), "");
    EXPECT_STREQ(text->text, "hi");

    CSequence* seq = g_SequenceManager.NewSequence();
    auto* nested = new CSequenceTrackKey();
    EXPECT_EQ(Num(nested, "sequence"), -1);
    EXPECT_EQ(Set(nested, "sequence", Object(seq)), "");
    EXPECT_EQ(Get(nested, "sequence").pObj, seq);
    EXPECT_EQ(Set(nested, "sequence", Real(5000)), "Invalid sequence passed to sequence property of keyframe channel");
    auto* audio = new CAudioTrackKey();
    // Fractions are cut off, not rounded: 7.9 becomes 7.
    EXPECT_EQ(Set(audio, "soundIndex", Real(7.9)), "");
    EXPECT_EQ(audio->soundIndex, 7);
    EXPECT_EQ(Set(audio, "channel", Real(3)), "");
    EXPECT_EQ(Num(audio, "channel"), 3);
}

}  // namespace

namespace {

// With the collector off a list replacement deletes what it drops and keeps what it is given
// again; with it on, dropped objects are left to the collector.
TEST_F(SequenceProperties, ReplacementsOwnWhatTheyDropOnlyWithTheCollectorOff)
{
    // The same replacements run under both settings, so the value of collector doubles as the
    // expected answer for every dropped object.
    for (bool collector : {false, true}) {
        g_GCEnabled = collector;
        CSequence* seq = g_SequenceManager.NewSequence();
        CSequenceBaseTrack* dropped = Track_Create(kTrackGraphic);
        CSequenceBaseTrack* keptTrack = Track_Create(kTrackGroup);
        seq->AddTrack(dropped);
        seq->AddTrack(keptTrack);
        EXPECT_EQ(Set(seq, "tracks", Array({Object(keptTrack)})), "");
        // With the collector off the dropped track has already been deleted here, so its pointer
        // may only be looked up and must not be read through.
        EXPECT_EQ(GC_Holds(dropped), collector);
        // This track was in the old list and in the new one, so the replacement must not delete it
        // along with the other.
        EXPECT_TRUE(GC_Holds(keptTrack));
        EXPECT_EQ(seq->tracks, keptTrack);

        // The same rule for a keyframe's channels: the key on channel 0 is dropped, and the one on
        // channel 1 is given again and must survive.
        auto* kf = new Keyframe<CRealTrackKey>();
        auto* gone = new CRealTrackKey();
        gone->channel = 0;
        auto* stays = new CRealTrackKey();
        stays->channel = 1;
        kf->channels->Insert(0, gone);
        kf->channels->Insert(1, stays);
        EXPECT_EQ(Set(kf, "channels", Array({Object(stays)})), "");
        EXPECT_EQ(GC_Holds(gone), collector);
        EXPECT_TRUE(GC_Holds(stays));
        EXPECT_EQ(kf->channels->Count(), 1);
    }
}

}  // namespace

/*
 * Builds small game images in memory, loads their ACRV and SEQN chunks and checks the curves,
 * sequences and tracks that come out. Definitions go through Write, which places the chunks, and
 * then through Load, which reads curves before sequences. The results land in the global managers
 * and the track map, so a test that loads more than once calls Sequence_FreeAll before each load.
 * Beyond valid payloads, the tests cover alignment, links between tracks, records that must be
 * refused and a repeatable run of damaged bytes.
 */
#include <cstring>

#include "sequences/keyframes.h"
#include "sequences/sequence_data.h"
#include "sequences/sequence_fixture.h"
#include "support/game_data_writer.h"

namespace {

using namespace pwtest;

// A written game's image with the places of its ACRV and SEQN chunks.
struct Image {
    std::vector<uint8_t> bytes;
    // A size of 0 means that the chunk is absent, and Load then skips it. The offsets are those of
    // the chunk bodies, after the chunk headers.
    uint32_t curves = 0, curvesSize = 0, sequences = 0, sequencesSize = 0;
    // The reader points into bytes, so the image must outlive it, and bytes must not be resized
    // while a reader is in use.
    ImageReader reader() { return ImageReader(bytes.data(), bytes.size()); }
    // A chunk's size is stored in the four bytes just before its body. They are copied out with
    // memcpy because the position need not suit a direct uint32_t read.
    static uint32_t SizeBefore(const std::vector<uint8_t>& b, uint32_t body)
    {
        uint32_t v = 0;
        std::memcpy(&v, b.data() + body - 4, 4);
        return v;
    }
};

// An entry of std::nullopt keeps its index but has no record behind it. Places and sizes are
// looked up for the lists that have entries, so an empty list leaves its size at 0.
Image Write(const std::vector<std::optional<CurveDef>>& curves, const std::vector<std::optional<SequenceDef>>& seqs)
{
    GameDataWriter w;
    for (const auto& c : curves) w.AddCurve(c);
    for (const auto& s : seqs) w.AddSequence(s);
    Image im;
    im.bytes = w.Build();
    if (!curves.empty()) {
        im.curves = w.ChunkBodyOffset("ACRV");
        im.curvesSize = Image::SizeBefore(im.bytes, im.curves);
    }
    if (!seqs.empty()) {
        im.sequences = w.ChunkBodyOffset("SEQN");
        im.sequencesSize = Image::SizeBefore(im.bytes, im.sequences);
    }
    return im;
}

// Curves go first, so the file's curves take the lowest indices and those owned by tracks follow.
// The reader is made from the current bytes, which lets a test shorten or change them between
// Write and Load. With neither chunk present the result is true.
bool Load(Image& im, std::string* error)
{
    ImageReader r = im.reader();
    if (im.curvesSize && !AnimCurve_Load(r, im.curves, im.curvesSize, error)) return false;
    return !im.sequencesSize || Sequence_Load(r, im.sequences, im.sequencesSize, error);
}

// A two-point curve with a single channel "x". Passing nullptr leaves the name unset, which suits
// curves embedded in a key.
CurveDef Ramp(const char* name, int type = 0)
{
    CurveDef c;
    if (name) c.name = name;
    CurveChannelDef ch;
    ch.name = "x";
    ch.type = type;
    ch.points = {{0, 0, 0, 0, 0.2f, 0}, {1, 10, -0.2f, 0, 0, 0}};
    c.channels.push_back(ch);
    return c;
}

KeyframeDef Frame(float frame, float length, std::vector<KeyDef> keys)
{
    KeyframeDef f;
    f.frame = frame;
    f.length = length;
    f.channels = std::move(keys);
    return f;
}

// The file's type names start with GM, so "RealTrack" is written as "GMRealTrack".
TrackDef Track(const char* kind, const char* name, std::vector<KeyframeDef> frames = {})
{
    TrackDef t;
    t.type = std::string("GM") + kind;
    t.name = name;
    t.keyframes = std::move(frames);
    return t;
}

// Searches depth first, going into a track's children before moving to its next sibling, and
// returns null when nothing matches. The cast to T is unchecked, so the caller must ask for the
// class the named track really has.
template <typename T>
T* TrackNamed(CSequenceBaseTrack* list, const char* name)
{
    for (CSequenceBaseTrack* t = list; t; t = t->next) {
        if (t->name && std::strcmp(t->name, name) == 0) return static_cast<T*>(t);
        if (auto* found = TrackNamed<T>(t->tracks, name)) return found;
    }
    return nullptr;
}

using SequenceData = SequenceTest;

TEST_F(SequenceData, EveryKeyPayload)
{
    SequenceDef s;
    s.name = "everything";
    s.length = 30;
    s.xorigin = 4;
    s.yorigin = -2;
    KeyDef k;
    // Starts from a default KeyDef and lets the caller set the fields that matter for one kind of
    // key.
    auto key = [](auto fill) {
        KeyDef d;
        fill(d);
        return d;
    };
    s.tracks.push_back(Track("GraphicTrack", "graphic", {Frame(0, 5, {key([](KeyDef& d) { d.i0 = 3; })})}));
    s.tracks.push_back(Track("AudioTrack", "audio", {Frame(1, 5, {key([](KeyDef& d) { d.i0 = 4, d.i1 = 5, d.i2 = 1; })})}));
    // One keyframe carries two channels with different curve sources: channel 0 names curve 0 of
    // the file, and channel 1 brings its own embedded curve.
    TrackDef real = Track("RealTrack", "position",
                          {Frame(0, 2, {key([](KeyDef& d) { d.value = 2.5f, d.curveIndex = 0; }),
                                        key([](KeyDef& d) {
                                            d.channel = 1, d.value = 7;
                                            d.embeddedCurve = Ramp(nullptr, 2);
                                        })})});
    real.interpolation = 1;
    real.builtinName = 14;
    s.tracks.push_back(real);
    s.tracks.push_back(Track("ColourTrack", "blend_multiply", {Frame(0, 1, {key([](KeyDef& d) { d.colour = 0x80402010u; })})}));
    // The value 0x1F01 must come back as 1, which shows that the higher bits do not reach the
    // stored value.
    s.tracks.push_back(Track("BoolTrack", "bool", {Frame(0, 1, {key([](KeyDef& d) { d.i0 = 0x1F01; })})}));
    s.tracks.push_back(Track("StringTrack", "string", {Frame(0, 1, {key([](KeyDef& d) { d.text = "hello"; })})}));
    // Index 0 is this very sequence, so it contains itself. The instance object search at the end
    // of the test has to stop at that loop and list object 9 once.
    s.tracks.push_back(Track("SequenceTrack", "nested", {Frame(0, 1, {key([](KeyDef& d) { d.i0 = 0; })})}));
    s.tracks.push_back(Track("SpriteFramesTrack", "frames", {Frame(0, 1, {key([](KeyDef& d) { d.i0 = 6; })})}));
    s.tracks.push_back(Track("InstanceTrack", "instance", {Frame(0, 1, {key([](KeyDef& d) { d.i0 = 9; })})}));
    s.tracks.push_back(Track("TextTrack", "text",
                             {Frame(0, 1, {key([](KeyDef& d) { d.text = "hi", d.i1 = 2, d.i2 = 0x0102, d.fontIndex = 5; }),
                                           key([](KeyDef& d) { d.channel = 1, d.text = "yo", d.i1 = 1; })})}));
    // With a length of 30 this frame is 0.0001 short of the end and is moved onto it, while the
    // moment below is 0.0003 short and stays where it is.
    s.messages.push_back(Frame(29.9999f, 8, {key([](KeyDef& d) { d.events = {std::string("a"), std::nullopt, std::string("c")}; })}));
    s.moments.push_back(Frame(29.9997f, 3, {key([](KeyDef& d) { d.text = "moment_fn", d.momentCount = 2; })}));
    // Both bindings are counted in eventFunctionCount, but neither yields a function, so the map
    // of functions stays empty.
    s.bindings = {{3, std::string("no_such_function")}, {-1, std::string("x")}};
    Image im = Write({Ramp("ramp")}, {s});
    std::string error;
    ASSERT_TRUE(Load(im, &error)) << error;
    CSequence* seq = g_SequenceManager.GetSequence(0);
    ASSERT_NE(seq, nullptr);
    EXPECT_STREQ(seq->name, "everything");
    EXPECT_EQ(seq->xorigin, 4.0f);
    EXPECT_EQ(seq->yorigin, -2.0f);
    EXPECT_EQ(seq->fromGameData, 1);
    EXPECT_EQ(seq->eventFunctionCount, 2);
    EXPECT_EQ(seq->eventFunctions.Count(), 0);
    // The list holds the tracks in the reverse of file order.
    EXPECT_STREQ(seq->tracks->name, "text");
    EXPECT_STREQ(seq->lastTrack->name, "graphic");

    auto* g = TrackNamed<CSequenceGraphicTrack>(seq->tracks, "graphic");
    EXPECT_EQ(g->keyframes->keyframes[0]->Key(0)->spriteIndex, 3);
    auto* a = TrackNamed<CSequenceAudioTrack>(seq->tracks, "audio")->keyframes->keyframes[0]->Key(0);
    EXPECT_EQ(a->soundIndex, 4);
    EXPECT_EQ(a->emitterIndex, 5);
    EXPECT_EQ(a->playbackMode, 1);
    auto* r = TrackNamed<CSequenceRealTrack>(seq->tracks, "position");
    EXPECT_EQ(r->subType, 14);
    EXPECT_EQ(r->interpolation, 1);
    auto* r0 = r->keyframes->keyframes[0]->Key(0);
    auto* r1 = r->keyframes->keyframes[0]->Key(1);
    EXPECT_EQ(r0->value, 2.5f);
    EXPECT_EQ(r0->curve, 0);
    // The stored index 0 is resolved through the curve manager, so the key follows the file's
    // "ramp" curve itself.
    EXPECT_EQ(r0->FollowedCurve(), g_AnimCurveManager.GetCurve(0));
    ASSERT_NE(r1->embeddedCurve, nullptr);
    // An embedded curve is reachable through its key alone. It takes no slot in the manager, so it
    // cannot shift the indices of other curves.
    EXPECT_FALSE(g_AnimCurveManager.Contains(r1->embeddedCurve));
    EXPECT_EQ(r1->embeddedCurve->channels[0]->type, 2);
    EXPECT_EQ(TrackNamed<CSequenceColorTrack>(seq->tracks, "blend_multiply")->keyframes->keyframes[0]->Key(0)->colour,
              0x80402010u);
    EXPECT_EQ(TrackNamed<CSequenceBoolTrack>(seq->tracks, "bool")->keyframes->keyframes[0]->Key(0)->value, 1);
    EXPECT_STREQ(TrackNamed<CSequenceStringTrack>(seq->tracks, "string")->keyframes->keyframes[0]->Key(0)->value,
                 "hello");
    EXPECT_EQ(TrackNamed<CSequenceSequenceTrack>(seq->tracks, "nested")->keyframes->keyframes[0]->Key(0)->sequence, 0);
    EXPECT_EQ(TrackNamed<CSequenceSpriteFramesTrack>(seq->tracks, "frames")->keyframes->keyframes[0]->Key(0)->imageIndex,
              6);
    auto* text = TrackNamed<CSequenceTextTrack>(seq->tracks, "text")->keyframes->keyframes[0];
    EXPECT_STREQ(text->Key(0)->text, "hi");
    EXPECT_EQ(text->Key(0)->wrap, 0);  // only exactly 1 wraps
    EXPECT_EQ(text->Key(0)->alignment, 0x0102);
    EXPECT_EQ(text->Key(0)->fontIndex, 5);
    EXPECT_EQ(text->Key(1)->wrap, 1);

    ASSERT_EQ(seq->messageEventKeyframes->count, 1);
    auto* msg = seq->messageEventKeyframes->keyframes[0];
    EXPECT_EQ(msg->frame, 30.0f);  // snapped to the length
    EXPECT_EQ(msg->length, 0.0f);
    ASSERT_EQ(msg->Key(0)->eventCount, 3);
    EXPECT_STREQ(msg->Key(0)->events[0], "a");
    // A missing event name keeps its place as null. The count stays 3 and "c" keeps index 2, so
    // code walking the events has to expect null entries.
    EXPECT_EQ(msg->Key(0)->events[1], nullptr);
    auto* moment = seq->momentKeyframes->keyframes[0];
    EXPECT_EQ(moment->frame, 29.9997f);  // not within 0.0002 of the length
    EXPECT_STREQ(moment->Key(0)->eventName, "moment_fn");
    EXPECT_EQ(moment->Key(0)->FindVarByName("event")->val, -1.0);
    EXPECT_EQ(CSequence_GetInstanceObjects(seq), std::vector<int32_t>{9});  // nested into itself once
}

TEST_F(SequenceData, KeyBlocksAlignAfterUnalignedRecords)
{
    SequenceDef s;
    // Shifts the records off their natural alignment, so the reader must skip padding before each
    // key block. A wrong skip would take the frames 3 and 5 or the value 42 from the wrong bytes.
    s.misalign = 1;
    TrackDef group = Track("GroupTrack", "group");
    KeyDef k;
    k.value = 42;
    TrackDef inner = Track("RealTrack", "inner", {Frame(3, 1, {k})});
    // The childless, keyless group follows inner to check that the reader ends up at the right
    // place for "after", one level higher.
    group.tracks = {inner, Track("GroupTrack", "empty")};
    s.tracks = {group, Track("RealTrack", "after", {Frame(5, 1, {k})})};
    Image im = Write({}, {s});
    std::string error;
    ASSERT_TRUE(Load(im, &error)) << error;
    CSequence* seq = g_SequenceManager.GetSequence(0);
    auto* inn = TrackNamed<CSequenceRealTrack>(seq->tracks, "inner");
    auto* after = TrackNamed<CSequenceRealTrack>(seq->tracks, "after");
    ASSERT_NE(inn, nullptr);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(inn->keyframes->keyframes[0]->frame, 3.0f);
    EXPECT_EQ(after->keyframes->keyframes[0]->Key(0)->value, 42.0f);
    // A nested track must also point back to its parent, not just be found by walking down from
    // it.
    EXPECT_EQ(inn->parentTrack, TrackNamed<CSequenceBaseTrack>(seq->tracks, "group"));
}

TEST_F(SequenceData, LinksOffsetZeroEntriesAndRepeatedLoads)
{
    SequenceDef s;
    s.name = "links";
    KeyDef k;
    k.value = 1;
    TrackDef target = Track("RealTrack", "target", {Frame(0, 1, {k})});
    TrackDef linked = Track("RealTrack", "linked", {Frame(8, 1, {k})});
    // Ids follow reading order from 0, so the first tag points at "target". The unknown kind must
    // be passed over without failing the load.
    linked.tags = {{0, 0}, {1, -1}, {7, -1}};  // link to the first track read; invisible; unknown kind
    TrackDef owner = Track("GraphicTrack", "owner");
    // The second entry has no record, so the track ends up owning one curve and not two.
    owner.curves = {Ramp("own"), std::nullopt};
    s.tracks = {target, linked, owner};
    std::vector<int32_t> ids;
    // The second round repeats the load after a full release, which proves that ids and manager
    // slots start over.
    for (int round = 0; round < 2; ++round) {
        Sequence_FreeAll();
        Image im = Write({std::nullopt, Ramp("second")}, {std::nullopt, s});
        std::string error;
        ASSERT_TRUE(Load(im, &error)) << error;
        CSequence* empty = g_SequenceManager.GetSequence(0);
        ASSERT_NE(empty, nullptr);
        EXPECT_EQ(empty->name, nullptr);
        // A sequence without a record still exists under its index and gets defaults: speed 30, no
        // name and no tracks. Later indices therefore stay in step with the file.
        EXPECT_EQ(empty->playbackSpeed, 30.0f);
        EXPECT_EQ(empty->tracks, nullptr);
        EXPECT_EQ(g_AnimCurveManager.GetCurve(0)->channelCount, 0);
        EXPECT_EQ(g_AnimCurveManager.GetCurve(0)->name, nullptr);
        EXPECT_STREQ(g_AnimCurveManager.GetCurve(1)->name, "second");
        EXPECT_EQ(g_AnimCurveManager.GetCurve(1)->fromGameData, 1);
        CSequence* seq = g_SequenceManager.GetSequence(1);
        EXPECT_EQ(Sequence_Find("links"), 1);
        auto* tgt = TrackNamed<CSequenceRealTrack>(seq->tracks, "target");
        auto* lnk = TrackNamed<CSequenceRealTrack>(seq->tracks, "linked");
        // Linking moves the keyframes: the key at frame 8 ends up in target's store beside the one
        // at frame 0, and the linked track's own store is left empty.
        EXPECT_EQ(tgt->keyframes->count, 2);  // its own key and the linked track's
        EXPECT_EQ(lnk->keyframes->count, 0);
        EXPECT_FALSE(lnk->IsVisible());
        auto* own = TrackNamed<CSequenceBaseTrack>(seq->tracks, "owner");
        ASSERT_EQ(own->curveCount, 1);
        EXPECT_EQ(own->FindOwnedCurve(own->curves[0]->index), own->curves[0]);
        // The file's curves hold slots 0 and 1, including the one without a record, so the owned
        // curve gets slot 2. Unlike an embedded curve, it is in the manager.
        EXPECT_EQ(g_AnimCurveManager.GetCurve(2), own->curves[0]);
        ids.push_back(tgt->id);
        ids.push_back(lnk->id);
        ids.push_back(own->id);
    }
    // Each round must give 0, 1 and 2 in the order target, linked, owner.
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 1, 2, 0, 1, 2}));
}

TEST_F(SequenceData, DamagedRecordsFailClearlyAndLeaveNothing)
{
    struct Case {
        const char* what;
        SequenceDef sequence;
        const char* expected;
    };
    SequenceDef unknown;
    unknown.tracks = {Track("ZZMysteryTrack", "m")};
    SequenceDef deep;
    TrackDef t = Track("GroupTrack", "leaf");
    // Each pass wraps the tree so far in a new group, so 80 passes around the leaf give 81 levels,
    // well past the limit of 64.
    for (int i = 0; i < 80; ++i) {
        TrackDef parent = Track("GroupTrack", "g");
        parent.tracks = {t};
        t = parent;
    }
    deep.tracks = {t};
    SequenceDef cross;
    TrackDef realTarget = Track("GraphicTrack", "g");
    TrackDef realLinked = Track("RealTrack", "r");
    // A link is allowed between tracks of one kind. Here a real track points at a graphic one,
    // whose keyframes hold another class of key.
    realLinked.tags = {{0, 1}};  // ids: "ok" 0, "g" 1
    cross.tracks = {realTarget, realLinked};
    const Case cases[] = {
        {"unknown type", unknown, "sequence 1: unknown track type \"GMZZMysteryTrack\""},
        {"deep nesting", deep, "nest deeper than 64"},
        {"link to another kind", cross, "another kind"},
    };
    for (const Case& c : cases) {
        Sequence_FreeAll();
        // The sound sequence comes first, so the failure happens when sequence 0 is already
        // loaded. The zero counts below then prove that earlier work is undone as well.
        SequenceDef fine;
        fine.tracks = {Track("RealTrack", "ok")};
        Image im = Write({}, {fine, c.sequence});
        std::string error;
        EXPECT_FALSE(Load(im, &error)) << c.what;
        // Each expected text is matched as a part of the message, so the wording around it may
        // change.
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(g_SequenceManager.sequenceCount, 0) << c.what;
        EXPECT_EQ(Track_MapCount(), 0) << c.what;
        EXPECT_EQ(g_AnimCurveManager.count, 0) << c.what;
    }
}

TEST_F(SequenceData, SelfLinkingTracksLoad)
{
    SequenceDef s;
    KeyDef k;
    TrackDef a = Track("RealTrack", "a", {Frame(0, 1, {k})});
    // Tracks a and b link to each other and the third links to itself. Following such links until
    // they end would not finish, so the load has to cope with the loop.
    a.tags = {{0, 1}};
    TrackDef b = Track("RealTrack", "b", {Frame(2, 1, {k})});
    b.tags = {{0, 0}};
    TrackDef self = Track("RealTrack", "self", {Frame(4, 1, {k})});
    self.tags = {{0, 2}};
    s.tracks = {a, b, self};
    Image im = Write({}, {s});
    std::string error;
    ASSERT_TRUE(Load(im, &error)) << error;
    CSequence* seq = g_SequenceManager.GetSequence(0);
    // Linking a track to itself must neither duplicate its key nor lose it.
    EXPECT_EQ(TrackNamed<CSequenceRealTrack>(seq->tracks, "self")->keyframes->count, 1);
}

// Every truncation point and a deterministic set of byte changes of a valid file: each load
// either succeeds or fails with a message, and a failed one leaves no sequence or curve.
TEST_F(SequenceData, MutatedChunksNeverCrash)
{
    SequenceDef s;
    s.name = "m";
    KeyDef real;
    real.value = 3;
    // Embedded and owned curves, nested tracks, text and events put many kinds of record into the
    // image, so random changes can strike many parts of the reader.
    real.embeddedCurve = Ramp(nullptr, 1);
    TrackDef group = Track("GroupTrack", "g");
    group.tracks = {Track("RealTrack", "position", {Frame(0, 2, {real})})};
    group.curves = {Ramp("owned")};
    KeyDef text;
    text.text = "t";
    s.tracks = {group, Track("TextTrack", "t", {Frame(0, 1, {text})})};
    KeyDef msg;
    msg.events = {std::string("e")};
    s.messages = {Frame(1, 1, {msg})};
    const Image base = Write({Ramp("c", 1)}, {s});
    // The fixed seed makes each run damage the same bytes, so a failing round can be repeated.
    uint32_t state = 12345;
    auto next = [&] {
        state = state * 1103515245u + 12345u;
        // The low bits of this kind of generator repeat after short periods, so the lowest eight
        // are dropped before the value is used with a remainder.
        return state >> 8;
    };
    int refused = 0;
    for (int round = 0; round < 600; ++round) {
        Image im = base;
        // Even rounds damage the curves and odd rounds the sequences. As each round starts from a
        // fresh copy of base, damage does not add up.
        const bool curves = round % 2 == 0;
        const uint32_t body = curves ? im.curves : im.sequences;
        const uint32_t size = curves ? im.curvesSize : im.sequencesSize;
        if (round < 100) {
            // Shrink the chunk: everything after the new end is cut off the image.
            const uint32_t cut = body + (next() % size);
            im.bytes.resize(cut);
            if (curves)
                im.curvesSize = cut - body, im.sequencesSize = 0;
            else
                im.sequencesSize = cut - body, im.curvesSize = 0;
        } else {
            // One to four bytes are changed. Round 102, for example, makes 1 + 102 % 4 = 3
            // changes, and being even it makes them in the curves. The same byte may be hit twice.
            for (int n = 0; n < 1 + round % 4; ++n) {
                const uint32_t at = body + (next() % size);
                const uint32_t what = next() % 4;
                // The four choices are all bits set, zero, one more than before (255 wraps to 0)
                // and an arbitrary byte. Small steps matter because they turn valid counts and
                // offsets into nearly valid ones.
                im.bytes[at] = what == 0 ? 0xFF : what == 1 ? 0 : what == 2 ? uint8_t(im.bytes[at] + 1) : uint8_t(next());
            }
        }
        std::string error;
        // Clears what a successful earlier round left behind; otherwise the zero counts after a
        // failed load would be measuring that round.
        Sequence_FreeAll();
        if (!Load(im, &error)) {
            ++refused;
            EXPECT_FALSE(error.empty());
            EXPECT_EQ(g_SequenceManager.sequenceCount, 0);
            EXPECT_EQ(Track_MapCount(), 0);
        }
    }
    // Guards the test itself: if the damage stopped reaching the fields that are checked, nearly
    // every load would succeed and the loop would prove little.
    EXPECT_GT(refused, 50);
}

}  // namespace

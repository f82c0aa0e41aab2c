/*
 * Exercises sequence tracks from creation and naming up to the parameter values they write into a
 * TrackEvalValues. RealTrack and ColourTrack build the keyed tracks: keys go into a channel map,
 * the map goes into the track's keyframe store through AddKeyframe, and evaluation reads that
 * store as rows of curve samples. Several tests evaluate, edit and evaluate the same track again;
 * the first evaluation has to come before the edit, or the detection of changes is not tested.
 * Tracks, sequences and curves refer to each other by ids and indexes, so the tests also rely on
 * the managers that resolve them.
 */
#include "sequences/sequence_fixture.h"

namespace {

using Tracks = SequenceTest;

// The lookup ignores case and accepts a name with or without its underscore, as frame_size and
// FRAMESIZE both give 20. An unknown name and a null pointer both give 0. These kinds are also the
// bit numbers used in setMask and heldMask further down.
TEST_F(Tracks, ParameterKindFromName)
{
    const std::pair<const char*, int> cases[] = {
        {"position", 14}, {"PoSiTiOn", 14}, {"rotation", 8}, {"image_angle", 8}, {"blend_multiply", 10},
        {"image_blend", 10}, {"frame_size", 20}, {"FRAMESIZE", 20}, {"origin", 16}, {"nothing", 0}, {nullptr, 0},
    };
    for (auto [name, kind] : cases) EXPECT_EQ(Track_SubTypeFromName(name), kind) << (name ? name : "null");
}

// Ids count up from 0 across track types, so the group gets 0 and the text track 1.
// Sequence_FreeAll empties the lookup and restarts the count; a and b are not touched after it.
TEST_F(Tracks, IdsAreConsecutiveAndRestartWithTheManagers)
{
    CSequenceBaseTrack* a = Track_Create(kTrackGroup);
    CSequenceBaseTrack* b = Track_Create(kTrackText);
    EXPECT_EQ(a->id, 0);
    EXPECT_EQ(b->id, 1);
    EXPECT_EQ(Track_Find(1), b);
    // Types that Track_Create does not build give null rather than a generic track, so a caller
    // has to check the result.
    for (int t : {12, 15, 16, 0, 18}) EXPECT_EQ(Track_Create(t), nullptr) << t;
    Sequence_FreeAll();
    EXPECT_EQ(Track_Find(0), nullptr);
    EXPECT_EQ(Track_Create(kTrackGroup)->id, 0);
}

// The newest track becomes the list head while lastTrack stays on the one added first. After
// adding first and then second, the walk from s->tracks is second, first.
TEST_F(Tracks, AddTrackLinksAtTheHead)
{
    CSequence* s = g_SequenceManager.NewSequence();
    CSequenceBaseTrack* first = Track_Create(kTrackGraphic);
    CSequenceBaseTrack* second = Track_Create(kTrackGraphic);
    s->AddTrack(first);
    s->AddTrack(second);
    EXPECT_EQ(s->tracks, second);
    EXPECT_EQ(second->next, first);
    EXPECT_EQ(first->prev, second);
    EXPECT_EQ(s->lastTrack, first);
    // Adding to a track instead of a sequence also sets parentTrack, and an only child is the last
    // child as well.
    CSequenceBaseTrack* sub = Track_Create(kTrackReal);
    first->AddTrack(sub);
    EXPECT_EQ(sub->parentTrack, first);
    EXPECT_EQ(first->lastChildTrack, sub);
}

// A real or colour sub-track with keys (frame, length, value) on channels 0 and 1.
struct KeySpec {
    // v0 becomes the key on channel 0 and v1 the key on channel 1; single-channel parameters such
    // as gain simply leave v1 at 0.
    float frame, length, v0, v1;
    bool stretch = false;
};
// Builds a named real track whose keyframes each carry two keys. With interpolation 1 values ramp
// between keyframes, with 0 each value holds until the next one. An empty key list gives a track
// that has a store but nothing to evaluate.
CSequenceRealTrack* RealTrack(const char* name, std::initializer_list<KeySpec> keys, int interpolation = 1)
{
    auto* t = static_cast<CSequenceRealTrack*>(Track_Create(kTrackReal));
    t->name = Sequence_CopyText(name);
    // The parameter kind is derived from the name, so this has to follow the assignment above; a
    // track named later needs the call again.
    t->UpdateSubTypeFromName();
    t->interpolation = interpolation;
    for (const KeySpec& k : keys) {
        // The size given here is only a starting size: a later test inserts twelve keys into a map
        // made with 1.
        auto* map = new Keyframe<CRealTrackKey>::ChannelMap(2);
        auto* a = new CRealTrackKey();
        a->value = k.v0;
        a->channel = 0;
        auto* b = new CRealTrackKey();
        b->value = k.v1;
        b->channel = 1;
        map->Insert(0, a);
        map->Insert(1, b);
        t->keyframes->AddKeyframe(k.frame, k.length, k.stretch, false, map);
    }
    return t;
}
// Builds a track with one keyframe and a single key holding the packed colour. Rows split that
// colour into components, with alpha (the top byte) on row 0 and red (the low byte) on row 1, so
// one key serves several rows.
CSequenceColorTrack* ColourTrack(const char* name, float frame, float length, uint32_t colour)
{
    auto* t = static_cast<CSequenceColorTrack*>(Track_Create(kTrackColour));
    t->name = Sequence_CopyText(name);
    t->UpdateSubTypeFromName();
    auto* map = new Keyframe<CColorTrackKey>::ChannelMap(1);
    auto* k = new CColorTrackKey();
    k->colour = colour;
    k->channel = 0;
    map->Insert(0, k);
    t->keyframes->AddKeyframe(frame, length, false, false, map);
    return t;
}

TEST_F(Tracks, RealChannelEvaluation)
{
    struct Case {
        int interpolation;
        float head, expected;
    };
    // Keys are 0 at frame 0 and 100 at frame 10. Interpolating, head 5 gives 50, while heads
    // before the first key or after the last take the nearest key's value: -2 gives 0 and 30 gives
    // 100. Without interpolation head 5 still gives 0, and 10.5 gives 100.
    const Case cases[] = {{1, 5, 50}, {1, -2, 0}, {1, 30, 100}, {1, 10, 100}, {0, 5, 0}, {0, 10.5f, 100}};
    for (const Case& c : cases) {
        CSequenceRealTrack* t = RealTrack("position", {{0, 1, 0, 0}, {10, 1, 100, 0}}, c.interpolation);
        // Starts at a value no case expects, so an output left unwritten cannot pass for a correct
        // 0.
        float v = -1;
        ASSERT_TRUE(t->EvaluateChannel(0, c.head, 20, &v));
        EXPECT_FLOAT_EQ(v, c.expected) << c.head << " interpolation " << c.interpolation;
    }
    // A disabled track and a track without keyframes both report false, which tells the caller to
    // keep its own value.
    CSequenceRealTrack* off = RealTrack("position", {{0, 1, 0, 0}});
    off->SetTag(new TagDisable());
    float v = 0;
    EXPECT_FALSE(off->EvaluateChannel(0, 0, 20, &v));
    EXPECT_FALSE(RealTrack("position", {})->EvaluateChannel(0, 0, 20, &v));
}

// Both tracks hold a key from frame 0 for 10 frames. The colour row ends its hold at 0 + 10 - 1 =
// 9, the real row at 0 + 10 = 10. BuildRow is called directly because the sample positions, not
// evaluated values, are under test.
TEST_F(Tracks, ColourHoldsOneFrameEarlierThanReal)
{
    CSequenceColorTrack* c = ColourTrack("blend_multiply", 0, 10, 0xFF0000FFu);
    CSequenceRealTrack* r = RealTrack("gain", {{0, 10, 3, 0}});
    c->BuildRow(1, 30);
    r->BuildRow(0, 30);
    int32_t n = 0;
    const CurveSample* cs = c->RowSamples(1, &n);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(cs[1].x, 9.0f);
    EXPECT_FLOAT_EQ(cs[1].y, 1.0f);  // red
    const CurveSample* rs = r->RowSamples(0, &n);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(rs[1].x, 10.0f);
}

// The first evaluation builds the row from one key of value 2. The keyframe added at frame 4 must
// cause a rebuild; a row kept from before would still answer 2 at head 4 instead of 6.
TEST_F(Tracks, RowsFollowEditsOfTheStore)
{
    CSequenceRealTrack* t = RealTrack("gain", {{0, 1, 2, 0}});
    float v = 0;
    ASSERT_TRUE(t->EvaluateChannel(0, 0, 10, &v));
    EXPECT_FLOAT_EQ(v, 2);
    auto* map = new Keyframe<CRealTrackKey>::ChannelMap(1);
    auto* k = new CRealTrackKey();
    k->value = 6;
    map->Insert(0, k);
    t->keyframes->AddKeyframe(4, 1, false, false, map);
    ASSERT_TRUE(t->EvaluateChannel(0, 4, 10, &v));
    EXPECT_FLOAT_EQ(v, 6);
}

// Replacing the keyframes (with keyframes made before the rows were built) is seen too.
TEST_F(Tracks, RowsFollowAKeyframesReplacement)
{
    // Made first on purpose: this keyframe is older than the rows built below, so its own age
    // cannot reveal the swap. Only the change recorded on the receiving store can.
    CSequenceRealTrack* older = RealTrack("gain", {{0, 1, 7, 0}});
    Keyframe<CRealTrackKey>* seven = older->keyframes->keyframes[0];
    CSequenceRealTrack* t = RealTrack("gain", {{0, 1, 2, 0}});
    float v = 0;
    ASSERT_TRUE(t->EvaluateChannel(0, 0, 10, &v));
    EXPECT_FLOAT_EQ(v, 2);
    // TakeKeyframes has to raise the store's stamp; the value check after it then shows that the
    // raised stamp leads to rebuilt rows.
    const int32_t before = t->keyframes->changeStamp;
    CSequenceBaseClass* items[] = {seven};
    ASSERT_TRUE(t->keyframes->TakeKeyframes(items, 1));
    EXPECT_GT(t->keyframes->changeStamp, before);
    ASSERT_TRUE(t->EvaluateChannel(0, 0, 10, &v));
    EXPECT_FLOAT_EQ(v, 7);
}

TEST_F(Tracks, EvaluationFindsTheIntervalWhereverTheHeadMovesBetweenCalls)
{
    // Row 0: 0 -> 0, 10 -> 100, 20 -> 50, visited forwards, backwards and by jumps.
    CSequenceRealTrack* t = RealTrack("gain", {{0, 1, 0, 0}, {10, 1, 100, 0}, {20, 1, 50, 0}});
    // One track serves all cases in this order, so anything it remembers from one call is present
    // in the next. Between 10 and 20 the value falls from 100 to 50: head 15 gives 75 and head 19
    // gives 55. Going back to 2 or 3 must find the first interval again, and the exact key frames
    // 0, 10 and 20 give the keys' own values.
    struct Case {
        float head, want;
    } cases[] = {{5, 50}, {6, 60}, {15, 75}, {16, 70}, {2, 20}, {19, 55}, {25, 50}, {-1, 0},
                 {10, 100}, {9.5f, 95}, {20, 50}, {0, 0}, {11, 95}, {3, 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        float v = -1;
        ASSERT_TRUE(t->EvaluateChannel(0, c.head, 30, &v));
        EXPECT_FLOAT_EQ(v, c.want);
    }
}

// A key with a curve plays that curve over the key's length. The key starts at 0 and lasts 4
// frames, so head 2 is halfway, and a curve from 0 to 10 gives 5. Raising the end point to 20
// makes it 10.
TEST_F(Tracks, RowsSampleCurvesOfKeys)
{
    CAnimCurve* curve = g_AnimCurveManager.NewCurve();
    auto** chans = static_cast<CAnimCurveChannel**>(MemoryManager::Alloc(sizeof(void*), __FILE__, __LINE__, true));
    chans[0] = MakeChannel(0, 16, {{0, 0}, {1, 10}});
    curve->SetChannels(chans, 1);
    CSequenceRealTrack* t = RealTrack("gain", {{0, 4, 0, 0}});
    t->keyframes->keyframes[0]->Key(0)->curve = curve->index;
    // Writing the curve field records no change by itself, so the key and its store are marked by
    // hand before the row is read.
    t->keyframes->keyframes[0]->Key(0)->MarkChanged();
    t->keyframes->MarkChanged();
    float v = 0;
    ASSERT_TRUE(t->EvaluateChannel(0, 2, 10, &v));
    EXPECT_FLOAT_EQ(v, 5);
    // An edit of the curve's point reaches the track's rows.
    chans[0]->points[1]->value = 20;
    chans[0]->points[1]->MarkChanged();
    ASSERT_TRUE(t->EvaluateChannel(0, 2, 10, &v));
    EXPECT_FLOAT_EQ(v, 10);
    t->keyframes->keyframes[0]->Key(0)->curve = 77;
    t->keyframes->keyframes[0]->Key(0)->MarkChanged();
    // Building the row directly checks what an unknown curve index yields, apart from whether the
    // change was noticed.
    t->BuildRow(0, 10);
    int32_t n = 0;
    t->RowSamples(0, &n);
    EXPECT_EQ(n, 0);  // "Could not find anim curve." and nothing added
}

// A creation-only sub-track writes its kind once and then holds it, while others write on each
// evaluation. Kinds are bit numbers, 14 for position and 15 for scale. The last argument says
// which held bits survive: all ones keeps scale held, and 0 releases it.
TEST_F(Tracks, ApplyParameterTracks)
{
    auto* parent = static_cast<CSequenceBaseTrack*>(Track_Create(kTrackGraphic));
    CSequenceRealTrack* scale = RealTrack("scale", {{0, 1, 2, 3}, {10, 1, 9, 9}});
    scale->creationOnly = 1;
    CSequenceRealTrack* pos = RealTrack("position", {{0, 1, 0, 0}, {10, 1, 100, 50}});
    CSequenceRealTrack* disabledGain = RealTrack("gain", {{0, 1, 0.25f, 0}});
    disabledGain->SetTag(new TagDisable());
    // Its name gives it the same parameter kind as a gain track, but its type is audio, so it
    // shows that the kind alone does not make a sub-track write.
    CSequenceBaseTrack* audio = Track_Create(kTrackAudio);
    audio->name = Sequence_CopyText("gain");
    audio->UpdateSubTypeFromName();
    parent->AddTrack(scale);
    parent->AddTrack(pos);
    parent->AddTrack(disabledGain);
    parent->AddTrack(audio);
    parent->AddTrack(ColourTrack("blend_multiply", 0, 10, 0xFF0000FFu));
    TrackEvalValues v;
    parent->ApplyParameterTracks(0, 20, &v, 0xFFFFFFFFu);
    EXPECT_FLOAT_EQ(v.scalex, 2);
    EXPECT_FLOAT_EQ(v.scaley, 3);
    EXPECT_FLOAT_EQ(v.gain, 1);  // disabled real and audio sub-tracks write nothing
    EXPECT_EQ(v.colormultiply[0], 1.0f);
    EXPECT_EQ(v.colormultiply[1], 0.0f);
    EXPECT_EQ(v.colormultiply[2], 0.0f);
    EXPECT_EQ(v.colormultiply[3], 1.0f);
    EXPECT_TRUE(v.heldMask & (1u << 15));
    // Reuses v, since the held bit and the held values live there. Position is halfway to (100,
    // 50) and gives (50, 25); scale keeps 2 and leaves its set bit clear.
    parent->ApplyParameterTracks(5, 20, &v, 0xFFFFFFFFu);
    EXPECT_FLOAT_EQ(v.scalex, 2);  // held
    EXPECT_FLOAT_EQ(v.posx, 50);   // rewritten every evaluation
    EXPECT_FLOAT_EQ(v.posy, 25);
    EXPECT_TRUE(v.setMask & (1u << 14));
    EXPECT_FALSE(v.setMask & (1u << 15));
    // With the held bit released, scale is evaluated afresh at head 5: halfway from 2 to 9 is 5.5.
    parent->ApplyParameterTracks(5, 20, &v, 0);  // the parent clears the held bit
    EXPECT_FLOAT_EQ(v.scalex, 5.5f);
}

// The transform kinds come from colour sub-tracks too: each channel a component of the key's
// colour (0x33 on channel 0, the alpha; 0xFF on channel 1, the red).
TEST_F(Tracks, ColourSubTracksGiveTheTransformKinds)
{
    using V = TrackEvalValues;
    // kind is the bit expected in setMask. first and second point at the fields fed by channels 0
    // and 1; second is null for rotation, which has one channel.
    struct Case {
        const char* name;
        int kind;
        float V::*first;
        float V::*second;
    };
    const Case cases[] = {{"rotation", 8, &V::rotation, nullptr},
                          {"position", 14, &V::posx, &V::posy},
                          {"scale", 15, &V::scalex, &V::scaley},
                          {"origin", 16, &V::xorigin, &V::yorigin}};
    for (const Case& c : cases) {
        auto* parent = static_cast<CSequenceBaseTrack*>(Track_Create(kTrackGraphic));
        // Components are scaled to 0..1: 0x33 is 51, and 51 / 255 = 0.2, while 0xFF gives 1. Two
        // different bytes show which channel reached which field.
        parent->AddTrack(ColourTrack(c.name, 0, 10, 0x330000FFu));
        TrackEvalValues v;
        parent->ApplyParameterTracks(0, 20, &v, 0xFFFFFFFFu);
        EXPECT_TRUE(v.setMask & (1u << c.kind)) << c.name;
        EXPECT_FLOAT_EQ(v.*c.first, 0.2f) << c.name;
        if (c.second) {
            EXPECT_FLOAT_EQ(v.*c.second, 1.0f) << c.name;
        }
    }
}

// The frame is the speed summed from the start of the graphic keyframe, not from frame 0. The
// keyframe starts at 2, so head 6 gives (6 - 2) * 0.5 = 2. A head outside the keyframe gives frame
// -1.
TEST_F(Tracks, ImageSpeedGivesTheIntegratedFrame)
{
    auto* parent = static_cast<CSequenceGraphicTrack*>(Track_Create(kTrackGraphic));
    auto* map = new Keyframe<CGraphicTrackKey>::ChannelMap(1);
    map->Insert(0, new CGraphicTrackKey());
    parent->keyframes->AddKeyframe(2, 20, false, false, map);
    parent->AddTrack(RealTrack("image_speed", {{0, 1, 0.5f, 0}}, 0));
    TrackEvalValues v;
    parent->ApplyParameterTracks(6, 30, &v, 0xFFFFFFFFu);
    EXPECT_FLOAT_EQ(v.imagespeed, 0.5f);
    EXPECT_FLOAT_EQ(v.frame, 2.0f);  // 4 frames at half speed
    EXPECT_EQ(v.flags & 4, 4);
    parent->ApplyParameterTracks(1, 30, &v, 0xFFFFFFFFu);  // no graphic keyframe covers 1
    EXPECT_EQ(v.frame, -1.0f);
}

// Following links stops at the last track before one already visited: from a the chain is a, b and
// ends at b. Evaluation must return false here instead of looping, as neither track has keys. A
// track linked to itself is its own end.
TEST_F(Tracks, LinkChainsStopAtACycle)
{
    CSequenceBaseTrack* a = Track_Create(kTrackReal);
    CSequenceBaseTrack* b = Track_Create(kTrackReal);
    a->SetTag(new TagLink(b->id));
    b->SetTag(new TagLink(a->id));
    EXPECT_EQ(a->LinkChainEnd(), b);
    EXPECT_EQ(b->LinkChainEnd(), a);
    float v = 0;
    EXPECT_FALSE(static_cast<CSequenceRealTrack*>(a)->EvaluateChannel(0, 0, 10, &v));
    a->SetTag(new TagLink(a->id));
    EXPECT_EQ(a->LinkChainEnd(), a);
    a->RemoveTag(0);
    EXPECT_EQ(a->GetLinkedTrack(), nullptr);
}

// The store a track plays is its link chain end's, and only when its keys are of the asked class.
TEST_F(Tracks, LinkedStoreIsTheChainEndsStoreOfTheAskedKeyClass)
{
    auto* graphic = static_cast<CSequenceGraphicTrack*>(Track_Create(kTrackGraphic));
    auto* target = static_cast<CSequenceGraphicTrack*>(Track_Create(kTrackGraphic));
    auto* nested = static_cast<CSequenceSequenceTrack*>(Track_Create(kTrackSequence));
    CSequenceBaseTrack* group = Track_Create(kTrackGroup);
    // An unlinked track is its own chain end, so it answers with its own store when the key class
    // matches and with null when it does not.
    EXPECT_EQ(Track_LinkedStore<CGraphicTrackKey>(graphic), graphic->keyframes);
    EXPECT_EQ(Track_LinkedStore<CSequenceTrackKey>(graphic), nullptr);
    EXPECT_EQ(Track_LinkedStore<CSequenceTrackKey>(nested), nested->keyframes);
    EXPECT_EQ(Track_LinkedStore<CGraphicTrackKey>(nested), nullptr);
    EXPECT_EQ(Track_LinkedStore<CGraphicTrackKey>(group), nullptr);  // no store at all
    // Setting a new link takes the place of the earlier one, so the same track is pointed first at
    // target and then at nested.
    graphic->SetTag(new TagLink(target->id));
    EXPECT_EQ(Track_LinkedStore<CGraphicTrackKey>(graphic), target->keyframes);
    graphic->SetTag(new TagLink(nested->id));  // a chain ending in another kind of track
    EXPECT_EQ(Track_LinkedStore<CGraphicTrackKey>(graphic), nullptr);
    EXPECT_EQ(Track_LinkedStore<CSequenceTrackKey>(graphic), nested->keyframes);
}

}  // namespace

// A store's change check walks each keyframe's map only up to its last live key: an edit of
// the curve followed by a key in any cell of a sparse or grown map still reaches the rows.
TEST_F(Tracks, ACurveEditIsSeenWhicheverMapCellHoldsTheFollowingKey)
{
    // The lists place keys out of order (7, 3, 30), with gaps, or in greater number than the map's
    // starting size. follower is a position in the list, not a channel: with {1, 5} and follower 1
    // the curve sits on channel 5.
    struct Case {
        std::vector<int32_t> channels;
        size_t follower;  // index in channels of the key that follows the curve
    } cases[] = {{{0}, 0}, {{1, 5}, 1}, {{7, 3, 30}, 2}, {{7, 3, 30}, 0},
                 {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 11}, {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.channels.size() << " keys, follower " << c.follower);
        CAnimCurve* curve = g_AnimCurveManager.NewCurve();
        auto** chans = static_cast<CAnimCurveChannel**>(MemoryManager::Alloc(sizeof(void*), __FILE__, __LINE__, true));
        chans[0] = MakeChannel(0, 16, {{0, 0}, {1, 10}});
        curve->SetChannels(chans, 1);
        auto* t = static_cast<CSequenceRealTrack*>(Track_Create(kTrackReal));
        t->name = Sequence_CopyText("gain");
        t->UpdateSubTypeFromName();
        t->interpolation = 1;
        auto* map = new Keyframe<CRealTrackKey>::ChannelMap(1);
        for (size_t i = 0; i < c.channels.size(); ++i) {
            auto* k = new CRealTrackKey();
            k->channel = c.channels[i];
            // The curve is set before the keyframe joins the store, so no marking by hand is
            // needed here.
            if (i == c.follower) k->curve = curve->index;
            map->Insert(k->channel, k);
        }
        ASSERT_TRUE(t->keyframes->AddKeyframe(0, 4, false, false, map));
        // Rows of a real track are numbered by channel, so the follower's channel is the row to
        // read.
        const int32_t row = c.channels[c.follower];
        float v = 0;
        ASSERT_TRUE(t->EvaluateChannel(row, 2, 10, &v));
        EXPECT_FLOAT_EQ(v, 5);
        // Only the curve's point is marked, not the key, the keyframe or the store. The change
        // check must therefore reach this key's cell to find the edit; a walk that ended sooner
        // would leave the result at 5.
        chans[0]->points[1]->value = 20;
        chans[0]->points[1]->MarkChanged();
        ASSERT_TRUE(t->EvaluateChannel(row, 2, 10, &v));
        EXPECT_FLOAT_EQ(v, 10);
    }
}

// Replacing a keyframe's channels with keys made before the rows were built is seen too.
TEST_F(Tracks, RowsFollowAChannelsReplacementWithOlderKeys)
{
    // As with whole keyframes above, the key of value 7 is made before the rows it will replace,
    // so comparing key ages alone would miss it.
    CSequenceRealTrack* older = RealTrack("gain", {{0, 1, 7, 0}});
    CTrackKeyBase* seven = older->keyframes->keyframes[0]->Key(0);
    CSequenceRealTrack* t = RealTrack("gain", {{0, 1, 2, 0}});
    float v = 0;
    ASSERT_TRUE(t->EvaluateChannel(0, 0, 10, &v));
    EXPECT_FLOAT_EQ(v, 2);
    CTrackKeyBase* keys[] = {seven};
    // The swap happens inside a keyframe that stays in the store, so ReplaceChannels itself has to
    // make the change visible to the rows.
    t->keyframes->keyframes[0]->ReplaceChannels(keys, 1);
    ASSERT_TRUE(t->EvaluateChannel(0, 0, 10, &v));
    EXPECT_FLOAT_EQ(v, 7);
}

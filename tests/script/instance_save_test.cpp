// Saved records of instances and of the global variables, the struct text form and the
// instance dump; and the object model's view of instances.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/console_capture.h"
#include "core/console.h"
#include "instance_fixture.h"
#include "script/js_function.h"
#include "script/js_intrinsics.h"
#include "script/struct_text.h"

namespace instance_test {
namespace {

using script_test::MemoryStream;
using script_test::Real;
using script_test::Str;

// A console that keeps what it is given.
CInstance* Sample(InstanceTest*, int id) {
    CInstance* a = CInstance::Create(12.5f, -3, id, 0, true);
    a->SetId(id, true);
    a->SetSpeed(2);
    a->SetDirection(30);
    a->friction = 0.25f;
    a->gravity = 0.5f;
    a->imageBlend = 0x00FF00;
    a->SetImageXScale(2);
    a->depth = -7;
    a->SetAlarm(3, 99);
    // After the path setters and PathState the instance has path data, so its record carries the
    // path block that a plain instance's record leaves out.
    a->SetPathSpeed(4);
    a->SetPathPosition(0.25f);
    a->SetPathStartX(11);
    a->PathState()->timelineValue = 6;
    a->layerId = 8;
    a->instFlags |= INSTANCE_TIMELINE_RUNNING;
    // The temporary lives until the end of this full expression, so its address is good for the
    // copy but must not be kept.
    RValue_Copy(a->GetOrAddSlot(script_test::FindAlloc("hp")), &static_cast<const RValue&>(Real(40)));
    RValue name = Str("hero");
    RValue_Copy(a->GetOrAddSlot(script_test::FindAlloc("title")), &name);
    // The local reference can go because the slot holds the text on its own; the tests read "hero"
    // back later.
    RValue_Free(&name);
    return a;
}

TEST_F(InstanceTest, RecordRoundTripsEveryField) {
    CInstance* a = Sample(this, 100001);
    // Serialise has to work the box out anew before writing and then clear the flag. Otherwise a
    // stale box would be saved, or the restored instance would inherit the dirty bit.
    a->instFlags |= INSTANCE_BBOX_DIRTY;  // the record carries an up-to-date box
    MemoryStream stream(4);
    ASSERT_TRUE(a->Serialise(&stream));
    EXPECT_FALSE(a->instFlags & INSTANCE_BBOX_DIRTY);

    stream.pos = 0;
    // b starts with another position, id and object, so a match below can only have come from the
    // record.
    CInstance* b = CInstance::Create(0, 0, 100050, 1, false);
    ASSERT_TRUE(b->Deserialise(&stream, false));
    // The whole record must be used up: a reader that stopped short would leave anything stored
    // after it out of step.
    EXPECT_EQ(stream.pos, stream.bytes.size());
    EXPECT_EQ(b->id, 100001);
    EXPECT_EQ(b->objectIndex, 0);
    EXPECT_EQ(b->object, &plain_);
    // The whole flag word can be compared because neither side sets INSTANCE_ON_LAYER here; that
    // bit is kept from the receiver, as the next test shows.
    EXPECT_EQ(b->instFlags, a->instFlags);
    // A table of member pointers, compared without tolerance. hspeed and vspeed follow from speed
    // 2 and direction 30 and must still come back as exactly the same floats.
    const float CInstance::*fields[] = {&CInstance::x,        &CInstance::y,         &CInstance::xStart,
                                        &CInstance::speed,    &CInstance::direction, &CInstance::hspeed,
                                        &CInstance::vspeed,   &CInstance::friction,  &CInstance::gravity,
                                        &CInstance::depth,    &CInstance::imageXScale, &CInstance::gravityDirection};
    for (auto f : fields) EXPECT_EQ(b->*f, a->*f);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(b->bbox[i], a->bbox[i]);
    EXPECT_EQ(b->imageBlend, 0x00FF00u);
    EXPECT_EQ(b->alarms[3], 99);
    EXPECT_EQ(b->layerId, 8);
    // Checked with ASSERT because the lines below read through the pointer.
    ASSERT_NE(b->pathTimeline, nullptr);
    EXPECT_EQ(b->pathTimeline->pathSpeed, 4.0f);
    EXPECT_EQ(b->pathTimeline->pathPosition, 0.25f);
    EXPECT_EQ(b->pathTimeline->pathStartX, 11.0f);
    EXPECT_EQ(b->pathTimeline->timelineValue, 6.0f);
    EXPECT_EQ(b->GetOrAddSlot(script_test::FindAlloc("hp"))->val, 40.0);
    EXPECT_STREQ(RValue_StringText(b->GetOrAddSlot(script_test::FindAlloc("title"))), "hero");
    // b was created with false as the last argument and is deleted by the test itself; a, created
    // with true, is not deleted here.
    delete b;
}

TEST_F(InstanceTest, RecordWithoutPathOrVariablesStaysWithout) {
    CInstance* a = Make(1, 2, 100001);
    MemoryStream stream;
    ASSERT_TRUE(a->Serialise(&stream));
    // 43 words before the path flag, the flag, the layer, the variable count.
    EXPECT_EQ(stream.bytes.size(), 46u * 4u);
    stream.pos = 0;
    CInstance* b = CInstance::Create(0, 0, 0, 0, false);
    b->instFlags |= INSTANCE_ON_LAYER;  // kept from the instance, not from the record
    ASSERT_TRUE(b->Deserialise(&stream, false));
    EXPECT_EQ(b->pathTimeline, nullptr);
    EXPECT_EQ(b->variables, nullptr);
    EXPECT_TRUE(b->instFlags & INSTANCE_ON_LAYER);
    delete b;

    // The reverse case: now the saved instance has the bit and the receiver lacks it, and the
    // result must again follow the receiver.
    a->instFlags |= INSTANCE_ON_LAYER;
    MemoryStream layered;
    a->Serialise(&layered);
    layered.pos = 0;
    CInstance* c = CInstance::Create(0, 0, 0, 0, false);
    ASSERT_TRUE(c->Deserialise(&layered, false));
    EXPECT_FALSE(c->instFlags & INSTANCE_ON_LAYER);
    delete c;
}

TEST_F(InstanceTest, RestoredInstancesLeaveTheSequenceThatMadeThem) {
    // The owning sequence instance is not saved: the flags that leave drawing to its track go.
    CInstance* a = Make(1, 2, 100001);
    constexpr uint32_t kFromSequence = 0x10000;  // made by a sequence's instance track
    a->instFlags |= kFromSequence | INSTANCE_IN_SEQUENCE | INSTANCE_VISIBLE;
    MemoryStream stream;
    ASSERT_TRUE(a->Serialise(&stream));
    stream.pos = 0;
    CInstance* b = CInstance::Create(0, 0, 0, 0, false);
    // The receiver has the bit before loading, so clearing it in the record's flags alone is not
    // enough. This is unlike INSTANCE_ON_LAYER, which the receiver keeps.
    b->instFlags |= INSTANCE_IN_SEQUENCE;
    ASSERT_TRUE(b->Deserialise(&stream, false));
    EXPECT_FALSE(b->instFlags & (kFromSequence | INSTANCE_IN_SEQUENCE));
    // The visible flag was saved in the same word and must survive, so only the sequence bits may
    // be masked out.
    EXPECT_TRUE(b->instFlags & INSTANCE_VISIBLE);
    EXPECT_EQ(b->sequenceInstance, nullptr);
    delete b;
}

TEST_F(InstanceTest, CorruptRecordsAreRefusedWithoutChangingTheInstance) {
    CInstance* a = Sample(this, 100001);
    MemoryStream full;
    ASSERT_TRUE(a->Serialise(&full));
    // Every truncation (short of the text of a last string variable, which a stream may
    // end without its NUL), and a variable count no record could hold.
    for (size_t cut = 0; cut + 5 < full.bytes.size(); cut += 3) {
        MemoryStream stream;
        // "hero" with its NUL takes 5 bytes, and the loop condition keeps each cut at least 6
        // bytes short, so a byte ahead of that text is missing too. Steps of 3 put cuts both
        // between and inside the 4-byte words: 0, 3, 6, 9, 12.
        stream.bytes.assign(full.bytes.begin(), full.bytes.begin() + static_cast<long>(cut));
        // Each cut gets a new instance, so a change left by one refused load cannot hide or cause
        // a failure in the next.
        CInstance* b = CInstance::Create(5, 6, 100077, 1, false);
        EXPECT_FALSE(b->Deserialise(&stream, false)) << cut;
        // In a late cut nearly all fields can still be read, so Deserialise may write to the
        // instance only after the rest has been checked; otherwise the old id, position and object
        // would already be lost.
        EXPECT_EQ(b->id, 100077) << cut;
        EXPECT_EQ(b->x, 5.0f) << cut;
        EXPECT_EQ(b->object, &solid_) << cut;
        EXPECT_EQ(b->pathTimeline, nullptr) << cut;
        EXPECT_EQ(b->variables, nullptr) << cut;
        delete b;
    }
    // Without variables the count is the last word of the record, so the patch below can find it
    // by going back 4 bytes from the end.
    CInstance* plain = Make(0, 0, 100002);
    MemoryStream huge;
    plain->Serialise(&huge);
    // The largest positive 32-bit count. The reader has to refuse it, since no bytes follow to
    // hold even one variable.
    const int32_t count = 0x7FFFFFFF;
    std::memcpy(huge.bytes.data() + huge.bytes.size() - 4, &count, 4);
    huge.pos = 0;
    CInstance* b = CInstance::Create(5, 6, 100077, 1, false);
    EXPECT_FALSE(b->Deserialise(&huge, false));
    EXPECT_EQ(b->id, 100077);
    delete b;
}

// ---- globals --------------------------------------------------------------------------------------
class GlobalSaveTest : public InstanceTest {
protected:
    // Declares three globals holding a real, a string and an array. Their position in ids_, 0 to
    // 2, is what Put and Slot take and what the saved section goes by.
    void SetUp() override {
        InstanceTest::SetUp();
        ids_ = {script_test::FindAlloc("g_score"), script_test::FindAlloc("g_name"), script_test::FindAlloc("g_list")};
        Variable_SetDeclaredGlobals(ids_);
        Put(0, Real(1234));
        RValue name = Str("ada");
        Put(1, name);
        RValue_Free(&name);
        RValue list = script_test::Arr({Real(1), Real(2)});
        Put(2, list);
        RValue_Free(&list);
        // g_score is flagged and g_name is not, so a load that set too many flags would show as
        // well as one that lost them.
        Variable_MarkGlobalVar(ids_[0]);
        Variable_MarkGlobalVar(100000 + 12345);  // grows the table past 10000 entries
    }
    void TearDown() override {
        // The declared list outlives the fixture, so it is emptied before the next test declares
        // its own.
        Variable_SetDeclaredGlobals({});
        InstanceTest::TearDown();
    }
    void Put(int i, RValue v) {
        // The scope names GlobalObject as the container being written, so it must be open before
        // the copy puts a value such as the array into the slot.
        GCContainerScope scope(GlobalObject);
        RValue_Copy(GlobalObject->GetOrAddSlot(ids_[static_cast<size_t>(i)]), &v);
    }
    // Looks the slot up again on each call, so no test holds a slot pointer across a load.
    RValue* Slot(int i) { return GlobalObject->GetOrAddSlot(ids_[static_cast<size_t>(i)]); }
    std::vector<int> ids_;
};

TEST_F(GlobalSaveTest, GlobalsRoundTripByDeclaredPosition) {
    const int flagCount = Variable_GlobalVarFlagCount();
    // Confirms that the high id marked in SetUp really made the table grow; otherwise the
    // comparison after loading would prove little.
    EXPECT_GT(flagCount, 10000);
    MemoryStream stream(4);
    ASSERT_TRUE(Variable_SaveGlobals(&stream));
    int32_t count = 0;
    // The section begins with the number of declared globals, three here.
    std::memcpy(&count, stream.bytes.data(), 4);
    EXPECT_EQ(count, 3);

    // Two values and the flags are wiped between saving and loading, so the checks see what was
    // read and not what was left over.
    Put(0, Real(0));
    Put(1, Real(0));
    Variable_InitGlobalVarFlags();
    stream.pos = 0;
    ASSERT_TRUE(Variable_LoadGlobals(&stream));
    EXPECT_EQ(Slot(0)->val, 1234.0);
    EXPECT_STREQ(RValue_StringText(Slot(1)), "ada");
    ASSERT_EQ(RValue_Kind(Slot(2)), VALUE_ARRAY);
    EXPECT_EQ(Slot(2)->pArray->length, 2);
    // The flag table was reset above, so the load has to bring it back to its grown size.
    EXPECT_EQ(Variable_GlobalVarFlagCount(), flagCount);
    EXPECT_TRUE(Variable_IsGlobalVar(ids_[0]));
    EXPECT_TRUE(Variable_IsGlobalVar(100000 + 12345));
    EXPECT_FALSE(Variable_IsGlobalVar(ids_[1]));
}

TEST_F(GlobalSaveTest, EmptyFlagTableLoadsEmpty) {
    Variable_ReplaceGlobalVarFlags(nullptr, 0);
    MemoryStream stream;
    ASSERT_TRUE(Variable_SaveGlobals(&stream));
    // The table is given a flag again before the load, so an empty saved table has to replace it;
    // merging would leave the flag set.
    Variable_InitGlobalVarFlags();
    Variable_MarkGlobalVar(ids_[0]);
    stream.pos = 0;
    ASSERT_TRUE(Variable_LoadGlobals(&stream));
    EXPECT_EQ(Variable_GlobalVarFlagCount(), 0);
    // With no entries in the table the id lies outside it, and the query must answer false without
    // reading an entry.
    EXPECT_FALSE(Variable_IsGlobalVar(ids_[0]));
}

TEST_F(GlobalSaveTest, SectionsFromAnotherGameOrCutShortChangeNothing) {
    MemoryStream stream;
    ASSERT_TRUE(Variable_SaveGlobals(&stream));
    const std::vector<uint8_t> good = stream.bytes;
    // Checks the live globals after each refused load. Nothing is put back between the cases, so a
    // partial write by one also shows in the later ones.
    auto unchanged = [&] {
        EXPECT_EQ(Slot(0)->val, 1234.0);
        EXPECT_STREQ(RValue_StringText(Slot(1)), "ada");
        EXPECT_TRUE(Variable_IsGlobalVar(ids_[0]));
        EXPECT_GT(Variable_GlobalVarFlagCount(), 10000);
    };
    // One more global in the saving game.
    MemoryStream other;
    other.bytes = good;
    const int32_t four = 4;
    // The first word changes from 3 to 4 and the rest stays intact, so the count alone must be
    // enough to refuse the section.
    std::memcpy(other.bytes.data(), &four, 4);
    EXPECT_EQ(script_test::ErrorOf([&] { EXPECT_FALSE(Variable_LoadGlobals(&other)); }), "Save game format has changed");
    unchanged();
    // Every truncation.
    for (size_t cut = 4; cut < good.size(); cut += 97) {
        // Cuts start at 4, which leaves the count whole, so these loads fail for missing data and
        // not for a changed format. Over 10000 flags of 4 bytes make more than 40000 bytes, hence
        // the wide steps; 97 is odd, so cuts also fall inside words.
        MemoryStream shortStream;
        shortStream.bytes.assign(good.begin(), good.begin() + static_cast<long>(cut));
        EXPECT_FALSE(Variable_LoadGlobals(&shortStream)) << cut;
        unchanged();
    }
    // A flag count the section cannot hold, and a negative one.
    for (int32_t bad : {0x7FFFFFFF, -1}) {
        // Both counts test the size check. 0x7FFFFFFF * 4 cut to 32 bits is -4, which would pass a
        // plain "not too large" test, and -1 turns into a huge number once it is made unsigned.
        MemoryStream lying;
        lying.bytes = good;
        // The flag count sits right before the flags.
        const size_t at = good.size() - static_cast<size_t>(Variable_GlobalVarFlagCount()) * 4 - 4;
        // N flags of 4 bytes follow the count, so it starts 4N + 4 bytes before the end: 40008 for
        // a table of 10001.
        std::memcpy(lying.bytes.data() + at, &bad, 4);
        EXPECT_FALSE(Variable_LoadGlobals(&lying)) << bad;
        unchanged();
    }
}

// ---- text forms ---------------------------------------------------------------------------------------
TEST_F(InstanceTest, StructTextListsMembersThenThePrototypes) {
    TWObjectBase* proto = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    TWObjectBase::AddReal(proto, "speed", 3, 7);
    TWObjectBase* obj = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    // The link makes speed an inherited member: it is never copied to obj, and the text still has
    // to show it.
    obj->prototype = proto;
    RValue text;
    Struct_ToString(&text, obj);
    // obj has no members of its own, yet the separator before the prototype's members is written,
    // which gives the leading comma.
    EXPECT_STREQ(RValue_StringText(&text), "{ , speed : 3 }");
    RValue_Free(&text);

    TWObjectBase::AddString(obj, "name", "box", 7);
    TWObjectBase::AddNull(obj, "gone", 7);
    obj->GetOrAddVar(script_test::FindAlloc("unset_member"));  // unset: not listed
    // A member set to undefined is listed with that word, while one that was never set is left
    // out; the checks below keep the two apart.
    RValue undef = script_test::Undefined();
    TWObjectBase::AddRValue(obj, "nothing", &undef, 7);
    Struct_ToString(&text, obj);
    const std::string s = RValue_StringText(&text);
    RValue_Free(&text);
    EXPECT_EQ(s.substr(0, 2), "{ ");
    // Own members are searched for one by one, so their order among themselves is left open. Only
    // the opening brace and the prototype's speed at the end are tied to a place.
    EXPECT_NE(s.find("name : box"), std::string::npos) << s;
    EXPECT_NE(s.find("nothing : undefined"), std::string::npos) << s;
    EXPECT_EQ(s.find("unset_member"), std::string::npos) << s;
    EXPECT_NE(s.find(", speed : 3 }"), std::string::npos) << s;
}

// A prototype property answering with the number 5, or with undefined.
void FiveProperty(TWObjectBase*, TWObjectBase*, RValue* result, int, RValue**) { *result = Real(5); }
void UndefinedProperty(TWObjectBase*, TWObjectBase*, RValue* result, int, RValue**) {
    RValue_SetUndefined(result);
}

TEST_F(InstanceTest, StructTextStopsAtAnObjectAlreadyBeingWritten) {
    JS_InstallServices();
    // The same holder is passed for a, b and c, so the three share one prototype.
    TWObjectBase* holder = nullptr;
    TWObjectBase* a = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    TWObjectBase::InitWithPrototype(a, &holder, "Thing", "[[Thing]]", nullptr, 0);
    // The shortest cycle: a is its own member, so the writer meets it again one level down.
    TWObjectBase::AddObject(a, "me", a, 7);
    // The text of a value: the object is being written when its "toString" lists it.
    const std::string own = script_test::Display(script_test::Object(a));
    // rfind with position 0 compared to 0 is a prefix test. The prototype's members follow after
    // the comma, and their text is left open.
    EXPECT_EQ(own.rfind("{ me : \"Warning: recursive struct found\", ", 0), 0u) << own;

    // A cycle through a second object prints the second one once, then the warning.
    TWObjectBase* b = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    TWObjectBase::InitWithPrototype(b, &holder, "Thing", "[[Thing]]", nullptr, 0);
    TWObjectBase::AddReal(b, "n", 2, 7);
    TWObjectBase::AddObject(b, "peer", a, 7);
    TWObjectBase* c = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    TWObjectBase::InitWithPrototype(c, &holder, "Thing", "[[Thing]]", nullptr, 0);
    TWObjectBase::AddObject(c, "peer", b, 7);
    // Added once c exists, this closes the larger cycle. The writer goes c, b, a; a's "me" is a
    // again and gives one warning, and b's "back" is c and gives the other.
    TWObjectBase::AddObject(b, "back", c, 7);
    const std::string cycle = script_test::Display(script_test::Object(c));
    EXPECT_EQ(cycle.rfind("{ peer : { n : 2, peer : { me : \"Warning: recursive struct found\", ", 0), 0u) << cycle;
    // c is the outermost object, not the direct parent of what is being written, so the writer has
    // to remember the whole chain of open objects.
    EXPECT_NE(cycle.find("back : \"Warning: recursive struct found\""), std::string::npos) << cycle;
}

TEST_F(InstanceTest, StructTextReadsPropertiesThroughTheirGetters) {
    TWObjectBase* proto = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    // A getter and no setter: the text can only get its 5 by calling FiveProperty.
    TWObjectBase::AddProperty(proto, "five", true, FiveProperty, nullptr, 0);
    TWObjectBase* obj = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    obj->prototype = proto;
    TWObjectBase::AddReal(obj, "own", 1, 7);
    RValue text;
    Struct_ToString(&text, obj);
    // The own member comes first and the prototype's property after it, written with the value its
    // getter answered.
    EXPECT_STREQ(RValue_StringText(&text), "{ own : 1, five : 5 }");
    RValue_Free(&text);

    // A getter answering undefined has no text to give.
    TWObjectBase::AddProperty(obj, "nothing", false, UndefinedProperty, nullptr, 0);
    // Starts as undefined so that the RValue_Free below has a valid value even when
    // Struct_ToString raises its error before writing one.
    RValue failed = script_test::Undefined();
    // This differs from a plain member holding undefined, which is listed as "undefined"; here the
    // undefined comes from a getter and raises an error.
    EXPECT_EQ(script_test::ErrorOf([&] { Struct_ToString(&failed, obj); }), "unable to add undefined to a string");
    RValue_Free(&failed);
}

TEST_F(InstanceTest, DebugDumpPrintsFieldsAndVariables) {
    CInstance* a = Sample(this, 100001);
    // DebugDump prints the box as it is stored, so it is worked out first.
    a->ComputeBoundingBox(false);
    CaptureConsole console;
    a->DebugDump(&console);
    // Position 0 means that the id line opens the dump.
    EXPECT_EQ(console.text.find("i_id                   = 100001\n"), 0u);
    EXPECT_NE(console.text.find("i_spriteindex          = 0(spr_box)\n"), std::string::npos);
    EXPECT_NE(console.text.find("i_x                    = 12.500000\n"), std::string::npos);
    EXPECT_NE(console.text.find("i_bbox.left            = 12\n"), std::string::npos);
    EXPECT_NE(console.text.find("i_timer[3]           = 99\n"), std::string::npos);
    // This alarm was never set in Sample, and an idle alarm prints as -1.
    EXPECT_NE(console.text.find("i_timer[11]           = -1\n"), std::string::npos);
    EXPECT_NE(console.text.find("hp = 40\n"), std::string::npos) << console.text;
    // Variables are written differently from fields: strings in quotes, and a whole real such as
    // 40 without the six decimals of the field lines.
    EXPECT_NE(console.text.find("title = \"hero\"\n"), std::string::npos) << console.text;
}

// Every field line in its order, with its own value: a swapped or mislabelled field shows.
TEST_F(InstanceTest, DebugDumpWritesEveryFieldLineInOrder) {
    CInstance* a = Make(0, 0, 100003);
    // The fields are written directly and not through setters, so speed 18 and hspeed 22 need not
    // agree and each line can show a number of its own.
    a->spriteIndex = 0;
    a->imageIndex = 1.5f;
    a->imageSpeed = 0.25f;
    a->imageXScale = 2;
    a->imageYScale = 3;
    a->imageAngle = 45;
    a->imageAlpha = 0.5f;
    // Printed in decimal: 0x123456 is 1193046.
    a->imageBlend = 0x123456;
    a->maskIndex = 4;
    a->depth = -9;
    a->x = 11;
    a->y = 12;
    a->xStart = 13;
    a->yStart = 14;
    a->xPrevious = 15;
    a->yPrevious = 16;
    a->direction = 17;
    a->speed = 18;
    a->friction = 19;
    a->gravityDirection = 20;
    a->gravity = 21;
    a->hspeed = 22;
    a->vspeed = 23;
    a->bbox[0] = 24.75f;  // left, top, right, bottom; printed left, right, top, bottom
    a->bbox[1] = 25;
    a->bbox[2] = 26;
    // The fraction tells cutting from rounding down: -27.75 must print as -27, where rounding down
    // would give -28. In the same way 24.75 gives 24.
    a->bbox[3] = -27.75f;
    a->objectIndex = 1;
    for (int i = 0; i < INSTANCE_ALARM_COUNT; ++i) a->alarms[i] = 100 + i;
    CaptureConsole console;
    a->DebugDump(&console);
    std::string expected =
        "i_id                   = 100003\n"
        "i_spriteindex          = 0(spr_box)\n"
        "i_imageindex           = 1.500000\n"
        "i_imagespeed           = 0.250000\n"
        "i_imagescalex          = 2.000000\n"
        "i_imagescaley          = 3.000000\n"
        "i_imageangle           = 45.000000\n"
        "i_imagealpha           = 0.500000\n"
        "i_imageblend           = 1193046\n"
        "i_maskindex            = 4\n"
        "i_depth                = -9.000000\n"
        "i_x                    = 11.000000\n"
        "i_y                    = 12.000000\n"
        "i_xstart               = 13.000000\n"
        "i_ystart               = 14.000000\n"
        "i_xprevious            = 15.000000\n"
        "i_yprevious            = 16.000000\n"
        "i_direction            = 17.000000\n"
        "i_speed                = 18.000000\n"
        "i_friction             = 19.000000\n"
        "i_gravitydir           = 20.000000\n"
        "i_gravity              = 21.000000\n"
        "i_hspeed               = 22.000000\n"
        "i_vspeed               = 23.000000\n"
        "i_bbox.left            = 24\n"
        "i_bbox.right           = 26\n"
        "i_bbox.top             = 25\n"
        "i_bbox.bottom          = -27\n"
        "i_objindex             = 1\n";
    // The padding after the bracket is fixed, so the equals sign moves one column to the right
    // from index 10 on.
    for (int i = 0; i < INSTANCE_ALARM_COUNT; ++i)
        expected += "i_timer[" + std::to_string(i) + "]           = " + std::to_string(100 + i) + "\n";
    // The whole text is compared, so an extra, missing or swapped line fails, not only a wrong
    // value.
    EXPECT_EQ(console.text, expected);  // no variables: nothing after the timers

    // A sprite index with no sprite behind it still prints its line.
    a->spriteIndex = 7;
    CaptureConsole missing;
    a->DebugDump(&missing);
    // Only the part up to the bracket is fixed; what stands in place of the sprite's name is left
    // open.
    EXPECT_NE(missing.text.find("\ni_spriteindex          = 7("), std::string::npos) << missing.text;
}

TEST_F(InstanceTest, DumpValueNamesEveryKind) {
    struct Case {
        RValue value;
        const char* text;
    };
    RValue weird = Real(1);
    // The kind is real with one extra high bit. The expected text shows that the dump goes by the
    // whole kind field and does not mask the bit away.
    weird.kind = VALUE_REAL | 0x01000000u;
    // A whole real loses its decimals while 2.5 is written with six, and 1 << 40 needs a full
    // 64-bit print, as it does not fit in 32 bits.
    const Case cases[] = {
        {Real(3), "3"},
        {Real(2.5), "2.500000"},
        {script_test::Undefined(), "undefined"},
        {script_test::Int32(-4), "-4"},
        {script_test::Int64(1LL << 40), "1099511627776"},
        {script_test::Bool(1), "true"},
        {script_test::Unset(), "unset"},
        {script_test::Kind(VALUE_NULL), "UNKNOWN TYPE!!!"},
        {weird, "UNKNOWN TYPE!!!"},
    };
    for (const Case& c : cases) {
        CaptureConsole console;
        Variable_DumpValue(&console, const_cast<RValue*>(&c.value));
        EXPECT_EQ(console.text, c.text);
    }
    RValue a = Str("a");
    RValue list = script_test::Arr({Real(1), a});
    // The array keeps its own hold on the string, so the local one can go before the dump prints
    // it.
    RValue_Free(&a);
    CaptureConsole console;
    Variable_DumpValue(&console, &list);
    // The separator is a space and then a comma, with nothing after it, and strings inside an
    // array are quoted as well.
    EXPECT_EQ(console.text, "{ 1 ,\"a\" }");
    RValue_Free(&list);
}

}  // namespace
}  // namespace instance_test

// ---- the object model's view of instances ----------------------------------------------------------
namespace instance_test {
namespace {

TEST_F(InstanceTest, InstancesAreObjectsOfTheInstancePrototype) {
    CInstance* a = Make(0, 0, 100001);
    RValue args[2];
    // The instance stays in args[1] for both calls: F_Typeof gets it alone through &args[1], while
    // F_Instanceof gets the pair with the constructor in args[0].
    args[1] = script_test::Object(a);
    RValue result = script_test::Undefined();
    F_Typeof(&result, nullptr, nullptr, 1, &args[1]);
    EXPECT_STREQ(RValue_StringText(&result), "object");
    RValue_Free(&result);

    // A constructor whose prototype is the instances' prototype finds every instance.
    struct Case {
        TWObjectBase* prototype;
        bool expected;
    };
    TWObjectBase* other = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    for (const Case& c : {Case{Instance_Prototype(), true}, Case{other, false}}) {
        // The null routine is never called; the test uses the function only for its prototype and
        // its hasInstance hook.
        CScriptRef* fn = ScriptRef_CreateNative(nullptr, "ctor");
        fn->hasInstance = JS_OrdinaryHasInstance;
        RValue proto = script_test::Object(c.prototype);
        // Slot 0 of the function holds the prototype that JS_OrdinaryHasInstance looks for along
        // the instance's own chain.
        RValue_Copy(fn->GetOrAddVar(0), &proto);
        args[0] = script_test::Object(fn);
        result = script_test::Undefined();
        F_Instanceof(&result, nullptr, nullptr, 2, args);
        // The unrelated struct must give false, so a check that accepted whatever object it was
        // handed would fail in the second round.
        EXPECT_EQ(RValue_ToBool(&result), c.expected);
    }
}

}  // namespace
}  // namespace instance_test

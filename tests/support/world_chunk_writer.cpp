// The game world chunks of the game data writer: OBJT, ROOM and TMLN.
#include <algorithm>
#include <stdexcept>

#include "support/game_data_writer.h"

namespace pwtest {

// Collects objects, rooms and time lines in slot lists, then writes each list as the body of one
// chunk. The Add methods return the slot's index, which is the number the chunk's reference table
// gives that entry; an empty slot holds nullopt and uses up an index too. The Write methods put
// down a count and one reference per slot, then bind each label where its record begins, so
// references can point forward to data not yet written. They share iff_ as the source of labels
// and header_ for the format version, which must be set before writing because it decides which
// fields a record has.
int GameDataWriter::AddObject(const ObjectDef& object)
{
    objects_.push_back(object);
    return static_cast<int>(objects_.size()) - 1;
}
int GameDataWriter::AddEmptyObjectSlot()
{
    objects_.push_back(std::nullopt);
    return static_cast<int>(objects_.size()) - 1;
}
int GameDataWriter::AddRoom(const RoomDef& room)
{
    rooms_.push_back(room);
    return static_cast<int>(rooms_.size()) - 1;
}
// Puts one instance of the object into an otherwise default room and makes that room the whole
// room order, so a second call leaves only its own room there. The instance id is fixed at 100001.
int GameDataWriter::AddStartRoom(int object)
{
    RoomDef room;
    RoomInstanceDef instance;
    instance.object = object;
    instance.id = 100001;
    room.instances = {instance};
    const int index = AddRoom(room);
    // The room order holds room indices, so the room has to be added first.
    header().roomOrder = {static_cast<uint32_t>(index)};
    // Ids made at run time start above the placed instance's.
    header().lastInstanceId = std::max<uint32_t>(header().lastInstanceId, 100001);
    return index;
}
int GameDataWriter::AddEmptyRoomSlot()
{
    rooms_.push_back(std::nullopt);
    return static_cast<int>(rooms_.size()) - 1;
}
int GameDataWriter::AddTimeLine(const TimeLineDef& line)
{
    timeLines_.push_back(line);
    return static_cast<int>(timeLines_.size()) - 1;
}
int GameDataWriter::AddEmptyTimeLineSlot()
{
    timeLines_.push_back(std::nullopt);
    return static_cast<int>(timeLines_.size()) - 1;
}

// Writes an event's list of actions, always of length one, as a count and a reference. The action
// itself is only queued here with its code index; the caller must pass the same queue to
// WriteActions later in the same chunk, or the reference stays without a target.
void GameDataWriter::WriteEventRecord(ChunkBuilder& c, int codeIndex, std::vector<std::pair<Label, int>>* actions)
{
    Label action = iff_.NewLabel();
    c.U32(1);
    c.Ref(action);
    actions->push_back({action, codeIndex});
}

namespace {

// Binds each queued label and writes its action: 32 zero bytes, the code index, then a zero word.
// Only the code index differs from one action to the next.
void WriteActions(ChunkBuilder& c, const std::vector<std::pair<Label, int>>& actions)
{
    for (const auto& [label, code] : actions) {
        c.Bind(label);
        c.Zeros(32);
        c.I32(code);
        c.U32(0);
    }
}

}  // namespace

// Writes the reference table, then each object's fixed fields, physics block and events, and
// finally the actions of all objects together. The order of fields is the format itself, so moving
// a line changes the meaning of what follows it.
void GameDataWriter::WriteObjects(ChunkBuilder& c)
{
    const int version = header_.version;
    c.U32(static_cast<uint32_t>(objects_.size()));
    std::vector<Label> entries;
    for (const auto& o : objects_) {
        // An empty slot gets a default Label that is never bound, which keeps the table parallel
        // to objects_: with slots A, empty, B, entries[2] still belongs to B.
        entries.push_back(o ? iff_.NewLabel() : Label{});
        c.Ref(entries.back());
    }
    // Gathered over all objects, so the action records end up behind the last object and not
    // between the records.
    std::vector<std::pair<Label, int>> actions;
    for (size_t i = 0; i < objects_.size(); ++i) {
        if (!objects_[i]) continue;
        const ObjectDef& o = *objects_[i];
        c.Bind(entries[i]);
        // An object without a name has a zero word where the string reference would be. An empty
        // name is different: it still gets a reference.
        if (o.name) c.StringRef(*o.name);
        else c.U32(0);
        c.U32(o.spriteWord);
        c.U32(o.visible);
        c.U32(o.solid);
        c.I32(o.depth);
        c.U32(o.persistent);
        c.I32(o.parent);
        c.I32(o.mask);
        // The physics block exists from version 6 on and is written even when physics is off,
        // since its fields have no flag of their own to say they are absent.
        if (version >= 6) {
            c.U32(o.physicsEnabled);
            c.U32(o.sensor);
            c.I32(o.shape);
            c.F32(o.density);
            c.F32(o.restitution);
            c.I32(o.group);
            c.F32(o.linearDamping);
            c.F32(o.angularDamping);
            // The point count comes before the three version 9 fields, while the points themselves
            // come after them. With two points, version 8 has 2, x, y, x, y; version 9 has 2,
            // friction, awake, kinematic, x, y, x, y.
            c.I32(static_cast<int32_t>(o.points.size()));
            if (version >= 9) {
                c.F32(o.friction);
                c.U32(o.awake);
                c.U32(o.kinematic);
            }
            for (const auto& [x, y] : o.points) {
                c.F32(x);
                c.F32(y);
            }
        } else if (o.physicsEnabled || !o.points.empty()) {
            // Physics data that an older format cannot hold stops the write, so that a test does
            // not run with settings that were silently dropped.
            throw std::invalid_argument("format versions below 6 have no physics block");
        }
        // The outer event table is indexed by event type, so it must reach the highest type in
        // use. Events of types 0 and 3 give types = 4, and lists 1 and 2 are written with a count
        // of 0. An object without events gets a count of 0 and no lists.
        int types = 0;
        for (const ObjectEvent& e : o.events) types = std::max(types, e.type + 1);
        c.U32(static_cast<uint32_t>(types));
        std::vector<Label> lists(static_cast<size_t>(types));
        for (int t = 0; t < types; ++t) {
            lists[static_cast<size_t>(t)] = iff_.NewLabel();
            c.Ref(lists[static_cast<size_t>(t)]);
        }
        for (int t = 0; t < types; ++t) {
            c.Bind(lists[static_cast<size_t>(t)]);
            // Pointers into o.events, which is not changed while they are in use. Events of one
            // type keep the order in which they were defined.
            std::vector<const ObjectEvent*> ofType;
            for (const ObjectEvent& e : o.events)
                if (e.type == t) ofType.push_back(&e);
            c.U32(static_cast<uint32_t>(ofType.size()));
            std::vector<Label> events;
            for (size_t k = 0; k < ofType.size(); ++k) {
                events.push_back(iff_.NewLabel());
                c.Ref(events.back());
            }
            for (size_t k = 0; k < ofType.size(); ++k) {
                c.Bind(events[k]);
                // The subtype stands directly before the action list, so the event's label has to
                // be bound ahead of both.
                c.U32(static_cast<uint32_t>(ofType[k]->subtype));
                WriteEventRecord(c, ofType[k]->codeIndex, &actions);
            }
        }
    }
    WriteActions(c, actions);
}

// Writes the layer table and then each layer: a common head with its effect parameters, followed
// by a body that depends on the type. WriteRooms binds the label of this block just before the
// call.
void GameDataWriter::WriteRoomLayers(ChunkBuilder& c, const std::vector<RoomLayerDef>& layers)
{
    c.U32(static_cast<uint32_t>(layers.size()));
    std::vector<Label> entries;
    for (size_t i = 0; i < layers.size(); ++i) {
        entries.push_back(iff_.NewLabel());
        c.Ref(entries.back());
    }
    // Absent text becomes a zero word, while an empty string that is present is still written as a
    // reference.
    auto optText = [&](const std::optional<std::string>& t) {
        if (t) c.StringRef(*t);
        else c.U32(0);
    };
    for (size_t i = 0; i < layers.size(); ++i) {
        const RoomLayerDef& l = layers[i];
        c.Bind(entries[i]);
        optText(l.name);
        c.I32(l.id);
        c.I32(l.type);
        c.I32(l.depth);
        c.F32(l.x);
        c.F32(l.y);
        c.F32(l.hspeed);
        c.F32(l.vspeed);
        c.I32(l.visible);
        c.I32(l.effectEnabled);
        optText(l.effectType);
        // Effect parameters follow inline, without a reference table, and sit before the type's
        // own data. A layer with no parameters still needs the 0 here.
        c.U32(static_cast<uint32_t>(l.params.size()));
        for (const RoomLayerParamDef& p : l.params) {
            c.I32(p.kind);
            c.StringRef(p.name);
            optText(p.value);
        }
        switch (l.type) {
            case 1:
                for (int32_t v : {l.bgVisible, l.bgForeground, l.bgSprite, l.bgHTiled, l.bgVTiled, l.bgStretch})
                    c.I32(v);
                c.U32(l.bgColour);
                c.F32(l.bgFrame);
                c.F32(l.bgSpeed);
                c.I32(l.bgSpeedType);
                break;
            case 2:
                c.U32(static_cast<uint32_t>(l.instances.size()));
                for (int32_t id : l.instances) c.I32(id);
                break;
            case 3: {
                // Three references come first, in the order tiles, sprites, sequences, and the
                // lists that exist follow in the same order. A missing list has a default Label as
                // its reference and no block, whereas a list that is present but empty has a block
                // holding a count of 0.
                Label lists[3];
                for (Label& lab : lists) lab = iff_.NewLabel();
                c.Ref(l.tiles ? lists[0] : Label{});
                c.Ref(l.sprites ? lists[1] : Label{});
                c.Ref(l.sequences ? lists[2] : Label{});
                if (l.tiles) {
                    c.Bind(lists[0]);
                    std::vector<Label> recs;
                    c.U32(static_cast<uint32_t>(l.tiles->size()));
                    for (size_t k = 0; k < l.tiles->size(); ++k) {
                        recs.push_back(iff_.NewLabel());
                        c.Ref(recs.back());
                    }
                    for (size_t k = 0; k < l.tiles->size(); ++k) {
                        const RoomTileDef& t = (*l.tiles)[k];
                        c.Bind(recs[k]);
                        for (int32_t v : {t.x, t.y, t.background, t.left, t.top, t.width, t.height, t.depth, t.id})
                            c.I32(v);
                        c.F32(t.xscale);
                        c.F32(t.yscale);
                        c.U32(t.colour);
                    }
                }
                // Sprites and sequences have the same record layout, so one loop writes both;
                // which is also the index into lists, where 0 is taken by the tiles.
                for (int which = 1; which <= 2; ++which) {
                    const auto& list = which == 1 ? l.sprites : l.sequences;
                    if (!list) continue;
                    c.Bind(lists[which]);
                    std::vector<Label> recs;
                    c.U32(static_cast<uint32_t>(list->size()));
                    for (size_t k = 0; k < list->size(); ++k) {
                        recs.push_back(iff_.NewLabel());
                        c.Ref(recs.back());
                    }
                    for (size_t k = 0; k < list->size(); ++k) {
                        const RoomLayerAssetDef& a = (*list)[k];
                        c.Bind(recs[k]);
                        optText(a.name);
                        c.I32(a.index);
                        c.I32(a.x);
                        c.I32(a.y);
                        c.F32(a.xscale);
                        c.F32(a.yscale);
                        c.U32(a.colour);
                        c.F32(a.speed);
                        c.I32(a.speedType);
                        c.F32(a.frame);
                        c.F32(a.angle);
                    }
                }
                break;
            }
            case 4:
                c.I32(l.tileSet);
                c.I32(l.mapWidth);
                c.I32(l.mapHeight);
                // No cell count is written, only the width and height before the cells, so the
                // caller has to supply mapWidth x mapHeight of them: a 4 x 3 map needs 12.
                for (uint32_t cell : l.cells) c.U32(cell);
                break;
            // Other layer types consist of the common head and parameters alone.
            default: break;
        }
    }
}

// Writes the room table and then each room as a fixed head of fields and references, followed by
// the blocks those references lead to. Empty slots appear in the table only.
void GameDataWriter::WriteRooms(ChunkBuilder& c)
{
    const int version = header_.version;
    c.U32(static_cast<uint32_t>(rooms_.size()));
    std::vector<Label> entries;
    for (const auto& r : rooms_) {
        entries.push_back(r ? iff_.NewLabel() : Label{});
        c.Ref(entries.back());
    }
    for (size_t i = 0; i < rooms_.size(); ++i) {
        if (!rooms_[i]) continue;
        const RoomDef& r = *rooms_[i];
        // The upper half of the flags holds the version of this room entry, apart from the version
        // of the whole format. Flags of 0x00020001 give 2, and the signed cast turns 0xFFFF0000
        // into -1, which counts as older than 2.
        const int entryVersion = static_cast<int16_t>(r.flags >> 16);
        Label bg = iff_.NewLabel(), views = iff_.NewLabel(), insts = iff_.NewLabel(), tiles = iff_.NewLabel();
        Label layers = iff_.NewLabel(), sequences = iff_.NewLabel();
        c.Bind(entries[i]);
        c.StringRef(r.name);
        c.StringRef(r.caption);
        c.I32(r.width);
        c.I32(r.height);
        c.I32(r.speed);
        c.U32(r.persistent);
        c.I32(r.colour);
        c.U32(r.showColour);
        c.I32(r.creationCode);
        c.U32(r.flags);
        c.Ref(bg);
        c.Ref(views);
        c.Ref(insts);
        c.Ref(tiles);
        // Two versions decide the head's length: the format version adds the physics fields, and
        // within those the entry version adds the layer reference from 2 and the sequence
        // reference from 3. An entry version of 3 in a format below 6 therefore adds neither.
        if (version >= 6) {
            c.U32(r.physics);
            c.Zeros(16);
            c.F32(r.gravityX);
            c.F32(r.gravityY);
            c.F32(r.pixelsToMetres);
            if (entryVersion >= 2) c.Ref(layers);
            if (entryVersion >= 3) c.Ref(sequences);
        }
        // Writes a count and that many references to new labels, appending the labels for the
        // caller to bind in the same order.
        auto offsets = [&](size_t n, std::vector<Label>* labels) {
            c.U32(static_cast<uint32_t>(n));
            for (size_t k = 0; k < n; ++k) {
                labels->push_back(iff_.NewLabel());
                c.Ref(labels->back());
            }
        };
        std::vector<Label> records;
        c.Bind(bg);
        offsets(r.backgrounds.size(), &records);
        for (size_t k = 0; k < r.backgrounds.size(); ++k) {
            const RoomBackgroundDef& b = r.backgrounds[k];
            c.Bind(records[k]);
            for (int32_t v : {b.visible, b.foreground, b.index, b.x, b.y, b.htiled, b.vtiled, b.hspeed, b.vspeed,
                              b.stretch})
                c.I32(v);
        }
        // The label list is reused for each block. Since offsets appends, without this the records
        // of the next block would be bound to labels of the previous one.
        records.clear();
        c.Bind(views);
        offsets(r.views.size(), &records);
        for (size_t k = 0; k < r.views.size(); ++k) {
            const RoomViewDef& v = r.views[k];
            c.Bind(records[k]);
            for (int32_t w : {v.visible, v.xview, v.yview, v.wview, v.hview, v.xport, v.yport, v.wport, v.hport,
                              v.hborder, v.vborder, v.hspeed, v.vspeed, v.object})
                c.I32(w);
        }
        records.clear();
        c.Bind(insts);
        offsets(r.instances.size(), &records);
        for (size_t k = 0; k < r.instances.size(); ++k) {
            const RoomInstanceDef& d = r.instances[k];
            c.Bind(records[k]);
            c.I32(d.x);
            c.I32(d.y);
            c.I32(d.object);
            c.I32(d.id);
            c.I32(d.creationCode);
            c.F32(d.xscale);
            c.F32(d.yscale);
            c.F32(d.imageSpeed);
            c.I32(d.imageIndex);
            c.U32(d.colour);
            c.F32(d.angle);
            c.I32(d.preCreateCode);
        }
        records.clear();
        c.Bind(tiles);
        offsets(r.tiles.size(), &records);
        for (size_t k = 0; k < r.tiles.size(); ++k) {
            const RoomTileDef& t = r.tiles[k];
            c.Bind(records[k]);
            for (int32_t v : {t.x, t.y, t.background, t.left, t.top, t.width, t.height, t.depth, t.id}) c.I32(v);
            c.F32(t.xscale);
            c.F32(t.yscale);
            c.U32(t.colour);
        }
        // The layer and sequence blocks are written for each room, even when its head has no
        // reference to them.
        c.Bind(layers);
        WriteRoomLayers(c, r.layers);
        c.Bind(sequences);
        // Sequences are plain indices behind their count, with no reference per entry.
        c.U32(static_cast<uint32_t>(r.sequences.size()));
        for (int32_t index : r.sequences) c.I32(index);
    }
}

// Works like WriteObjects: table, records, then the queued actions at the end. Each moment is a
// pair of step and event reference, and the event records follow after the last pair.
void GameDataWriter::WriteTimeLines(ChunkBuilder& c)
{
    c.U32(static_cast<uint32_t>(timeLines_.size()));
    std::vector<Label> entries;
    for (const auto& t : timeLines_) {
        entries.push_back(t ? iff_.NewLabel() : Label{});
        c.Ref(entries.back());
    }
    std::vector<std::pair<Label, int>> actions;
    for (size_t i = 0; i < timeLines_.size(); ++i) {
        if (!timeLines_[i]) continue;
        const TimeLineDef& t = *timeLines_[i];
        c.Bind(entries[i]);
        c.StringRef(t.name);
        c.U32(static_cast<uint32_t>(t.moments.size()));
        std::vector<Label> events;
        for (const TimeLineMomentDef& m : t.moments) {
            // Steps are written in the order given, without sorting.
            c.I32(m.step);
            events.push_back(iff_.NewLabel());
            c.Ref(events.back());
        }
        for (size_t k = 0; k < t.moments.size(); ++k) {
            c.Bind(events[k]);
            WriteEventRecord(c, t.moments[k].codeIndex, &actions);
        }
    }
    WriteActions(c, actions);
}

}  // namespace pwtest

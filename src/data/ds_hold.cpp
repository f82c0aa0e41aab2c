#include "data/ds_hold.h"

namespace {

// Held: marked destroyed, and `empty` run at once. Not held: freed.
template <class T, class Empty>
void Retire(T* c, const Empty& empty) {
    if (!c) return;
    if (c->holds > 0) {
        if (c->destroyed) return;
        c->destroyed = true;
        empty(c);
        return;
    }
    delete c;
}

void Keep(void*) {}

}  // namespace

// Lists and maps are emptied at the destroy, so that the structures they nest are destroyed
// with them rather than when the last hold lets go, by which time their indices may name
// others. The other kinds keep their values for the holder to finish reading.
void DS_Retire(CDS_Map* c) { Retire(c, [](CDS_Map* m) { m->Clear(); }); }
void DS_Retire(CDS_List* c) { Retire(c, [](CDS_List* l) { l->Clear(); }); }
void DS_Retire(CDS_Stack* c) { Retire(c, Keep); }
void DS_Retire(CDS_Queue* c) { Retire(c, Keep); }
void DS_Retire(CDS_Grid* c) { Retire(c, Keep); }
void DS_Retire(CDS_Priority* c) { Retire(c, Keep); }

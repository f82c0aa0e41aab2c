/*
 * Keeps one back-end table, copied in whole and read by reference.
 */
#include "gfx/debug_overlay_hooks.h"

namespace {
DebugOverlayBackEnd g_table;
}

void GR_SetDebugOverlayBackEnd(const DebugOverlayBackEnd& table) { g_table = table; }
const DebugOverlayBackEnd& GR_DebugOverlayBackEnd() { return g_table; }

/*
 * Implements the script functions that touch the machine the game runs on: application surface and
 * GUI size, virtual keys and mouse devices, system facts, URLs, digests, Base64, and input
 * recording. A constant table ties script names and argument counts to handlers, and
 * InitTarnwickFunctions registers it along with the optional video rows, the stubs, the constant
 * answers, the layers and the intrinsics. Handlers share one signature, read arguments through
 * typed readers and write the answer into `result`. Settings live in the global surface, GUI and
 * key state, so a call here changes what later frames and queries see.
 */
#include "app/platform_builtins.h"

#include <algorithm>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <iterator>

#include "app/game_header.h"
#include "app/gamepad_mapping.h"
#include "app/input_recording.h"
#include "app/input_state.h"
#include "app/main_window.h"
#include "app/platform_stubs.h"
#include "app/services.h"
#include "app/startup.h"
#include "core/clock.h"
#include "core/console.h"
#include "core/digests.h"
#include "core/memory_manager.h"
#include "core/text_codecs.h"
#include "data/ds_containers.h"
#include "data/ds_lock.h"
#include "data/ds_pools.h"
#include "gfx/gpu_device.h"
#include "gfx/surfaces.h"
#include "gfx/window_mouse.h"
#include "io/async_requests.h"
#include "io/save_area.h"
#include "layers/layer_builtins.h"
#include "layers/view_cameras.h"
#include "platform/device_id.h"
#include "platform/os_services.h"
#include "platform/platform.h"
#include "script/arg_readers.h"
#include "script/builtin_support.h"
#include "script/js_intrinsics.h"
#include "script/os_variables.h"
#include "script/runtime_error.h"
#include "script/script_array.h"
#include "script/utf8.h"

// One platform code: what the OS services answer, the "os_type" variable and the gamepad
// mappings' platform.
static_assert(kPlatformOSTypeLinux == OS_TYPE_LINUX && kPlatformOSTypeLinux == kRunningPlatform,
              "one platform code");

namespace {

// Gives each handler the signature that the tables store. The two instance parameters are unnamed,
// so no handler here can depend on the calling instance; F_UrlOpenExt relies on that when it
// passes null for both.
#define BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
// Silences warnings about unused parameters. It does not stop a handler from using them, and many
// that carry it still read `args`.
#define UNUSED \
    (void)argc; \
    (void)args

// Null until PlatformBuiltins_SetVideoRows is called, and read once during registration.
PlatformRowsHook g_videoRows = nullptr;

// Goes through c_str(), so text after an embedded zero byte does not reach the script.
void SetText(RValue& result, const std::string& text) { Builtin_SetString(result, text.c_str()); }

// Tests the kind without converting, for handlers that must refuse a number instead of turning it
// into text.
bool IsString(RValue* value) { return RValue_Kind(value) == VALUE_STRING; }

// --- application surface ---

BUILTIN(F_ApplicationSurfaceEnable) {
    UNUSED;
    // The surface's size is recorded while the flag still says enabled, before the new value is
    // written. Enabling an already enabled surface refreshes the record as well; while it is
    // disabled the old record stays.
    if (g_AppSurfaceEnabled) {
        g_AppSurfaceSettings.offWidth = Surface_GetWidth(g_ApplicationSurface);
        g_AppSurfaceSettings.offHeight = Surface_GetHeight(g_ApplicationSurface);
    }
    // Script booleans are numbers, and the test is strictly above 0.5: 1 enables, 0.5 and 0
    // disable.
    g_AppSurfaceEnabled = TWGR(args, 0) > 0.5;
}
BUILTIN(F_ApplicationSurfaceIsEnabled) {
    UNUSED;
    Builtin_SetReal(result, g_AppSurfaceEnabled ? 1 : 0);
}
BUILTIN(F_ApplicationSurfaceDrawEnable) {
    UNUSED;
    g_AppSurfaceSettings.drawEnabled = TWGR(args, 0) > 0.5;
}
BUILTIN(F_ApplicationGetPosition) {
    UNUSED;
    int left = 0, top = 0, right = 0, bottom = 0;
    Window_GetAppSurfaceRect(&left, &top, &right, &bottom);
    RefDynamicArrayOfRValue* array = Array_MakeNew(&result, nullptr);
    // If the array cannot be made or sized, the handler stops before it writes to the elements.
    if (!array || !array->Resize(4)) return;
    // The rectangle arrives as edges and leaves as position and size: edges 10, 20, 650, 500
    // become 10, 20, 640, 480.
    const double values[4] = {double(left), double(top), double(right - left), double(bottom - top)};
    for (int i = 0; i < 4; ++i) RValue_SetReal(&array->elements[i], values[i]);
}
BUILTIN(F_CodeIsCompiled) {
    UNUSED;
    Builtin_SetReal(result, 0);
}
BUILTIN(F_ReleaseMode) {
    UNUSED;
    // The comparison inverts the argument: 0 passes true and 1 passes false.
    Pipwright_SetReleaseMode(TWGR(args, 0) < 0.5);
}

// --- virtual keys ---

// The entry a script handle names; null (with the error) outside the table.
VirtualKey* KeyFromHandle(RValue* args) {
    // Handles count from 1; the subtraction in 64 bits, so the lowest number cannot overflow.
    const int64_t index = int64_t{TWGI32(args, 0)} - 1;
    // Handle 1 is slot 0. Handle 0 gives index -1 and is refused before the lookup; an index
    // beyond the table is refused by the null that the lookup returns.
    VirtualKey* key = index >= 0 ? IO_GetVirtualKey(static_cast<int>(index)) : nullptr;
    if (!key) Code_RuntimeError("Illegal virtual key handle");
    return key;
}

BUILTIN(F_VirtualKeyAdd) {
    UNUSED;
    // The slot is taken only once every argument is read: a reader may run the game's code,
    // which may add a key of its own into the slot that was free before.
    const int x = TWGI32(args, 0), y = TWGI32(args, 1), w = TWGI32(args, 2), h = TWGI32(args, 3);
    const int32_t keyCode = TWGI32(args, 4);
    const int index = IO_FindFreeVirtualKey();
    // Handles the full table: when no slot can be had, the key is null and the script gets -1,
    // which KeyFromHandle would refuse as a handle.
    VirtualKey* key = IO_GetVirtualKey(index);
    if (!key) {
        Builtin_SetReal(result, -1);
        return;
    }
    *key = VirtualKey{};
    // Bit 1 is the only flag set on a new key. Bit 2, which virtual_key_show sets and
    // virtual_key_hide clears, starts clear.
    key->flags = 1;
    key->index = static_cast<uint16_t>(index);
    key->left = x;
    key->top = y;
    // The edges in 64 bits, held at the int range: a key at the far end of it cannot wrap.
    key->right = static_cast<int32_t>(std::clamp<int64_t>(int64_t{x} + w, INT32_MIN, INT32_MAX));
    key->bottom = static_cast<int32_t>(std::clamp<int64_t>(int64_t{y} + h, INT32_MIN, INT32_MAX));
    // Width and height keep the values asked for even when an edge was held at the limit: y =
    // 2147483600 with h = 100 gives bottom 2147483647 but height 100.
    key->width = w;
    key->height = h;
    key->keyCode = keyCode;
    // The handle is the slot plus one, matching the subtraction in KeyFromHandle.
    Builtin_SetReal(result, index + 1);
}
BUILTIN(F_VirtualKeyDelete) {
    UNUSED;
    // The handle is read once (its code runs once); the slot is where the entry sits.
    if (VirtualKey* key = KeyFromHandle(args)) IO_DeleteVirtualKey(static_cast<int>(key - IO_GetVirtualKey(0)));
}
BUILTIN(F_VirtualKeyHide) {
    UNUSED;
    // Clears bit 2 alone, so the key keeps its slot and its other flags and can be shown again
    // with the same handle.
    if (VirtualKey* key = KeyFromHandle(args)) key->flags &= static_cast<uint16_t>(~2u);
}
BUILTIN(F_VirtualKeyShow) {
    UNUSED;
    if (VirtualKey* key = KeyFromHandle(args)) key->flags |= 2u;
}

// --- devices ---

bool DeviceArg(RValue* args, int* device) {
    *device = TWGI32(args, 0);
    // Writes the device number even when it is out of range, so callers must test the return value
    // before they use it.
    return *device >= 0 && *device < kInputDeviceCount;
}

BUILTIN(F_DeviceMouseXToGui) {
    UNUSED;
    int device;
    // An invalid device returns without writing a result.
    if (!DeviceArg(args, &device)) return;
    float x = 0, y = 0;
    // Both window coordinates go into the conversion and both GUI coordinates come out; this
    // handler keeps x and its twin below keeps y.
    IO_WindowToGui(IO_GetDeviceX(device), IO_GetDeviceY(device), &x, &y);
    // Rounds down and not towards zero, so -0.5 becomes -1 and positions left of the GUI area stay
    // negative.
    Builtin_SetReal(result, std::floor(x));
}
BUILTIN(F_DeviceMouseYToGui) {
    UNUSED;
    int device;
    if (!DeviceArg(args, &device)) return;
    float x = 0, y = 0;
    IO_WindowToGui(IO_GetDeviceX(device), IO_GetDeviceY(device), &x, &y);
    Builtin_SetReal(result, std::floor(y));
}
BUILTIN(F_DeviceMouseRawX) {
    UNUSED;
    // Unlike the GUI conversions above, the raw readers pass the device number on without a range
    // test here.
    Builtin_SetReal(result, IO_GetDeviceX(TWGI32(args, 0)));
}
BUILTIN(F_DeviceMouseRawY) {
    UNUSED;
    Builtin_SetReal(result, IO_GetDeviceY(TWGI32(args, 0)));
}
BUILTIN(F_DeviceMouseX) {
    UNUSED;
    Builtin_SetReal(result, Window_GetDeviceMouseX(TWGI32(args, 0)));
}
BUILTIN(F_DeviceMouseY) {
    UNUSED;
    Builtin_SetReal(result, Window_GetDeviceMouseY(TWGI32(args, 0)));
}
BUILTIN(F_DeviceMouseCheckButton) {
    UNUSED;
    // The script passes the device first and the button second, while the interaction call takes
    // the button first. The pressed and released forms swap them in the same way.
    Builtin_SetReal(result, Interaction_MouseCheckButton(TWGI32(args, 1), TWGI32(args, 0)) ? 1 : 0);
}
BUILTIN(F_DeviceMouseCheckButtonPressed) {
    UNUSED;
    Builtin_SetReal(result, Interaction_MouseCheckButtonPressed(TWGI32(args, 1), TWGI32(args, 0)) ? 1 : 0);
}
BUILTIN(F_DeviceMouseCheckButtonReleased) {
    UNUSED;
    Builtin_SetReal(result, Interaction_MouseCheckButtonReleased(TWGI32(args, 1), TWGI32(args, 0)) ? 1 : 0);
}
BUILTIN(F_GetTimer) {
    UNUSED;
    // A double holds whole numbers exactly up to 2^53, so microsecond counts below that lose
    // nothing in the conversion.
    Builtin_SetReal(result, static_cast<double>(Timer_GetMicroseconds()));
}
// Tilt and the on-screen keypad do not exist on a desktop: they read 0.
BUILTIN(F_Zero) {
    UNUSED;
    Builtin_SetReal(result, 0);
}
BUILTIN(F_MinusOne) {
    UNUSED;
    Builtin_SetReal(result, -1);
}

// --- the GUI layer ---

int AppSurfaceSide(bool width) {
    // The application surface decides the size; when its side is not above 0, the back buffer's
    // side is used instead.
    const int side = width ? Surface_GetWidth(g_ApplicationSurface) : Surface_GetHeight(g_ApplicationSurface);
    if (side > 0) return side;
    return width ? GR_D3D_GetBackBufferWidth() : GR_D3D_GetBackBufferHeight();
}

BUILTIN(F_DisplayGetGuiWidth) {
    UNUSED;
    // A stored size of 0 or more is an explicit GUI size and is returned as it is. A negative one,
    // such as the -1 that maximising stores, means the size follows AppSurfaceSide.
    Builtin_SetReal(result, g_GUISettings.width >= 0 ? g_GUISettings.width : AppSurfaceSide(true));
}
BUILTIN(F_DisplayGetGuiHeight) {
    UNUSED;
    Builtin_SetReal(result, g_GUISettings.height >= 0 ? g_GUISettings.height : AppSurfaceSide(false));
}
BUILTIN(F_DisplaySetGuiSize) {
    UNUSED;
    // Setting a size also ends maximised mode and resets scale and offsets, so nothing from an
    // earlier maximise call carries over.
    g_GUISettings.width = TWGI32(args, 0);
    g_GUISettings.height = TWGI32(args, 1);
    g_GUISettings.maximise = false;
    g_GUISettings.offsetX = g_GUISettings.offsetY = 2147483648.0f;
    g_GUISettings.scaleX = g_GUISettings.scaleY = 1.0f;
    // The bounds are recomputed after all fields are written, because they would otherwise be
    // worked out from a mix of old and new settings.
    Room_UpdateGUIBounds();
    Builtin_SetReal(result, 0);
}
BUILTIN(F_DisplaySetGuiMaximise) {
    g_GUISettings.maximise = true;
    // Puts every GUI setting back to its starting value for this mode before the arguments are
    // looked at, so a call with fewer than two arguments is a plain maximise with scale 1.
    g_GUISettings.width = g_GUISettings.height = -1;
    g_GUISettings.scaleX = g_GUISettings.scaleY = 1.0f;
    g_GUISettings.offsetX = g_GUISettings.offsetY = 2147483648.0f;
    // Exactly two arguments of -1 keep the defaults above. Given 2 and 3 instead, they become the
    // horizontal and vertical scale.
    const bool bothMinusOne = argc == 2 && TWGR(args, 0) == -1 && TWGR(args, 1) == -1;
    if (!bothMinusOne && argc >= 2) {
        g_GUISettings.scaleX = TWGF(args, 0);
        g_GUISettings.scaleY = TWGF(args, 1);
        if (argc >= 3) {
            // Offsets are replaced only when a third argument is present. They are fetched through
            // Builtin_Arg, which is told the count, because a call with three arguments also asks
            // for index 3.
            g_GUISettings.offsetX = static_cast<float>(RValue_ToReal(Builtin_Arg(args, argc, 2)));
            g_GUISettings.offsetY = static_cast<float>(RValue_ToReal(Builtin_Arg(args, argc, 3)));
        }
    }
    Room_UpdateGUIBounds();
}
BUILTIN(F_DisplayGetDpiX) {
    UNUSED;
    Builtin_SetReal(result, OS_GetDpiX());
}
BUILTIN(F_DisplayGetDpiY) {
    UNUSED;
    Builtin_SetReal(result, OS_GetDpiY());
}

// --- the operating system ---

BUILTIN(F_OsGetConfig) {
    UNUSED;
    SetText(result, g_Header.configName);
}
BUILTIN(F_OsGetLanguage) {
    UNUSED;
    SetText(result, OS_GetLanguage());
}
BUILTIN(F_OsGetRegion) {
    UNUSED;
    SetText(result, OS_GetRegion());
}
BUILTIN(F_OsIsNetworkConnected) {
    UNUSED;
    Builtin_SetReal(result, OS_IsNetworkConnected() ? 1 : 0);
}
BUILTIN(F_OsIsPaused) {
    UNUSED;
    Builtin_SetReal(result, OS_IsPaused() ? 1 : 0);
}
BUILTIN(F_WindowHasFocus) {
    UNUSED;
    // The existence test comes first, so a focus flag left in the state does not count once the
    // window is gone.
    Builtin_SetReal(result, Window_State().exists && Window_State().hasFocus ? 1 : 0);
}

// Adds a native pointer to a map, building the value by hand because it must carry the pointer
// kind and not a number. A map id that finds nothing is ignored.
void AddPointer(int map, const char* key, void* pointer) {
    CDS_Map* m = DsMap_Get(map);
    if (!m) return;
    RValue k, v;
    RValue_InitString(&k, key);
    v.ptr = pointer;
    v.flags = 0;
    v.kind = VALUE_PTR;
    m->Add(&k, &v);
    // The key was initialised here, so its text is released here; the pointer value has nothing to
    // release.
    RValue_Free(&k);
}

BUILTIN(F_OsGetInfo) {
    UNUSED;
    const int map = DsMap_CreateFromPairs(nullptr, 0);
    // Without a map there is nothing to fill, and -1 tells the script so.
    if (map < 0) return Builtin_SetReal(result, -1);
    // The device is asked for its description only when it is ready; otherwise the key is still
    // added, with an empty text.
    IGpuDevice* device = GR_D3D_DeviceReady() ? GR_D3D_Device() : nullptr;
    DsMap_AddString(map, "video_adapter_description", device ? device->Caps().renderer.c_str() : "");
    // These adapter figures are stored as 0, so a script that looks up one of the keys finds a
    // number and not a missing entry.
    for (const char* key : {"video_adapter_vendorid", "video_adapter_deviceid", "video_adapter_subsysid",
                            "video_adapter_revision", "video_adapter_dedicatedvideomemory",
                            "video_adapter_dedicatedsystemmemory", "video_adapter_sharedsystemmemory"})
        DsMap_AddReal(map, key, 0);
    IPlatform* platform = Platform_Get();
    {
        // AddPointer works on the map object directly, so the data structure lock is held around
        // the three calls and released at the end of the block.
        DsLockGuard lock;
        AddPointer(map, "video_d3d11_device", platform->NativeGLContext());
        AddPointer(map, "video_d3d11_context", platform->NativeGLContext());
        AddPointer(map, "video_d3d11_swapchain", platform->NativeWindow());
    }
    std::string udid = OS_GetDeviceId(Services()->Header().gameName.c_str());
    // Holds the identifier to at most 2047 bytes, which with a terminator makes 2048.
    if (udid.size() > 2047) udid.resize(2047);
    DsMap_AddString(map, "udid", udid.c_str());
    DsMap_AddReal(map, "is64bit", 1);
    Builtin_SetReal(result, map);
}
BUILTIN(F_OsPowersaveEnable) {
    UNUSED;
    OS_SetPowersave(TWGR(args, 0) > 0.5);
}
BUILTIN(F_OsLockOrientation) {
    UNUSED;
    OS_ApplyOrientationLock();
    Builtin_SetReal(result, 0);
}

// --- URLs ---

BUILTIN(F_UrlGetDomain) {
    UNUSED;
    Builtin_SetString(result, "localhost");
}

BUILTIN(F_UrlOpen) {
    // The answer starts as 0, so every refusal below reports failure without setting it again.
    Builtin_SetReal(result, 0);
    if (argc != 1) {
        Code_RuntimeError("Illegal argument count");
        return;
    }
    if (!IsString(&args[0])) {
        Code_RuntimeError("Illegal argument type");
        return;
    }
    // The text is read only after the kind test, and a null text is treated as empty, which then
    // has no colon and goes down the file path.
    const char* text = RValue_StringText(&args[0]);
    if (!text) text = "";
    const char* colon = std::strchr(text, ':');
    if (!colon || colon - text == 1) {
        std::string url;
        if (!PlatformBuiltins_FileURL(text, &url)) {
            Code_RuntimeError(
                "Protocol missing from URL. Should start with http, https, mailto etc or reference a saved or "
                "included file.");
            return;
        }
        // The file address built here goes straight to the system, so the refusal of file
        // addresses below applies only to those a script writes itself.
        Builtin_SetReal(result, OS_OpenURL(url.c_str()));
        return;
    }
    // Ignores case, so "FILE:/" is refused like "file:/".
    if (strncasecmp(text, "file:/", 6) == 0) {
        Code_RuntimeError("file URI protocol not support.");
        return;
    }
    Builtin_SetReal(result, OS_OpenURL(text));
}
// The longer forms ignore their extra arguments.
BUILTIN(F_UrlOpenExt) {
    (void)argc;
    // Passes a count of 1 whatever was given, since F_UrlOpen refuses any other count.
    F_UrlOpen(result, nullptr, nullptr, 1, args);
}

// --- digests and Base64 ---

std::string Hex(const uint8_t* bytes, int count) {
    // Writes two lower-case digits per byte and keeps leading zeros, so 16 bytes always give 32
    // characters; a byte of 10 becomes "0a".
    std::string out;
    char digit[3];
    for (int i = 0; i < count; ++i) {
        std::snprintf(digit, sizeof digit, "%02x", bytes[i]);
        out += digit;
    }
    return out;
}

// Puts MD5 and SHA-1 behind one interface so that the text and file readers are written once. The
// order is construct, any number of Add calls, then Text once.
struct Digest {
    bool sha1;
    MD5Context md5;
    SHA1Context sha;
    explicit Digest(bool useSha1) : sha1(useSha1) {
        // Only the chosen algorithm's context is initialised; the other stays unset and must not
        // be touched, which is why each method tests `sha1`.
        if (sha1) SHA1_Reset(&sha);
        else MD5_Init(&md5);
    }
    void Add(const void* bytes, size_t length) {
        if (length == 0) return;
        if (sha1) SHA1_Input(&sha, bytes, length);
        else MD5_Update(&md5, bytes, length);
    }
    std::string Text() {
        if (!sha1) {
            // Finalising changes the context, so nothing may be added afterwards and the text
            // cannot be asked for a second time.
            MD5_Final(&md5);
            return Hex(md5.digest, 16);
        }
        if (!SHA1_Result(&sha)) return std::string();
        // Five words of eight digits make 40 characters, plus the terminator. Printing whole words
        // gives the usual SHA-1 text on any byte order.
        char words[41];
        std::snprintf(words, sizeof words, "%08x%08x%08x%08x%08x", sha.H[0], sha.H[1], sha.H[2], sha.H[3], sha.H[4]);
        return words;
    }
};

const char* TextArg(RValue* args) {
    // Callers take strlen of the result or walk it, so a null text becomes an empty one.
    const char* text = TWGS(args, 0);
    return text ? text : "";
}

void DigestUtf8(RValue& result, RValue* args, bool sha1) {
    Digest d(sha1);
    const char* text = TextArg(args);
    d.Add(text, std::strlen(text));
    SetText(result, d.Text());
}

// Each code point as a little-endian 16-bit unit, or as its 32 bits little-endian (low half
// first) above 0xFFFF: not a surrogate pair, as games' stored digests expect.
void DigestUnicode(RValue& result, RValue* args, bool sha1) {
    Digest d(sha1);
    const char* cursor = TextArg(args);
    std::string units;
    // Stops at the terminator, which is not part of the digest; UTF8_GetChar moves the cursor on.
    // The letter A (0x41) contributes the bytes 41 00.
    while (*cursor) {
        const uint32_t cp = UTF8_GetChar(&cursor);
        units += static_cast<char>(cp & 0xFF);
        units += static_cast<char>((cp >> 8) & 0xFF);
        // For example U+1F600 becomes 00 F6 01 00: the low half F600 first, then the high half
        // 0001.
        if (cp > 0xFFFF) {
            units += static_cast<char>((cp >> 16) & 0xFF);
            units += static_cast<char>((cp >> 24) & 0xFF);
        }
    }
    d.Add(units.data(), units.size());
    SetText(result, d.Text());
}

// The file in the save area (read in pieces), else in the bundle (read whole); "" when
// neither has it or it cannot be read.
void DigestFile(RValue& result, RValue* args, bool sha1) {
    const char* name = TextArg(args);
    Digest d(sha1);
    // The save area is asked first, so a saved file hides a bundled one of the same name. Once
    // found there, a failure to open or read it answers "" and does not fall back to the bundle.
    if (LoadSave_SaveFileExists(name)) {
        char path[2048];
        if (LoadSave_GetSavePath(path, sizeof path, name) != 0 || !path[0]) return SetText(result, "");
        FILE* file = std::fopen(path, "rb");
        if (!file) return SetText(result, "");
        char piece[2048];
        size_t n;
        while ((n = std::fread(piece, 1, sizeof piece, file)) > 0) d.Add(piece, n);
        // The loop ends on a read error as well as at the end of the file, so the error flag
        // decides which it was, and it must be read before the file is closed. A digest of half a
        // file is never returned.
        const bool failed = std::ferror(file) != 0;
        std::fclose(file);
        return SetText(result, failed ? std::string() : d.Text());
    }
    if (LoadSave_BundleFileExists(name)) {
        int length = 0;
        char* data = LoadSave_ReadBundleFile(name, &length);
        if (!data) return SetText(result, "");
        d.Add(data, static_cast<size_t>(length));
        // The buffer comes from the memory manager and belongs to this function, so it is freed
        // once the digest has consumed it and before the text is made.
        MemoryManager::Free(data);
        return SetText(result, d.Text());
    }
    SetText(result, "");
}

BUILTIN(F_Md5StringUtf8) {
    UNUSED;
    DigestUtf8(result, args, false);
}
BUILTIN(F_Md5StringUnicode) {
    UNUSED;
    DigestUnicode(result, args, false);
}
BUILTIN(F_Md5File) {
    UNUSED;
    DigestFile(result, args, false);
}
BUILTIN(F_Sha1StringUtf8) {
    UNUSED;
    DigestUtf8(result, args, true);
}
BUILTIN(F_Sha1StringUnicode) {
    UNUSED;
    DigestUnicode(result, args, true);
}
BUILTIN(F_Sha1File) {
    UNUSED;
    DigestFile(result, args, true);
}

BUILTIN(F_Base64Encode) {
    UNUSED;
    const char* text = TextArg(args);
    const size_t length = std::strlen(text);
    // Room for the padded output and a terminator: 10 bytes encode to 16 characters, and 10 * 4 /
    // 3 + 4 = 17. The zero fill ends the text wherever the encoder stops.
    std::string out(length * 4 / 3 + 4, '\0');
    Base64_Encode(text, static_cast<int>(length), out.data());
    Builtin_SetString(result, out.c_str());
}
BUILTIN(F_Base64Decode) {
    UNUSED;
    const char* text = TextArg(args);
    // Base64 turns four characters into at most three bytes, so 8 characters need 6 and get 10.
    // The size is also handed to the decoder as its limit.
    const size_t size = std::strlen(text) * 3 / 4 + 4;
    std::string out(size, '\0');
    Base64_Decode(text, static_cast<int>(size), out.data(), true);
    // The answer is a C string, so decoded data containing a zero byte is cut at that byte.
    Builtin_SetString(result, out.c_str());
}

// --- analytics, cloud saves, the store rating ---

BUILTIN(F_AnalyticsEvent) {
    UNUSED;
    (void)TWGS(args, 0);  // the name is read; this system has no analytics service
}
BUILTIN(F_AnalyticsEventExt) {
    (void)TWGS(args, 0);
    // Argument 0 is the event name, and pairs follow from 1: with five arguments the pairs are 1
    // with 2 and 3 with 4. The pairs are checked although nothing is sent, so a malformed call
    // fails here too.
    for (int i = 1; i + 1 < argc; i += 2) {
        const uint32_t value = RValue_Kind(&args[i + 1]);
        if (!IsString(&args[i]) || (value != VALUE_REAL && value != VALUE_INT32 && value != VALUE_INT64 &&
                                    value != VALUE_BOOL)) {
            Code_RuntimeError("malformed analytics parameter must be string, number pair");
            return;
        }
    }
}

bool CloudArgs(RValue& result, int argc, RValue* args) {
    // Sets the answer to 0 before any check, so a refused call returns 0 and its caller only has
    // to leave.
    Builtin_SetReal(result, 0);
    if (argc != 2) {
        Code_RuntimeError("Illegal argument count");
        return false;
    }
    if (!IsString(&args[0]) && !IsString(&args[1])) {
        Code_RuntimeError("Illegal argument type");
        return false;
    }
    return true;
}

BUILTIN(F_CloudFileSave) {
    if (!CloudArgs(result, argc, args)) return;
    const char* name = RValue_StringText(&args[0]);
    if (!name) name = "";
    int length = 0;
    char* data = nullptr;
    // Looks in the save area first and then in the bundle, as the file digests do. If neither has
    // the file, the pointer stays null and the message below is printed.
    if (LoadSave_SaveFileExists(name)) data = LoadSave_ReadSaveFile(name, &length);
    else if (LoadSave_BundleFileExists(name)) data = LoadSave_ReadBundleFile(name, &length);
    if (!data) {
        g_DebugConsole->Output("ERROR!!! :: Failed to open file: %s\n", name);
        return;
    }
    MemoryManager::Free(data);  // no cloud service takes it on this system
    // A request id is drawn only after the file was read, so a failed open uses none and leaves
    // the answer at 0.
    Builtin_SetReal(result, Async_NextId());
}
BUILTIN(F_CloudStringSave) {
    if (!CloudArgs(result, argc, args)) return;
    // Hands back a fresh request id; the string itself is not kept or sent here.
    Builtin_SetReal(result, Async_NextId());
}
BUILTIN(F_CloudSynchronise) {
    UNUSED;
    Builtin_SetReal(result, Async_NextId());
}
BUILTIN(F_ShopLeaveRating) {
    UNUSED;
    // The texts are read and dropped: reading an argument can run the game's code or raise its
    // type error, and that stays the same without a store.
    for (int i = 0; i < 4; ++i) (void)TWGS(args, i);
}

// --- input recording ---

BUILTIN(F_InputPlayback) {
    UNUSED;
    // The recording has to be loaded before playback is started.
    g_InputRecorder.LoadPlayback(TWGS(args, 0));
    g_InputRecorder.StartPlayback();
}
BUILTIN(F_RecordInputPlayback) {
    UNUSED;
    g_InputRecorder.StartRecording(TWGI32(args, 0));
}
BUILTIN(F_SaveInputPlayback) {
    UNUSED;
    g_InputRecorder.SaveRecording(TWGS(args, 0));
}

// The family's rows with behaviour of their own; an alias follows its name.
constexpr BuiltinEntry kPlatformRows[] = {
    {"application_surface_enable", F_ApplicationSurfaceEnable, 1},
    {"application_surface_is_enabled", F_ApplicationSurfaceIsEnabled, 0},
    {"application_surface_draw_enable", F_ApplicationSurfaceDrawEnable, 1},
    {"application_get_position", F_ApplicationGetPosition, 0},
    {"code_is_compiled", F_CodeIsCompiled, 0},
    {"pwl_release_mode", F_ReleaseMode, 1},
    {"virtual_key_add", F_VirtualKeyAdd, 5},
    {"Tarnwick_AddVirtualKey", F_VirtualKeyAdd, 5},
    {"virtual_key_delete", F_VirtualKeyDelete, 1},
    {"Tarnwick_DeleteVirtualKey", F_VirtualKeyDelete, 1},
    {"virtual_key_hide", F_VirtualKeyHide, 1},
    {"Tarnwick_HideVirtualKey", F_VirtualKeyHide, 1},
    {"virtual_key_show", F_VirtualKeyShow, 1},
    {"Tarnwick_ShowVirtualKey", F_VirtualKeyShow, 1},
    {"device_mouse_x_to_gui", F_DeviceMouseXToGui, 1},
    {"device_mouse_y_to_gui", F_DeviceMouseYToGui, 1},
    {"device_mouse_raw_x", F_DeviceMouseRawX, 1},
    {"Tarnwick_MouseXRaw", F_DeviceMouseRawX, 1},
    {"device_mouse_raw_y", F_DeviceMouseRawY, 1},
    {"Tarnwick_MouseYRaw", F_DeviceMouseRawY, 1},
    {"device_mouse_x", F_DeviceMouseX, 1},
    {"Tarnwick_MouseX", F_DeviceMouseX, 1},
    {"device_mouse_y", F_DeviceMouseY, 1},
    {"Tarnwick_MouseY", F_DeviceMouseY, 1},
    {"device_mouse_check_button", F_DeviceMouseCheckButton, 2},
    {"Tarnwick_MouseCheckButton", F_DeviceMouseCheckButton, 2},
    {"device_mouse_check_button_pressed", F_DeviceMouseCheckButtonPressed, 2},
    {"Tarnwick_MouseCheckButtonPressed", F_DeviceMouseCheckButtonPressed, 2},
    {"device_mouse_check_button_released", F_DeviceMouseCheckButtonReleased, 2},
    {"Tarnwick_MouseCheckButtonReleased", F_DeviceMouseCheckButtonReleased, 2},
    {"get_timer", F_GetTimer, 0},
    {"Tarnwick_GetTimer", F_GetTimer, 0},
    {"device_get_tilt_x", F_Zero, 0},
    {"Tarnwick_GetTiltX", F_Zero, 0},
    {"device_get_tilt_y", F_Zero, 0},
    {"Tarnwick_GetTiltY", F_Zero, 0},
    {"device_get_tilt_z", F_Zero, 0},
    {"Tarnwick_GetTiltZ", F_Zero, 0},
    {"device_is_keypad_open", F_Zero, 0},
    {"Tarnwick_IsKeypadOpen", F_Zero, 0},
    {"display_get_gui_width", F_DisplayGetGuiWidth, 0},
    {"display_get_gui_height", F_DisplayGetGuiHeight, 0},
    {"display_set_gui_size", F_DisplaySetGuiSize, 2},
    {"display_set_gui_maximise", F_DisplaySetGuiMaximise, 2},
    {"display_set_gui_maximize", F_DisplaySetGuiMaximise, 2},
    {"display_get_dpi_x", F_DisplayGetDpiX, 0},
    {"display_get_dpi_y", F_DisplayGetDpiY, 0},
    {"os_get_config", F_OsGetConfig, 0},
    {"Tarnwick_GetConfig", F_OsGetConfig, 0},
    {"os_get_language", F_OsGetLanguage, 0},
    {"os_get_region", F_OsGetRegion, 0},
    {"os_is_network_connected", F_OsIsNetworkConnected, 0},
    {"os_is_paused", F_OsIsPaused, 0},
    {"window_has_focus", F_WindowHasFocus, 0},
    {"os_get_info", F_OsGetInfo, 0},
    {"os_powersave_enable", F_OsPowersaveEnable, 1},
    {"os_lock_orientation", F_OsLockOrientation, 1},
    {"url_get_domain", F_UrlGetDomain, 0},
    {"url_open", F_UrlOpen, 1},
    {"Tarnwick_OpenURL", F_UrlOpen, 1},
    {"url_open_ext", F_UrlOpenExt, 2},
    {"Tarnwick_OpenURL_ext", F_UrlOpenExt, 2},
    {"url_open_full", F_UrlOpenExt, 3},
    {"Tarnwick_OpenURL_full", F_UrlOpenExt, 3},
    {"md5_string_utf8", F_Md5StringUtf8, 1},
    {"md5_string_unicode", F_Md5StringUnicode, 1},
    {"md5_file", F_Md5File, 1},
    {"sha1_string_utf8", F_Sha1StringUtf8, 1},
    {"sha1_string_unicode", F_Sha1StringUnicode, 1},
    {"sha1_file", F_Sha1File, 1},
    {"base64_encode", F_Base64Encode, 1},
    {"base64_decode", F_Base64Decode, 1},
    {"analytics_event", F_AnalyticsEvent, 1},
    {"analytics_event_ext", F_AnalyticsEventExt, -1},
    {"cloud_file_save", F_CloudFileSave, 2},
    {"cloud_string_save", F_CloudStringSave, 2},
    {"cloud_synchronise", F_CloudSynchronise, 0},
    {"shop_leave_rating", F_ShopLeaveRating, 4},
    {"vkx_input_playback", F_InputPlayback, 1},
    {"vkx_record_input_playback", F_RecordInputPlayback, 1},
    {"vkx_save_input_playback", F_SaveInputPlayback, 1},
};

// Permissions, the platform and the CPU answer 0 here; the device -1.
constexpr BuiltinEntry kConstantRows[] = {
    {"os_check_permission", F_Zero, 1},       {"os_request_permission", F_Zero, 1},
    {"Tarnwick_GetPlatform", F_Zero, 0},      {"Tarnwick_GetCPUDetails", F_Zero, 0},
    {"Tarnwick_GetDevice", F_MinusOne, 0},
};

// The unreserved characters of a URL, plus the slash so that directory separators survive. It
// takes an unsigned byte, so bytes above 127 fall outside the ranges and are escaped.
bool Unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

}  // namespace

// Builds the address of a saved or bundled file for F_UrlOpen. It returns false, with `url`
// untouched, when the file is in neither place or its path cannot be worked out.
bool PlatformBuiltins_FileURL(const char* name, std::string* url) {
    char path[2048] = {};
    std::string absolute;
    if (LoadSave_SaveFileExists(name)) {
        if (LoadSave_GetSavePath(path, sizeof path, name) != 0 || !path[0]) return false;
        absolute = path;
    } else if (LoadSave_BundleFileExists(name)) {
        if (LoadSave_GetBundlePath(path, sizeof path, name) != 0 || !path[0]) return false;
        char full[2048] = {};
        // A bundle path is expanded to a full path first, because the address below needs one that
        // starts at the root; the save path is used as given.
        if (!LoadSave_FullPath(path, full, sizeof full) || !full[0]) return false;
        absolute = full;
    } else {
        return false;
    }
    // "file://" and the absolute path make an empty host: "file:/" before it would name one.
    url->assign("file://");
    static const char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : absolute) {
        if (Unreserved(c)) {
            url->push_back(static_cast<char>(c));
        } else {
            // Works byte by byte, so a space becomes %20 and a two-byte UTF-8 letter such as é
            // becomes %C3%A9.
            url->push_back('%');
            url->push_back(kHex[c >> 4]);
            url->push_back(kHex[c & 15]);
        }
    }
    return true;
}

// Must be called before InitTarnwickFunctions, which runs the hook once; null means there are no
// video rows.
void PlatformBuiltins_SetVideoRows(PlatformRowsHook hook) { g_videoRows = hook; }

// Counts only the main table, not the constant rows or those added by the hook, the stubs or the
// other families.
int PlatformBuiltins_RowCount() { return static_cast<int>(std::size(kPlatformRows)); }

void InitTarnwickFunctions() {
    Builtin_RegisterTable(kPlatformRows, static_cast<int>(std::size(kPlatformRows)));
    // The video rows are optional, so registration goes on without them.
    if (g_videoRows) g_videoRows();
    PlatformStubs_RegisterTarnwick();
    Builtin_RegisterTable(kConstantRows, static_cast<int>(std::size(kConstantRows)));
    Layer_RegisterFunctions();
    InitIntrinsicFunctions();
}

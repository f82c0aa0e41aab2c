/* The interface table handed to a native extension library's initialiser.
 * Holds: the layout of TWCaddowInterface, 89 pointer-sized entries in a fixed order (entry 31
 * is null, entries 54 and 55 point at engine integers, every other entry is an engine
 * function); the engine fills one for each initialiser call and it lives only for that call,
 * so a library that keeps it copies it.
 * Invariant: the entry order and count never change: libraries built against this header
 * index the table by position (the initialiser receives the table and its size, 712 bytes).
 * Threads: the entries noted "locks" (51, 52, 48-50, 72-74, 45, 46) serve any thread of the
 * library; the others are for the thread that runs the game. An error an entry raises while
 * the engine has called into the library is held and raised once that call returns; off the
 * main thread it is written to the error console.
 * Plain C, so that libraries in C and C++ include it alike. */
#ifndef PW_EXT_EXTENSION_INTERFACE_H
#define PW_EXT_EXTENSION_INTERFACE_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C++" {
struct RValue;
class CInstance;
}
typedef struct RValue TWRValue;
typedef class CInstance TWInstance;
extern "C" {
#else
typedef struct RValue TWRValue;
typedef struct CInstance TWInstance;
#endif

/* A pair list entry point of entry 47: count, then count times (key, real, text). */
typedef int (*TWMapFromPairsFn)(int count, ...);
typedef struct HTTP_REQ_CONTEXT TWRequest;
typedef int (*TWAsyncProcessFn)(TWRequest* request, void* user, int* mapOut);
typedef void (*TWAsyncFreeFn)(TWRequest* request);

typedef struct TWCaddowInterface {
    void (*Code_ErrorPrintf)(const char* format, ...);                        /* 0 */
    void (*DebugConsoleOutput)(const char* format, ...);                      /* 1 */
    int (*ShowMessage)(const char* text);                                     /* 2 */
    void (*Code_RuntimeError)(const char* format, ...);                       /* 3 */
    void* (*MemAlloc)(uint32_t size);                                         /* 4 */
    void* (*MemReAlloc)(void* block, uint32_t size);                          /* 5 */
    void (*MemFree)(void* block);                                             /* 6 */
    char* (*String_Duplicate)(const char* text);                              /* 7 */
    bool (*TWGB)(TWRValue* args, int index);                                  /* 8 */
    float (*TWGF)(TWRValue* args, int index);                                 /* 9 */
    double (*TWGR)(TWRValue* args, int index);                                /* 10 */
    int32_t (*TWGI32)(TWRValue* args, int index);                             /* 11 */
    uint32_t (*TWGU32)(TWRValue* args, int index);                            /* 12 */
    int64_t (*TWGI64)(TWRValue* args, int index);                             /* 13 */
    void* (*TWGPtr)(TWRValue* args, int index);                               /* 14 */
    int32_t (*TWGPtrOrInt)(TWRValue* args, int index);                        /* 15 */
    const char* (*TWGS)(TWRValue* args, int index);                           /* 16 */
    bool (*RValue_ToBool)(TWRValue* value);                                   /* 17 */
    double (*RValue_ToReal)(TWRValue* value);                                 /* 18 */
    void* (*RValue_ToPointer)(TWRValue* value);                               /* 19 */
    int64_t (*RValue_ToInt64)(TWRValue* value);                               /* 20 */
    int32_t (*RValue_ToInt32)(TWRValue* value);                               /* 21 */
    int32_t (*RValue_Hash)(TWRValue* value);                                  /* 22 */
    void (*RValue_SetIndexed)(TWRValue* target, TWRValue* value, TWInstance* self, int index); /* 23 */
    bool (*RValue_GetIndexed)(TWRValue* result, TWRValue* container, TWInstance* self, int index, bool create,
                              int flags);                                     /* 24 */
    void (*RValue_Copy)(TWRValue* destination, TWRValue* source);             /* 25 */
    int (*GetKind)(TWRValue* value);                                          /* 26 */
    void (*FreeValue)(TWRValue* value);                                       /* 27 */
    void (*RValue_SetString)(TWRValue* value, const char* text);              /* 28 */
    void (*CreateRealArray)(TWRValue* value, int count, const double* reals); /* 29 */
    int (*Script_FindId)(const char* name);                                   /* 30 */
    void* unused31;                                                           /* 31 */
    bool (*Code_Function_Find)(const char* name, int* index);                 /* 32 */
    bool (*HTTP_Get)(const char* url, int unused, TWAsyncProcessFn process, TWAsyncFreeFn release, void* user); /* 33 */
    bool (*HTTP_Post)(const char* url, const char* body, TWAsyncProcessFn process, TWAsyncFreeFn release,
                      void* user);                                            /* 34 */
    bool (*HTTP_Request)(const char* url, const char* verb, const char* headers, const void* body,
                         TWAsyncProcessFn process, TWAsyncFreeFn release, void* user, int bodyLength); /* 35 */
    int (*Sprite_AsyncAddProcess)(TWRequest* request, void* user, int* mapOut); /* 36 */
    void (*Sprite_AsyncAddFree)(TWRequest* request);                           /* 37 */
    void* (*Sprite_AddEmpty)(int* index, int v1, int v2, int v3, int v4);       /* 38 */
    uint64_t (*Timer_GetMicroseconds)(void);                                   /* 39 */
    void (*Timer_Sleep)(int64_t micros, bool precise);                         /* 40 */
    void* (*MutexCreate)(const char* name);                                    /* 41 */
    void (*MutexDestroy)(void* mutex);                                         /* 42 */
    void (*MutexLock)(void* mutex);                                            /* 43 */
    void (*MutexUnlock)(void* mutex);                                          /* 44 */
    TWRequest* (*Async_PostEvent)(int map, int code);                          /* 45 locks */
    void (*Async_PostEventWithBuffer)(int map, int buffer, int code);          /* 46 locks */
    TWMapFromPairsFn DsMap_CreateFromPairs;                                    /* 47 */
    bool (*DsMap_AddReal)(int map, const char* key, double value);             /* 48 locks */
    bool (*DsMap_AddString)(int map, const char* key, const char* text);       /* 49 locks */
    bool (*DsMap_AddInt64)(int map, const char* key, int64_t value);           /* 50 locks */
    bool (*BufferGetContent)(int buffer, void** block, int* size);             /* 51 locks */
    int (*BufferSetContent)(int buffer, int offset, const void* source, int size, bool grow, bool wrap); /* 52 locks */
    int (*Buffer_Create)(int size, int type, int alignment);                   /* 53 */
    int* unusedWord;                                                           /* 54 */
    int* asyncRequestId;                                                       /* 55 */
    int (*DsList_Create)(void);                                                /* 56 */
    void (*DsMap_AddList)(int map, const char* key, int list);                 /* 57 */
    void (*DsList_AddMap)(int list, int map);                                  /* 58 */
    void (*DsMap_Clear)(int map);                                              /* 59 */
    void (*DsList_Clear)(int list);                                            /* 60 */
    bool (*BundleFileExists)(const char* name);                                /* 61 */
    bool (*GetBundlePath)(char* out, int capacity, const char* name);          /* 62 */
    bool (*SaveFileExists)(const char* name);                                  /* 63 */
    bool (*GetSavePath)(char* out, int capacity, const char* name);            /* 64 */
    bool (*Base64Encode)(const void* data, int length, char* out, int capacity); /* 65 */
    void (*DsList_AddInt64)(int list, int64_t value);                          /* 66 */
    bool (*AllowReadDirectory)(const char* path);                              /* 67 */
    bool (*AllowReadFile)(const char* path);                                   /* 68 */
    bool (*AllowWriteDirectory)(const char* path);                             /* 69 */
    bool (*AllowWriteFile)(const char* path);                                  /* 70 */
    const char* (*RValue_KindName)(TWRValue* value);                           /* 71 */
    void (*DsMapAddBool)(int map, const char* key, bool value);                /* 72 locks */
    void (*DsMapAddRValue)(int map, const char* key, TWRValue* value);         /* 73 locks */
    void (*DsMapDestroy)(int map);                                             /* 74 locks */
    void (*StructCreate)(TWRValue* value);                                     /* 75 */
    void (*StructAddBool)(TWRValue* value, const char* name, bool b);          /* 76 */
    void (*StructAddDouble)(TWRValue* value, const char* name, double d);      /* 77 */
    void (*StructAddInt)(TWRValue* value, const char* name, int i);            /* 78 */
    void (*StructAddRValue)(TWRValue* value, const char* name, TWRValue* v);   /* 79 */
    void (*StructAddString)(TWRValue* value, const char* name, const char* s); /* 80 */
    bool (*IsReadDirectoryAllowed)(const char* path);                          /* 81 */
    bool (*IsWriteAllowed)(const char* path);                                  /* 82 */
    void (*AddReadPath)(const char* path, int prefix);                         /* 83 */
    bool (*DirectoryExists)(const char* path);                                 /* 84 */
    void* (*Buffer_Get)(int index);                                            /* 85 */
    int (*BufferTell)(void* buffer);                                           /* 86 */
    void* (*GetBufferData)(void* buffer);                                      /* 87 */
    const char* (*GetSaveDirectory)(void);                                     /* 88 */
} TWCaddowInterface;

/* What the initialiser is handed besides the table: the table's size in bytes. */
#define TW_CADDOW_INTERFACE_SIZE 712u
#define TW_CADDOW_INTERFACE_ENTRIES 89

#ifdef __cplusplus
}
#endif

#endif

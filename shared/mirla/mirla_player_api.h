/*
 * The calling interface between the player host and the SWF player library.
 *
 * Host and library exchange two tables of plain C function pointers once per
 * process through the library's exported entry point: the host-callback
 * table (27 slots, filled by the host) and the player-entry table (219 slots,
 * filled by the library). Every slot keeps its index; the records are laid
 * out by the compiler, so no code may rely on byte offsets.
 */
#ifndef MIRLA_PLAYER_API_H
#define MIRLA_PLAYER_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include <cstddef>
extern "C" {
#else
#include <stdbool.h>
#endif

enum { MIRLA_HOST_CALLBACK_COUNT = 27, MIRLA_PLAYER_ENTRY_COUNT = 219 };

/* One player instance as the library sees it. The host allocates it; the
 * first word belongs to the player (the host writes 0 and never reads it);
 * `instance` is the host's object, opaque to the player. */
typedef struct MirlaPlayerHandle {
  uint32_t playerWord;
  void* instance;
} MirlaPlayerHandle;

/* The drawing surface the host hands to the player: 32 bits per pixel, rows
 * stored bottom-up (row 0 in memory is the bottom line), each pixel the
 * little-endian word 0xXXRRGGBB. */
typedef struct MirlaSurface {
  int32_t reserved0;
  int32_t reserved1;
  void* bits;
  int32_t width;
  int32_t height;
  int32_t bitsPerPixel;
  int32_t stride;
  uint8_t surfaceFlag;
  int32_t pixelFormat; /* 7 for 32 bits per pixel, 6 otherwise */
} MirlaSurface;

enum {
  MIRLA_EVENT_MOUSE_DOWN = 0,
  MIRLA_EVENT_MOUSE_UP = 1,
  MIRLA_EVENT_MOUSE_MOVE = 2,
  MIRLA_EVENT_KEY_DOWN = 5,
  MIRLA_EVENT_KEY_UP = 6,
  MIRLA_EVENT_CHAR = 7
};

/* An input event: mouse events carry x and y in widget pixels; key events a
 * Windows virtual-key code; character events one UTF-16 unit. */
typedef struct MirlaInputEvent {
  int32_t type;
  int32_t value1;
  int32_t value2;
} MirlaInputEvent;

typedef void (*MirlaSlotFn)(void);

/* Results of the host callbacks for a bad handle. */
enum { MIRLA_NO_HANDLE = 2, MIRLA_NO_INSTANCE = 4 };

typedef struct MirlaHostCallbacks {
  void* (*hostMalloc)(size_t size);                                                 /* 0 */
  int (*hostFree)(void* block);                                                     /* 1 */
  int (*getSize)(MirlaPlayerHandle*, int* width, int* height);                      /* 2 */
  int (*blitRect)(MirlaPlayerHandle*, int x, int y, int width, int height);         /* 3 */
  int (*repaintRect)(MirlaPlayerHandle*, int top, int left, int bottom, int right); /* 4 */
  int (*setBackgroundColor)(MirlaPlayerHandle*, int red, int green, int blue);      /* 5 */
  int (*requestSize)(MirlaPlayerHandle*, int width, int height);                    /* 6 */
  int (*setCursor)(MirlaPlayerHandle*, int cursorId);                               /* 7 */
  intptr_t (*nativeWindow)(MirlaPlayerHandle*);                                     /* 8 */
  intptr_t (*bitmapHandle)(MirlaPlayerHandle*);                                     /* 9 */
  int (*trace)(MirlaPlayerHandle*, const char* text);                               /* 10 */
  int (*notifyPair)(MirlaPlayerHandle*, int, int);                                  /* 11 */
  bool (*queryFlag)(MirlaPlayerHandle*);                                            /* 12 */
  int (*idle13)(MirlaPlayerHandle*);                                                /* 13 */
  int (*idle14)(MirlaPlayerHandle*);                                                /* 14 */
  int (*idle15)(MirlaPlayerHandle*);                                                /* 15 */
  int (*idle16)(MirlaPlayerHandle*);                                                /* 16 */
  int (*idle17)(MirlaPlayerHandle*);                                                /* 17 */
  int (*idle18)(MirlaPlayerHandle*);                                                /* 18 */
  int (*idle19)(MirlaPlayerHandle*);                                                /* 19 */
  void (*traceWithValue)(MirlaPlayerHandle*, const char* text, int value);          /* 20 */
  void (*idle21)(void);                                                             /* 21 */
  int (*callAppFunction)(MirlaPlayerHandle*, const char* xml, char** reply);        /* 22 */
  int (*queryWord)(MirlaPlayerHandle*, int* out);                                   /* 23 */
  MirlaSlotFn unused24;                                                             /* 24 */
  MirlaSlotFn unused25;                                                             /* 25 */
  MirlaSlotFn unused26;                                                             /* 26 */
} MirlaHostCallbacks;

/* The player-entry table. Only the entries the host calls are named; the
 * others are kept as anonymous slots so every named entry sits at its index. */
typedef struct MirlaPlayerEntries {
  MirlaSlotFn slots0[2];                                                           /* 0-1 */
  int (*createInstance)(MirlaPlayerHandle*);                                       /* 2 */
  int (*destroyInstance)(MirlaPlayerHandle*);                                      /* 3 */
  int (*dispatchEvent)(MirlaPlayerHandle*, const MirlaInputEvent*);                /* 4 */
  MirlaSlotFn slots5[18];                                                          /* 5-22 */
  int (*loadMovie)(MirlaPlayerHandle*, int layer, const char* utf8Url, bool flag); /* 23 */
  MirlaSlotFn slots24[15];                                                         /* 24-38 */
  int (*focusLost)(MirlaPlayerHandle*);                                            /* 39 */
  MirlaSlotFn slots40[12];                                                         /* 40-51 */
  int (*setSurface)(MirlaPlayerHandle*, const MirlaSurface*);                      /* 52 */
  MirlaSlotFn slots53[11];                                                         /* 53-63 */
  int (*releaseSurface)(MirlaPlayerHandle*);                                       /* 64 */
  MirlaSlotFn slots65[2];                                                          /* 65-66 */
  int (*setModuleInstance)(MirlaPlayerHandle*, void* moduleInstance);              /* 67 */
  MirlaSlotFn slots68[12];                                                         /* 68-79 */
  int (*setOption)(MirlaPlayerHandle*, int option);                                /* 80 */
  MirlaSlotFn slots81[4];                                                          /* 81-84 */
  int (*callFunction)(MirlaPlayerHandle*, const char* xml, char** reply);          /* 85 */
  MirlaSlotFn slots86[1];                                                          /* 86 */
  int (*ready)(void);                                                              /* 87 */
  MirlaSlotFn slots88[131];                                                        /* 88-218 */
} MirlaPlayerEntries;

/* The library's one export, "ExternalPlayer_Initialize": takes the host's
 * table, fills the player's, 0 on success. */
typedef int (*MirlaInitializeFn)(const MirlaHostCallbacks* host, MirlaPlayerEntries* entries);

#define MIRLA_INITIALIZE_EXPORT "ExternalPlayer_Initialize"

#ifdef __cplusplus
} /* extern "C" */

/* Every named slot at its index, and both tables of the right length. */
#define MIRLA_SLOT_AT(type, field, index) \
  static_assert(offsetof(type, field) == (index) * sizeof(MirlaSlotFn), #field " is not slot " #index)
MIRLA_SLOT_AT(MirlaHostCallbacks, getSize, 2);
MIRLA_SLOT_AT(MirlaHostCallbacks, nativeWindow, 8);
MIRLA_SLOT_AT(MirlaHostCallbacks, queryFlag, 12);
MIRLA_SLOT_AT(MirlaHostCallbacks, traceWithValue, 20);
MIRLA_SLOT_AT(MirlaHostCallbacks, callAppFunction, 22);
MIRLA_SLOT_AT(MirlaHostCallbacks, queryWord, 23);
MIRLA_SLOT_AT(MirlaHostCallbacks, unused26, 26);
static_assert(sizeof(MirlaHostCallbacks) == MIRLA_HOST_CALLBACK_COUNT * sizeof(MirlaSlotFn));
MIRLA_SLOT_AT(MirlaPlayerEntries, createInstance, 2);
MIRLA_SLOT_AT(MirlaPlayerEntries, destroyInstance, 3);
MIRLA_SLOT_AT(MirlaPlayerEntries, dispatchEvent, 4);
MIRLA_SLOT_AT(MirlaPlayerEntries, loadMovie, 23);
MIRLA_SLOT_AT(MirlaPlayerEntries, focusLost, 39);
MIRLA_SLOT_AT(MirlaPlayerEntries, setSurface, 52);
MIRLA_SLOT_AT(MirlaPlayerEntries, releaseSurface, 64);
MIRLA_SLOT_AT(MirlaPlayerEntries, setModuleInstance, 67);
MIRLA_SLOT_AT(MirlaPlayerEntries, setOption, 80);
MIRLA_SLOT_AT(MirlaPlayerEntries, callFunction, 85);
MIRLA_SLOT_AT(MirlaPlayerEntries, ready, 87);
static_assert(sizeof(MirlaPlayerEntries) == MIRLA_PLAYER_ENTRY_COUNT * sizeof(MirlaSlotFn));
#undef MIRLA_SLOT_AT
#endif

#endif /* MIRLA_PLAYER_API_H */

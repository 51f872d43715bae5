// The host's side of one player instance of the SWF player library.
//
// The library is loaded once per process; both sides exchange their tables
// of C functions then. Each instance gets a handle record through which the
// library addresses it and calls back into the operations below, and its own
// copy of the player's entry table through which the host calls the library.
#pragma once

#include <cstdint>

#include "shared/mirla/mirla_player_api.h"

class VRKMirlaPlayerInstance {
 public:
  VRKMirlaPlayerInstance();
  virtual ~VRKMirlaPlayerInstance();

  VRKMirlaPlayerInstance(const VRKMirlaPlayerInstance&) = delete;
  VRKMirlaPlayerInstance& operator=(const VRKMirlaPlayerInstance&) = delete;

  // Writes the host callbacks into a host-callback table (nothing for null).
  virtual void fillHostCallbacks(MirlaHostCallbacks* table);
  // Loads the library if need be and binds this instance to it.
  virtual bool initialize(void* moduleInstance);

  // What the player asks of its host.
  virtual int getSize(int* width, int* height) = 0;
  virtual int blitRect(int x, int y, int width, int height) = 0;
  virtual int repaintRect(int top, int left, int bottom, int right) = 0;
  virtual int setBackgroundColor(int red, int green, int blue) = 0;
  virtual int requestSize(int width, int height) = 0;
  virtual int setCursor(int cursorId) = 0;
  virtual intptr_t nativeWindow() = 0;
  virtual intptr_t bitmapHandle() = 0;
  virtual int trace(const char* text) = 0;
  virtual int notifyPair(int first, int second) = 0;
  virtual bool queryFlag() = 0;
  virtual int traceWithValue(const char* text, int value) = 0;
  virtual int CallAppFunction(const char* xml, char** reply) = 0;

  // Player entry 23; 2 when unbound.
  virtual int loadMovie(int layer, const char* utf8Url, bool flag);
  // Player entry 4 with a MirlaInputEvent; nothing when unbound.
  virtual void dispatchEvent(const void* eventRecord);
  virtual void reserved();

  // Player entry 80; 2 when unbound.
  int setPlayerOption(int option);

  // The handle record the player knows this instance by; null when unbound.
  MirlaPlayerHandle* handle() const { return handle_; }
  bool isBound() const { return handle_ != nullptr; }
  bool surfaceFlag() const { return surfaceFlag_; }

 protected:
  // Thin forms of the player entries the widget needs; 2 when unbound.
  int playerFocusLost();
  int playerSetSurface(const MirlaSurface* surface);
  int playerReleaseSurface();
  int playerCallFunction(const char* xml, char** reply);

  // Player entry 3, then the handle record is freed; the instance is unbound
  // afterwards. Does nothing when unbound.
  void releasePlayer();

 private:
  friend bool loadPlayerLibrary(VRKMirlaPlayerInstance* instance, void* moduleInstance);

  MirlaPlayerEntries entries_;
  MirlaPlayerHandle* handle_ = nullptr;
  const bool surfaceFlag_ = true;
};

// Loads "mirplay.dll" on first use (a missing file is tried again by the next
// instance; a missing export or a failed initialisation is final) and binds
// the instance to it. False when the instance stays unbound.
bool loadPlayerLibrary(VRKMirlaPlayerInstance* instance, void* moduleInstance);

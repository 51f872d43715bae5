// Live objects: C++ objects that scripts see as objects of a named class.
// A live object's members come from its property manager (a static table or
// members registered at run time) and from names a script or the object
// itself creates at run time. Every script engine reaches live objects
// through one bridge, which calls the operations below.
//
// Result codes (riruru_base.h): 0 success, 2 not found, 19 bad argument,
// -28 out of memory; other codes are the object's own. How scripts see them
// is told in engine.h.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "scripting/live_property_manager.h"
#include "scripting/riruru_base.h"
#include "scripting/variant.h"

namespace RiRuru {

class LiveObject;
class LiveComponent;

class LiveBase : public Refcountable, public Listener {
 public:
  // flags: the object's script-object flags (the library keeps them for the
  // object; bit 1 marks a class object made for registration).
  explicit LiveBase(const String& className, int32_t flags = 0);
  LiveBase(const LiveBase&) = delete;
  LiveBase& operator=(const LiveBase&) = delete;

  const String& getClassName() const { return className_; }
  int32_t getObjectFlags() const { return objectFlags_; }
  void setObjectFlags(int32_t flags) { objectFlags_ = flags; }

  // The member table. Not owned: it must outlive the object (or be replaced
  // first). When not in charge, the table's members are not the object's.
  void setPropertyManager(LivePropertyManager* manager, bool inCharge = true);
  LivePropertyManager* getPropertyManager() const { return manager_; }

  // Overridable operations, called by the bridge.
  // A new object of this class (for `new`); copy asks for this object's
  // state in it. The new object comes with one reference for the caller.
  virtual int clone(bool copy, LiveObject** result);
  // The constructor's arguments, after clone.
  virtual int initialize(const Array& args);
  virtual int getIDForName(const String& name, int32_t* id);
  // result is undefined on entry; 2 means the object has no value for it.
  virtual int get(int32_t id, Variant& result);
  virtual int put(int32_t id, const Variant& value);
  // args holds exactly the arguments the script passed.
  virtual int call(int32_t id, const Array& args, Variant& result);
  virtual bool isGeneric() const { return false; }
  virtual int toString(String& text);
  void notify(Broadcaster* sender, uint32_t notice, void* data) override;
  // Makes a component's members names of this object; only the engine's
  // global object takes components.
  virtual int addComponent(LiveComponent* component);

  // Members.
  int getNameForID(int32_t id, String& name);
  int getFlagsForID(int32_t id, int32_t* flags);
  // The id of name: the existing one, or a new run-time member with the
  // given flags (read-write property when 0).
  int createIDForName(const String& name, int32_t flags, int32_t* id);
  // Removes a run-time member and its values; 2 for any other id.
  int deleteID(int32_t id);
  // Names of the members that enumeration shows (not hidden), table members
  // first.
  std::vector<String> getEnumerableNames();

  // Calls the script function stored under name on this object (this is the
  // object); its code is the result.
  int invoke(const String& function, const Array& args, Variant& result);
  bool canInvoke(const String& function);

  // Records the error of an operation on member id and returns code. A
  // non-zero code with raise set also goes into the running engine's error
  // state.
  int setError(int code, int32_t id, const String& message = String(), bool raise = false);
  String getLastError();

  // Classes: class objects registered by class name; scripts construct with
  // `new Name(...)`, which runs the class object's clone, then initialize.
  static int addFactory(LiveObject* classObject, uint32_t flags = 0x10000);
  // Not a new reference: the registry holds the object.
  static LiveObject* getFactory(const String& name, uint32_t flags = 0x10000);
  static int removeFactory(const String& name);
  static void removeAllFactories();
  // The registered class objects, each with a new reference, and a count
  // that changes with every registration or removal.
  static std::vector<std::pair<String, LiveObject*>> getFactories();
  static uint64_t getFactoryGeneration();
  static bool isFactory(LiveObject* object);

 protected:
  ~LiveBase() override;

  // The stored value of a member as the base keeps it (per engine for
  // script values); false when there is none.
  bool findValue(int32_t id, Variant& value);

 private:
  struct Member {
    String name;
    int32_t flags = 0;
  };
  // Values are kept per engine, so a class object shared by several
  // engines keeps each engine's functions apart; key 0 is C++'s.
  using ValueKey = std::pair<uint64_t, int32_t>;

  std::recursive_mutex mutex_;
  String className_;
  int32_t objectFlags_ = 0;
  LivePropertyManager* manager_ = nullptr;
  bool managerInCharge_ = false;
  std::map<int32_t, Member> dynamic_;
  std::map<ValueKey, Variant> values_;
  String lastError_;
};

class LiveObject : public LiveBase {
 public:
  explicit LiveObject(const String& className, int32_t flags = 0) : LiveBase(className, flags) {}

 protected:
  ~LiveObject() override = default;
};

// A live object whose members become global names of the engine it is
// added to.
class LiveComponent : public LiveObject {
 public:
  explicit LiveComponent(const String& className) : LiveObject(className) {}

 protected:
  ~LiveComponent() override = default;
};

// The serial of the engine running a script on this thread, 0 when none.
uint64_t currentEngineSerial();
// Puts an error into the error state of the engine running on this thread.
void raiseCurrentEngineError(int code, const String& message);

}  // namespace RiRuru

// The launcher's own functions for the scripts other applications send it:
// tester, KVDUserEventNotify and notification, global names of the
// launcher's script engine.
#pragma once

#include "scripting/live_object.h"
#include "scripting/live_property_manager.h"

namespace VortelTalk {

// {script name, id, kind, argument signature}, ended by an empty entry.
extern const RiRuru::PropertyEntry launcherComponentProperties[];

class LauncherComponent : public RiRuru::LiveComponent {
 public:
  enum : int32_t {
    kTester = static_cast<int32_t>(RiRuru::fourCC("test")),
    kKVDUserEventNotify = static_cast<int32_t>(RiRuru::fourCC("kKVD")),
    kNotification = static_cast<int32_t>(RiRuru::fourCC("resp")),
  };
  // Any other method id.
  static constexpr int kErrUnknownMethod = 24;
  // What tester answers: a call of the script function response.
  static const char16_t kTesterReply[];

  LauncherComponent();

  int call(int32_t id, const RiRuru::Array& args, RiRuru::Variant& result) override;

 protected:
  ~LauncherComponent() override;

 private:
  RiRuru::LivePropertyManager properties_;
};

}  // namespace VortelTalk

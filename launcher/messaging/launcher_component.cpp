/*
 * Routes script calls into the launcher. The property table maps each script name to a method id,
 * and call() switches on that id. tester answers with kTesterReply, KVDUserEventNotify hands its
 * first argument to the welcome widget when there is one, and notification reads its argument and
 * does nothing more. Every path ends in setError, with 0 or kErrUnknownMethod.
 */
#include "launcher/messaging/launcher_component.h"

#include <QString>

#include "launcher/app/launcher_app.h"
#include "launcher/welcome/welcome_widget.h"

namespace VortelTalk {

namespace {
// Every entry is a method ('e').
constexpr int32_t kMethodKind = 'e';
}  // namespace

const RiRuru::PropertyEntry launcherComponentProperties[] = {
    {"tester", LauncherComponent::kTester, kMethodKind, "temp:String"},
    {"KVDUserEventNotify", LauncherComponent::kKVDUserEventNotify, kMethodKind, ""},
    {"notification", LauncherComponent::kNotification, kMethodKind, "temp:String"},
    {nullptr, 0, 0, nullptr},
};

const char16_t LauncherComponent::kTesterReply[] = u"response('hello');";

LauncherComponent::LauncherComponent()
    : RiRuru::LiveComponent(u"LauncherComponent"), properties_(launcherComponentProperties) {
  setPropertyManager(&properties_);
}

// Detaches properties_ from the base while the destructor body runs, before that member is
// destroyed.
LauncherComponent::~LauncherComponent() { setPropertyManager(nullptr, false); }

int LauncherComponent::call(int32_t id, const RiRuru::Array& args, RiRuru::Variant& result) {
  int code = 0;
  switch (id) {
    case kTester:
      (void)args.get(0).toString();
      result = RiRuru::Variant(RiRuru::String(kTesterReply));
      break;
    case kKVDUserEventNotify: {
      const RiRuru::String event = args.get(0).toString();
      // Without a welcome widget the event is dropped, and the call still reports success.
      if (WelcomeWidget* widget = LauncherContext::welcomeWidget()) {
        widget->handleKVDNotification(QString::fromStdU16String(event.text()));
      }
      break;
    }
    case kNotification: (void)args.get(0).toString(); break;
    default: code = kErrUnknownMethod;
  }
  return setError(code, id, RiRuru::String(), false);
}

}  // namespace VortelTalk

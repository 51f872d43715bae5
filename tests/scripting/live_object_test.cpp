// Live objects as scripts see them through the bridge: table members,
// hidden members, run-time names, classes and constructors, result codes.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

#include "scripting/engine.h"
#include "scripting/live_object.h"
#include "tests/scripting/scripting_test_support.h"

namespace {

using scriptingtest::ClassRegistration;
using scriptingtest::EngineHolder;
using scriptingtest::Gadget;
using scriptingtest::u16;
using scriptingtest::u8;

// Member order matters: journal_ is built before the Gadget that writes into it, and the class
// registration exists before engine_ is made and outlives it, because members are destroyed in
// reverse order.
class LiveObjectBridge : public ::testing::Test {
 protected:
  LiveObjectBridge() : registration_(new Gadget(&journal_)) {}
  std::vector<std::string> journal_;
  ClassRegistration registration_;
  EngineHolder engine_;
};

TEST_F(LiveObjectBridge, ConstructorRunsCloneThenInitialize) {
  // The new object's label comes from the first argument, and its serial reads 1.
  EXPECT_EQ(engine_.run("var g = new Gadget('lamp', 2); g.label + ' ' + g.serial"), "lamp 1");
  // Construction clones the registered class object first and then calls initialize on the clone.
  EXPECT_EQ(journal_, (std::vector<std::string>{"clone", "initialize 2"}));
  journal_.clear();
  // Without arguments the label is an empty string.
  EXPECT_EQ(engine_.run("new Gadget().label"), "");
  EXPECT_EQ(journal_, (std::vector<std::string>{"clone", "initialize 0"}));
  // An initialize that fails throws its code; the object is not made.
  EXPECT_EQ(engine_.run("try { new Gadget(-1); 'made' } catch (e) { e.code }"), "19");
  EXPECT_EQ(engine_.run("typeof Gadget"), "function");
  // The class reads as a function to scripts, and its instances read as objects.
  EXPECT_EQ(engine_.run("typeof new Gadget()"), "object");
}

TEST_F(LiveObjectBridge, PropertiesReadWriteAndReadOnly) {
  EXPECT_EQ(engine_.run("var g = new Gadget('a'); g.label = 'b'; g.label"), "b");
  // Writing a number into the string property stores it as a string.
  EXPECT_EQ(engine_.run("g.label = 42; typeof g.label + g.label"), "string42");
  // A read-only property refuses a write with code 19 and keeps its value.
  EXPECT_EQ(engine_.run("try { g.serial = 9; 'written' } catch (e) { e.code + ' ' + g.serial }"), "19 1");
  // A property without a value reads as undefined (code 2 is not thrown).
  EXPECT_EQ(engine_.run("g.missing === undefined"), "true");
  // The "in" operator sees table members and reports false for names that have none.
  EXPECT_EQ(engine_.run("'label' in g && !('nothing' in g)"), "true");
}

// count returns the number of arguments the script really passed, so an explicit undefined counts,
// names beyond the signature count, and apply with four values gives 4.
TEST_F(LiveObjectBridge, MethodsSeeTheTrueArgumentCount) {
  const struct {
    const char* call;
    const char* count;
  } cases[] = {
      {"g.count()", "0"},
      {"g.count(undefined)", "1"},
      {"g.count(1, 2)", "2"},
      {"g.count(1, 2, 3)", "3"},  // more than the signature names
      {"g.count.apply(g, [null, null, null, null])", "4"},
  };
  ASSERT_EQ(engine_.run("var g = new Gadget(); 0"), "0");
  for (const auto& c : cases) EXPECT_EQ(engine_.run(c.call), c.count) << c.call;
  // Reading a method twice gives the same function object.
  EXPECT_EQ(engine_.run("g.count === g.count"), "true");
}

TEST_F(LiveObjectBridge, ValuesCrossTheBridgeBothWays) {
  const struct {
    const char* args;
    const char* back;
  } cases[] = {
      {"1, 'two', true, null, undefined", "number:1 string:two boolean:true object:null undefined:undefined"},
      {"[1, [2, 'x']]", "object:1,2,x"},
      {"-0.5, 1e300, NaN", "number:-0.5 number:1e+300 number:NaN"},
      {"g", "object:[object Gadget]"},
  };
  ASSERT_EQ(engine_.run("var g = new Gadget(); function show(a) { return a.map(function (v) { return typeof v + ':' + "
                        "v; }).join(' '); } 0"),
            "0");
  // echo returns its arguments as an array; each value is shown by its script type, so the test
  // checks both the value and the kind after a round trip through C++.
  for (const auto& c : cases) EXPECT_EQ(engine_.run(std::string("show(g.echo(") + c.args + "))"), c.back) << c.args;
  // A lone surrogate keeps its unit across the bridge, and a leading U+FFFE
  // or U+FEFF is a character, not a byte-order mark.
  EXPECT_EQ(engine_.run("g.echo('\\udc00x')[0].charCodeAt(0)"), "56320");
  EXPECT_EQ(engine_.run("var s = g.echo('\\ufffe\\u4100', '\\ufeffa'); s[0].charCodeAt(1) + ' ' + s[1].length"),
            "16640 2");
  // A live object passed through comes back as the same object.
  EXPECT_EQ(engine_.run("var back = g.echo(g)[0]; back.label = 'same'; g.label"), "same");
  // A script function passed through comes back callable.
  EXPECT_EQ(engine_.run("g.echo(function (x) { return x * 2; })[0](21)"), "42");
  // spawn returns a new object made in C++, and it reaches the script as a live object with its
  // own serial.
  EXPECT_EQ(engine_.run("g.spawn().serial"), "1001");
}

TEST_F(LiveObjectBridge, ResultCodesReachScriptsAsErrors) {
  ASSERT_EQ(engine_.run("var g = new Gadget(); 0"), "0");
  const struct {
    int code;
    const char* seen;
  } cases[] = {{2, "2"}, {19, "19"}, {-28, "-28"}, {24, "24"}};
  for (const auto& c : cases) {
    const std::string script =
        "try { g.fail(" + std::to_string(c.code) + "); 'no error' } catch (e) { String(e.code) }";
    EXPECT_EQ(engine_.run(script), c.seen) << c.code;
  }
  // A zero code is success, and the method's result is undefined.
  EXPECT_EQ(engine_.run("g.fail(0) === undefined"), "true");
  // The thrown value is a real Error whose message starts with the class and method name.
  EXPECT_EQ(
      engine_.run("try { g.fail(19) } catch (e) { e instanceof Error && e.message.indexOf('Gadget.fail') === 0 }"),
      "true");
  // Uncaught, the code becomes the evaluation's result and error code.
  EXPECT_EQ(engine_->evaluate(u"g.fail(19)"), 19);
  EXPECT_EQ(engine_->getErrorCode(), 19);
}

TEST_F(LiveObjectBridge, HiddenMembersWorkButAreNotEnumerated) {
  ASSERT_EQ(engine_.run("var g = new Gadget(); 0"), "0");
  // Keys follow the table's order, and "secret" is left out of them.
  EXPECT_EQ(engine_.run("Object.keys(g).join()"), "label,serial,missing,count,fail,echo,spawn");
  EXPECT_EQ(engine_.run("var seen = []; for (var k in g) seen.push(k); seen.indexOf('secret')"), "-1");
  // The hidden member still reads and writes like any other property; it is only missing from
  // enumeration, with enumerable false.
  EXPECT_EQ(engine_.run("g.secret"), "hush");
  EXPECT_EQ(engine_.run("g.secret = 'told'; g.secret"), "told");
  EXPECT_EQ(engine_.run("Object.getOwnPropertyDescriptor(g, 'secret').enumerable"), "false");
}

TEST_F(LiveObjectBridge, RunTimeNamesAreMadeAndDeleted) {
  // Assigning a name that is not in the table creates it on the object at run time, and it is
  // enumerable.
  ASSERT_EQ(engine_.run("var g = new Gadget(); g.extra = 5; g.extra"), "5");
  EXPECT_EQ(engine_.run("Object.keys(g).indexOf('extra') >= 0"), "true");
  EXPECT_EQ(engine_.run("delete g.extra; g.extra === undefined && !('extra' in g)"), "true");
  // delete removes names made at run time, but a table member is still there afterwards.
  EXPECT_EQ(engine_.run("delete g.label; g.label !== undefined"), "true");  // table members stay
  // A function stored on the object is its method.
  EXPECT_EQ(engine_.run("g.twice = function (x) { return this.serial + 2 * x; }; g.twice(5)"), "11");
  // C++ finds and calls it too.
  RiRuru::Variant g;
  ASSERT_EQ(engine_->getProperty(RiRuru::Variant(), u"g", g), 0);
  ASSERT_TRUE(g.isLiveObject());
  RiRuru::LiveObject* object = g.getObject();
  // canInvoke is true only for a name that holds a function: a data member and a missing name both
  // give false.
  EXPECT_TRUE(object->canInvoke(u"twice"));
  EXPECT_FALSE(object->canInvoke(u"label"));
  EXPECT_FALSE(object->canInvoke(u"nothing"));
  RiRuru::Variant result;
  EXPECT_EQ(object->invoke(u"twice", RiRuru::Array{RiRuru::Variant(20)}, result), 0);
  // Called from C++ with 20, twice gives 1 + 2 * 20, which is 41.
  EXPECT_EQ(result.toNumber(), 41);
  EXPECT_EQ(object->invoke(u"nothing", RiRuru::Array(), result), RiRuru::kErrNotFound);
  // C++ names made at run time behave the same.
  int32_t id = 0;
  // A name made from C++ goes through id creation and put, and a second deleteID of the same id
  // gives kErrNotFound.
  ASSERT_EQ(object->createIDForName(u"fromCpp", 0, &id), 0);
  ASSERT_EQ(object->put(id, RiRuru::Variant(u"cpp")), 0);
  EXPECT_EQ(engine_.run("g.fromCpp"), "cpp");
  EXPECT_EQ(object->deleteID(id), 0);
  EXPECT_EQ(object->deleteID(id), RiRuru::kErrNotFound);
  EXPECT_EQ(engine_.run("g.fromCpp === undefined"), "true");
}

TEST_F(LiveObjectBridge, FunctionsStoredOnAClassObjectAreKeptPerEngine) {
  EngineHolder other;
  ASSERT_EQ(engine_.run("Gadget.onReceive = function (x) { return 'first ' + x; }; 0"), "0");
  ASSERT_EQ(other.run("Gadget.onReceive = function (x) { return 'second ' + x; }; 0"), "0");
  EXPECT_EQ(engine_.run("Gadget.onReceive(1)"), "first 1");
  EXPECT_EQ(other.run("Gadget.onReceive(2)"), "second 2");
  RiRuru::Variant gadget;
  ASSERT_EQ(engine_->getProperty(RiRuru::Variant(), u"Gadget", gadget), 0);
  RiRuru::Variant result;
  // The calling engine decides which stored function runs: a class value read from engine_ but
  // called through other runs other's "second" function.
  EXPECT_EQ(other->callMethod(gadget, u"onReceive", RiRuru::Array{RiRuru::Variant(3)}, result), 0);
  EXPECT_EQ(u8(result.toString()), "second 3");
}

TEST_F(LiveObjectBridge, ClassFunctionsRunOnTheirEnginesOwnClassObject) {
  // Every engine has one object for a class: its global name and `this` of
  // the class's functions, whichever engine's call brings them there.
  EngineHolder other;
  const std::string setUp =
      "Gadget.whoAmI = function (tag) { return (this === Gadget) + ' ' + tag + ' ' + this.serial; }; 0";
  ASSERT_EQ(engine_.run(setUp), "0");
  ASSERT_EQ(other.run(setUp), "0");
  RiRuru::Variant gadget;
  ASSERT_EQ(engine_->getProperty(RiRuru::Variant(), u"Gadget", gadget), 0);
  for (const EngineHolder* engine : {&engine_, &other}) {
    RiRuru::Variant result;
    EXPECT_EQ((*engine)->callMethod(gadget, u"whoAmI", RiRuru::Array{RiRuru::Variant(u"x")}, result), 0);
    // Through either engine, this is that engine's own Gadget object; the class object's serial
    // reads 0.
    EXPECT_EQ(u8(result.toString()), "true x 0");
  }
  EXPECT_EQ(other.run("Gadget.whoAmI('y')"), "true y 0");

  // A class object registered in place of another is the one scripts reach.
  RiRuru::LiveObject::removeFactory(u"Gadget");
  // The replacement class object has serial 7. Functions stored on the old object are not carried
  // over, so whoAmI is undefined until setUp runs again.
  auto* replacement = new Gadget(nullptr, 7);
  RiRuru::LiveObject::addFactory(replacement);
  replacement->release();
  EXPECT_EQ(engine_.run("Gadget.serial + ' ' + typeof Gadget.whoAmI"), "7 undefined");
  ASSERT_EQ(engine_.run(setUp), "0");
  ASSERT_EQ(engine_->getProperty(RiRuru::Variant(), u"Gadget", gadget), 0);
  RiRuru::Variant result;
  EXPECT_EQ(engine_->callMethod(gadget, u"whoAmI", RiRuru::Array{RiRuru::Variant(u"z")}, result), 0);
  EXPECT_EQ(u8(result.toString()), "true z 7");
}

TEST_F(LiveObjectBridge, FactoriesAreFoundRemovedAndInvalidated) {
  RiRuru::LiveObject* factory = RiRuru::LiveObject::getFactory(u"Gadget");
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(factory->getClassName(), RiRuru::String(u"Gadget"));
  EXPECT_EQ(RiRuru::LiveObject::getFactory(u"Nothing"), nullptr);
  ASSERT_EQ(engine_.run("var kept = new Gadget('kept'); kept.label"), "kept");

  // Invalidating the class removes its global name from the engine, and an object made earlier
  // fails on access with code 2.
  QvScript::Engine::invalidateClassAll(u"Gadget");
  EXPECT_EQ(engine_.run("typeof Gadget"), "undefined");
  EXPECT_EQ(engine_.run("try { kept.label } catch (e) { e.code }"), "2");

  // Registered again, the class comes back to the engine.
  RiRuru::LiveObject::removeFactory(u"Gadget");
  // Removing a class that is no longer registered gives kErrNotFound.
  EXPECT_EQ(RiRuru::LiveObject::removeFactory(u"Gadget"), RiRuru::kErrNotFound);
  auto* again = new Gadget(&journal_);
  RiRuru::LiveObject::addFactory(again, 0x10000);
  // The registry keeps its own reference, so the local one is dropped right away; a new Gadget is
  // then constructible again in the same engine.
  again->release();
  EXPECT_EQ(engine_.run("new Gadget('back').label"), "back");
}

TEST_F(LiveObjectBridge, ObjectsScriptsLetGoAreReleased) {
  auto* kept = new Gadget;
  auto* dropped = new Gadget;
  RiRuru::LiveObject* global = engine_->getLiveObjectAPI()->getGlobalObject();
  int32_t keptId = 0;
  int32_t droppedId = 0;
  global->getIDForName(u"kept", &keptId);
  global->getIDForName(u"dropped", &droppedId);
  global->put(keptId, RiRuru::Variant(static_cast<RiRuru::LiveObject*>(kept)));
  global->put(droppedId, RiRuru::Variant(static_cast<RiRuru::LiveObject*>(dropped)));
  // Two references each: the test's own and the one the engine took when the object was stored in
  // a global.
  EXPECT_EQ(dropped->getRefCount(), 2);
  ASSERT_EQ(engine_.run("dropped = null; kept.label"), "");
  engine_->collectGarbage();
  // The engine's hold on a collected object is only released when Qt's deferred-delete events are
  // delivered, so the count is checked after both steps.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(dropped->getRefCount(), 1);
  // kept is still in a global, so the engine keeps holding it until the engine itself goes.
  EXPECT_EQ(kept->getRefCount(), 2);
  dropped->release();
  kept->release();  // the engine's hold goes with the engine
}

TEST_F(LiveObjectBridge, ComponentMembersAreGlobalNames) {
  class Greeter : public RiRuru::LiveComponent {
   public:
    Greeter() : LiveComponent(u"Greeter") { setPropertyManager(&manager_); }
    // Only id 2 is answered here; every other id goes to the base class.
    int get(int32_t id, RiRuru::Variant& result) override {
      if (id == 2) {
        result = u"hello";
        return 0;
      }
      return LiveComponent::get(id, result);
    }
    int call(int32_t id, const RiRuru::Array& args, RiRuru::Variant& result) override {
      // Any method id except 1 fails with code 24, which is how "other" reaches the script as a
      // thrown code.
      if (id != 1) return setError(24, id);
      // The greeting is built from the first argument turned into text.
      result = u"hi " + args[0].toString();
      return 0;
    }

   private:
    const RiRuru::PropertyEntry table_[4] = {{"greet", 1, RiRuru::kPropMethod, "string,who:String"},
                                             {"word", 2, RiRuru::kPropReadOnly, "string"},
                                             {"other", 3, RiRuru::kPropMethod, ""},
                                             {nullptr, 0, 0, nullptr}};
    RiRuru::LivePropertyManager manager_{table_};
  };
  auto* greeter = new Greeter;
  // Once added to the global object, the component's table members are names scripts can use
  // without a prefix.
  ASSERT_EQ(engine_->getLiveObjectAPI()->getGlobalObject()->addComponent(greeter), 0);
  greeter->release();  // the engine holds the only reference now
  EXPECT_EQ(engine_.run("greet('you')"), "hi you");
  EXPECT_EQ(engine_.run("word"), "hello");
  EXPECT_EQ(engine_.run("try { other() } catch (e) { e.code }"), "24");
}

TEST_F(LiveObjectBridge, GlobalObjectReadsAndWritesGlobals) {
  RiRuru::LiveObject* global = engine_->getLiveObjectAPI()->getGlobalObject();
  int32_t id = 0;
  // getIDForName gives an id for a global name, whether or not the name exists yet; a put through
  // that id then makes a global the script can read.
  ASSERT_EQ(global->getIDForName(u"answer", &id), 0);
  ASSERT_EQ(global->put(id, RiRuru::Variant(42)), 0);
  EXPECT_EQ(engine_.run("answer"), "42");
  RiRuru::Variant value;
  ASSERT_EQ(engine_.run("var fromScript = 'x'; 0"), "0");
  ASSERT_EQ(global->getIDForName(u"fromScript", &id), 0);
  // The same id lookup reads a global that a script declared.
  EXPECT_EQ(global->get(id, value), 0);
  EXPECT_EQ(u8(value.toString()), "x");
}

TEST(LivePropertyManager, TableSignaturesAndRunTimeIds) {
  const RiRuru::PropertyEntry table[] = {
      {"", 0, RiRuru::kPropMethod, "Thing"},
      {"send", 101, RiRuru::kPropMethod, "boolean,timeout:number,launchParams:string"},
      {"body", 5, RiRuru::kPropReadWrite, "string"},
      {nullptr, 0, 0, nullptr},
      {"after", 6, RiRuru::kPropReadWrite, "string"}};
  // Entries after the null-name end entry are ignored, so "after" is never registered.
  RiRuru::LivePropertyManager manager(table);
  EXPECT_EQ(manager.members().size(), 3u);  // the end entry ends the table
  const auto send = manager.findByName(u"send");
  ASSERT_TRUE(send);
  EXPECT_EQ(u8(send->type), "boolean");
  ASSERT_EQ(send->argNames.size(), 2u);
  EXPECT_EQ(u8(send->argNames[1]), "launchParams");
  EXPECT_EQ(u8(send->argTypes[0]), "number");
  EXPECT_FALSE(manager.findByName(u""));  // the constructor entry has no name to find
  EXPECT_EQ(manager.findByID(5)->name, RiRuru::String(u"body"));
  // Run-time ids are negative and never repeat, so they cannot clash with the positive ids used in
  // tables.
  const int32_t a = RiRuru::LivePropertyManager::newID();
  const int32_t b = RiRuru::LivePropertyManager::newID();
  EXPECT_NE(a, b);
  EXPECT_LT(a, 0);
  // The flags 0x10002 mark neither a method nor a read-only property, so the name acts as a
  // writable data member; removing it a second time gives kErrNotFound.
  EXPECT_EQ(manager.registerProperty(u"x-header", a, 0x10002, u"string"), 0);
  EXPECT_FALSE(RiRuru::isMethodFlags(0x10002));
  EXPECT_FALSE(RiRuru::isReadOnlyFlags(0x10002));
  EXPECT_EQ(manager.unregisterProperty(a), 0);
  EXPECT_EQ(manager.unregisterProperty(a), RiRuru::kErrNotFound);
}

}  // namespace

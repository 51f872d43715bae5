// Proxy objects: properties mapped to getter and setter functions that a
// script defines on the object.
#include <gtest/gtest.h>

#include "scripting/engine.h"
#include "tests/scripting/scripting_test_support.h"
#include "vorteltalk/script/proxy_object.h"

namespace {

using QvObjects::ProxyObject;
using scriptingtest::EngineHolder;

class ProxyScripts : public ::testing::Test {
 protected:
  ProxyScripts() {
    EXPECT_EQ(QvObjects::registerProxyClass(), 0);
    EXPECT_EQ(engine_.run("var p = new ProxyObject(); var calls = []; 0"), "0");
  }
  ~ProxyScripts() override { QvObjects::unregisterProxyClass(); }
  EngineHolder engine_;
};

TEST_F(ProxyScripts, GetterIsCalledWithoutArgumentsForEachRead) {
  EXPECT_EQ(engine_.run("p.getX = function () { calls.push(arguments.length); return 'x' + calls.length; };"
                        "p.__defineGetter__('x', 'getX')"),
            "true");
  EXPECT_EQ(engine_.run("p.x + ' ' + p.x + ' ' + calls.join(',')"), "x1 x2 0,0");
}

TEST_F(ProxyScripts, GetterReadingItsOwnPropertyGetsTheOrdinaryValue) {
  EXPECT_EQ(engine_.run("p.x = 'plain'; p.getX = function () { calls.push(1); return '<' + this.x + '>'; };"
                        "p.__defineGetter__('x', 'getX'); p.x"),
            "<plain>");
  EXPECT_EQ(engine_.run("calls.length"), "1");
  // The mapping is back after the call: the next read calls again.
  EXPECT_EQ(engine_.run("p.x + calls.length"), "<plain>2");
}

TEST_F(ProxyScripts, WithoutItsFunctionAMappedPropertyIsOrdinary) {
  EXPECT_EQ(engine_.run("p.__defineGetter__('x', 'getX'); p.x = 5; p.x"), "5");
  // A member that is not a function is not invoked either.
  EXPECT_EQ(engine_.run("p.getX = 'text'; p.x"), "5");
  // Defining the function later brings the getter to life.
  EXPECT_EQ(engine_.run("p.getX = function () { return 'live'; }; p.x"), "live");
}

TEST_F(ProxyScripts, SetterGetsTheValueAndMayWriteItsOwnProperty) {
  EXPECT_EQ(engine_.run("p.setX = function (v) { calls.push(arguments.length); this.x = v * 2; };"
                        "p.__defineSetter__('x', 'setX'); p.x = 21; p.x + ' ' + calls.join(',')"),
            "42 1");
}

TEST_F(ProxyScripts, EmptyFunctionNameRemovesMappingAndProperty) {
  ASSERT_EQ(engine_.run("p.setX = function (v) { calls.push(v); }; p.__defineSetter__('x', 'setX'); p.x = 1;"
                        "calls.length"),
            "1");
  for (const char* removal : {"p.__defineSetter__('x', '')", "p.__defineSetter__('x')"}) {
    SCOPED_TRACE(removal);
    EXPECT_EQ(engine_.run(std::string(removal)), "true");
    EXPECT_EQ(engine_.run("'x' in p"), "false");
    // Writing x again makes an ordinary property; the setter stays out.
    EXPECT_EQ(engine_.run("p.x = 7; p.x + ' ' + calls.length"), "7 1");
  }
  // Removing what was never mapped or named is still true.
  EXPECT_EQ(engine_.run("p.__defineGetter__('never', '')"), "true");
}

TEST_F(ProxyScripts, DefineWithoutUsableArgumentsIsFalse) {
  const struct {
    const char* call;
    const char* result;
  } cases[] = {
      {"p.__defineGetter__()", "false"},
      {"p.__defineSetter__()", "false"},
      {"p.__defineGetter__('', 'f')", "false"},  // no name to make an id for
      {"p.__defineGetter__('y', 'getY')", "true"},
  };
  for (const auto& c : cases) EXPECT_EQ(engine_.run(c.call), c.result) << c.call;
}

TEST_F(ProxyScripts, AccessorErrorsReachTheScriptAndKeepTheMapping) {
  EXPECT_EQ(engine_.run("p.getX = function () { calls.push(1); throw new Error('no'); };"
                        "p.__defineGetter__('x', 'getX');"
                        "try { p.x; 'read' } catch (e) { e.message }"),
            "Error: no");
  EXPECT_EQ(engine_.run("try { p.x; 'read' } catch (e) { calls.length }"), "2");
}

TEST_F(ProxyScripts, DefineMethodsAreHiddenAndOnlyOnInstances) {
  EXPECT_EQ(engine_.run("p.a = 1; Object.keys(p).join(',')"), "a");
  EXPECT_EQ(engine_.run("typeof p.__defineGetter__"), "function");
  EXPECT_EQ(engine_.run("typeof ProxyObject.__defineGetter__"), "undefined");
  // Every proxy object carries the proxy flag; the class object the class flag.
  auto* classObject = RiRuru::LiveObject::getFactory(u"ProxyObject");
  ASSERT_NE(classObject, nullptr);
  EXPECT_EQ(classObject->getObjectFlags(), ProxyObject::kClassFlag | ProxyObject::kProxyFlag);
  RiRuru::LiveObject* instance = nullptr;
  ASSERT_EQ(classObject->clone(false, &instance), 0);
  EXPECT_EQ(instance->getObjectFlags(), ProxyObject::kProxyFlag);
  instance->release();
}

TEST(ProxyObject, MappingsAreKeptByMemberId) {
  auto* proxy = new ProxyObject;
  RiRuru::Variant result;
  ASSERT_EQ(
      proxy->call(ProxyObject::kDefineGetter, RiRuru::Array{RiRuru::Variant(u"x"), RiRuru::Variant(u"getX")}, result),
      0);
  EXPECT_TRUE(result.toBoolean());
  int32_t id = 0;
  ASSERT_EQ(proxy->getIDForName(u"x", &id), 0);
  EXPECT_EQ(scriptingtest::u8(proxy->getterOf(id)), "getX");
  EXPECT_TRUE(proxy->setterOf(id).isEmpty());
  // A second definition replaces the first.
  proxy->call(ProxyObject::kDefineGetter, RiRuru::Array{RiRuru::Variant(u"x"), RiRuru::Variant(u"other")}, result);
  EXPECT_EQ(scriptingtest::u8(proxy->getterOf(id)), "other");
  proxy->release();
}

}  // namespace

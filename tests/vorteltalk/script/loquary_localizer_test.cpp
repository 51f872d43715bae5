// The script-text localiser: dictionary files beside the running script,
// chosen by locale and information text, read once per change.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "scripting/engine.h"
#include "scripting/file_spec.h"
#include "support/temp_world.h"
#include "tests/scripting/scripting_test_support.h"
#include "vorteltalk/script/loquary_localizer.h"

namespace {

namespace fs = std::filesystem;
using QvObjects::LoquaryLocalizer;
using scriptingtest::EngineHolder;
using scriptingtest::u16;
using scriptingtest::u8;

void writeFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A localiser whose running script the test names.
class TestLocalizer : public LoquaryLocalizer {
 public:
  using LoquaryLocalizer::LoquaryLocalizer;
  std::string script;

 protected:
  bool currentScriptFile(RiRuru::FileSpec& file) override {
    if (script.empty()) return false;
    file = RiRuru::FileSpec(u16(script));
    return true;
  }
};

class Localiser : public ::testing::Test {
 protected:
  Localiser() {
    scripts_ = world_.path("scripts");
    localizer_.script = scripts_ + "/run.qvs";
    writeFile(localizer_.script, "localize('$$$/app/Title=Default')");
  }

  // The text after localize, and its result.
  std::pair<std::string, bool> translate(const std::string& text, const std::string& locale = "fr_FR",
                                         const std::string& information = "") {
    RiRuru::String value = u16(text);
    const bool handled = localizer_.localize(value, u16(locale), u16(information));
    return {u8(value), handled};
  }

  testsupport::TempWorld world_;
  std::string scripts_;
  TestLocalizer localizer_;
};

using Result = std::pair<std::string, bool>;

TEST_F(Localiser, DefaultTemplateReadsTheDictionaryBesideTheScript) {
  writeFile(scripts_ + "/run/run_fr_FR.dat", "$$$/app/Title=Titre\n");
  EXPECT_EQ(translate("$$$/app/Title=Default"), Result("Titre", true));
  EXPECT_EQ(u8(localizer_.lastDictionaryPath()), scripts_ + "/run/run_fr_FR.dat");
  // A key the dictionary lacks stays as it is.
  EXPECT_EQ(translate("$$$/app/Other=Default"), Result("$$$/app/Other=Default", false));
  // Text that is not localisable is left alone and counts as handled.
  EXPECT_EQ(translate("plain $$$/app/Title"), Result("plain $$$/app/Title", true));
}

TEST_F(Localiser, DictionaryLines) {
  writeFile(scripts_ + "/run/run_fr_FR.dat",
            "\xEF\xBB\xBF$$$/a/BOM=bom\r\n"
            "   \"$$$/a/Quoted=Entre guillemets\"   \n"
            "\t$$$/a/Spaced=  padded  \t\n"
            "ab\n"
            "$$$/a/Twice=first\n"
            "$$$/a/Twice=second\n"
            "$$$/a/NoValue\n"
            "$$$/a/Eq=a=b\n");
  const struct {
    const char* text;
    Result expected;
  } cases[] = {
      {"$$$/a/BOM=x", {"bom", true}},
      {"$$$/a/Quoted=x", {"Entre guillemets", true}},
      {"$$$/a/Spaced=x", {"  padded", true}},  // white space around the line goes, inside stays
      {"$$$/a/Twice=x", {"second", true}},
      {"$$$/a/NoValue=x", {"", true}},
      {"$$$/a/Eq", {"a=b", true}},  // a text without "=" is all key
  };
  for (const auto& c : cases) EXPECT_EQ(translate(c.text), c.expected) << c.text;
}

TEST_F(Localiser, DictionaryIsReadOnceUntilLocaleInformationOrScriptChanges) {
  const std::string french = scripts_ + "/run/run_fr_FR.dat";
  writeFile(french, "$$$/app/Title=Titre\n");
  EXPECT_EQ(translate("$$$/app/Title=D").first, "Titre");
  // The file changes, but the same locale and script do not read it again.
  writeFile(french, "$$$/app/Title=Autre\n");
  EXPECT_EQ(translate("$$$/app/Title=D").first, "Titre");
  // Another locale, then the first again: read anew.
  writeFile(scripts_ + "/run/run_de_DE.dat", "$$$/app/Title=Titel\n");
  EXPECT_EQ(translate("$$$/app/Title=D", "de_DE").first, "Titel");
  EXPECT_EQ(translate("$$$/app/Title=D").first, "Autre");
  // Another script: its own dictionary.
  localizer_.script = scripts_ + "/other.qvs";
  writeFile(scripts_ + "/other/other_fr_FR.dat", "$$$/app/Title=Autre script\n");
  EXPECT_EQ(translate("$$$/app/Title=D").first, "Autre script");
}

TEST_F(Localiser, MissingDictionaryIsTriedAgainOnTheNextCall) {
  EXPECT_EQ(translate("$$$/app/Title=D"), Result("$$$/app/Title=D", false));
  writeFile(scripts_ + "/run/run_fr_FR.dat", "$$$/app/Title=Titre\n");
  EXPECT_EQ(translate("$$$/app/Title=D"), Result("Titre", true));
}

TEST_F(Localiser, WithoutARunningScriptNothingIsLooked) {
  localizer_.script.clear();
  EXPECT_EQ(translate("$$$/app/Title=D"), Result("$$$/app/Title=D", false));
  EXPECT_TRUE(localizer_.lastDictionaryPath().isEmpty());
}

TEST_F(Localiser, LocaleOrInformationThatLeavesThePathMakesNone) {
  // A dictionary where each hostile part would lead, if it were followed.
  localizer_.setTemplate(u16(scripts_ + "/dict/{LOCALE}/{LOQUARYINFO}.dat"));
  writeFile(scripts_ + "/secret.dat", "$$$/app/Title=leaked\n");
  writeFile(scripts_ + "/dict/fr_FR/main.dat", "$$$/app/Title=Titre\n");
  writeFile(scripts_ + "/dict/fr/FR/main.dat", "$$$/app/Title=leaked\n");
  const struct {
    std::string locale;
    std::string information;
  } hostile[] = {
      {"..", "secret"},   {"fr_FR", "../../secret"},   {"fr/FR", "main"},
      {"fr\\FR", "main"}, {"fr_FR", "..\\..\\secret"}, {"fr_FR", std::string("main\0x", 6)},
  };
  for (const auto& h : hostile) {
    SCOPED_TRACE(h.locale + " " + h.information);
    EXPECT_EQ(translate("$$$/app/Title=D", h.locale, h.information), Result("$$$/app/Title=D", false));
    EXPECT_TRUE(localizer_.lastDictionaryPath().isEmpty());
  }
  EXPECT_EQ(translate("$$$/app/Title=D", "fr_FR", "main"), Result("Titre", true));
}

TEST_F(Localiser, TemplatePlaceholders) {
  RiRuru::FileSpec common;
  ASSERT_EQ(RiRuru::FileUtils::getSpecialDir(8, common), 0);
  // Special folders are filled in when the template is set; a template
  // without the script's folder or name works with no script running.
  localizer_.setTemplate(u"{COMMONFILES}/texts/{LANGUAGE}-{REGION}-{LOQUARYINFO}.dat");
  EXPECT_EQ(u8(localizer_.getTemplate()), u8(common.getAbsoluteURI()) + "/texts/{LANGUAGE}-{REGION}-{LOQUARYINFO}.dat");
  writeFile(u8(common.getAbsoluteURI()) + "/texts/pt-BR-app.dat", "$$$/app/Title=Titulo\n");
  localizer_.script.clear();
  EXPECT_EQ(translate("$$$/app/Title=D", "pt_BR", "app"), Result("Titulo", true));
  // An empty template is the default one, and a new template forgets the
  // loaded dictionary.
  localizer_.setTemplate(RiRuru::String());
  EXPECT_EQ(u8(localizer_.getTemplate()), "{FILEPATH}/{FILENAME}/{FILENAME}_{LOCALE}.dat");
  localizer_.script = scripts_ + "/run.qvs";
  EXPECT_EQ(translate("$$$/app/Title=D", "pt_BR", "app"), Result("$$$/app/Title=D", false));
}

// Through the script library: a pushed localiser translates a script's
// localize() calls from beside the file the engine runs.
TEST(LocaliserInScripts, TranslatesTheRunningScriptsTexts) {
  testsupport::TempWorld world;
  const std::string script = world.path("scripts/run.qvs");
  writeFile(world.path("scripts/run/run_fr_FR.dat"), "\"$$$/app/Title=Titre\"\n");
  LoquaryLocalizer localizer;
  RiRuru::Localizer::push(&localizer);
  EngineHolder engine;
  engine->setLocale(u"fr_FR");
  RiRuru::Variant result;
  // Before any script file ran there is no dictionary: defaults.
  ASSERT_EQ(engine->evaluate(u"localize('$$$/app/Title=Default')", &result), 0);
  EXPECT_EQ(u8(result.toString()), "Default");
  ASSERT_EQ(engine->evaluate(u"localize('$$$/app/Title=Default') + '|' + localize('$$$/app/Gone=Default')", &result,
                             u16(script)),
            0);
  EXPECT_EQ(u8(result.toString()), "Titre|Default");
  RiRuru::Localizer::remove(&localizer);
}

// One localiser serves the engines of several threads at once, each with its
// own running script.
TEST(LocaliserInScripts, ServesSeveralThreadsAtOnce) {
  testsupport::TempWorld world;
  constexpr int kThreads = 4;
  for (int t = 0; t < kThreads; ++t) {
    writeFile(world.path("s/t" + std::to_string(t) + "/t" + std::to_string(t) + "_fr_FR.dat"),
              "$$$/app/Name=thread " + std::to_string(t) + "\n");
  }
  LoquaryLocalizer localizer;
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      RiRuru::Callbacks::pushScriptFile(u16(world.path("s/t" + std::to_string(t) + ".qvs")));
      for (int i = 0; i < 200; ++i) {
        RiRuru::String text = u"$$$/app/Name=D";
        if (!localizer.localize(text, u"fr_FR", u"") || u8(text) != "thread " + std::to_string(t)) ++wrong[t];
      }
      RiRuru::Callbacks::popScriptFile();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
}

}  // namespace

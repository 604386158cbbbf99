// Message catalogs, locale lookups and the message text formatting.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "Ovrel/Locale.h"
#include "Ovrel/MessageFormat.h"
#include "Ovrel/Ovrel.h"

namespace {

using Kelvo::Ref;
namespace fs = std::filesystem;

// Each test gets a fresh temporary directory of catalogs. TearDown loads an empty catalog set so
// entries from one test do not reach the next.
class LocaleTest : public ::testing::Test {
protected:
   static void SetUpTestSuite() { Ovrel::InitializeStaticTypes(); }
   void SetUp() override {
      std::string pattern = ::testing::TempDir() + "/locale-test-XXXXXX";
      // mkdtemp replaces the XXXXXX suffix in place, so pattern then names the created directory.
      ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
      _dir = pattern;
   }
   void TearDown() override {
      Ovrel::InitLocale({});
      fs::remove_all(_dir);
   }
   // Writes <dir>/<sub>/<locale>/<file>.
   std::string Write(const std::string& sub, const std::string& locale, const std::string& file,
                     const std::string& text) {
      fs::create_directories(_dir + "/" + sub + "/" + locale);
      std::ofstream(_dir + "/" + sub + "/" + locale + "/" + file, std::ios::binary) << text;
      // Returns the sub directory with a trailing slash, the form InitLocale takes as a catalog
      // root.
      return _dir + "/" + sub + "/";
   }
   static Ref<Ovrel::Locale> Named(const std::string& name) {
      Ref<Ovrel::Locale> locale = Ovrel::CreateLocale();
      locale->SetLocale(name);
      return locale;
   }
   std::string _dir;
};

TEST_F(LocaleTest, CatalogLinesEscapesAndProblems) {
   std::string dir = Write("a", "en", "one.catalog",
                           "# comment\n"
                           "\n"
                           "   # indented comment\n"
                           "plain = Some text  \n"
                           "spaced\t=\t  a = b  \n"
                           "escapes = line\\nnext\\ttab \\\\ \\u00e9\\u20ac \\#x\n"
                           "kept = \\ both ends\\ \n"
                           "long = first \\\n"
                           "       second\n"
                           "crlf = windows\r\n"
                           "empty =\n"
                           "no equals here\n"
                           " = no key\n"
                           "bad = \\u12\n"
                           "last = final");
   std::vector<std::string> problems = Ovrel::InitLocale({dir});
   ASSERT_EQ(problems.size(), 3u);
   EXPECT_NE(problems[0].find("one.catalog:12: no '='"), std::string::npos) << problems[0];
   EXPECT_NE(problems[1].find("one.catalog:13: empty key"), std::string::npos) << problems[1];
   EXPECT_NE(problems[2].find("one.catalog:14: bad \\u escape in 'bad'"), std::string::npos) << problems[2];
   Ref<Ovrel::Locale> en = Named("en");
   // Keys and values are trimmed and the value splits at the first '='. Escaped spaces survive
   // trimming, a trailing backslash joins the next line without its indent, a CR before the line
   // feed is dropped, and a last line without a newline still counts.
   const std::pair<const char*, const char*> entries[] = {
      {"plain", "Some text"},
      {"spaced", "a = b"},
      {"escapes", "line\nnext\ttab \\ \xc3\xa9\xe2\x82\xac #x"},
      {"kept", " both ends "},
      {"long", "first second"},
      {"crlf", "windows"},
      {"empty", ""},
      {"last", "final"},
   };
   for (const auto& [key, text] : entries) {
      std::string found;
      EXPECT_TRUE(en->Lookup(key, found)) << key;
      EXPECT_EQ(found, text) << key;
   }
   std::string found;
   // Entries reported as problems are not stored.
   EXPECT_FALSE(en->Lookup("bad", found));
   EXPECT_FALSE(en->Lookup("no equals here", found));
   EXPECT_EQ(en->LookupDefault("missing", "def"), "def");
}

// Within one directory 2.catalog overrides 1.catalog, and files not ending in .catalog are
// skipped. Directory b overrides directory a, and the missing directory is the single reported
// problem.
TEST_F(LocaleTest, LaterFilesAndDirectoriesWinAndLocalesFallBackToLanguageThenEnglish) {
   std::string a = Write("a", "en", "1.catalog", "k1 = en-a\nk2 = en-a\nk3 = en-a\nk4 = en-a\n");
   Write("a", "en", "2.catalog", "k2 = en-a2\n");
   Write("a", "en", "ignored.txt", "k1 = not a catalog\n");
   Write("a", "de", "x.catalog", "k3 = de\n");
   std::string b = Write("b", "de_DE", "x.catalog", "k4 = de_DE\n");
   Write("b", "en", "x.catalog", "k1 = en-b\n");
   EXPECT_TRUE(Ovrel::InitLocale({a, b, _dir + "/missing/"}).size() == 1);
   // de_DE looks in de_DE, then de, then en; fr and an empty name go straight to en.
   Ref<Ovrel::Locale> de = Named("de_DE");
   EXPECT_EQ(de->LookupDefault("k1", "-"), "en-b");
   EXPECT_EQ(de->LookupDefault("k2", "-"), "en-a2");
   EXPECT_EQ(de->LookupDefault("k3", "-"), "de");
   EXPECT_EQ(de->LookupDefault("k4", "-"), "de_DE");
   EXPECT_EQ(Named("fr")->LookupDefault("k3", "-"), "en-a");
   EXPECT_EQ(Named("")->LookupDefault("k3", "-"), "en-a");
   // renaming and reloading take effect at once
   de->SetLocale("de");
   // After the rename to de, k4 from de_DE no longer applies and en's value shows.
   EXPECT_EQ(de->LookupDefault("k4", "-"), "en-a");
   Ovrel::InitLocale({b});
   // Reloading with only b drops directory a's k2, even for a locale object created earlier.
   EXPECT_EQ(de->LookupDefault("k2", "-"), "-");
}

// Names inside braces are trimmed. Unknown names, empty or blank braces, unclosed braces and
// doubled braces are left as written, and stray braces are copied.
TEST_F(LocaleTest, PlaceholdersAreFilledByName) {
   const std::map<std::string, std::string> values{{"name", "h1"}, {"count", "3"}};
   const std::pair<const char*, const char*> cases[] = {
      {"Host {name} has {count} disks", "Host h1 has 3 disks"},
      {"{ name }/{name}", "h1/h1"},
      {"{unknown} {name}", "{unknown} h1"},
      {"{{name}}", "{{name}}"},
      {"{} {  } x", "{} {  } x"},
      {"{name} and {count", "h1 and {count"},
      {"no placeholders", "no placeholders"},
      {"}{name}{", "}h1{"},
   };
   for (const auto& [text, expected] : cases) EXPECT_EQ(Ovrel::FillPlaceholders(text, values), expected) << text;
   EXPECT_EQ(Ovrel::FillPlaceholders("{name}", std::map<std::string, std::string>{}), "{name}");
}

TEST_F(LocaleTest, ArgumentValuesAndFaultTemplates) {
   std::string dir = Write("a", "en", "x.catalog", "enum.true.label = yes\n");
   Ovrel::InitLocale({dir});
   Ref<Ovrel::Locale> en = Named("en");
   // Null gives empty text. true is looked up under enum.true.label, while false has no catalog
   // entry and falls back to plain false; a MoRef must match FormatObject with 19.
   EXPECT_EQ(Ovrel::FormatArgumentValue(nullptr, *en), "");
   EXPECT_EQ(Ovrel::FormatArgumentValue(Ovrel::Primitive<bool>::Get(true), *en), "yes");
   EXPECT_EQ(Ovrel::FormatArgumentValue(Ovrel::Primitive<bool>::Get(false), *en), "false");
   EXPECT_EQ(Ovrel::FormatArgumentValue(Ref<Ovrel::Any>(new Ovrel::Primitive<int32_t>(-7)).get(), *en), "-7");
   EXPECT_EQ(Ovrel::FormatArgumentValue(Ref<Ovrel::Any>(new Ovrel::Primitive<int64_t>(1LL << 40)).get(), *en),
             "1099511627776");
   EXPECT_EQ(Ovrel::FormatArgumentValue(Ref<Ovrel::Any>(new Ovrel::Primitive<std::string>("a b")).get(), *en),
             "a b");
   Ref<Ovrel::MoRef> ref(new Ovrel::MoRef("HostSystem", "host-1"));
   EXPECT_EQ(Ovrel::FormatArgumentValue(ref.get(), *en), Ovrel::FormatObject(ref.get(), 19));
   EXPECT_NE(Ovrel::FormatObject(ref.get(), 19).find("host-1"), std::string::npos);

   Ref<Ovrel::Fault::SystemError> fault(new Ovrel::Fault::SystemError("disk full"));
   // FormatFault fills placeholders from the fault's fields; a name with no such field, or a field
   // not set, stays as written.
   EXPECT_EQ(en->FormatFault("Failed: {reason} {missing}", fault.get()), "Failed: disk full {missing}");
   Ref<Ovrel::Fault::InvalidArgument> unset(new Ovrel::Fault::InvalidArgument());
   EXPECT_EQ(en->FormatFault("Bad {invalidProperty}", unset.get()), "Bad {invalidProperty}");
}

}  // namespace

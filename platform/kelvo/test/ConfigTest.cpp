/*
 * Tests the XML-backed configuration tree: typed reads with defaults, errors that name the bad
 * key, repeated entries read as lists, writes that create sections, layering by Merge and copying
 * by SetSection. File loading is covered too, including missing, malformed and empty files and the
 * nesting bound, whose error names the file and line. Trees come either from inline text through
 * ParseXmlConfig or from files written under the test temp directory, and a file written and
 * loaded again must give back the same values.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "Kelvo/Exception.h"
#include "Kelvo/Service/Config.h"

using namespace Kelvo;
using namespace Kelvo::Service;

namespace {

Ref<ConfigSection> Xml(const std::string& text) { return ParseXmlConfig(text); }

std::string WriteFile(const std::string& name, const std::string& content) {
   // The ofstream temporary is flushed and closed at the end of this statement, so the file is
   // complete before its path is returned; reusing a name overwrites the earlier file.
   std::string path = ::testing::TempDir() + "/" + name;
   std::ofstream(path) << content;
   return path;
}

}  // namespace

TEST(Config, TypedReadsKeepTheDefaultWhenAbsent) {
   // The padded " text " reads back trimmed, and the empty element exists with an empty value, so
   // its default is not used.
   auto root = Xml("<config><a><s> text </s><i>-42</i><big>9000000000</big><t>TRUE</t><f>0</f>"
                   "<empty/></a></config>");
   EXPECT_EQ(root->GetString("a/s", "d"), "text");
   EXPECT_EQ(root->GetString("/a/s", "d"), "text");
   EXPECT_EQ(root->GetString("a/missing", "d"), "d");
   EXPECT_EQ(root->GetString("a/empty", "d"), "");
   EXPECT_EQ(root->GetInt("a/i", 7), -42);
   EXPECT_EQ(root->GetInt("a/none", 7), 7);
   // 9000000000 exceeds 32-bit int, so it needs GetInt64; the same value through GetInt throws in
   // the next test.
   EXPECT_EQ(root->GetInt64("a/big", 0), 9000000000LL);
   EXPECT_TRUE(root->GetBool("a/t", false));
   EXPECT_FALSE(root->GetBool("a/f", true));
   EXPECT_TRUE(root->GetBool("a/none", true));
   EXPECT_TRUE(root->Has("a/empty"));
   // Has is false for a path below a leaf element.
   EXPECT_FALSE(root->Has("a/empty/deeper"));
}

TEST(Config, MalformedValuesNameTheKey) {
   auto root = Xml("<c><n>12x</n><wide>9000000000</wide><b>maybe</b></c>");
   // Each case pairs a read with the quoted key its message must contain: trailing junk in "12x",
   // a value past int range, and a word that is not a boolean.
   struct Case { std::function<void()> read; const char* key; } cases[] = {
      {[&] { root->GetInt("n", 0); }, "'n'"},
      {[&] { root->GetInt("wide", 0); }, "'wide'"},
      {[&] { root->GetBool("b", false); }, "'b'"},
   };
   for (auto& c : cases) {
      try {
         c.read();
         // ADD_FAILURE rather than FAIL keeps the loop going, so every case is checked.
         ADD_FAILURE() << c.key << " did not throw";
      } catch (const InvalidArgumentException& e) {
         EXPECT_NE(std::string(e.what()).find(c.key), std::string::npos) << e.what();
      }
   }
}

TEST(Config, RepeatedEntriesKeepOrderAndEmptyValues) {
   auto root = Xml("<c><libs><lib>a.so</lib><lib></lib><other>x</other><lib>b.so</lib></libs>"
                   "<apis/></c>");
   // Document order and the empty entry are kept, and the sibling "other" is skipped.
   EXPECT_EQ(root->GetStringList("libs/lib"), (std::vector<std::string>{"a.so", "", "b.so"}));
   EXPECT_TRUE(root->GetStringList("apis/api").empty());
   Ref<ConfigSection> apis;
   EXPECT_TRUE(root->GetSection("apis", apis));
   EXPECT_TRUE(apis->GetChildSections().empty());
   EXPECT_TRUE(root->GetStringList("nothing/here").empty());
   Ref<ConfigSection> libs;
   ASSERT_TRUE(root->GetSection("libs", libs));
   // Each child name appears once, in first-seen order, although "lib" occurs three times.
   EXPECT_EQ(libs->GetChildKeys(), (std::vector<std::string>{"lib", "other"}));
}

TEST(Config, WritesCreateSectionsAndReplaceValues) {
   Ref<Config> scratch = CreateScratchConfig();
   auto root = scratch->GetRoot();
   root->SetString("log/directory", "/tmp/x");
   root->SetInt("pool/min", 5);
   root->SetBool("log/console", false);
   root->SetString("log/directory", "/tmp/y");
   EXPECT_EQ(root->GetString("log/directory"), "/tmp/y");
   EXPECT_EQ(root->GetInt("pool/min", 0), 5);
   EXPECT_FALSE(root->GetBool("log/console", true));
   // The second write to log/directory replaced the value, so "log" is listed only once.
   EXPECT_EQ(root->GetChildKeys(), (std::vector<std::string>{"log", "pool"}));
}

TEST(Config, MergeLayersSectionsAndReplacesLists) {
   auto base = Xml("<c><log><level>info</level><directory>/a</directory></log>"
                   "<libs><lib>1</lib><lib>2</lib></libs><keep>k</keep></c>");
   auto over = Xml("<c><log><level>verbose</level></log><libs><lib>3</lib></libs><added><x>1</x></added></c>");
   // Sections merge key by key, while a repeated entry is replaced whole, so libs becomes {"3"}
   // and not {"1","2","3"}.
   base->Merge(*over);
   EXPECT_EQ(base->GetString("log/level"), "verbose");
   EXPECT_EQ(base->GetString("log/directory"), "/a");
   EXPECT_EQ(base->GetStringList("libs/lib"), (std::vector<std::string>{"3"}));
   EXPECT_EQ(base->GetString("keep"), "k");
   EXPECT_EQ(base->GetString("added/x"), "1");
   // The merged tree is a copy: later changes to the upper layer do not leak.
   over->SetString("log/level", "error");
   EXPECT_EQ(base->GetString("log/level"), "verbose");
}

TEST(Config, SetSectionCopiesContent) {
   auto file = Xml("<c><a><b>1</b></a></c>");
   Ref<Config> scratch = CreateScratchConfig();
   scratch->GetRoot()->SetString("old", "gone");
   // Setting at "/" replaces the whole root content, which drops "old".
   scratch->GetRoot()->SetSection("/", *file);
   EXPECT_FALSE(scratch->GetRoot()->Has("old"));
   EXPECT_EQ(scratch->GetRoot()->GetString("a/b"), "1");
   // Intermediate sections along the path are created.
   scratch->GetRoot()->SetSection("copy/here", *file);
   EXPECT_EQ(scratch->GetRoot()->GetString("copy/here/a/b"), "1");
}

TEST(Config, XmlFileErrors) {
   auto missing = CreateXmlFileConfig(::testing::TempDir() + "/does-not-exist.xml");
   EXPECT_THROW(missing->Load(), IOException);

   auto bad = CreateXmlFileConfig(WriteFile("bad.xml", "<config>\n<a>1</b>\n</config>"));
   try {
      bad->Load();
      FAIL() << "malformed file loaded";
   } catch (const InvalidArgumentException& e) {
      EXPECT_NE(std::string(e.what()).find("bad.xml:2:"), std::string::npos) << e.what();
   }
   auto empty = CreateXmlFileConfig(WriteFile("empty.xml", ""));
   // An empty file is refused instead of giving an empty tree.
   EXPECT_THROW(empty->Load(), InvalidArgumentException);

   // The prolog, comment and attribute are accepted, entities are decoded, and paths start below
   // the root element x.
   auto good = CreateXmlFileConfig(WriteFile("good.xml", "<?xml version='1.0'?><!-- c --><x a='1'><k>&lt;v&gt;</k></x>"));
   good->Load();
   EXPECT_EQ(good->GetRoot()->GetString("k"), "<v>");
}

namespace {

// levels nested elements, one opening tag a line.
std::string Nested(int levels) {
   // Nested(3) gives "<n>\n<n>\n<n>\nv</n></n></n>", so opening tag k sits on line k.
   std::string open, close;
   for (int i = 0; i < levels; ++i) {
      open += "<n>\n";
      close += "</n>";
   }
   return open + "v" + close;
}

}  // namespace

TEST(Config, NestingIsBoundedAndTheRefusalNamesFileAndLine) {
   auto atLimit = CreateXmlFileConfig(WriteFile("deep-ok.xml", Nested(kMaxConfigDepth)));
   atLimit->Load();
   std::string leaf = "n";
   // The outermost n is the root, so the leaf path has kMaxConfigDepth - 1 names; at depth 3 it is
   // "n/n".
   for (int i = 2; i < kMaxConfigDepth; ++i) leaf += "/n";
   EXPECT_EQ(atLimit->GetRoot()->GetString(leaf), "v");
   Ref<ConfigSection> layered(new ConfigSection());
   // Merging a tree at the limit twice, copying it, and re-parsing its ToXml output must all still
   // succeed.
   layered->Merge(*atLimit->GetRoot());
   layered->Merge(*atLimit->GetRoot());
   layered->SetSection("copy", *atLimit->GetRoot());
   EXPECT_EQ(layered->GetString(leaf), "v");
   EXPECT_EQ(Xml(atLimit->GetRoot()->ToXml())->GetString(leaf), "v");

   struct Case { const char* file; int levels; };
   for (const Case& c : {Case{"deep-over.xml", kMaxConfigDepth + 1}, Case{"deep-huge.xml", 100000}}) {
      auto tooDeep = CreateXmlFileConfig(WriteFile(c.file, Nested(c.levels)));
      try {
         tooDeep->Load();
         ADD_FAILURE() << c.file << " loaded";
      } catch (const InvalidArgumentException& e) {
         // Both files must name line kMaxConfigDepth + 1, where the first tag that is too deep
         // opens, even the 100000-level one.
         std::string expected = std::string(c.file) + ":" + std::to_string(kMaxConfigDepth + 1) +
                                ": elements nested deeper than " + std::to_string(kMaxConfigDepth) + " levels";
         EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
      }
   }
}

TEST(Config, XmlRoundTrip) {
   // &amp; decodes to "&" and ToXml escapes it again, so "x & y" and the order of both b entries
   // come back.
   auto root = Xml("<c><a><b>x &amp; y</b><b>2</b></a></c>");
   auto again = Xml(root->ToXml());
   EXPECT_EQ(again->GetStringList("a/b"), (std::vector<std::string>{"x & y", "2"}));
}

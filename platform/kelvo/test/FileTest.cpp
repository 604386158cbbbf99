// File objects of the system factory: directory listings.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Kelvo/Exception.h"
#include "Kelvo/System/SystemFactory.h"

namespace {

using namespace Kelvo;
using namespace Kelvo::System;

// Splits at the last dot: a leading dot alone belongs to the base name, a trailing dot is dropped
// and leaves an empty extension, and in a..b only the final dot splits.
TEST(DirectoryEntry, NameSplitsAtItsLastDot) {
   const struct { const char* name; const char* base; const char* extension; } rows[] = {
      {"policy.qmsg", "policy", "qmsg"}, {"archive.tar.gz", "archive.tar", "gz"}, {"README", "README", ""},
      {".hidden", ".hidden", ""}, {".config.xml", ".config", "xml"}, {"notes.", "notes", ""}, {"a..b", "a.", "b"},
   };
   for (const auto& r : rows) {
      DirectoryEntry e = MakeDirectoryEntry(r.name, false);
      EXPECT_EQ(e.name, r.name);
      EXPECT_EQ(e.baseName, r.base) << r.name;
      EXPECT_EQ(e.extension, r.extension) << r.name;
   }
}

class DirectoryTest : public ::testing::Test {
protected:
   void SetUp() override {
      // mkdtemp fills the X's in place, so pattern then holds the new directory's path, which
      // TearDown removes with all it holds.
      char pattern[] = "/tmp/kelvo-file-XXXXXX";
      ASSERT_NE(::mkdtemp(pattern), nullptr);
      root = pattern;
   }
   void TearDown() override { std::filesystem::remove_all(root); }

   // The names in the order readdir answers them.
   std::vector<std::string> ReaddirOrder() const {
      // The listing must follow this order, so the test compares against it rather than a sorted
      // list.
      std::vector<std::string> names;
      DIR* dir = ::opendir(root.c_str());
      while (dirent* d = ::readdir(dir)) {
         std::string name = d->d_name;
         if (name != "." && name != "..") names.push_back(name);
      }
      ::closedir(dir);
      return names;
   }

   std::string root;
};

// Two real directories, a regular file, a symlink to a directory and a dangling symlink: the
// symlink to en counts as a directory, the dangling one does not, and the five names come in
// readdir order.
TEST_F(DirectoryTest, ListsEveryEntryWithItsKindInFileSystemOrder) {
   ASSERT_EQ(::mkdir((root + "/en").c_str(), 0755), 0);
   ASSERT_EQ(::mkdir((root + "/de.old").c_str(), 0755), 0);
   std::ofstream(root + "/plain.txt") << "x";
   std::ofstream(root + "/en/policy.qmsg") << "k = v\n";
   ASSERT_EQ(::symlink("en", (root + "/link-to-en").c_str()), 0);
   ASSERT_EQ(::symlink("missing", (root + "/dangling").c_str()), 0);

   Ref<File> dir = GetSystemFactory().CreateFile(root);
   EXPECT_EQ(dir->GetPath(), root);
   std::vector<DirectoryEntry> entries = dir->ListDirectory();
   std::vector<std::string> names;
   for (const auto& e : entries) {
      names.push_back(e.name);
      const bool expectDirectory = e.name == "en" || e.name == "de.old" || e.name == "link-to-en";
      EXPECT_EQ(e.isDirectory, expectDirectory) << e.name;
   }
   EXPECT_EQ(names, ReaddirOrder());
   EXPECT_EQ(names.size(), 5u);
   // A directory's name is split like a file's: de.old gives de and old.
   for (const auto& e : entries) {
      if (e.name == "de.old") {
         EXPECT_EQ(e.baseName + "|" + e.extension, "de|old");
      }
   }

   // One level down the single file is split and marked as no directory.
   std::vector<DirectoryEntry> inner = CreateFile(root + "/en")->ListDirectory();
   ASSERT_EQ(inner.size(), 1u);
   EXPECT_EQ(inner[0].baseName, "policy");
   EXPECT_EQ(inner[0].extension, "qmsg");
   EXPECT_FALSE(inner[0].isDirectory);

   // An empty directory lists nothing, as . and .. are left out.
   ASSERT_EQ(::mkdir((root + "/empty").c_str(), 0755), 0);
   EXPECT_TRUE(CreateFile(root + "/empty")->ListDirectory().empty());
}

// Three ways to fail: a missing path, a regular file, and a directory of mode 0; each must throw a
// SystemException whose text holds the path and whose error code is not zero.
TEST_F(DirectoryTest, FailuresNameThePath) {
   std::ofstream(root + "/plain.txt") << "x";
   std::vector<std::string> paths = {root + "/missing", root + "/plain.txt"};
   if (::geteuid() != 0) {  // root reads every directory
      ASSERT_EQ(::mkdir((root + "/locked").c_str(), 0), 0);
      paths.push_back(root + "/locked");
   }
   for (const std::string& path : paths) {
      try {
         CreateFile(path)->ListDirectory();
         // Reached only when listing succeeded, which counts as a failure.
         ADD_FAILURE() << "listed " << path;
      } catch (SystemException& e) {
         EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
         EXPECT_NE(e.GetErrorCode(), 0);
      }
   }
}

}  // namespace

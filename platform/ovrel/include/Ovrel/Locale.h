// Message catalogs and the locale object that looks texts up in them.
//
// Catalog files. InitLocale(dirs) reads, for each directory in the order
// given, every subdirectory (its name is a locale name: "en", "de",
// "zh_CN"), and in each every regular file whose name ends in ".catalog", in
// name order. A catalog is UTF-8 text, one entry a line:
//
//     # the product's fault texts
//     fault.NotFound.summary = The object was not found.
//     locmsg.zelta.host.added = Host {name} was added ({count} disks).
//
// - The key is the text before the first "=", the text the rest of the
//   line; blanks (spaces, tabs) are trimmed at both ends of each.
// - Blank lines, and lines whose first non-blank character is "#", are skipped.
// - In the text "\" starts an escape: "\n" newline, "\t" tab, "\\" a
//   backslash, "\uXXXX" the character U+XXXX (four hex digits, written as
//   UTF-8); "\" before any other character stands for that character, so
//   "\ " keeps a blank at either end and "\#" a leading "#".
// - A line ending in an unescaped "\" continues on the next line, whose
//   leading blanks are dropped.
// - A line without "=", or with an empty key, is a problem: it is skipped and
//   reported (file and line) in InitLocale's answer, as is a file or
//   directory that cannot be read. A key given again replaces the earlier
//   text: later files and later directories win.
//
// Lookups. A locale named "de_DE" finds a key in the catalogs of "de_DE",
// then of "de" (its name up to the first "_", "-" or "."), then of "en"; the
// first that holds the key answers. A locale without a name looks in "en".
//
// Fault templates. FormatFault fills a template's "{name}" placeholders with
// the texts of the fault's set properties (every level of its type), written
// as message arguments are (Ovrel/MessageFormat.h); other placeholders stay.
//
// Locale objects are safe to use and rename from several threads.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Kelvo/Object.h"

namespace Ovrel {

class MethodFault;

// Loads the catalogs of the directories (each ending in "/" or not) and makes
// them the ones every locale reads, replacing any loaded before. Answers the
// problems met, one text each; an empty answer means all was read.
std::vector<std::string> InitLocale(const std::vector<std::string>& directories);

class Locale : public Kelvo::ObjectImpl {
public:
   Locale();
   ~Locale() override;

   void SetLocale(const std::string& name);
   std::string GetLocale() const;

   // True and the entry's text when a catalog of this locale holds the key.
   bool Lookup(const std::string& key, std::string& text) const;
   // The entry's text, or def when no catalog holds the key.
   std::string LookupDefault(const std::string& key, const std::string& def) const;
   // The template with its placeholders filled from the fault's properties.
   std::string FormatFault(const std::string& pattern, MethodFault* fault) const;

   std::string ToString() const override { return "Locale '" + GetLocale() + "'"; }

private:
   struct Chain;
   std::shared_ptr<const Chain> CurrentChain() const;

   mutable std::mutex _mutex;
   std::string _name;
   mutable std::shared_ptr<const Chain> _chain;
};

Kelvo::Ref<Locale> CreateLocale();

}  // namespace Ovrel

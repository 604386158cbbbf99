// Configuration tree.
//
// XML layout: element-only documents in UTF-8. The document element may have
// any name; its children are the top-level keys. An element with element
// children is a section; its text is ignored. Any element (also an empty one,
// <x/>) can be opened as a section, and its trimmed text read as a value.
// Same-named siblings form a repeated entry; their order and empty values are
// kept. Attributes, comments and processing instructions are ignored.
//
//   <config>
//     <log><level>verbose</level><directory>/var/log/zelta</directory></log>
//     <ZeltaMgmtServer><preload-libs><lib>a.so</lib><lib>b.so</lib></preload-libs></ZeltaMgmtServer>
//   </config>
//
// Paths are slash-separated ("log/level"); a leading "/" is allowed; "/" or ""
// names the section itself. A path names the first matching element at each
// step. Values: integers are decimal, optionally signed (range-checked); bools
// are "true"/"false", "1"/"0", "yes"/"no" (any case). A value that does not
// parse throws InvalidArgumentException naming the key.
//
// Merge layers one section over another: sections merge recursively, and a
// leaf (an element without children) of the upper section replaces every
// same-named entry of the lower one, so repeated lists are replaced whole.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "Kelvo/Object.h"

namespace Kelvo {
namespace Service {

class ConfigSection : public ObjectImpl {
public:
   explicit ConfigSection(std::string name = std::string());
   ~ConfigSection() override;

   const std::string& GetName() const { return _name; }
   std::string ToString() const override { return "ConfigSection '" + _name + "'"; }

   bool GetSection(const std::string& path, Ref<ConfigSection>& out) const;
   // Child elements in document order.
   std::vector<Ref<ConfigSection>> GetChildSections() const;
   // Distinct child names in document order.
   std::vector<std::string> GetChildKeys() const;

   bool Has(const std::string& path) const;
   std::string GetString(const std::string& path, const std::string& def = std::string()) const;
   int32_t GetInt(const std::string& path, int32_t def) const;
   int64_t GetInt64(const std::string& path, int64_t def) const;
   bool GetBool(const std::string& path, bool def) const;
   // Values of every element named like the path's last step under the
   // section its other steps name: GetStringList("preload-libs/lib").
   std::vector<std::string> GetStringList(const std::string& path) const;

   // Writes create missing sections and replace the first matching value.
   void SetString(const std::string& path, const std::string& value);
   void SetInt(const std::string& path, int32_t value);
   void SetInt64(const std::string& path, int64_t value);
   void SetBool(const std::string& path, bool value);
   // Replaces the content (children and text) of the section at path with a
   // copy of the content of other; "/" is this section itself.
   void SetSection(const std::string& path, const ConfigSection& other);
   void Merge(const ConfigSection& over);

   // Building (used by the XML reader).
   Ref<ConfigSection> AddChild(const std::string& name);
   void SetText(const std::string& text);
   const std::string& GetText() const { return _text; }

   // Serialises as XML; an unnamed (root) section is written as <config>.
   std::string ToXml() const;

private:
   ConfigSection* FirstChild(const std::string& name) const;
   const ConfigSection* Find(const std::string& path) const;
   ConfigSection* FindOrCreate(const std::string& path);
   void CopyContentFrom(const ConfigSection& other);
   void MergeFrom(const ConfigSection& over);
   void WriteXml(std::string& out, int depth) const;

   std::string _name;
   std::string _text;
   std::vector<Ref<ConfigSection>> _children;
   std::shared_ptr<std::shared_mutex> _lock;  // shared by the whole tree
};

class Config : public ObjectImpl {
public:
   // Reads the source; throws IOException when it cannot be read and
   // InvalidArgumentException ("<file>:<line>: <reason>") when malformed.
   virtual void Load() = 0;
   virtual Ref<ConfigSection> GetRoot() = 0;
};

// Files whose elements nest deeper than this are malformed.
constexpr int kMaxConfigDepth = 256;

Ref<Config> CreateScratchConfig();
Ref<Config> CreateXmlFileConfig(const std::string& path);
// Parses XML text (tests, embedded defaults); throws as Load does.
Ref<ConfigSection> ParseXmlConfig(const std::string& text, const std::string& sourceName = "<text>");

}  // namespace Service
}  // namespace Kelvo

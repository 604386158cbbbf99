/*
 * A configuration tree: every ConfigSection has a name, a text and ordered children, and names may
 * repeat so a list is a run of same-named children. All nodes of one tree share a single
 * shared_mutex: every node made by FindOrCreate, AddChild, CopyContentFrom or MergeFrom is given
 * the creator's _lock. Public methods take that lock (shared to read, unique to write); the
 * helpers Find, FindOrCreate, FirstChild, CopyContentFrom, MergeFrom and WriteXml take none and
 * rely on the caller holding it. Paths are '/'-separated and each step picks the first child of
 * that name.
 */
#include "Kelvo/Service/Config.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "Kelvo/Exception.h"

namespace Kelvo {
namespace Service {

namespace {

// Empty steps are dropped: "a//b/" gives {"a", "b"}, and "" or "/" gives none, so Find returns the
// section itself.
std::vector<std::string> SplitPath(const std::string& path) {
   std::vector<std::string> steps;
   size_t i = 0;
   while (i < path.size()) {
      size_t j = path.find('/', i);
      if (j == std::string::npos) j = path.size();
      if (j > i) steps.emplace_back(path, i, j - i);
      i = j + 1;
   }
   return steps;
}

std::string Trim(const std::string& s) {
   size_t b = s.find_first_not_of(" \t\r\n");
   if (b == std::string::npos) return std::string();
   size_t e = s.find_last_not_of(" \t\r\n");
   return s.substr(b, e - b + 1);
}

// The whole text must be a base-10 number within [lo, hi]. errno is cleared first so an earlier
// ERANGE cannot reject a good value. Trailing characters reject it: "0x10" stops at 'x' and
// throws.
int64_t ParseInteger(const std::string& path, const std::string& text, int64_t lo, int64_t hi) {
   errno = 0;
   char* end = nullptr;
   long long v = std::strtoll(text.c_str(), &end, 10);
   if (text.empty() || *end != '\0' || errno == ERANGE || v < lo || v > hi)
      throw InvalidArgumentException("Configuration value '" + path + "' is not a valid integer: '" + text + "'");
   return v;
}

// Only <, > and & are escaped, which is enough for element text since no attributes are written.
void EscapeXml(std::string& out, const std::string& text) {
   for (char c : text) {
      switch (c) {
         case '<': out += "&lt;"; break;
         case '>': out += "&gt;"; break;
         case '&': out += "&amp;"; break;
         default: out += c;
      }
   }
}

// An unnamed section (the root) is written under this element name.
const std::string kDocumentElement = "config";

}  // namespace

// A new section starts with a lock of its own; code that attaches it to a tree replaces that with
// the tree's lock.
ConfigSection::ConfigSection(std::string name)
   : _name(std::move(name)), _lock(std::make_shared<std::shared_mutex>()) {}

ConfigSection::~ConfigSection() = default;

ConfigSection* ConfigSection::FirstChild(const std::string& name) const {
   for (const auto& child : _children)
      if (child->_name == name) return child.get();
   return nullptr;
}

const ConfigSection* ConfigSection::Find(const std::string& path) const {
   const ConfigSection* node = this;
   for (const auto& step : SplitPath(path)) {
      const ConfigSection* next = node->FirstChild(step);
      if (!next) return nullptr;
      node = next;
   }
   return node;
}

// Missing steps are created and appended after existing children; "a/b" on an empty tree creates
// both "a" and "b".
ConfigSection* ConfigSection::FindOrCreate(const std::string& path) {
   ConfigSection* node = this;
   for (const auto& step : SplitPath(path)) {
      ConfigSection* next = node->FirstChild(step);
      if (!next) {
         Ref<ConfigSection> child(new ConfigSection(step));
         child->_lock = _lock;
         node->_children.push_back(child);
         next = child.get();
      }
      node = next;
   }
   return node;
}

bool ConfigSection::GetSection(const std::string& path, Ref<ConfigSection>& out) const {
   std::shared_lock<std::shared_mutex> g(*_lock);
   const ConfigSection* s = Find(path);
   // out is set even when nothing is found, to null. The const_cast lets callers write through the
   // Ref; the section still uses the tree's lock.
   out = const_cast<ConfigSection*>(s);
   return s != nullptr;
}

std::vector<Ref<ConfigSection>> ConfigSection::GetChildSections() const {
   std::shared_lock<std::shared_mutex> g(*_lock);
   return _children;
}

// Distinct names in order of first appearance: children x, y, x give {"x", "y"}.
std::vector<std::string> ConfigSection::GetChildKeys() const {
   std::shared_lock<std::shared_mutex> g(*_lock);
   std::vector<std::string> keys;
   for (const auto& child : _children) {
      bool seen = false;
      for (const auto& k : keys) seen = seen || k == child->_name;
      if (!seen) keys.push_back(child->_name);
   }
   return keys;
}

bool ConfigSection::Has(const std::string& path) const {
   std::shared_lock<std::shared_mutex> g(*_lock);
   return Find(path) != nullptr;
}

std::string ConfigSection::GetString(const std::string& path, const std::string& def) const {
   std::shared_lock<std::shared_mutex> g(*_lock);
   const ConfigSection* s = Find(path);
   return s ? s->_text : def;
}

// An absent entry gives def, but a present one that is empty, not an integer or outside int32
// throws rather than falling back.
int32_t ConfigSection::GetInt(const std::string& path, int32_t def) const {
   std::shared_lock<std::shared_mutex> g(*_lock);
   const ConfigSection* s = Find(path);
   if (!s) return def;
   return static_cast<int32_t>(ParseInteger(path, s->_text, std::numeric_limits<int32_t>::min(),
                                            std::numeric_limits<int32_t>::max()));
}

int64_t ConfigSection::GetInt64(const std::string& path, int64_t def) const {
   std::shared_lock<std::shared_mutex> g(*_lock);
   const ConfigSection* s = Find(path);
   if (!s) return def;
   return ParseInteger(path, s->_text, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
}

bool ConfigSection::GetBool(const std::string& path, bool def) const {
   std::shared_lock<std::shared_mutex> g(*_lock);
   const ConfigSection* s = Find(path);
   if (!s) return def;
   std::string v;
   // Case-insensitive: "TRUE", "Yes" and "0" are accepted; empty text throws.
   for (char c : s->_text) v += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
   if (v == "true" || v == "1" || v == "yes") return true;
   if (v == "false" || v == "0" || v == "no") return false;
   throw InvalidArgumentException("Configuration value '" + path + "' is not a valid bool: '" + s->_text + "'");
}

// Gathers the text of every child named after the last step, in order: "a/item" with three <item>
// children under "a" gives three strings. The parent path is rebuilt with a trailing '/', which
// SplitPath ignores.
std::vector<std::string> ConfigSection::GetStringList(const std::string& path) const {
   std::shared_lock<std::shared_mutex> g(*_lock);
   std::vector<std::string> values;
   auto steps = SplitPath(path);
   if (steps.empty()) return values;
   std::string leaf = steps.back();
   steps.pop_back();
   std::string parentPath;
   for (const auto& s : steps) parentPath += s + "/";
   const ConfigSection* parent = Find(parentPath);
   if (!parent) return values;
   for (const auto& child : parent->_children)
      if (child->_name == leaf) values.push_back(child->_text);
   return values;
}

void ConfigSection::SetString(const std::string& path, const std::string& value) {
   std::unique_lock<std::shared_mutex> g(*_lock);
   // Writes the first match, creating any missing steps.
   FindOrCreate(path)->_text = value;
}

void ConfigSection::SetInt(const std::string& path, int32_t value) { SetString(path, std::to_string(value)); }
void ConfigSection::SetInt64(const std::string& path, int64_t value) { SetString(path, std::to_string(value)); }
void ConfigSection::SetBool(const std::string& path, bool value) { SetString(path, value ? "true" : "false"); }

// Deep copy that discards this section's own children first; the new nodes take this tree's lock.
void ConfigSection::CopyContentFrom(const ConfigSection& other) {
   _text = other._text;
   _children.clear();
   for (const auto& child : other._children) {
      Ref<ConfigSection> copy(new ConfigSection(child->_name));
      copy->_lock = _lock;
      copy->CopyContentFrom(*child);
      _children.push_back(copy);
   }
}

void ConfigSection::SetSection(const std::string& path, const ConfigSection& other) {
   if (&other == this) return;
   // When other is in the same tree, only the unique lock is taken: taking the same shared_mutex
   // shared and then uniquely on one thread would deadlock.
   std::shared_lock<std::shared_mutex> src(*other._lock, std::defer_lock);
   if (other._lock != _lock) src.lock();
   std::unique_lock<std::shared_mutex> g(*_lock);
   FindOrCreate(path)->CopyContentFrom(other);
}

void ConfigSection::MergeFrom(const ConfigSection& over) {
   // The text is replaced when over has text or is a leaf, so an empty leaf in over clears the
   // value while an empty section keeps it.
   if (!over._text.empty() || over._children.empty()) _text = over._text;
   // Leaves of `over` replace every same-named entry; sections merge.
   std::vector<std::string> replaced;
   for (const auto& child : over._children) {
      // A child with children merges into the first same-named child here, created if absent.
      if (!child->_children.empty()) {
         ConfigSection* mine = FirstChild(child->_name);
         if (!mine) {
            Ref<ConfigSection> copy(new ConfigSection(child->_name));
            copy->_lock = _lock;
            _children.push_back(copy);
            mine = copy.get();
         }
         mine->MergeFrom(*child);
         continue;
      }
      // replaced holds the names already cleared in this merge: the first leaf of a name drops
      // every same-named child (sections too), and later ones only append. Merging three <item>
      // leaves over two gives exactly three.
      bool first = true;
      for (const auto& r : replaced) first = first && r != child->_name;
      if (first) {
         replaced.push_back(child->_name);
         std::vector<Ref<ConfigSection>> kept;
         for (auto& c : _children)
            if (c->_name != child->_name) kept.push_back(c);
         _children.swap(kept);
      }
      Ref<ConfigSection> copy(new ConfigSection(child->_name));
      copy->_lock = _lock;
      copy->_text = child->_text;
      _children.push_back(copy);
   }
}

void ConfigSection::Merge(const ConfigSection& over) {
   if (&over == this) return;
   std::shared_lock<std::shared_mutex> src(*over._lock, std::defer_lock);
   // Same locking as SetSection.
   if (over._lock != _lock) src.lock();
   std::unique_lock<std::shared_mutex> g(*_lock);
   MergeFrom(over);
}

// Always appends, even when the name exists, which is how lists are built.
Ref<ConfigSection> ConfigSection::AddChild(const std::string& name) {
   std::unique_lock<std::shared_mutex> g(*_lock);
   Ref<ConfigSection> child(new ConfigSection(name));
   child->_lock = _lock;
   _children.push_back(child);
   return child;
}

void ConfigSection::SetText(const std::string& text) {
   std::unique_lock<std::shared_mutex> g(*_lock);
   // Surrounding whitespace is trimmed: "  42\n" is stored as "42".
   _text = Trim(text);
}

// Two spaces of indent per depth. A leaf writes its text inline; a section puts its children on
// their own lines and does not write its own text.
void ConfigSection::WriteXml(std::string& out, int depth) const {
   std::string indent(static_cast<size_t>(depth) * 2, ' ');
   const std::string& name = _name.empty() ? kDocumentElement : _name;
   out += indent + "<" + name + ">";
   if (_children.empty()) {
      EscapeXml(out, _text);
   } else {
      out += "\n";
      for (const auto& c : _children) c->WriteXml(out, depth + 1);
      out += indent;
   }
   out += "</" + name + ">\n";
}

std::string ConfigSection::ToXml() const {
   std::shared_lock<std::shared_mutex> g(*_lock);
   std::string out;
   WriteXml(out, 0);
   return out;
}

}  // namespace Service
}  // namespace Kelvo

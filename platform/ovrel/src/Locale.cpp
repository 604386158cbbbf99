/*
 * Loads translated message catalogs from disk and answers localized text lookups. InitLocale scans
 * each given directory for per-locale subdirectories, parses their catalog files into a fresh set,
 * then swaps that set in under gSetMutex and bumps a generation counter. Each Locale caches a
 * Chain of catalog pointers for its own name, its language and the fallback locale. The chain is
 * rebuilt when the name changes or the generation moves on, and its shared pointer to the set
 * keeps those catalogs alive after a reload. FormatFault fills a message template from a fault's
 * properties.
 */
#include "Ovrel/Locale.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include "CatalogParser.h"
#include "Ovrel/DynamicData.h"
#include "Ovrel/MessageFormat.h"
#include "Ovrel/MethodFault.h"
#include "Ovrel/Type.h"

namespace Ovrel {

namespace {

namespace fs = std::filesystem;
using Detail::Catalog;

// Always the last locale in a chain, so a key missing from the requested locale and its language
// can still resolve here.
constexpr char kFallbackLocale[] = "en";
constexpr char kCatalogSuffix[] = ".catalog";

// Every locale's catalog, as one InitLocale loaded them.
struct CatalogSet {
   std::unordered_map<std::string, Catalog> byLocale;
};

// Guards LoadedSet() and keeps gGeneration in step with it, so a reader taking both under this
// lock gets a generation that matches the set.
std::mutex gSetMutex;
// Bumped by each InitLocale; Locale chains built at an older generation are rebuilt on their next
// use.
std::atomic<uint64_t> gGeneration{0};

// Never destroyed: answers may still be localised while the process exits.
std::shared_ptr<const CatalogSet>& LoadedSet() {
   // Starts as an empty set, so lookups made before any InitLocale find nothing and fall back to
   // their defaults.
   static auto* set = new std::shared_ptr<const CatalogSet>(std::make_shared<CatalogSet>());
   return *set;
}

// Reads the generation and the set under the same lock, so the pair cannot straddle a reload.
std::shared_ptr<const CatalogSet> CurrentSet(uint64_t& generation) {
   std::lock_guard<std::mutex> guard(gSetMutex);
   generation = gGeneration.load(std::memory_order_relaxed);
   return LoadedSet();
}

bool ReadFile(const fs::path& path, std::string& text) {
   std::ifstream in(path, std::ios::binary);
   if (!in) return false;
   std::ostringstream buffer;
   buffer << in.rdbuf();
   text = buffer.str();
   // Returns false only when the file cannot be opened or the stream hits a hard error; an empty
   // file yields empty text and true.
   return !in.bad();
}

void LoadLocaleDirectory(const fs::path& dir, Catalog& catalog, std::vector<std::string>& problems) {
   std::error_code ec;
   std::vector<fs::path> files;
   // A listing error stops the scan but keeps the files already found, which are still loaded
   // after the error is recorded.
   for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path& p = it->path();
      // Keeps regular files whose extension is the suffix and whose name is longer than the
      // suffix's 8 characters.
      if (p.filename().string().size() > sizeof kCatalogSuffix - 1 && p.extension() == kCatalogSuffix &&
          it->is_regular_file())
         files.push_back(p);
   }
   if (ec) problems.push_back(dir.string() + ": " + ec.message());
   // Sorting fixes the parse order, so the files of one locale always merge into its catalog in
   // name order.
   std::sort(files.begin(), files.end());
   for (const fs::path& file : files) {
      std::string text;
      // An unreadable file is recorded and skipped; the remaining files are still parsed.
      if (!ReadFile(file, text)) {
         problems.push_back(file.string() + ": cannot be read");
         continue;
      }
      Detail::ParseCatalog(text, file.string(), catalog, problems);
   }
}

// "de_DE" -> "de"; "" when the name has no shorter form.
std::string Language(const std::string& name) {
   // Examples: "pt-BR.utf8" gives "pt"; "en" has no separator and gives ""; "_x" cuts at 0 and
   // gives "".
   size_t cut = name.find_first_of("_-.");
   return cut == std::string::npos || cut == 0 ? std::string() : name.substr(0, cut);
}

}  // namespace

// Builds the whole new set before touching shared state, so concurrent lookups keep using the old
// set until the swap. A top-level directory that cannot be listed is recorded and skipped whole.
// All problems met are returned.
std::vector<std::string> InitLocale(const std::vector<std::string>& directories) {
   auto set = std::make_shared<CatalogSet>();
   std::vector<std::string> problems;
   for (const std::string& directory : directories) {
      std::error_code ec;
      std::vector<fs::path> locales;
      for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec))
         if (it->is_directory()) locales.push_back(it->path());
      if (ec) {
         problems.push_back(directory + ": " + ec.message());
         continue;
      }
      std::sort(locales.begin(), locales.end());
      for (const fs::path& dir : locales)
         LoadLocaleDirectory(dir, set->byLocale[dir.filename().string()], problems);
   }
   // The swap and the generation bump happen under one lock, so CurrentSet never pairs the new set
   // with the old generation.
   std::lock_guard<std::mutex> guard(gSetMutex);
   LoadedSet() = std::move(set);
   gGeneration.fetch_add(1, std::memory_order_relaxed);
   return problems;
}

// The catalogs one locale reads, in lookup order, and the set holding them.
struct Locale::Chain {
   uint64_t generation = 0;
   std::shared_ptr<const CatalogSet> set;
   // Pointers into set->byLocale; they stay valid only while set is held, which is why callers
   // keep the Chain's shared pointer during a lookup.
   std::vector<const Catalog*> catalogs;

   // The first catalog in lookup order that holds the key wins; returns null when none does.
   const std::string* Find(const std::string& key) const {
      for (const Catalog* catalog : catalogs) {
         auto it = catalog->find(key);
         if (it != catalog->end()) return &it->second;
      }
      return nullptr;
   }
};

Locale::Locale() = default;
Locale::~Locale() = default;

void Locale::SetLocale(const std::string& name) {
   std::lock_guard<std::mutex> guard(_mutex);
   // An unchanged name keeps the cached chain.
   if (name == _name) return;
   _name = name;
   // Dropping the chain makes the next CurrentChain rebuild it for the new name.
   _chain.reset();
}

std::string Locale::GetLocale() const {
   std::lock_guard<std::mutex> guard(_mutex);
   return _name;
}

std::shared_ptr<const Locale::Chain> Locale::CurrentChain() const {
   std::lock_guard<std::mutex> guard(_mutex);
   // The cached chain is reused only while no reload has happened since it was built.
   if (_chain && _chain->generation == gGeneration.load(std::memory_order_relaxed)) return _chain;
   auto chain = std::make_shared<Chain>();
   chain->set = CurrentSet(chain->generation);
   std::vector<std::string> names;
   // Example: "de_DE" yields the names de_DE, de, en; "en" yields en twice; an empty name yields
   // only en.
   if (!_name.empty()) names.push_back(_name);
   std::string language = Language(_name);
   if (!language.empty()) names.push_back(language);
   names.push_back(kFallbackLocale);
   for (const std::string& name : names) {
      auto it = chain->set->byLocale.find(name);
      if (it == chain->set->byLocale.end()) continue;
      // The pointer check drops repeats, so "en_US" still lists the en catalog once; names with no
      // loaded catalog are skipped.
      if (std::find(chain->catalogs.begin(), chain->catalogs.end(), &it->second) == chain->catalogs.end())
         chain->catalogs.push_back(&it->second);
   }
   _chain = chain;
   return _chain;
}

bool Locale::Lookup(const std::string& key, std::string& text) const {
   // Holding the chain keeps its catalogs alive until the text has been copied out.
   std::shared_ptr<const Chain> chain = CurrentChain();
   const std::string* found = chain->Find(key);
   if (!found) return false;
   text = *found;
   return true;
}

std::string Locale::LookupDefault(const std::string& key, const std::string& def) const {
   std::shared_ptr<const Chain> chain = CurrentChain();
   const std::string* found = chain->Find(key);
   return found ? *found : def;
}

std::string Locale::FormatFault(const std::string& pattern, MethodFault* fault) const {
   DataObjectType* type = fault ? fault->_GetDataType() : nullptr;
   // Without a data type there are no properties to read, so the pattern comes back untouched.
   if (!type) return pattern;
   // Only the properties the template names are written out.
   return FillPlaceholders(pattern, [&](const std::string& name, std::string& value) {
      const DataObjectType* level = nullptr;
      int index = -1;
      // FindProperty reports the type level that declares the property and its index within that
      // level. A miss, or a level with no address getter, leaves the placeholder as written.
      if (!type->FindProperty(name, &level, &index) || !level->GetInfo()->getPropertyAddress) return false;
      void* address = level->GetInfo()->getPropertyAddress(fault, index);
      if (!address) return false;
      const PropertyTypeInfo& p = level->GetOwnProperty(index);
      // Properties flagged kPropSecret never have their value written out.
      value = (p.flags & kPropSecret) ? std::string("<secret>") : FormatPropertyValue(p, address, *this);
      return true;
   });
}

Kelvo::Ref<Locale> CreateLocale() { return Kelvo::Ref<Locale>(new Locale()); }

}  // namespace Ovrel

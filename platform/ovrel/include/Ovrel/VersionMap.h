// Versions of every registered namespace, from the libraries' versions
// records. A version sees itself and, transitively, every version it builds
// on; parents of namespaces not yet registered are resolved when they are.
//
// Arrays the runtime fills per library: the internal array holds every row
// but the disabled one, in row order; the public array holds the release
// rows, in row order, and null in the remaining slots.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Ovrel/Descriptors.h"

namespace Ovrel {

class Version {
public:
   Version(const OstraVersionInfo* info, const OstraVersions* record);
   const std::string& GetName() const { return _name; }
   const std::string& GetNamespace() const { return _ns; }
   const std::string& GetWireId() const { return _wireId; }
   const std::string& GetTaskType() const { return _taskType; }
   int32_t GetKind() const { return _kind; }
   const std::vector<std::string>& GetParentNames() const { return _parents; }
   void AddParent(const std::string& name) { _parents.push_back(name); }

private:
   std::string _name, _ns, _wireId, _taskType;
   int32_t _kind;
   std::vector<std::string> _parents;
};

class VersionMap {
public:
   static VersionMap& Get();
   // Registers the rows and pairs of a record seen for the first time.
   void AddNamespace(const OstraVersions* record);
   Version* Find(const std::string& name) const;
   // True when version (transitively) builds on base, or is base.
   bool Sees(const Version* version, const Version* base) const;
   // The newest of the versions: the one that (transitively) builds on the
   // most of the others; of equals, the earlier in the list. Null for an
   // empty list.
   Version* GetNewest(const std::vector<Version*>& versions) const;
   // Rows of a namespace other than the disabled one, in row order; without
   // internal, release rows only.
   std::vector<Version*> GetAllEnabledVersions(const std::string& ns, bool internal) const;
   // The first of those rows whose wire id is wireId, or null.
   Version* FindEnabledVersion(const std::string& ns, std::string_view wireId, bool internal) const;
   const OstraVersions* GetRecord(const std::string& ns) const;
   // The record whose namespace id is namespaceId, or null.
   const OstraVersions* GetRecordById(int32_t namespaceId) const;

private:
   mutable std::shared_mutex _mutex;
   std::unordered_map<std::string, Version*> _byName;
   std::unordered_map<std::string, const OstraVersions*> _records;
   std::unordered_map<std::string, std::vector<Version*>> _byNamespace;
};

std::string GetEffectiveNamespace(const Version* version);

}  // namespace Ovrel

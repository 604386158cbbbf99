// What a collector client knows: the objects of each filter and their
// "view" lists, built only from the updates it was sent (enter, modify,
// leave), to be compared with what direct reads show.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Ovrel/DataArray.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/PropertyCollector.h"

namespace CollectorTest {

// Object id -> the ids its "view" lists ("-" alone: no value).
using ObjectViews = std::map<std::string, std::vector<std::string>>;

inline std::vector<std::string> IdsOf(Ovrel::Any* value) {
   std::vector<std::string> ids;
   auto* refs = dynamic_cast<Ovrel::DataArray<Ovrel::MoRef>*>(value);
   if (!refs) return {"-"};
   for (const auto& ref : refs->GetElements()) ids.push_back(static_cast<Ovrel::MoRef*>(ref.get())->GetId());
   return ids;
}

class ClientModel {
public:
   using PropertyCollector = Ovrel::Core::PropertyCollector;
   using Kind = PropertyCollector::ObjectUpdate::Kind;

   // False when an update does not fit what the client knows (a modify or
   // leave of an object it does not hold, an enter of one it holds).
   bool Apply(PropertyCollector::UpdateSet* set) {
      if (!set || !set->filterSet) return true;
      bool fits = true;
      for (const auto& element : set->filterSet->GetElements()) {
         auto* filterUpdate = static_cast<PropertyCollector::FilterUpdate*>(element.get());
         ObjectViews& objects = _filters[filterUpdate->filter->GetId()];
         for (const auto& o : filterUpdate->GetObjectSet()->GetElements()) {
            auto* update = static_cast<PropertyCollector::ObjectUpdate*>(o.get());
            const std::string id = update->obj->GetId();
            const bool held = objects.count(id) != 0;
            if (update->kind == Kind::leave) {
               fits = fits && held;
               objects.erase(id);
               continue;
            }
            fits = fits && (update->kind == Kind::enter ? !held : held);
            if (update->kind == Kind::enter) objects[id] = {"-"};
            for (const auto& c : update->GetChangeSet()->GetElements()) {
               auto* change = static_cast<PropertyCollector::PropertyChange*>(c.get());
               if (change->name == "view") objects[id] = IdsOf(change->val.get());
            }
         }
      }
      return fits;
   }
   // A filter's objects as the client sees them.
   ObjectViews Of(const std::string& filterId) const {
      auto found = _filters.find(filterId);
      return found == _filters.end() ? ObjectViews() : found->second;
   }
   void Clear() { _filters.clear(); }

private:
   std::map<std::string, ObjectViews> _filters;
};

}  // namespace CollectorTest

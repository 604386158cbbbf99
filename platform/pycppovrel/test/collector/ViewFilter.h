// Collector filters of the tests: the objects a view holds, reached from the
// view by one traversal of its "view" property.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Ovrel/MoRef.h"
#include "PyCppOvrel/PropertyCollectorService.h"

// Which properties of which type a filter reports.
struct ReportedProperties {
   std::string type;
   std::vector<std::string> paths;
};

// A filter starting at view (of viewType), reporting the view itself unless
// skipView, and following its "view" property by the traversal named
// traversalName.
inline Kelvo::Ref<PyCppOvrel::PropertyCollectorService::FilterSpec> FilterOverView(
   const Kelvo::Ref<Ovrel::MoRef>& view, const std::string& viewType, const std::string& traversalName,
   bool skipView, const std::vector<ReportedProperties>& reported) {
   using Ovrel::Core::PropertyCollector;
   Kelvo::Ref<PropertyCollector::TraversalSpec> traversal(new PropertyCollector::TraversalSpec());
   traversal->name = traversalName;
   traversal->type = viewType;
   traversal->path = "view";
   traversal->skip = false;
   Kelvo::Ref<PropertyCollector::ObjectSpec> object(new PropertyCollector::ObjectSpec());
   object->obj = view;
   object->skip = skipView;
   object->GetSelectSet()->Append(traversal.get());
   Kelvo::Ref<PropertyCollector::FilterSpec> spec(new PropertyCollector::FilterSpec());
   spec->GetObjectSet()->Append(object.get());
   for (const ReportedProperties& r : reported) {
      Kelvo::Ref<PropertyCollector::PropertySpec> properties(new PropertyCollector::PropertySpec());
      properties->type = r.type;
      for (const std::string& path : r.paths) properties->GetPathSet()->Append(path);
      spec->GetPropSet()->Append(properties.get());
   }
   return spec;
}

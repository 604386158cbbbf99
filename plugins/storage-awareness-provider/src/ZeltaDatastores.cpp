/*
 * Queries the manager's resource model for "Datastore" resources over the local connection and
 * flattens the answer into rows. ResourceModelStub builds a typed stub for the fixed
 * resource-model id, TypeFilter turns a list of type names into one IN predicate on
 * "summary/type", and QueryZeltaDatastores puts the properties and that filter into one QuerySpec.
 * QueryZeltaDatastoreRows runs that query and turns each item into a vector as long as the
 * requested property list, so a caller reads a value by the position of its property. The
 * connection is looked up and the stub built anew on each call.
 */
#include "ZeltaDatastores.h"

#include "Kelvo/Exception.h"
#include "Ovrel/Primitive.h"
#include "PyCppOvrel/SoapConnection.h"

namespace ZeltaJolmer {

using Kelvo::Ref;

namespace {

constexpr const char* kResourceModelId = "ResourceModel";
constexpr const char* kResourceType = "Datastore";
constexpr const char* kTypeProperty = "summary/type";

// The stub is created through the ResourceModel type against the connection's stub adapter, so
// calls on it go to the manager over that connection.
Ref<Zun::Kesh::ResourceModel> ResourceModelStub() {
   Ref<PyCppOvrel::SoapConnection> connection =
      PyCppOvrel::SoapConnection::GetLocalZunServiceConnection(Zun::ostraNamespaceId);
   Ovrel::ManagedObjectType* type = Ovrel::GetMoType<Zun::Kesh::ResourceModel>();
   Ref<Ovrel::MoRef> ref = Ovrel::MakeMoRef(type, kResourceModelId);
   Ref<Ovrel::Stub> stub;
   type->CreateStub(ref.get(), connection->GetStubAdapter().get(), nullptr, stub);
   Ref<Zun::Kesh::ResourceModel> model = Kelvo::DynamicCast<Zun::Kesh::ResourceModel>(stub);
   // The cast fails when the stub is missing or of another type; that throws a type mismatch
   // naming both types, with "(null)" for a missing stub, so callers never get a null model.
   if (!model) Kelvo::ThrowTypeMismatchException(type->GetName(), stub ? stub->_GetType()->GetName() : "(null)");
   return model;
}

// One predicate holds every type: types {"zelta", "zeltaD"} give summary/type IN ("zelta",
// "zeltaD"), so a datastore matching any of them passes. Each name is wrapped as a string
// primitive because the comparable list holds Any values.
Ref<Zun::Kesh::Filter> TypeFilter(const std::vector<std::string>& types) {
   Ref<Zun::Kesh::PropertyPredicate> predicate(new Zun::Kesh::PropertyPredicate());
   predicate->property = kTypeProperty;
   predicate->operator_ = Zun::Kesh::PropertyPredicate::COMPARISONOPERATOR_IN;
   for (const std::string& type : types)
      predicate->GetComparableList()->Append(Ref<Ovrel::Any>(new Ovrel::Primitive<std::string>(type)).get());
   Ref<Zun::Kesh::Filter> filter(new Zun::Kesh::Filter());
   filter->GetCriteria()->Append(predicate.get());
   return filter;
}

}  // namespace

Ref<Zun::Kesh::QueryResult> QueryZeltaDatastores(const std::vector<std::string>& properties,
                                                 const std::vector<std::string>& types) {
   Ref<Zun::Kesh::QuerySpec> spec(new Zun::Kesh::QuerySpec());
   spec->resourceType = kResourceType;
   for (const std::string& property : properties) spec->GetProperties()->Append(property);
   // With no types no filter is set, so every Datastore resource comes back.
   if (!types.empty()) spec->filter = TypeFilter(types);
   Ref<Zun::Kesh::QueryResult> result;
   ResourceModelStub()->Query(spec.get(), result);
   return result;
}

std::vector<DatastoreRow> QueryZeltaDatastoreRows(const std::vector<std::string>& properties,
                                                  const std::vector<std::string>& types) {
   Ref<Zun::Kesh::QueryResult> result = QueryZeltaDatastores(properties, types);
   std::vector<DatastoreRow> rows;
   // An answer with no result, no property list, an empty property list or no items gives no rows.
   if (!result || !result->properties || result->properties->GetCollectionLength() == 0 || !result->items) return rows;
   for (size_t i = 0; i < result->items->GetCollectionLength(); ++i) {
      Zun::Kesh::QueryResult::Item* item = result->items->Get(i);
      // One value per requested property; what the answer lacks is null.
      DatastoreRow row(properties.size());
      // The loop stops at the shorter of the row and the item's values: with 3 requested
      // properties and an item of 2 values the third stays null, and a null item or value list
      // leaves the whole row null.
      for (size_t v = 0; item && item->values && v < row.size() && v < item->values->GetCollectionLength(); ++v)
         row[v] = item->values->Get(v);
      rows.push_back(std::move(row));
   }
   return rows;
}

}  // namespace ZeltaJolmer

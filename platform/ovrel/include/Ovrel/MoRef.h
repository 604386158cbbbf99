// A managed-object reference: the managed type's design name, the object id
// and an optional server id. Immutable; equal when all three are equal.
#pragma once

#include <string>

#include "Ovrel/Any.h"

namespace Ovrel {

class MoRef : public Any {
public:
   MoRef(std::string typeName, std::string id, std::string serverGuid = std::string());
   MoRef(const MoRef& other) = default;

   const std::string& GetTypeName() const { return _typeName; }
   const std::string& GetId() const { return _id; }
   const std::string& GetServerGuid() const { return _serverGuid; }
   // The registered managed type of the referenced object, or null.
   ManagedObjectType* GetMoType() const;

   Type* _GetType() const override;
   Any* _Clone() const override { return new MoRef(*this); }
   // Another class, or a different type, id or server id: unequal.
   bool _IsEqual(const Any* other, bool partialMatch) const override;
   void _DiffProperties(const Any* other, const std::string& prefix,
                        PropertyDiffSet& diffs) const override;

private:
   std::string _typeName, _id, _serverGuid;
};

Kelvo::Ref<MoRef> MakeMoRef(const Type* type, const std::string& id);
// Raises the managed-object-not-found fault for the reference.
[[noreturn]] void ThrowMonf(MoRef* ref);

}  // namespace Ovrel

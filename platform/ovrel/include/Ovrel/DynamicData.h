// Ovrel::DynamicData, the root of data objects and faults. Its comparison and
// difference walk the descriptor records of the object's type, level by
// level from the root; faults keep this _DiffProperties.
#pragma once

#include "Ovrel/Any.h"

namespace Ovrel {

class DynamicData : public Any {
public:
   DynamicData() = default;
   DynamicData(const DynamicData& other) : Any(other) {}
   ~DynamicData() override;

   virtual DataObjectType* _GetDataType() const = 0;
   bool _IsEqual(const Any* other, bool partialMatch) const override;
   void _DiffProperties(const Any* other, const std::string& prefix,
                        PropertyDiffSet& diffs) const override;
};

}  // namespace Ovrel

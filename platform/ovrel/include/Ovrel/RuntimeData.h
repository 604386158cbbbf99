// The runtime's data types: a key with any value, and a localizable message.
#pragma once

#include "Kelvo/Optional.h"
#include "Ovrel/DataArray.h"
#include "Ovrel/DynamicData.h"

namespace Ovrel {

class KeyAnyValue : public DynamicData {
public:
   KeyAnyValue() = default;
   KeyAnyValue(const std::string& k, Any* v) : key(k), value(v) {}
   KeyAnyValue(const KeyAnyValue& other);

   std::string key;
   Kelvo::Ref<Any> value;

   Type* _GetType() const override;
   DataObjectType* _GetDataType() const override;
   // Cloning goes through the copy constructor, so how deep a clone reaches follows from that
   // constructor.
   Any* _Clone() const override { return new KeyAnyValue(*this); }
   bool _IsEqual(const Any* other, bool partialMatch) const override;
   void _DiffProperties(const Any* other, const std::string& prefix,
                        PropertyDiffSet& diffs) const override;
};

class LocalizableMessage : public DynamicData {
public:
   LocalizableMessage() = default;
   LocalizableMessage(const LocalizableMessage& other);

   std::string key;
   // The field may be null; GetArg is the accessor to use when reading it.
   Kelvo::Ref<DataArray<KeyAnyValue>> arg;
   // An unset message differs from an empty one: no text was given at all.
   Kelvo::Optional<std::string> message;

   DataArray<KeyAnyValue>* GetArg();

   Type* _GetType() const override;
   DataObjectType* _GetDataType() const override;
   Any* _Clone() const override { return new LocalizableMessage(*this); }
   bool _IsEqual(const Any* other, bool partialMatch) const override;
   void _DiffProperties(const Any* other, const std::string& prefix,
                        PropertyDiffSet& diffs) const override;
};


}  // namespace Ovrel

// Ovrel::Any, the counted root of every value, with the diff set and the
// comparison and difference helpers the generated classes call.
//
// A new value starts with count 0; the first Kelvo::Ref takes it. Counts
// change by sequentially consistent atomic operations; the release that
// reaches zero deletes the value.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <typeinfo>
#include <vector>

#include "Kelvo/Object.h"
#include "Ovrel/Descriptors.h"

namespace Kelvo { namespace System { struct DateTime; } }

namespace Ovrel {

class PropertyDiffSet {
public:
   // Appends prefix + suffix to the ordered list of changed paths.
   static void AddPath(const std::string& prefix, const char* suffix, PropertyDiffSet& diffs);
   void Add(std::string path) { _paths.push_back(std::move(path)); }
   const std::vector<std::string>& GetPaths() const { return _paths; }
   bool IsEmpty() const { return _paths.empty(); }

private:
   std::vector<std::string> _paths;
};

class Any : public Kelvo::Object {
public:
   Any() = default;
   Any(const Any&) : Kelvo::Object() {}
   Any& operator=(const Any&) { return *this; }
   ~Any() override;

   void IncRef() override { _refCount.fetch_add(1, std::memory_order_seq_cst); }
   void DecRef() override {
      if (_refCount.fetch_sub(1, std::memory_order_seq_cst) == 1) delete this;
   }
   int32_t GetRefCount() const { return _refCount.load(std::memory_order_seq_cst); }
   // The same on a value that may be null.
   static void IncRef(Any* value) {
      if (value) value->IncRef();
   }
   static void DecRef(Any* value) {
      if (value) value->DecRef();
   }

   // Descriptor-driven text; secret (flag 512) properties print as "<secret>".
   std::string ToString() const override;

   virtual Type* _GetType() const = 0;
   virtual Any* _Clone() const = 0;
   virtual bool _IsEqual(const Any* other, bool partialMatch) const = 0;
   virtual void _DiffProperties(const Any* other, const std::string& prefix,
                                PropertyDiffSet& diffs) const = 0;

private:
   std::atomic<int32_t> _refCount{0};
};

// Type getters: the runtime's basic types, and the generated libraries'
// specialisations (declared in their headers, never instantiated here).
template <class T> Type* GetNoType();
template <class T> DataObjectType* GetDoType();
template <class E> EnumType* GetEnumType();
template <class I> ManagedObjectType* GetMoType();

template <> Type* GetNoType<int32_t>();
template <> Type* GetNoType<int64_t>();
template <> Type* GetNoType<bool>();
template <> Type* GetNoType<std::string>();
template <> Type* GetNoType<Kelvo::System::DateTime>();
template <> Type* GetNoType<Any>();
template <> Type* GetNoType<MoRef>();

class DynamicData;
class MethodFault;
class RuntimeFault;
class KeyAnyValue;
class LocalizableMessage;
namespace Fault {
class InvalidArgument;
class NotSupported;
class NotImplemented;
class SecurityError;
class SystemError;
class ManagedObjectNotFound;
class InvalidRequest;
}  // namespace Fault
template <> DataObjectType* GetDoType<DynamicData>();
template <> DataObjectType* GetDoType<MethodFault>();
template <> DataObjectType* GetDoType<RuntimeFault>();
template <> DataObjectType* GetDoType<KeyAnyValue>();
template <> DataObjectType* GetDoType<LocalizableMessage>();
template <> DataObjectType* GetDoType<Fault::InvalidArgument>();
template <> DataObjectType* GetDoType<Fault::NotSupported>();
template <> DataObjectType* GetDoType<Fault::NotImplemented>();
template <> DataObjectType* GetDoType<Fault::SecurityError>();
template <> DataObjectType* GetDoType<Fault::SystemError>();
template <> DataObjectType* GetDoType<Fault::ManagedObjectNotFound>();
template <> DataObjectType* GetDoType<Fault::InvalidRequest>();

// Null on both sides: equal. With partialMatch, an optional (flags & 2) that
// is null on the other side matches. One null, or values of different types:
// unequal. Otherwise the values' own comparison decides.
bool AreEqualAnysInt(const Any* a, const Any* b, uint32_t flags, bool partialMatch);
bool AreEqualAnys(const Any* a, const Any* b);
// Adds prefix + suffix when exactly one is null or their types differ;
// otherwise lets a compare itself with the extended prefix.
void DiffAnyPropertiesInt(const Any* a, const Any* b, const std::string& prefix,
                          const char* suffix, uint32_t flags, PropertyDiffSet& diffs);
void DiffStringProperty(const std::string& a, const std::string& b, const std::string& prefix,
                        const char* suffix, PropertyDiffSet& diffs);

}  // namespace Ovrel

namespace Kelvo { template <class T> class Optional; }

namespace Ovrel {

// Adds prefix + suffix unless the optionals are equal (both unset, or both set
// to the same string).
void DiffOptionalStringProperty(const Kelvo::Optional<std::string>& a, const Kelvo::Optional<std::string>& b,
                                const std::string& prefix, const char* suffix, PropertyDiffSet& diffs);

// Raises Kelvo::TypeMismatchException naming both classes (expected first).
[[noreturn]] void ThrowMismatch(const std::type_info& expected, const std::type_info& actual);
[[noreturn]] void ThrowMismatch(const std::type_info& expected, const Any* actual);
std::string DemangledName(const std::type_info& type);

}  // namespace Ovrel

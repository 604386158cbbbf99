/*
 * Implements equality and property diffing for Any values, plus type-name helpers for
 * type-mismatch errors. AreEqualAnysInt and DiffAnyPropertiesInt share one normalising step: for
 * array properties an empty array counts as absent. After that, only values of the same class, or
 * two Array<int> values, go on to the value's own _IsEqual or _DiffProperties. Diff paths are
 * built as prefix plus suffix and appended to a PropertyDiffSet.
 */
#include "Ovrel/Any.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

#include "Kelvo/Exception.h"
#include "Kelvo/Optional.h"
#include "Ovrel/Array.h"

namespace Ovrel {

Any::~Any() = default;

void PropertyDiffSet::AddPath(const std::string& prefix, const char* suffix, PropertyDiffSet& diffs) {
   diffs._paths.push_back(prefix + suffix);
}

namespace {

// Returns the collection only when it is empty; a non-collection or a non-empty one gives null.
const Collection* AsEmptyCollection(const Any* v) {
   auto* c = dynamic_cast<const Collection*>(v);
   return c && c->GetCollectionLength() == 0 ? c : nullptr;
}

// Int and enumeration arrays compare with each other; any other pair of
// different classes is unequal.
bool Comparable(const Any* a, const Any* b) {
   if (typeid(*a) == typeid(*b)) return true;
   return dynamic_cast<const Array<int>*>(a) && dynamic_cast<const Array<int>*>(b);
}

// For array properties an empty array counts as absent. Answers a when it
// remains an array.
const Collection* Normalise(const Any*& a, const Any*& b, uint32_t flags) {
   // Without kPropArray nothing is normalised and null is returned, so non-array properties take
   // the generic path.
   if (!(flags & kPropArray)) return nullptr;
   auto* array = a ? dynamic_cast<const Collection*>(a) : nullptr;
   if (array && array->GetCollectionLength() == 0) a = array = nullptr;
   if (b && AsEmptyCollection(b)) b = nullptr;
   return array;
}

}  // namespace

bool AreEqualAnysInt(const Any* a, const Any* b, uint32_t flags, bool partialMatch) {
   // Example: with kPropArray, a an empty array and b null both become null, and the pair counts
   // as equal.
   Normalise(a, b, flags);
   if (!a && !b) return true;
   // With partialMatch, an optional property missing on b matches whatever a holds.
   if (!b && partialMatch && (flags & kPropOptional)) return true;
   if (!a || !b) return false;
   if (!Comparable(a, b)) return false;
   return a->_IsEqual(b, partialMatch);
}

bool AreEqualAnys(const Any* a, const Any* b) { return AreEqualAnysInt(a, b, 0, false); }

void DiffAnyPropertiesInt(const Any* a, const Any* b, const std::string& prefix, const char* suffix,
                          uint32_t flags, PropertyDiffSet& diffs) {
   // array is non-null only when flags mark an array and a is a non-empty collection.
   const Collection* array = Normalise(a, b, flags);
   if (!a && !b) return;
   if (!a || !b || !Comparable(a, b)) {
      PropertyDiffSet::AddPath(prefix, suffix, diffs);
      return;
   }
   // an array differs as a whole: build its path only when it does
   if (array) {
      if (!a->_IsEqual(b, false)) PropertyDiffSet::AddPath(prefix, suffix, diffs);
      return;
   }
   a->_DiffProperties(b, prefix + suffix, diffs);
}

void DiffStringProperty(const std::string& a, const std::string& b, const std::string& prefix,
                        const char* suffix, PropertyDiffSet& diffs) {
   if (a != b) PropertyDiffSet::AddPath(prefix, suffix, diffs);
}

void DiffOptionalStringProperty(const Kelvo::Optional<std::string>& a, const Kelvo::Optional<std::string>& b,
                                const std::string& prefix, const char* suffix, PropertyDiffSet& diffs) {
   if (!(a == b)) PropertyDiffSet::AddPath(prefix, suffix, diffs);
}

std::string DemangledName(const std::type_info& type) {
   int status = 0;
   // __cxa_demangle allocates with malloc, so free is the deleter; on failure status is nonzero
   // and the mangled name is used instead.
   std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
   return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

void ThrowMismatch(const std::type_info& expected, const std::type_info& actual) {
   Kelvo::ThrowTypeMismatchException(DemangledName(expected), DemangledName(actual));
}

void ThrowMismatch(const std::type_info& expected, const Any* actual) {
   // A null actual is reported as "null" in place of a type name.
   if (!actual) Kelvo::ThrowTypeMismatchException(DemangledName(expected), "null");
   ThrowMismatch(expected, typeid(*actual));
}

}  // namespace Ovrel

// The daemon's SOAP response writer: each visit of the runtime's
// serialization driver becomes XML text on the response writer (the wire
// forms are those of Ovrel/Soap/Wire.h). One visitor writes one response, on
// the stack of the serializing call.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "Ovrel/Soap/Serialization.h"
#include "ZeltaInlineStack.h"
#include "ZeltaSmallCache.h"
#include "ZeltaSoapOutput.h"

// Only one visitor per response, and only on the stack: copying is deleted and so is heap
// allocation. It keeps views and pointers to names and namespaces, and the views must stay valid
// while their elements are open.
class ZeltaSerializationVisitor : public Ovrel::Soap::SerializationVisitor {
public:
   // serverGuid (null: none) and rootName (null: "obj") must outlive the
   // visitor.
   ZeltaSerializationVisitor(Ovrel::Soap::Writer* writer, Ovrel::Version* version, const char* serverGuid,
                             const char* rootName, bool faultWrapper);
   ~ZeltaSerializationVisitor() override;
   ZeltaSerializationVisitor(const ZeltaSerializationVisitor&) = delete;
   ZeltaSerializationVisitor& operator=(const ZeltaSerializationVisitor&) = delete;
   static void* operator new(size_t) = delete;
   static void* operator new[](size_t) = delete;

   // Hands what is still staged to the writer.
   void Flush() { _out.Flush(); }

   Ovrel::Version* BeginResponse() override;
   void EndResponse() override;
   void BeginDataObject(const Ovrel::Soap::SerializationContext* context, Ovrel::Any* object) override;
   void EndDataObject(const Ovrel::Soap::SerializationContext* context) override;
   void BeginArray(const Ovrel::Soap::SerializationContext* context, Ovrel::Any* array) override;
   void EndArray(const Ovrel::Soap::SerializationContext* context) override;
   void BeginLocalizedFault(const Ovrel::Soap::SerializationContext* context, Ovrel::MethodFault* fault) override;
   void EndLocalizedFault(const Ovrel::Soap::SerializationContext* context) override;
   void VisitBool(const Ovrel::Soap::SerializationContext* context, bool value) override;
   void VisitByte(const Ovrel::Soap::SerializationContext* context, int8_t value) override;
   void VisitShort(const Ovrel::Soap::SerializationContext* context, int16_t value) override;
   void VisitInt(const Ovrel::Soap::SerializationContext* context, int32_t value) override;
   void VisitLong(const Ovrel::Soap::SerializationContext* context, int64_t value) override;
   void VisitFloat(const Ovrel::Soap::SerializationContext* context, float value) override;
   void VisitDouble(const Ovrel::Soap::SerializationContext* context, double value) override;
   void VisitString(const Ovrel::Soap::SerializationContext* context, const std::string& value) override;
   void VisitDateTime(const Ovrel::Soap::SerializationContext* context,
                      const Kelvo::System::DateTime& value) override;
   void VisitUri(const Ovrel::Soap::SerializationContext* context, const std::string& value) override;
   void VisitBinary(const Ovrel::Soap::SerializationContext* context, const std::vector<uint8_t>& value) override;
   void VisitMoRef(const Ovrel::Soap::SerializationContext* context, Ovrel::MoRef* value) override;
   void VisitEnum(const Ovrel::Soap::SerializationContext* context, const std::string& text) override;
   void VisitSerializedDataObject(const Ovrel::Soap::SerializationContext* context, Ovrel::Type* type,
                                  const std::string& content) override;
   void VisitPropertyPath(const Ovrel::Soap::SerializationContext* context, const std::string& value) override;
   void VisitTypeName(const Ovrel::Soap::SerializationContext* context, const std::string& value) override;
   void VisitMethodName(const Ovrel::Soap::SerializationContext* context, const std::string& value) override;

private:
   // An element's name and the type its place declares (null: none).
   struct Place {
      std::string_view name;
      Ovrel::Type* declared = nullptr;
      bool top = false;
   };
   // Const, so working out an element's name and declared type from the context changes neither
   // the element stacks nor the caches.
   Place Resolve(const Ovrel::Soap::SerializationContext* context) const;
   std::string_view Innermost() const;
   // Looks up _typeNamespaces and computes a namespace only on a miss. The cache key is the
   // address of versionName, not its text, so equal names stored at two addresses are computed and
   // cached separately.
   const std::string& TypeNamespace(const char* versionName);
   const std::string& ComputeTypeNamespace(const char* versionName) const;
   // The same caching scheme through _versionedTypes, keyed by the type pointer.
   Ovrel::Type* VersionedType(Ovrel::Type* type);
   Ovrel::Type* ComputeVersionedType(Ovrel::Type* type);
   const std::string* ApplyElementNamespace(const Ovrel::Soap::SerializationContext* context);
   void WriteRootDeclarations();
   void WriteVersionId();
   void StartWithType(const Ovrel::Soap::SerializationContext* context, const Place& place,
                      std::string_view typeName, Ovrel::Type* type);
   void StartDataObject(const Ovrel::Soap::SerializationContext* context, Ovrel::Type* objectType);
   void EndElement();
   template <class WriteText>
   void WritePrimitive(const Ovrel::Soap::SerializationContext* context, Ovrel::Soap::PrimitiveKind kind,
                       WriteText writeText);
   void WriteMoRefType(Ovrel::MoRef* value);

   // Every piece of text goes through _out. It reaches the writer only when EndPiece finds at
   // least kPieceBytes staged, or when Flush is called, so the last bytes need an explicit Flush.
   ZeltaSoapOutput _out;
   Ovrel::Version* _version;
   std::string_view _serverGuid;
   std::string_view _rootName;
   const std::string* _topNs;
   const std::string* _refNs;
   // One entry per open element, pushed on begin and popped on end, so back() is the innermost.
   // Nesting up to 32 deep stays in the inline array, and only deeper levels allocate.
   ZeltaInlineStack<std::string_view, 32> _names;
   // Runs in step with _names: the namespace pointer of each open element, at the same depth.
   ZeltaInlineStack<const std::string*, 32> _namespaces;
   bool _faultWrapper;
   bool _internal;
   bool _single;
   // One more than the value of kMethodName, so that every PrimitiveKind up to kMethodName has its
   // own slot in _primitiveTypes.
   static constexpr size_t kPrimitiveKinds = static_cast<size_t>(Ovrel::Soap::PrimitiveKind::kMethodName) + 1;
   Ovrel::Type* _primitiveTypes[kPrimitiveKinds];
   // type namespaces by the address of a version name; versioned types by type
   ZeltaSmallCache<const char*, const std::string*, 16> _typeNamespaces;
   // Eight slots. Once all are used, each miss overwrites the slots in turn, 0 through 7 and round
   // again, so with more than eight distinct types some are computed again.
   ZeltaSmallCache<Ovrel::Type*, Ovrel::Type*, 8> _versionedTypes;
   // the last managed-object type written, by design name
   std::string _lastMoTypeName;
   const std::string* _lastMoTypeWire = nullptr;  // null: not a registered type
   // Needed beside the pointer because a null _lastMoTypeWire is a valid cached answer (the type
   // is not registered). Without this flag, that answer could not be told apart from an empty
   // cache.
   bool _haveLastMoType = false;
};

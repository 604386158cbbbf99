/*
 * Builds the registry's checksum. WriteCanonicalText writes a data definition as canonical text,
 * walking it with an explicit stack instead of recursion, and ComputeChecksum streams interface
 * names, method identifiers and those texts into one MD5 digest. Each popped kDefinition entry
 * runs DefinitionToEntriesVisitor, which writes the definition's kind (and name) and pushes its
 * children, so field names, nested definitions and the closing '>' come out in order.
 */
#include <boost/iostreams/stream.hpp>

#include "Tovan/Data/DataDefinition.h"
#include "Tovan/MD5.h"
#include "provider/InterfaceContainer.h"

#include <deque>

namespace Tovan {
namespace Data {
namespace RawDefinitionAdapter {

// One step of the canonical walk.
struct SrcType {
   enum Writer { kField, kDefinition, kClose };
   char separator;
   const std::string* name;
   const DataDefinition* definition;
   Writer writer;
   std::ostream* os;
};

// Writes the head of one definition and pushes the entries that follow it.
class DefinitionToEntriesVisitor : public DefinitionVisitor {
public:
   DefinitionToEntriesVisitor(std::deque<SrcType>& stack, const SrcType& entry) : _stack(stack), _entry(entry) {}

   void Visit(const PrimitiveDefinition& d) override { *_entry.os << DataType::Name(d.kind()); }
   void Visit(const NamedFieldsDefinition& d) override {
      *_entry.os << DataType::Name(d.kind()) << d.name();
      PushFields(d.fields());
   }
   void Visit(const WrappingDefinition& d) override {
      *_entry.os << DataType::Name(d.kind());
      if (d.element()) _stack.push_back({_entry.separator, nullptr, d.element().get(), SrcType::kDefinition, _entry.os});
   }
   void Visit(const ReferenceDefinition& d) override { *_entry.os << DataType::Name(d.kind()) << d.name(); }
   void Visit(const FlaggedFieldsDefinition& d) override {
      *_entry.os << DataType::Name(d.kind());
      if (d.flag()) PushFields(d.fields());
   }

private:
   // Pushes the close first and the fields from last to first, so on the LIFO stack they pop in
   // table order with '>' last. For a named definition S with fields a (int) and b (string), the
   // text is the kind name, S, '<', a, int's kind name, b, string's kind name, then '>'.
   void PushFields(const FieldTable& fields) {
      if (fields.empty()) return;
      *_entry.os << '<';
      _stack.push_back({_entry.separator, nullptr, nullptr, SrcType::kClose, _entry.os});
      for (auto it = fields.rbegin(); it != fields.rend(); ++it) {
         _stack.push_back({_entry.separator, &it->first, it->second.get(), SrcType::kField, _entry.os});
      }
   }

   std::deque<SrcType>& _stack;
   const SrcType& _entry;
};

}  // namespace RawDefinitionAdapter
}  // namespace Data

namespace Provider {

void WriteCanonicalText(std::ostream& os, const Data::DataDefinition& def) {
   using Data::RawDefinitionAdapter::SrcType;
   std::deque<SrcType> stack;
   stack.push_back({0, nullptr, &def, SrcType::kDefinition, &os});
   while (!stack.empty()) {
      // Copied out because pop_back destroys the element, while the visitor keeps a reference to
      // the entry as it pushes.
      SrcType e = stack.back();
      stack.pop_back();
      switch (e.writer) {
         case SrcType::kField:
            if (e.separator) *e.os << e.separator;
            if (e.name) *e.os << *e.name;
            if (e.separator) *e.os << e.separator;
            if (e.definition) stack.push_back({e.separator, nullptr, e.definition, SrcType::kDefinition, e.os});
            break;
         case SrcType::kClose:
            if (e.separator) *e.os << e.separator;
            *e.os << '>';
            break;
         case SrcType::kDefinition: {
            Data::RawDefinitionAdapter::DefinitionToEntriesVisitor v(stack, e);
            e.definition->Accept(v);
            break;
         }
      }
   }
}

void AsyncApiInterfaceConcurrentContainer<DummyMutex>::State::ComputeChecksum() {
   MD5 md5;
   {
      // The inner scope ends the stream, so its buffered text reaches md5 before hexdigest is
      // taken.
      boost::iostreams::stream<MD5Sink> out(md5);
      // Interfaces come in map order, by name, so the digest does not depend on registration
      // order. All texts are concatenated without separators.
      for (const auto& entry : *interfaces) {
         const auto& iface = *entry.second;
         out << iface.GetIdentifier()->name();
         for (const auto& m : iface.methods()) {
            out << m.second->identifier();
            if (m.second->input()) WriteCanonicalText(out, *m.second->input());
            if (m.second->output()) WriteCanonicalText(out, *m.second->output());
            for (const auto& e : m.second->errors()) {
               if (e) WriteCanonicalText(out, *e);
            }
         }
      }
   }
   checksum = md5.hexdigest();
}

}  // namespace Provider
}  // namespace Tovan

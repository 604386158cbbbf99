// Data values: the inputs and outputs of API operations.
//
// A value is immutable once built and is shared as a const handle. Kinds:
// void, boolean, integer (64-bit), double, string, secret (a string that is
// never logged), optional (a value or none), list, structure (a name and
// fields in order).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Tovan {
namespace Data {

enum class ValueKind { Void, Boolean, Integer, Double, String, Secret, Optional, List, Structure };

class DataValue {
public:
   using Ptr = std::shared_ptr<const DataValue>;
   using Field = std::pair<std::string, Ptr>;

   static Ptr MakeVoid();
   static Ptr MakeBoolean(bool v);
   static Ptr MakeInteger(int64_t v);
   static Ptr MakeDouble(double v);
   static Ptr MakeString(std::string v);
   static Ptr MakeSecret(std::string v);
   // An optional without a value when v is empty.
   static Ptr MakeOptional(Ptr v);
   static Ptr MakeList(std::vector<Ptr> items);
   static Ptr MakeStructure(std::string name, std::vector<Field> fields);

   ValueKind kind() const { return _kind; }
   bool boolValue() const { return _bool; }
   int64_t intValue() const { return _int; }
   double doubleValue() const { return _double; }
   // The text of a string or a secret; the name of a structure.
   const std::string& text() const { return _text; }
   // The element of an optional (empty when unset); the items of a list.
   const std::vector<Ptr>& items() const { return _items; }
   const std::vector<Field>& fields() const { return _fields; }
   // The named field of a structure, or none.
   Ptr GetField(const std::string& name) const;

   bool Equals(const DataValue& other) const;

private:
   struct MakeTag;

public:
   // For the Make functions only: others cannot name the tag.
   DataValue(const MakeTag&, ValueKind kind) : _kind(kind) {}

private:
   ValueKind _kind;
   bool _bool = false;
   int64_t _int = 0;
   double _double = 0;
   std::string _text;
   std::vector<Ptr> _items;
   std::vector<Field> _fields;
};

}  // namespace Data
}  // namespace Tovan

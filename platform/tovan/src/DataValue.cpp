/*
 * Builds a DataValue for each kind. Each factory sets only the members its kind uses, and the rest
 * keep their defaults. Members are shared between kinds: _text holds a string, a secret or a
 * structure name, and _items holds a list's elements or an optional's zero or one value. Equals
 * depends on the unused members staying at their defaults.
 */
#include "Tovan/Data/DataValue.h"

namespace Tovan {
namespace Data {

// The value and its use count in one allocation.
struct DataValue::MakeTag {};
#define TOVAN_NEW_VALUE(kind) std::make_shared<DataValue>(MakeTag{}, kind)

DataValue::Ptr DataValue::MakeVoid() { return TOVAN_NEW_VALUE(ValueKind::Void); }

DataValue::Ptr DataValue::MakeBoolean(bool v) {
   auto p = TOVAN_NEW_VALUE(ValueKind::Boolean);
   p->_bool = v;
   return p;
}

DataValue::Ptr DataValue::MakeInteger(int64_t v) {
   auto p = TOVAN_NEW_VALUE(ValueKind::Integer);
   p->_int = v;
   return p;
}

DataValue::Ptr DataValue::MakeDouble(double v) {
   auto p = TOVAN_NEW_VALUE(ValueKind::Double);
   p->_double = v;
   return p;
}

DataValue::Ptr DataValue::MakeString(std::string v) {
   auto p = TOVAN_NEW_VALUE(ValueKind::String);
   p->_text = std::move(v);
   return p;
}

DataValue::Ptr DataValue::MakeSecret(std::string v) {
   auto p = TOVAN_NEW_VALUE(ValueKind::Secret);
   p->_text = std::move(v);
   return p;
}

DataValue::Ptr DataValue::MakeOptional(Ptr v) {
   auto p = TOVAN_NEW_VALUE(ValueKind::Optional);
   // A null argument gives an unset optional with empty _items, so no null pointer is ever stored.
   if (v) p->_items.push_back(std::move(v));
   return p;
}

DataValue::Ptr DataValue::MakeList(std::vector<Ptr> items) {
   auto p = TOVAN_NEW_VALUE(ValueKind::List);
   p->_items = std::move(items);
   return p;
}

DataValue::Ptr DataValue::MakeStructure(std::string name, std::vector<Field> fields) {
   auto p = TOVAN_NEW_VALUE(ValueKind::Structure);
   // A structure's name lives in _text, the member that strings and secrets also use.
   p->_text = std::move(name);
   p->_fields = std::move(fields);
   return p;
}

// A linear search in field order. With duplicate names the first match wins, and an absent name
// gives nullptr.
DataValue::Ptr DataValue::GetField(const std::string& name) const {
   for (const auto& f : _fields) {
      if (f.first == name) return f.second;
   }
   return nullptr;
}

bool DataValue::Equals(const DataValue& o) const {
   // All scalar members are compared whatever the kind, which works only because unused ones keep
   // their defaults.
   if (_kind != o._kind || _bool != o._bool || _int != o._int || _text != o._text) return false;
   // The double is compared only for Double values. A NaN is never equal to itself, so a NaN value
   // does not equal even itself.
   if (_kind == ValueKind::Double && !(_double == o._double)) return false;
   // Sizes are checked first so that indexing o's vectors stays in range. Fields are compared by
   // position, so the same fields in another order are unequal.
   if (_items.size() != o._items.size() || _fields.size() != o._fields.size()) return false;
   for (size_t i = 0; i < _items.size(); ++i) {
      if (!_items[i]->Equals(*o._items[i])) return false;
   }
   for (size_t i = 0; i < _fields.size(); ++i) {
      if (_fields[i].first != o._fields[i].first || !_fields[i].second->Equals(*o._fields[i].second)) return false;
   }
   return true;
}

}  // namespace Data
}  // namespace Tovan

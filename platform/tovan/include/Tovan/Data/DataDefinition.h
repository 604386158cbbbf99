// Data definitions: the types of operation inputs, outputs and errors.
//
// Kind numbers and type names are fixed (the interface checksum depends on
// them):
//    0 VOID       1 BOOLEAN    2 LONG        3 DOUBLE       4 STRING
//    5 BINARY     6 STRUCTURE  7 OPTIONAL    8 LIST         9 ERROR
//   10 SECRET    11 DATE_TIME 12 STRUCTURE_REF 13 DYNAMIC_STRUCTURE
//   14 ANY_ERROR 15 URI       16 OPAQUE
// Kinds 6 and 9 carry a name and a field table; 7 and 8 wrap one element
// definition; 12 refers to a structure by name; 13 and 14 carry a field table
// and a flag (the table counts only when the flag is set). Field tables are
// ordered by field name.
#pragma once

#include <map>
#include <memory>
#include <string>

namespace Tovan {
namespace Data {

struct DataType {
   enum Kind : int {
      VOID = 0, BOOLEAN, LONG, DOUBLE, STRING, BINARY, STRUCTURE, OPTIONAL, LIST, ERROR,
      SECRET, DATE_TIME, STRUCTURE_REF, DYNAMIC_STRUCTURE, ANY_ERROR, URI, OPAQUE,
      kCount
   };
   struct Strings {
      static const char* const values[kCount];
   };
   // Replaces the name of kind 16 when not empty.
   static const std::string _unkStr;

   static const char* Name(int kind);
};

class DataDefinition;
using DefinitionPtr = std::shared_ptr<const DataDefinition>;
using FieldTable = std::map<std::string, DefinitionPtr>;

class PrimitiveDefinition;
class NamedFieldsDefinition;
class WrappingDefinition;
class ReferenceDefinition;
class FlaggedFieldsDefinition;

class DefinitionVisitor {
public:
   virtual ~DefinitionVisitor() = default;
   virtual void Visit(const PrimitiveDefinition& d) = 0;
   virtual void Visit(const NamedFieldsDefinition& d) = 0;
   virtual void Visit(const WrappingDefinition& d) = 0;
   virtual void Visit(const ReferenceDefinition& d) = 0;
   virtual void Visit(const FlaggedFieldsDefinition& d) = 0;
};

class DataDefinition {
public:
   virtual ~DataDefinition() = default;
   int kind() const { return _kind; }
   virtual void Accept(DefinitionVisitor& v) const = 0;

   static DefinitionPtr Primitive(int kind);
   static DefinitionPtr Structure(std::string name, FieldTable fields);
   static DefinitionPtr Error(std::string name, FieldTable fields);
   static DefinitionPtr Optional(DefinitionPtr element);
   static DefinitionPtr List(DefinitionPtr element);
   static DefinitionPtr StructureRef(std::string name);
   static DefinitionPtr DynamicStructure(FieldTable fields, bool flag);
   static DefinitionPtr AnyError(FieldTable fields, bool flag);

protected:
   explicit DataDefinition(int kind) : _kind(kind) {}

private:
   int _kind;
};

// Kinds without parts of their own.
class PrimitiveDefinition : public DataDefinition {
public:
   explicit PrimitiveDefinition(int kind) : DataDefinition(kind) {}
   void Accept(DefinitionVisitor& v) const override { v.Visit(*this); }
};

// Kinds 6 and 9.
class NamedFieldsDefinition : public DataDefinition {
public:
   NamedFieldsDefinition(int kind, std::string name, FieldTable fields)
      : DataDefinition(kind), _name(std::move(name)), _fields(std::move(fields)) {}
   void Accept(DefinitionVisitor& v) const override { v.Visit(*this); }
   const std::string& name() const { return _name; }
   const FieldTable& fields() const { return _fields; }

private:
   std::string _name;
   FieldTable _fields;
};

// Kinds 7 and 8.
class WrappingDefinition : public DataDefinition {
public:
   WrappingDefinition(int kind, DefinitionPtr element) : DataDefinition(kind), _element(std::move(element)) {}
   void Accept(DefinitionVisitor& v) const override { v.Visit(*this); }
   const DefinitionPtr& element() const { return _element; }

private:
   DefinitionPtr _element;
};

// Kind 12.
class ReferenceDefinition : public DataDefinition {
public:
   explicit ReferenceDefinition(std::string name) : DataDefinition(DataType::STRUCTURE_REF), _name(std::move(name)) {}
   void Accept(DefinitionVisitor& v) const override { v.Visit(*this); }
   const std::string& name() const { return _name; }

private:
   std::string _name;
};

// Kinds 13 and 14.
class FlaggedFieldsDefinition : public DataDefinition {
public:
   FlaggedFieldsDefinition(int kind, FieldTable fields, bool flag)
      : DataDefinition(kind), _fields(std::move(fields)), _flag(flag) {}
   void Accept(DefinitionVisitor& v) const override { v.Visit(*this); }
   const FieldTable& fields() const { return _fields; }
   bool flag() const { return _flag; }

private:
   FieldTable _fields;
   bool _flag;
};

}  // namespace Data
}  // namespace Tovan

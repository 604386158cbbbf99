// Interface and method identifiers.
#pragma once

#include <memory>
#include <string>

namespace Tovan {
namespace Core {

class InterfaceIdentifier {
public:
   explicit InterfaceIdentifier(std::string name) : _name(std::move(name)) {}
   const std::string& name() const { return _name; }

private:
   std::string _name;
};

class MethodIdentifier {
public:
   MethodIdentifier(std::shared_ptr<const InterfaceIdentifier> iface, std::string name)
      : _iface(std::move(iface)), _name(std::move(name)) {}
   const std::shared_ptr<const InterfaceIdentifier>& interfaceIdentifier() const { return _iface; }
   // The method's own identifier within its interface.
   const std::string& name() const { return _name; }

private:
   std::shared_ptr<const InterfaceIdentifier> _iface;
   std::string _name;
};

}  // namespace Core
}  // namespace Tovan

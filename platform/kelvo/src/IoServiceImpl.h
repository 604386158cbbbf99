// Handle of a named I/O service; its threads do not depend on it.
#pragma once

#include <string>

#include "Kelvo/Object.h"

namespace Kelvo {
namespace System {

class IoServiceImpl : public ObjectImpl {
public:
   IoServiceImpl(std::string name, int threadCount) : _name(std::move(name)), _threadCount(threadCount) {}
   std::string ToString() const override {
      return "IoService '" + _name + "' (" + std::to_string(_threadCount) + " threads)";
   }

private:
   const std::string _name;
   const int _threadCount;
};

}  // namespace System
}  // namespace Kelvo

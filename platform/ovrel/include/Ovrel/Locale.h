// A session's locale object: the name of the locale its answers are
// localised for. Safe to read and set from several threads.
#pragma once

#include <mutex>
#include <string>

#include "Kelvo/Object.h"

namespace Ovrel {

class Locale : public Kelvo::ObjectImpl {
public:
   void SetLocale(const std::string& name) {
      std::lock_guard<std::mutex> guard(_mutex);
      _name = name;
   }
   std::string GetLocale() const {
      std::lock_guard<std::mutex> guard(_mutex);
      return _name;
   }
   std::string ToString() const override { return "Locale '" + GetLocale() + "'"; }

private:
   mutable std::mutex _mutex;
   std::string _name;
};

inline Kelvo::Ref<Locale> CreateLocale() { return Kelvo::Ref<Locale>(new Locale()); }

}  // namespace Ovrel

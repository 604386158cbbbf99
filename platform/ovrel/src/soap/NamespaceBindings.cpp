/*
 * Tracks the xmlns declarations of the open elements on one vector whose slots, and their strings'
 * capacity, are reused. A count per element lets Close drop exactly what the matching Open pushed,
 * and Find scans from the innermost slot outward, so inner declarations shadow outer ones.
 */
#include "NamespaceBindings.h"

namespace Ovrel {
namespace Soap {

namespace {
thread_local std::unique_ptr<NamespaceBindings> idle;
}  // namespace

std::unique_ptr<NamespaceBindings> NamespaceBindings::Take() {
   if (idle) return std::move(idle);
   return std::make_unique<NamespaceBindings>();
}

void NamespaceBindings::Give(std::unique_ptr<NamespaceBindings> bindings) noexcept {
   if (idle || !bindings || bindings->_stack.size() > kMaxKeptBindings) return;
   bindings->Clear();
   idle = std::move(bindings);
}

bool NamespaceBindings::Open(const char** attributes) {
   size_t pushed = 0;
   for (int i = 0; attributes[i]; i += 2) {
      std::string_view name(attributes[i]);
      // "xmlns" binds the default prefix and "xmlns:p" binds p; "xmlns:" and other names that only
      // start with xmlns are skipped.
      if (name.size() < 5 || name.compare(0, 5, "xmlns") != 0) continue;
      std::string_view prefix;
      if (name.size() > 6 && name[5] == ':')
         prefix = name.substr(6);
      else if (name.size() != 5)
         continue;
      if (_size == _stack.size()) _stack.emplace_back();
      Binding& binding = _stack[_size++];
      binding.prefix.assign(prefix);
      binding.uri.assign(attributes[i + 1]);
      ++pushed;
   }
   // A zero count is pushed too, so every Open leaves an entry for Close to pop.
   _counts.push_back(pushed);
   return pushed > 0;
}

bool NamespaceBindings::Close() {
   if (_counts.empty()) return false;
   size_t n = _counts.back();
   _counts.pop_back();
   _size -= n;
   return n > 0;
}

const std::string* NamespaceBindings::Find(std::string_view prefix) const {
   for (size_t i = _size; i-- > 0;)
      if (_stack[i].prefix == prefix) return &_stack[i].uri;
   return nullptr;
}

void NamespaceBindings::Clear() {
   _size = 0;
   _counts.clear();
}

}  // namespace Soap
}  // namespace Ovrel

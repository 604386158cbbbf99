// The namespace prefixes in scope while an envelope is read: a stack of
// (prefix, URI) bindings, innermost last. Bindings that go out of scope keep
// their strings' capacity, and an idle object is kept per thread (Take,
// Give), so that reading a typical envelope allocates nothing for them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Ovrel {
namespace Soap {

class NamespaceBindings {
public:
   // An empty object: the thread's idle one, or a new one.
   static std::unique_ptr<NamespaceBindings> Take();
   // Gives back an object from Take, to be kept unless it grew large.
   static void Give(std::unique_ptr<NamespaceBindings> bindings) noexcept;

   // An element starts: binds the xmlns attributes among its (name, value)
   // pairs. True when it bound any.
   bool Open(const char** attributes);
   // The innermost open element ends, and its bindings with it. True when
   // it had any.
   bool Close();
   // The URI bound to prefix ("" for the default namespace), or null.
   const std::string* Find(std::string_view prefix) const;

private:
   static constexpr size_t kMaxKeptBindings = 64;

   struct Binding {
      std::string prefix;
      std::string uri;
   };
   void Clear();

   std::vector<Binding> _stack;  // entries from _size on are out of scope
   size_t _size = 0;
   std::vector<size_t> _counts;  // bindings of each open element, innermost last
};

}  // namespace Soap
}  // namespace Ovrel

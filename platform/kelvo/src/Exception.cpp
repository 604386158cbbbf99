/*
 * Builds the messages and backtraces that the exception types carry. Each Throwable records raw
 * return addresses when it is constructed; Dump and Where turn them into text only when asked,
 * through backtrace_symbols and the C++ ABI demangler. Demangle and TypeName fall back to the raw
 * text whenever demangling fails.
 */
#include "Kelvo/Exception.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace Kelvo {

// Skipping 2 drops the frames of CaptureBacktrace and of this constructor.
Throwable::Throwable(std::string message)
   : _message(std::move(message)), _backtrace(CaptureBacktrace(2)) {}

std::string Throwable::Dump() const {
   std::string out = _message;
   for (const auto& frame : SymbolizeBacktrace(_backtrace)) out += "\n   " + frame;
   return out;
}

std::string Throwable::Where() const {
   if (_backtrace.empty()) return std::string();
   // Only the first retained frame is symbolized, to name where the exception was made.
   auto frames = SymbolizeBacktrace(Backtrace{_backtrace.front()});
   return frames.empty() ? std::string() : frames.front();
}

SystemException::SystemException(int err, const std::string& context)
   : Exception(context + ": " + std::strerror(err)), _err(err) {}

void ThrowTypeMismatchException(const std::string& expected, const std::string& actual) {
   throw TypeMismatchException("Expected type '" + expected + "', got '" + actual + "'");
}

namespace {
// "module(mangled+0x1f) [0x...]" -> "module(demangled+0x1f) [0x...]"
std::string Demangle(const char* frame) {
   const char* open = std::strchr(frame, '(');
   const char* plus = open ? std::strchr(open, '+') : nullptr;
   // The check plus == open + 1 catches a frame with an offset but no symbol, such as
   // "lib.so(+0x1f)", which is returned unchanged.
   if (!open || !plus || plus == open + 1) return frame;
   std::string mangled(open + 1, plus);
   int status = 0;
   std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), std::free);
   if (status != 0 || !name) return frame;
   // For example, "lib.so(_ZN5Kelvo3FooEv+0x1f) [0x4a]" becomes "lib.so(Kelvo::Foo()+0x1f)
   // [0x4a]".
   return std::string(frame, open + 1) + name.get() + plus;
}
}  // namespace

std::string TypeName(const std::type_info& type) {
   const char* raw = type.name();
   if (*raw == '*') ++raw;  // marks a type local to its unit
   int status = 0;
   std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(raw, nullptr, nullptr, &status), std::free);
   return status == 0 && name ? std::string(name.get()) : std::string(raw);
}

Backtrace CaptureBacktrace(int skip) {
   void* frames[48];
   int n = ::backtrace(frames, 48);
   // At most 48 frames are captured; a skip at or beyond the depth captured yields an empty
   // backtrace.
   if (skip > n) skip = n;
   return Backtrace(frames + skip, frames + n);
}

std::vector<std::string> SymbolizeBacktrace(const Backtrace& bt) {
   std::vector<std::string> out;
   if (bt.empty()) return out;
   std::unique_ptr<char*, void (*)(void*)> symbols(
      ::backtrace_symbols(bt.data(), static_cast<int>(bt.size())), std::free);
   if (!symbols) return out;
   for (size_t i = 0; i < bt.size(); ++i) out.push_back(Demangle(symbols.get()[i]));
   return out;
}

}  // namespace Kelvo

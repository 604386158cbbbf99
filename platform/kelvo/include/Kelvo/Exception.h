// Framework exceptions. Kelvo::Throwable derives from std::exception, keeps
// its message and the backtrace taken where it was built; every class answers
// Clone (heap copy) and Throw (throws a copy typed as its own class).
#pragma once

#include <exception>
#include <string>
#include <typeinfo>
#include <vector>

namespace Kelvo {

// Raw return addresses, innermost first; SymbolizeBacktrace names them.
using Backtrace = std::vector<void*>;

class Throwable : public std::exception {
public:
   explicit Throwable(std::string message);
   Throwable(const Throwable&) = default;
   Throwable& operator=(const Throwable&) = default;
   ~Throwable() override = default;

   const char* what() const noexcept override { return _message.c_str(); }
   const Backtrace& GetBacktrace() const { return _backtrace; }
   // Message followed by the backtrace, one frame a line.
   virtual std::string Dump() const;
   // Innermost recorded frame, or "" when none was captured.
   virtual std::string Where() const;
   virtual Throwable* Clone() const = 0;
   [[noreturn]] virtual void Throw() const = 0;

private:
   std::string _message;
   Backtrace _backtrace;
};

#define KELVO_THROWABLE_COMMON(Cls)                                    \
   Cls* Clone() const override { return new Cls(*this); }             \
   [[noreturn]] void Throw() const override { throw Cls(*this); }

class Exception : public Throwable {
public:
   explicit Exception(std::string message = std::string()) : Throwable(std::move(message)) {}
   KELVO_THROWABLE_COMMON(Exception)
};

#define KELVO_DECLARE_EXCEPTION(Cls)                                          \
   class Cls : public Exception {                                             \
   public:                                                                    \
      explicit Cls(std::string message = std::string())                      \
         : Exception(std::move(message)) {}                                   \
      KELVO_THROWABLE_COMMON(Cls)                                             \
   };

KELVO_DECLARE_EXCEPTION(NotFoundException)
KELVO_DECLARE_EXCEPTION(InvalidArgumentException)
KELVO_DECLARE_EXCEPTION(TypeMismatchException)
KELVO_DECLARE_EXCEPTION(InternalErrorException)
KELVO_DECLARE_EXCEPTION(InvalidStateException)
KELVO_DECLARE_EXCEPTION(AlreadyExistsException)
KELVO_DECLARE_EXCEPTION(IOException)
KELVO_DECLARE_EXCEPTION(OutOfMemoryException)

class NotInitializedException : public Exception {
public:
   explicit NotInitializedException(std::string message = std::string(),
                                    std::string first = std::string(),
                                    std::string second = std::string())
      : Exception(std::move(message)), _first(std::move(first)), _second(std::move(second)) {}
   const std::string& GetFirst() const { return _first; }
   const std::string& GetSecond() const { return _second; }
   KELVO_THROWABLE_COMMON(NotInitializedException)

private:
   std::string _first;
   std::string _second;
};

class SystemException : public Exception {
public:
   // Message is "<context>: <strerror(err)>"; err is kept.
   SystemException(int err, const std::string& context);
   int GetErrorCode() const { return _err; }
   KELVO_THROWABLE_COMMON(SystemException)

private:
   int _err;
};

// Throws TypeMismatchException "Expected type '<expected>', got '<actual>'".
[[noreturn]] void ThrowTypeMismatchException(const std::string& expected, const std::string& actual);

// The type's C++ name as source code spells it ("Kelvo::NotFoundException");
// the raw name when it cannot be demangled.
std::string TypeName(const std::type_info& type);

// Captures the calling thread's stack (cheap: addresses only).
Backtrace CaptureBacktrace(int skip = 0);
// One line per frame, demangled where possible.
std::vector<std::string> SymbolizeBacktrace(const Backtrace& bt);

}  // namespace Kelvo

// The answer to one request.
//
// A handler fills the status, headers and body and calls Complete, on its
// own thread or later from any other thread; the connection waits for it
// (deferred completion) and reads no further request meanwhile. A response
// is answered once: a second Complete, or changes after Complete, throw
// Kelvo::InvalidStateException. A response released without Complete is
// answered with a bodiless 500 and its connection is closed.
//
// Every answer carries the service's default headers (HttpSvc.h), then the
// handler's, a Content-Length equal to the body's size and, when the
// connection closes after it, "Connection: close". A HEAD answer carries the
// head the GET would have (Content-Length as set with SetContentLength, else
// the body's size) and no body.
#pragma once

#include <cstdint>
#include <string>

#include "Kelvo/Http/Types.h"
#include "Kelvo/Object.h"

namespace Kelvo {
namespace Http {

class Response : public virtual Object {
public:
   virtual void SetStatus(ResponseCode code) = 0;
   virtual void SetStatus(int code, const std::string& reason) = 0;
   virtual int GetStatus() const = 0;
   // Replaces every header of that name.
   virtual void SetHeader(const std::string& name, const std::string& value) = 0;
   virtual void AddHeader(const std::string& name, const std::string& value) = 0;
   // "Content-Type: type; charset=charset" (no charset part when empty).
   virtual void SetContentType(const std::string& type, const std::string& charset) = 0;
   // Announced length; must equal the body's size at Complete, except for HEAD.
   virtual void SetContentLength(int64_t length) = 0;
   // Replaces a cookie of the same name added before.
   virtual void AddCookie(const Ref<Cookie>& cookie) = 0;
   // 0: "Cache-Control: no-store"; n > 0: "Cache-Control: max-age=n"; below 0: no header.
   virtual void SetCacheMaxAge(int seconds) = 0;
   // Closes the connection after this answer.
   virtual void SetCloseConnection() = 0;

   virtual void Write(const char* data, size_t size) = 0;
   void Write(const std::string& text) { Write(text.data(), text.size()); }
   // The body so far, to append to directly.
   virtual std::string& GetBody() = 0;

   virtual void Complete() = 0;
   // Status, no body (beyond what was written), Complete.
   virtual void Answer(ResponseCode code) = 0;
   // True once Complete has run: the head is then on its way.
   virtual bool IsHeadSent() const = 0;
   bool IsCompleted() const { return IsHeadSent(); }
};

}  // namespace Http
}  // namespace Kelvo

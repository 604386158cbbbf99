// The server's response object: collects the answer and hands it to its
// connection on Complete (or a bodiless 500 when released uncompleted).
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "Kelvo/Http/Response.h"

namespace Kelvo {
namespace Http {

class ResponseImpl;

// What a response needs of its connection; called from any thread.
class ResponseSink {
public:
   virtual ~ResponseSink() = default;
   virtual void Send(Ref<ResponseImpl> response) = 0;
   virtual void Abandon() = 0;
};

class ResponseImpl : public Response, public ObjectImpl {
public:
   ResponseImpl(std::shared_ptr<ResponseSink> sink, const std::string* defaultHead, bool headOnly, bool close)
      : _sink(std::move(sink)), _defaultHead(defaultHead), _headOnly(headOnly), _close(close) {}
   ~ResponseImpl() override;

   void SetStatus(ResponseCode code) override { SetStatus(static_cast<int>(code), ReasonPhrase(static_cast<int>(code))); }
   void SetStatus(int code, const std::string& reason) override;
   int GetStatus() const override { return _status; }
   void SetHeader(const std::string& name, const std::string& value) override;
   void AddHeader(const std::string& name, const std::string& value) override;
   // The same, keeping the value's string.
   void SetHeader(const std::string& name, std::string&& value);
   void AddHeader(const std::string& name, std::string&& value);
   void SetContentType(const std::string& type, const std::string& charset) override;
   void SetContentLength(int64_t length) override;
   void AddCookie(const Ref<Cookie>& cookie) override;
   void SetCacheMaxAge(int seconds) override;
   void SetCloseConnection() override;
   void Write(const char* data, size_t size) override;
   std::string& GetBody() override { return _body; }
   void Complete() override;
   void Answer(ResponseCode code) override;
   bool IsHeadSent() const override { return _completed.load(std::memory_order_acquire); }
   std::string ToString() const override { return "Response " + std::to_string(_status); }

   // After Complete: the bytes to write.
   const std::string& GetHead() const { return _head; }
   bool SendsBody() const { return !_headOnly; }
   bool ClosesConnection() const { return _close; }
   // A failed handler: a bodiless 500 and the connection closed, unless completed already.
   void FailIfOpen();

private:
   void CheckOpen() const;
   void BuildHead();

   std::shared_ptr<ResponseSink> _sink;
   const std::string* _defaultHead;
   bool _headOnly;
   bool _close;
   std::atomic<bool> _completed{false};
   int _status = 200;
   std::string _reason = "OK";
   HeaderList _headers;
   std::vector<Ref<Cookie>> _cookies;
   int64_t _contentLength = -1;
   std::string _body;
   std::string _head;
};

}  // namespace Http
}  // namespace Kelvo

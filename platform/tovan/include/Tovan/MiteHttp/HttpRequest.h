// A parsed request head as a header range.
#pragma once

#include <memory>
#include <string_view>

#include "Tovan/MiteHttp/PhrParse.h"
#include "Tovan/Transport/Header.h"

namespace Tovan {
namespace Transport {
namespace MiteHttp {

class HeaderViewPair : public Header {
public:
   std::string_view name() const override { return _name; }
   std::string_view value() const override { return _value; }
   std::string_view _name, _value;
};

// The range yields ":method" with the request method first, then every header
// slot in order. It keeps the request's owner alive.
class HeaderRequestRange : public ForwardRange<Header> {
public:
   HeaderRequestRange(std::shared_ptr<const void> owner, const PhrRequest& req);
   const Header& current() const override { return _current; }
   void advance() override;
   bool atEnd() const override { return _index > _req.headers.count; }
   void reset() override;

private:
   void Load();
   std::shared_ptr<const void> _owner;
   const PhrRequest& _req;
   size_t _index = 0;  // 0 is ":method", i > 0 is slot i - 1
   HeaderViewPair _current;
};

class HttpRequest {
public:
   // owner keeps req (and the bytes its views point to) alive.
   HttpRequest(std::shared_ptr<const void> owner, const PhrRequest& req) : _owner(std::move(owner)), _req(req) {}
   std::shared_ptr<ForwardRange<Header>> headersPtr() const {
      return std::make_shared<HeaderRequestRange>(_owner, _req);
   }
   std::string_view method() const { return _req.method; }
   std::string_view path() const { return _req.path; }

private:
   std::shared_ptr<const void> _owner;
   const PhrRequest& _req;
};

}  // namespace MiteHttp
}  // namespace Transport
}  // namespace Tovan

/*
 * The server's response: calls before Complete check and collect the status, headers, cookies and
 * body. Complete builds the head once and hands the response to its sink. An uncompleted response
 * tells the sink to abandon it, either on release or through FailIfOpen. The atomic _completed
 * flag is exchanged, so exactly one of Complete and FailIfOpen acts on a response.
 */
#include "ResponseImpl.h"

#include "Kelvo/Exception.h"

namespace Kelvo {
namespace Http {

namespace {

void CheckHeaderText(const std::string& text) {
   for (char c : text)
      if (c == '\r' || c == '\n' || c == '\0') throw InvalidArgumentException("Header text holds a line break");
}

}  // namespace

ResponseImpl::~ResponseImpl() {
   // Released without Complete: the sink abandons the connection's answer.
   if (!_completed.load(std::memory_order_acquire) && _sink) _sink->Abandon();
}

void ResponseImpl::CheckOpen() const {
   if (_completed.load(std::memory_order_acquire)) throw InvalidStateException("The response is already complete");
}

void ResponseImpl::SetStatus(int code, const std::string& reason) {
   CheckOpen();
   // Only three-digit codes are taken.
   if (code < 100 || code > 999) throw InvalidArgumentException("Invalid status code " + std::to_string(code));
   CheckHeaderText(reason);
   _status = code;
   _reason = reason;
}

void ResponseImpl::SetHeader(const std::string& name, const std::string& value) {
   SetHeader(name, std::string(value));
}

void ResponseImpl::SetHeader(const std::string& name, std::string&& value) {
   CheckOpen();
   for (size_t i = 0; i < _headers.size();) {
      // Every header of the name goes, compared by HeaderNameEquals, before the single new one is
      // added.
      if (HeaderNameEquals(_headers[i].first, name)) _headers.erase(_headers.begin() + static_cast<long>(i));
      else ++i;
   }
   AddHeader(name, std::move(value));
}

void ResponseImpl::AddHeader(const std::string& name, const std::string& value) {
   AddHeader(name, std::string(value));
}

void ResponseImpl::AddHeader(const std::string& name, std::string&& value) {
   CheckOpen();
   if (name.empty()) throw InvalidArgumentException("A header needs a name");
   CheckHeaderText(name);
   CheckHeaderText(value);
   // Content-Length is kept as a number, not a header, so BuildHead writes it exactly once;
   // std::stoll throws on text with no leading number.
   if (HeaderNameEquals(name, "Content-Length")) {
      SetContentLength(std::stoll(value));
      return;
   }
   _headers.emplace_back(name, std::move(value));
}

void ResponseImpl::SetContentType(const std::string& type, const std::string& charset) {
   static const std::string kContentType = "Content-Type";
   std::string value;
   // 10 is the length of "; charset=".
   value.reserve(type.size() + 10 + charset.size());
   value += type;
   if (!charset.empty()) {
      value += "; charset=";
      value += charset;
   }
   SetHeader(kContentType, std::move(value));
}

void ResponseImpl::SetContentLength(int64_t length) {
   CheckOpen();
   if (length < 0) throw InvalidArgumentException("Negative content length");
   _contentLength = length;
}

void ResponseImpl::AddCookie(const Ref<Cookie>& cookie) {
   CheckOpen();
   if (!cookie) return;
   for (auto& c : _cookies) {
      // A cookie with the same name replaces the earlier one in its place.
      if (c->GetName() == cookie->GetName()) {
         c = cookie;
         return;
      }
   }
   _cookies.push_back(cookie);
}

void ResponseImpl::SetCacheMaxAge(int seconds) {
   // 0 gives "no-store" and 3600 gives "max-age=3600"; a negative value leaves Cache-Control as it
   // is.
   if (seconds == 0) SetHeader("Cache-Control", "no-store");
   else if (seconds > 0) SetHeader("Cache-Control", "max-age=" + std::to_string(seconds));
}

void ResponseImpl::SetCloseConnection() {
   CheckOpen();
   _close = true;
}

void ResponseImpl::Write(const char* data, size_t size) {
   CheckOpen();
   _body.append(data, size);
}

void ResponseImpl::BuildHead() {
   // A declared length must match the body unless only the head is sent: length 10 with an 8-byte
   // body throws.
   if (_contentLength >= 0 && !_headOnly && static_cast<uint64_t>(_contentLength) != _body.size())
      throw InvalidStateException("Content length " + std::to_string(_contentLength) + " differs from the body's " +
                                  std::to_string(_body.size()) + " bytes");
   _head.reserve(256);
   _head += "HTTP/1.1 ";
   _head += std::to_string(_status);
   _head += ' ';
   _head += _reason;
   _head += "\r\n";
   if (_defaultHead) _head += *_defaultHead;
   for (const auto& h : _headers) {
      _head += h.first;
      _head += ": ";
      _head += h.second;
      _head += "\r\n";
   }
   for (const auto& c : _cookies) {
      _head += "Set-Cookie: ";
      _head += c->ToSetCookie();
      _head += "\r\n";
   }
   _head += "Content-Length: ";
   // A head-only answer with a declared length of 1234 and no body reports 1234; otherwise the
   // body's own size is reported.
   _head += std::to_string(_headOnly && _contentLength >= 0 ? static_cast<uint64_t>(_contentLength) : _body.size());
   _head += "\r\n";
   if (_close) _head += "Connection: close\r\n";
   _head += "\r\n";
}

void ResponseImpl::Complete() {
   // The flag is set before the head is built, so a failed build leaves the response complete and
   // abandoned, and a second call throws.
   if (_completed.exchange(true, std::memory_order_acq_rel)) throw InvalidStateException("The response is already complete");
   try {
      BuildHead();
   } catch (...) {
      _sink->Abandon();
      throw;
   }
   _sink->Send(Ref<ResponseImpl>(this));
}

void ResponseImpl::Answer(ResponseCode code) {
   SetStatus(code);
   Complete();
}

void ResponseImpl::FailIfOpen() {
   // Does nothing once Complete or an earlier FailIfOpen has run.
   if (_completed.exchange(true, std::memory_order_acq_rel)) return;
   _sink->Abandon();
}

}  // namespace Http
}  // namespace Kelvo

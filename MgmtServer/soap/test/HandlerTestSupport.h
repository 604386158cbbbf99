// Helpers for the SDK request handler's tests: a Kelvo HTTP service on a
// loopback port with the handler in front of a recording inner handler, and
// plain HTTP/1.1 exchanges over a socket.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HttpTestSupport.h"
#include "Kelvo/Exception.h"
#include "Kelvo/Http/HttpSvc.h"
#include "Kelvo/System/Socket.h"
#include "ZeltaSoapRequestHandler.h"

namespace HandlerTest {

using Kelvo::Ref;

struct Answer {
   int status = 0;
   std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
   std::string body;

   std::string Header(const std::string& name) const {
      for (const auto& h : headers)
         if (h.first == name) return h.second;
      return std::string();
   }
   std::vector<std::string> Headers(const std::string& name) const {
      std::vector<std::string> values;
      for (const auto& h : headers)
         if (h.first == name) values.push_back(h.second);
      return values;
   }
};

inline Answer ParseAnswer(const std::string& raw) {
   Answer a;
   size_t headEnd = raw.find("\r\n\r\n");
   if (headEnd == std::string::npos) return a;
   std::istringstream head(raw.substr(0, headEnd));
   std::string line;
   std::getline(head, line);
   if (line.size() > 12) a.status = std::stoi(line.substr(9, 3));
   while (std::getline(head, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      size_t start = line.find_first_not_of(' ', colon + 1);
      a.headers.emplace_back(name, start == std::string::npos ? std::string() : line.substr(start));
   }
   a.body = raw.substr(headEnd + 4);
   return a;
}

// One request on a new connection, read until the server closes it.
inline Answer Exchange(int port, const std::string& method, const std::string& target,
                       const std::vector<std::pair<std::string, std::string>>& headers = {},
                       const std::string& body = std::string(), int timeoutSeconds = 20) {
   KelvoHttpTest::RawClient client(port);
   client.SetTimeout(timeoutSeconds);
   std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
   for (const auto& h : headers) request += h.first + ": " + h.second + "\r\n";
   if (!body.empty() || method == "POST") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
   request += "\r\n" + body;
   client.Send(request);
   return ParseAnswer(client.ReadAll());
}

// What the inner handler saw of one request.
struct Seen {
   std::string method;
   std::string target;
   std::string cookie;  // value of "halvex_soap_session", "" without one
   bool hadCookie = false;
   bool inline_ = false;  // ran on the thread that received the request
};

// Stands for the runtime's handler: records each request (by its "X-Req"
// header) and answers 200 "inner"; "X-Throw" makes it throw instead.
class RecordingInner : public Kelvo::Http::RequestHandlerMixin, public Kelvo::ObjectImpl {
public:
   void HandleGet(Kelvo::Http::Request* q, Kelvo::Http::Response* r) override { Record(q, r); }
   void HandlePost(Kelvo::Http::Request* q, Kelvo::Http::Response* r) override { Record(q, r); }

   void Entered(Kelvo::Http::Request* q) {
      std::lock_guard<std::mutex> g(_mutex);
      _entry[Key(q)] = std::this_thread::get_id();
   }
   bool Get(const std::string& key, Seen& out) {
      std::lock_guard<std::mutex> g(_mutex);
      auto it = _seen.find(key);
      if (it == _seen.end()) return false;
      out = it->second;
      return true;
   }
   size_t Count() {
      std::lock_guard<std::mutex> g(_mutex);
      return _seen.size();
   }

private:
   static std::string Key(Kelvo::Http::Request* q) {
      std::string key;
      q->GetHeader("X-Req", key);
      return key;
   }
   void Record(Kelvo::Http::Request* q, Kelvo::Http::Response* r) {
      Seen s;
      s.method = q->GetMethod();
      s.target = q->GetTarget();
      if (Kelvo::Http::Cookie* c = q->GetCookie("halvex_soap_session")) {
         s.hadCookie = true;
         s.cookie = c->GetValue();
      }
      {
         std::lock_guard<std::mutex> g(_mutex);
         auto it = _entry.find(Key(q));
         s.inline_ = it != _entry.end() && it->second == std::this_thread::get_id();
         _seen[Key(q)] = s;
      }
      std::string ignored;
      if (q->GetHeader("X-Throw", ignored)) throw Kelvo::InternalErrorException("inner handler failed");
      r->SetContentType("text/plain", "");
      r->Write("inner");
      r->Complete();
   }

   std::mutex _mutex;
   std::map<std::string, std::thread::id> _entry;
   std::map<std::string, Seen> _seen;
};

// Notes the receiving thread, then hands the request to the handler under test.
class EntryRecorder : public Kelvo::Http::RequestHandlerMixin, public Kelvo::ObjectImpl {
public:
   EntryRecorder(Ref<RecordingInner> inner, Ref<Kelvo::Http::RequestHandler> handler)
      : _inner(std::move(inner)), _handler(std::move(handler)) {}
   void HandleGet(Kelvo::Http::Request* q, Kelvo::Http::Response* r) override {
      _inner->Entered(q);
      _handler->HandleGet(q, r);
   }
   void HandleHead(Kelvo::Http::Request* q, Kelvo::Http::Response* r) override {
      _inner->Entered(q);
      _handler->HandleHead(q, r);
   }
   void HandlePost(Kelvo::Http::Request* q, Kelvo::Http::Response* r) override {
      _inner->Entered(q);
      _handler->HandlePost(q, r);
   }

private:
   Ref<RecordingInner> _inner;
   Ref<Kelvo::Http::RequestHandler> _handler;
};

// A Kelvo HTTP service on 127.0.0.1:<ephemeral port>.
class Server {
public:
   Server() {
      _http = KelvoHttpTest::CreateLoopbackHttpSvc(_port);
   }
   ~Server() { _http->Stop(); }

   // A handler at path with wsdlRoot, in front of inner.
   void Add(const std::string& path, const std::string& wsdlRoot, const Ref<RecordingInner>& inner,
            size_t waitingLookups = ZeltaSoapRequestHandler::WaitingCookieLookups()) {
      Ref<Kelvo::Http::RequestHandler> handler(new ZeltaSoapRequestHandler(
         Kelvo::Service::StaticLogger("ZeltaSoapSvc"), wsdlRoot, path, inner, waitingLookups));
      _http->AddHandler(path, Ref<Kelvo::Http::RequestHandler>(new EntryRecorder(inner, handler)));
   }
   void Start() { _http->Start(); }
   int Port() const { return _port; }

private:
   Ref<Kelvo::Http::HttpSvc> _http;
   int _port = 0;
};

}  // namespace HandlerTest

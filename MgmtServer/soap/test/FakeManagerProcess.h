// The fake manager (tests/fakes/fakemgr) as a child process on an ephemeral
// loopback port, and its control interface: call log, scripted failures,
// proxy endpoints, state.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "Kelvo/Http/UserAgent.h"

// Passed to posix_spawn so the child inherits the test's environment.
extern char** environ;

namespace ZeltaTest {

// Owns a child process, its temporary directory and an HTTP agent bound to its port. The
// constructor returns only once the port is known, and the destructor stops the child and deletes
// the directory.
class FakeManagerProcess {
public:
   FakeManagerProcess() {
      std::string pattern = "/tmp/fakemgr-XXXXXX";
      // mkdtemp rewrites the XXXXXX in place, which is why the writable buffer from pattern.data()
      // is passed; _dir takes the resulting name.
      if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
      _dir = pattern;
      std::string portFile = _dir + "/port";
      // Port 0 lets the fake pick a free port, which it writes to portFile.
      std::vector<std::string> args = {"python3", ZELTA_FAKEMGR_DIR, "--port", "0", "--port-file", portFile};
      std::vector<char*> argv;
      // argv points into the strings in args, so args must stay alive until the spawn call.
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      if (::posix_spawn(&_pid, "/usr/bin/python3", nullptr, nullptr, argv.data(), environ) != 0)
         throw std::runtime_error("cannot start the fake manager");
      // Polls up to 400 × 50 ms (about 20 s). A missing file, or text that does not read as a
      // number, leaves _port at 0 and retries.
      for (int i = 0; i < 400 && _port == 0; ++i) {
         std::ifstream in(portFile);
         if (!(in >> _port)) _port = 0;
         if (_port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (_port == 0) throw std::runtime_error("the fake manager did not start");
      _agent = Kelvo::Http::CreateHttpUserAgent(
         Kelvo::Http::CreateTCPConnectionSpec("127.0.0.1", _port, nullptr, {}), nullptr);
   }
   // SIGTERM, then waitpid reaps the child so it does not linger; the temporary directory is
   // removed after that.
   ~FakeManagerProcess() {
      ::kill(_pid, SIGTERM);
      int status = 0;
      ::waitpid(_pid, &status, 0);
      std::system(("rm -rf " + _dir).c_str());
   }
   FakeManagerProcess(const FakeManagerProcess&) = delete;
   FakeManagerProcess& operator=(const FakeManagerProcess&) = delete;

   int GetPort() const { return _port; }

   // "calls", "state", "failures", "endpoints": the control resource.
   std::string Send(const std::string& method, const std::string& what, const std::string& body = "") {
      Kelvo::Http::ClientRequest request;
      request.method = method;
      request.target = "/fakemgr/" + what;
      request.body = body;
      if (!body.empty()) request.headers = {{"Content-Type", "application/json"}};
      Kelvo::Http::ClientResponse response = _agent->Send(request);
      // Any status other than 200 throws with the fake's own response body, so the test sees its
      // error text.
      if (response.status != 200) throw std::runtime_error("fakemgr " + what + ": " + response.body);
      return response.body;
   }
   void AddFailure(const std::string& ruleJson) { Send("POST", "failures", ruleJson); }
   void SetEndpoints(const std::string& listJson) { Send("POST", "endpoints", listJson); }
   void ClearCalls() { Send("DELETE", "calls"); }

   static rapidjson::Document Parse(const std::string& text) {
      rapidjson::Document document;
      document.Parse(text.c_str());
      if (document.HasParseError()) throw std::runtime_error("not JSON: " + text);
      return document;
   }
   rapidjson::Document Calls() { return Parse(Send("GET", "calls")); }
   rapidjson::Document Endpoints() {
      rapidjson::Document state = Parse(Send("GET", "state"));
      rapidjson::Document endpoints;
      // CopyFrom deep-copies into endpoints' own allocator; this is required because state, which
      // owns the original value, is destroyed on return.
      endpoints.CopyFrom(state["endpoints"], endpoints.GetAllocator());
      return endpoints;
   }
   // Names of the logged calls, in order.
   std::vector<std::string> CallNames() {
      rapidjson::Document calls = Calls();
      std::vector<std::string> names;
      for (const auto& call : calls.GetArray())
         names.push_back(call["method"].IsString() ? call["method"].GetString() : "");
      return names;
   }

private:
   std::string _dir;
   pid_t _pid = -1;
   int _port = 0;
   Kelvo::Ref<Kelvo::Http::UserAgent> _agent;
};

}  // namespace ZeltaTest

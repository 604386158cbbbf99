// The fake manager (tests/fakes/fakemgr) as a child process on an ephemeral
// loopback port, started with a scenario file, and its control interface.
#pragma once

#include <signal.h>
#include <spawn.h>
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

// This is the calling process's environment; passing it to posix_spawn lets the fake manager
// inherit it.
extern char** environ;

namespace MobTest {

class FakeManager {
public:
   // Writes the scenario into dir and launches the script with port 0 so the system picks a free
   // port. It then waits for the child to write that port number to the port file.
   FakeManager(const std::string& dir, const std::string& scenarioJson) {
      const std::string scenario = dir + "/scenario.json", portFile = dir + "/fakemgr.port";
      std::ofstream(scenario) << scenarioJson;
      std::vector<std::string> args = {"python3", ZELTA_FAKEMGR_DIR, "--port", "0", "--port-file", portFile,
                                       "--scenario", scenario};
      std::vector<char*> argv;
      // data() needs non-const strings. args outlives the spawn call, so the pointers stay valid.
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      if (::posix_spawn(&_pid, "/usr/bin/python3", nullptr, nullptr, argv.data(), environ) != 0)
         throw std::runtime_error("cannot start the fake manager");
      // Polls up to 400 times at 50 ms each, about 20 seconds. A missing or partly written file
      // reads as 0 and is retried.
      for (int i = 0; i < 400 && _port == 0; ++i) {
         std::ifstream in(portFile);
         if (!(in >> _port)) _port = 0;
         if (_port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (_port == 0) {
         // A constructor that throws runs no destructor, so the child is killed here.
         Stop();
         throw std::runtime_error("the fake manager did not start");
      }
      _agent = Kelvo::Http::CreateHttpUserAgent(Kelvo::Http::CreateTCPConnectionSpec("127.0.0.1", _port, nullptr, {}),
                                                nullptr);
   }
   ~FakeManager() { Stop(); }
   // A copy would let two objects kill and reap the same child.
   FakeManager(const FakeManager&) = delete;
   FakeManager& operator=(const FakeManager&) = delete;

   int Port() const { return _port; }

   std::string Send(const std::string& method, const std::string& what, const std::string& body = "") {
      Kelvo::Http::ClientRequest request;
      request.method = method;
      request.target = "/fakemgr/" + what;
      request.body = body;
      if (!body.empty()) request.headers = {{"Content-Type", "application/json"}};
      Kelvo::Http::ClientResponse response = _agent->Send(request);
      // Any status but 200 throws, with the fake's answer in the message.
      if (response.status != 200) throw std::runtime_error("fakemgr " + what + ": " + response.body);
      return response.body;
   }
   static rapidjson::Document Parse(const std::string& text) {
      rapidjson::Document document;
      document.Parse(text.c_str());
      if (document.HasParseError()) throw std::runtime_error("not JSON: " + text);
      return document;
   }
   // Names of the logged calls, in order.
   std::vector<std::string> CallNames() {
      rapidjson::Document calls = Parse(Send("GET", "calls"));
      std::vector<std::string> names;
      for (const auto& call : calls.GetArray())
         names.push_back(call["method"].IsString() ? call["method"].GetString() : "");
      return names;
   }
   int CallsOf(const std::string& method) {
      int n = 0;
      // Each match adds 1 through the bool.
      for (const auto& name : CallNames()) n += name == method;
      return n;
   }
   void AddFailure(const std::string& ruleJson) { Send("POST", "failures", ruleJson); }
   rapidjson::Document State() { return Parse(Send("GET", "state")); }

private:
   void Stop() {
      // Stop sets _pid to -1 after the first stop, so later calls, such as the destructor's, do
      // nothing.
      if (_pid <= 0) return;
      ::kill(_pid, SIGTERM);
      int status = 0;
      ::waitpid(_pid, &status, 0);
      _pid = -1;
   }
   pid_t _pid = -1;
   int _port = 0;
   Kelvo::Ref<Kelvo::Http::UserAgent> _agent;
};

}  // namespace MobTest

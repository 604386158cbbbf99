// The fake manager (tests/fakes/fakemgr) as a child process on an ephemeral
// loopback port, started with a JSON scenario, and its failure rules.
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

#include "Kelvo/Http/UserAgent.h"

extern char** environ;

namespace PrivCheckerTest {

class FakeManager {
public:
   // The fake manager is started with port 0, which makes it choose a free port and write it to a
   // file. The port file is polled up to 400 times, 50 ms apart (about 20 s). A zero port after
   // that throws.
   explicit FakeManager(const std::string& scenarioJson) {
      std::string pattern = ::testing::TempDir() + "/privchecker-fakemgr-XXXXXX";
      if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
      _dir = pattern;
      // The temporary stream is flushed and closed at the end of the statement, before the child
      // is started.
      std::ofstream(_dir + "/scenario.json") << scenarioJson;
      std::string portFile = _dir + "/port";
      std::vector<std::string> args = {"python3", ZELTA_FAKEMGR_DIR, "--port", "0", "--port-file", portFile,
                                       "--scenario", _dir + "/scenario.json"};
      std::vector<char*> argv;
      // argv points into the strings of args, which must outlive the spawn.
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      // posix_spawnp searches PATH for python3 and returns an error number instead of setting
      // errno.
      if (::posix_spawnp(&_pid, "python3", nullptr, nullptr, argv.data(), environ) != 0)
         throw std::runtime_error("cannot start the fake manager");
      for (int i = 0; i < 400 && _port == 0; ++i) {
         std::ifstream in(portFile);
         // An empty or half-written file makes the read fail; this counts as 0, and the file is
         // read again.
         if (!(in >> _port)) _port = 0;
         if (_port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (_port == 0) throw std::runtime_error("the fake manager did not start");
      _agent = Kelvo::Http::CreateHttpUserAgent(
         Kelvo::Http::CreateTCPConnectionSpec("127.0.0.1", _port, nullptr, {}), nullptr);
   }
   // SIGTERM, then waitpid, reaps the child. The two files are removed first because rmdir only
   // removes an empty directory.
   ~FakeManager() {
      ::kill(_pid, SIGTERM);
      int status = 0;
      ::waitpid(_pid, &status, 0);
      std::remove((_dir + "/scenario.json").c_str());
      std::remove((_dir + "/port").c_str());
      ::rmdir(_dir.c_str());
   }
   // Copies would kill and clean up the same child and directory twice.
   FakeManager(const FakeManager&) = delete;
   FakeManager& operator=(const FakeManager&) = delete;

   int GetPort() const { return _port; }

   // Rules and call logs live under /fakemgr/ on the child. Bodies are sent as JSON.
   void AddFailure(const std::string& ruleJson) { Send("POST", "failures", ruleJson); }
   void ClearFailures() { Send("DELETE", "failures"); }
   void ClearCalls() { Send("DELETE", "calls"); }
   // How many logged calls are of method.
   int CallsOf(const std::string& method) {
      // Counts textual matches of "method": "<method>", so this relies on the child writing a
      // space after the colon.
      std::string calls = Send("GET", "calls"), needle = "\"method\": \"" + method + "\"";
      int n = 0;
      for (size_t at = calls.find(needle); at != std::string::npos; at = calls.find(needle, at + 1)) ++n;
      return n;
   }

private:
   std::string Send(const std::string& method, const std::string& what, const std::string& body = "") {
      Kelvo::Http::ClientRequest request;
      request.method = method;
      request.target = "/fakemgr/" + what;
      request.body = body;
      if (!body.empty()) request.headers = {{"Content-Type", "application/json"}};
      Kelvo::Http::ClientResponse response = _agent->Send(request);
      // Any status other than 200 throws, with the child's body in the message.
      if (response.status != 200) throw std::runtime_error("fakemgr " + what + ": " + response.body);
      return response.body;
   }

   std::string _dir;
   pid_t _pid = -1;
   int _port = 0;
   Kelvo::Ref<Kelvo::Http::UserAgent> _agent;
};

}  // namespace PrivCheckerTest

// The fake manager (tests/fakes/fakemgr) as a child process on an ephemeral
// loopback port, optionally with a JSON scenario (users, privileges,
// endpoints, failures: see its --help), and its control interface: call
// log, failure rules, proxy endpoints, state; plus a login by user name and
// password as a client does.
//
// The fake knows the daemon's own user (kDaemonUser) from its credentials
// file, written once per process, readable by this user only;
// CREDENTIALS_DIRECTORY names its directory, so the process's local manager
// connections log in as the daemon does.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "Kelvo/Http/UserAgent.h"

extern char** environ;

namespace ZeltaTest {

class FakeManager {
public:
   explicit FakeManager(const std::string& scenarioJson = std::string()) {
      std::string pattern = "/tmp/fakemgr-XXXXXX";
      if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
      _dir = pattern;
      // The fake reads the daemon's login from its file: no password on a command line.
      std::vector<std::string> args = {ZELTA_PYTHON, ZELTA_FAKEMGR_DIR, "--port", "0", "--port-file", PortFile(),
                                       "--stop-on-stdin-eof", "--user-file", DaemonCredentialsFile()};
      if (!scenarioJson.empty()) {
         std::ofstream(ScenarioFile()) << scenarioJson;
         args.insert(args.end(), {"--scenario", ScenarioFile()});
      }
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      // The child reads a pipe whose only writer is this process: when this
      // process ends, even killed by a sanitizer report, the child sees the
      // end of its input and stops instead of holding ctest's output open.
      int lifeline[2];
      if (::pipe2(lifeline, O_CLOEXEC) != 0) {
         RemoveFiles();
         throw std::runtime_error("cannot make the fake manager's pipe");
      }
      posix_spawn_file_actions_t actions;
      ::posix_spawn_file_actions_init(&actions);
      ::posix_spawn_file_actions_adddup2(&actions, lifeline[0], STDIN_FILENO);
      int spawned = ::posix_spawn(&_pid, ZELTA_PYTHON, &actions, nullptr, argv.data(), environ);
      ::posix_spawn_file_actions_destroy(&actions);
      ::close(lifeline[0]);
      _lifeline = lifeline[1];
      if (spawned != 0) {
         _pid = -1;
         Stop();
         throw std::runtime_error("cannot start the fake manager");
      }
      for (int i = 0; i < 400 && _port == 0; ++i) {
         std::ifstream in(PortFile());
         if (!(in >> _port)) _port = 0;
         if (_port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (_port == 0) {
         Stop();
         throw std::runtime_error("the fake manager did not start");
      }
      _agent = Kelvo::Http::CreateHttpUserAgent(
         Kelvo::Http::CreateTCPConnectionSpec("127.0.0.1", _port, nullptr, {}), nullptr);
   }
   ~FakeManager() { Stop(); }
   FakeManager(const FakeManager&) = delete;
   FakeManager& operator=(const FakeManager&) = delete;

   int GetPort() const { return _port; }

   static constexpr const char* kDaemonUser = "zeltamgmtd";
   // The daemon user's password at the fake (one per test process).
   static const std::string& DaemonPassword() {
      static const std::string password = [] {
         std::string text = "daemon-";
         std::ifstream random("/dev/urandom", std::ios::binary);
         for (int i = 0; i < 12; ++i) text += "0123456789abcdef"[random.get() & 15];
         return text;
      }();
      return password;
   }
   // Ends every session of the user at the fake (the daemon's by default).
   int EndSessionsOf(const std::string& user = kDaemonUser) {
      return Parse(Send("DELETE", "sessions/" + user))["ended"].GetInt();
   }

   // "calls", "state", "failures", "endpoints": the control resource.
   std::string Send(const std::string& method, const std::string& what, const std::string& body = "") {
      Kelvo::Http::ClientRequest request;
      request.method = method;
      request.target = "/fakemgr/" + what;
      request.body = body;
      if (!body.empty()) request.headers = {{"Content-Type", "application/json"}};
      Kelvo::Http::ClientResponse response = _agent->Send(request);
      if (response.status != 200) throw std::runtime_error("fakemgr " + what + ": " + response.body);
      return response.body;
   }
   void AddFailure(const std::string& ruleJson) { Send("POST", "failures", ruleJson); }
   void ClearFailures() { Send("DELETE", "failures"); }
   void SetEndpoints(const std::string& listJson) { Send("POST", "endpoints", listJson); }
   void ClearCalls() { Send("DELETE", "calls"); }
   // Calls a "hold" rule keeps waiting now; a release lets them all go on.
   int Held() { return Parse(Send("GET", "held"))["held"].GetInt(); }
   int Release() { return Parse(Send("POST", "release"))["released"].GetInt(); }

   static rapidjson::Document Parse(const std::string& text) {
      rapidjson::Document document;
      document.Parse(text.c_str());
      if (document.HasParseError()) throw std::runtime_error("not JSON: " + text);
      return document;
   }
   // The call log as the fake writes it (JSON text), and parsed.
   std::string CallLog() { return Send("GET", "calls"); }
   rapidjson::Document Calls() { return Parse(CallLog()); }
   rapidjson::Document State() { return Parse(Send("GET", "state")); }
   rapidjson::Document Endpoints() {
      rapidjson::Document state = State();
      rapidjson::Document endpoints;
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
   int CallsOf(const std::string& method) {
      int n = 0;
      for (const std::string& name : CallNames()) n += name == method;
      return n;
   }

   // Logs in by user name and password on "/sdk": the session cookie's value
   // and the CSRF token the answer carries.
   void Login(const std::string& user, const std::string& password, std::string& cookie, std::string& csrf) {
      Kelvo::Http::ClientRequest request;
      request.method = "POST";
      request.target = "/sdk";
      request.headers = {{"Content-Type", "text/xml; charset=utf-8"}, {"SOAPAction", "\"urn:zun/7.0.3.0\""}};
      request.body =
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\""
         " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><soapenv:Body>"
         "<Login xmlns=\"urn:zun\"><_this type=\"SessionManager\">SessionManager</_this>"
         "<userName>" + user + "</userName><password>" + password + "</password></Login>"
         "</soapenv:Body></soapenv:Envelope>";
      // A user agent of its own: the control agent keeps no manager cookie.
      Ref<Kelvo::Http::UserAgent> agent = Kelvo::Http::CreateHttpUserAgent(
         Kelvo::Http::CreateTCPConnectionSpec("127.0.0.1", _port, nullptr, {}), nullptr);
      Kelvo::Http::ClientResponse response = agent->Send(request);
      if (response.status != 200) throw std::runtime_error("login failed: " + response.body);
      std::string setCookie;
      const std::string prefix = "halvex_soap_session=";
      if (!response.GetHeader("Set-Cookie", setCookie) || setCookie.compare(0, prefix.size(), prefix) != 0)
         throw std::runtime_error("no session cookie");
      cookie = setCookie.substr(prefix.size(), setCookie.find(';') - prefix.size());
      csrf.clear();
      response.GetHeader("X-CSRF-Token", csrf);
   }

private:
   template <class T>
   using Ref = Kelvo::Ref<T>;

   // Writes the daemon's credentials file once; its path.
   static const std::string& DaemonCredentialsFile() {
      static const std::string written = [] {
         std::string pattern = "/tmp/zelta-credentials-XXXXXX";
         if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
         static const std::string dir = pattern;
         std::string file = dir + "/zelta-manager-login";
         int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
         if (fd < 0) throw std::runtime_error("cannot write " + file);
         std::string line = std::string(kDaemonUser) + ":" + DaemonPassword() + "\n";
         bool ok = ::write(fd, line.data(), line.size()) == ssize_t(line.size());
         ::close(fd);
         if (!ok) throw std::runtime_error("cannot write " + file);
         ::setenv("CREDENTIALS_DIRECTORY", dir.c_str(), 1);
         std::atexit([] {
            std::remove((dir + "/zelta-manager-login").c_str());
            ::rmdir(dir.c_str());
         });
         return file;
      }();
      return written;
   }

   std::string PortFile() const { return _dir + "/port"; }
   std::string ScenarioFile() const { return _dir + "/scenario.json"; }
   void RemoveFiles() {
      std::remove(PortFile().c_str());
      std::remove(ScenarioFile().c_str());
      ::rmdir(_dir.c_str());
   }
   void Stop() {
      if (_pid > 0) {
         ::kill(_pid, SIGTERM);
         int status = 0;
         ::waitpid(_pid, &status, 0);
         _pid = -1;
      }
      if (_lifeline >= 0) ::close(_lifeline);
      _lifeline = -1;
      RemoveFiles();
   }

   std::string _dir;
   pid_t _pid = -1;
   int _lifeline = -1;  // write end of the child's standard input
   int _port = 0;
   Kelvo::Ref<Kelvo::Http::UserAgent> _agent;
};

}  // namespace ZeltaTest

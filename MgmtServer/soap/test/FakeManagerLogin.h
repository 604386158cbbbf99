// The fake manager (tests/fakes/fakemgr) run as a process on a loopback
// port, and plain HTTP calls to it: a login, the call log, failure rules.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "HandlerTestSupport.h"

namespace HandlerTest {

class FakeManager {
public:
   // Starts the fake with one user; dir receives its port file.
   FakeManager(const std::string& dir, const std::string& user) {
      std::string portFile = dir + "/fakemgr.port";
      _pid = ::fork();
      if (_pid < 0) throw std::runtime_error("fork failed");
      if (_pid == 0) {
         ::execl(ZELTA_PYTHON, ZELTA_PYTHON, ZELTA_FAKEMGR_DIR, "--port", "0", "--port-file", portFile.c_str(),
                 "--user", user.c_str(), static_cast<char*>(nullptr));
         ::_exit(127);
      }
      for (int i = 0; i < 200 && _port == 0; ++i) {
         std::string text = KelvoHttpTest::ReadFile(portFile);
         if (!text.empty() && text.back() == '\n') _port = std::stoi(text);
         else std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (_port == 0) {
         Stop();
         throw std::runtime_error("the fake manager did not start");
      }
   }
   ~FakeManager() { Stop(); }
   FakeManager(const FakeManager&) = delete;
   FakeManager& operator=(const FakeManager&) = delete;

   int Port() const { return _port; }

   // Logs in by user name and password; the session cookie and CSRF token.
   void Login(const std::string& user, const std::string& password, std::string& cookie, std::string& csrf) {
      std::string body =
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\""
         " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><soapenv:Body>"
         "<Login xmlns=\"urn:zun\"><_this type=\"SessionManager\">SessionManager</_this>"
         "<userName>" + user + "</userName><password>" + password + "</password></Login>"
         "</soapenv:Body></soapenv:Envelope>";
      Answer a = Exchange(_port, "POST", "/sdk",
                          {{"Content-Type", "text/xml; charset=utf-8"}, {"SOAPAction", "\"urn:zun/7.0.3.0\""}}, body);
      if (a.status != 200) throw std::runtime_error("login failed: " + a.body);
      std::string setCookie = a.Header("set-cookie");
      const std::string prefix = "halvex_soap_session=";
      if (setCookie.compare(0, prefix.size(), prefix) != 0) throw std::runtime_error("no session cookie");
      cookie = setCookie.substr(prefix.size(), setCookie.find(';') - prefix.size());
      csrf = a.Header("x-csrf-token");
   }

   // The call log as JSON text.
   std::string Calls() { return Exchange(_port, "GET", "/fakemgr/calls").body; }
   // How many logged calls are of method.
   int CallsOf(const std::string& method) {
      std::string calls = Calls(), needle = "\"method\": \"" + method + "\"";
      int n = 0;
      for (size_t at = calls.find(needle); at != std::string::npos; at = calls.find(needle, at + 1)) ++n;
      return n;
   }
   void AddFailure(const std::string& json) {
      Answer a = Exchange(_port, "POST", "/fakemgr/failures", {{"Content-Type", "application/json"}}, json);
      if (a.status != 200) throw std::runtime_error("failure rule refused: " + a.body);
   }

private:
   void Stop() {
      if (_pid <= 0) return;
      ::kill(_pid, SIGTERM);
      int status = 0;
      ::waitpid(_pid, &status, 0);
      _pid = -1;
   }

   pid_t _pid = -1;
   int _port = 0;
};

}  // namespace HandlerTest

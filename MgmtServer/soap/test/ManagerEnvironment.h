// One fake manager (run as a process, knowing user alice) and one
// application per test program; the server's HTTP port, on which the access
// checker reaches the manager, is the fake's.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "HttpTestSupport.h"
#include "Kelvo/Service/Logger.h"
#include "ZeltaMgmtAccessChecker.h"
#include "ZeltaMgmtServer.h"
#include "ZeltaTest/FakeManager.h"
#include "ZeltaTest/Log.h"

namespace HandlerTest {

class ManagerEnvironment : public ::testing::Environment {
public:
   // afterInit runs once the server and the checker are initialised, with
   // the fake manager's port.
   static ManagerEnvironment* Add(std::string appName, std::string logLevel,
                                  std::function<void(int port)> afterInit = nullptr) {
      auto* env = new ManagerEnvironment(std::move(appName), std::move(logLevel), std::move(afterInit));
      ::testing::AddGlobalTestEnvironment(env);
      return env;
   }

   void SetUp() override {
      _manager = new ZeltaTest::FakeManager(R"({"users": {"alice": "secret"}})");
      _logFile = ZeltaTest::CreateTestApp(_appName, _logLevel);
      ZeltaMgmtServer::GetInstance()->Init("zelta", _manager->GetPort());
      ZeltaMgmtAccessChecker::GetInstance()->Init();
      if (_afterInit) _afterInit(_manager->GetPort());
   }

   void TearDown() override {
      delete _manager;
      _manager = nullptr;
      Kelvo::Service::FlushLogs();
      KelvoHttpTest::RemoveDir(_logFile.substr(0, _logFile.rfind('/')));
   }

   ZeltaTest::FakeManager* Manager() const { return _manager; }
   const std::string& LogFile() const { return _logFile; }

private:
   ManagerEnvironment(std::string appName, std::string logLevel, std::function<void(int)> afterInit)
      : _appName(std::move(appName)), _logLevel(std::move(logLevel)), _afterInit(std::move(afterInit)) {}

   std::string _appName;
   std::string _logLevel;
   std::function<void(int)> _afterInit;
   ZeltaTest::FakeManager* _manager = nullptr;
   std::string _logFile;
};

}  // namespace HandlerTest

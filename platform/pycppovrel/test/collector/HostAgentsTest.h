// A fake manager process with a scenario of hosts, the local manager
// connection on its port and a fresh host manager for each test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Ovrel/MoRef.h"
#include "Ovrel/Type.h"
#include "PyCppOvrel/HostManager.h"
#include "PyCppOvrel/SoapConnection.h"
#include "ZeltaTest/FakeManager.h"

class HostAgentsTest : public ::testing::Test {
protected:
   explicit HostAgentsTest(const char* scenario) : _fake(scenario) {}

   void SetUp() override {
      Ovrel::InitializeStaticTypes();
      PyCppOvrel::SoapConnection::SetLocalHttpPort(_fake.GetPort());
      _connection = PyCppOvrel::SoapConnection::GetLocalZunServiceConnection(Zun::ostraNamespaceId);
      PyCppOvrel::HostManager::Init();
   }
   void TearDown() override {
      PyCppOvrel::HostManager::Init();
      if (_connection) _connection->Disconnect();
   }

   static Kelvo::Ref<Ovrel::MoRef> Host(const std::string& id) {
      return Ovrel::MakeMoRef(Ovrel::GetMoType<Zun::HostSystem>(), id);
   }

   ZeltaTest::FakeManager _fake;
   Kelvo::Ref<PyCppOvrel::SoapConnection> _connection;
};

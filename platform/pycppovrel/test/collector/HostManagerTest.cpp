// Host stub adapters against the fake manager process: the manager's host
// summary names each host's own endpoint and server identity; the adapter
// is made once per host and its calls reach that host's endpoint.
#include <gtest/gtest.h>

#include <string>

#include "Kelvo/Exception.h"
#include "Ovrel/Faults.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/Type.h"
#include "PyCppOvrel/HostManager.h"
#include "PyCppOvrel/SoapConnection.h"
#include "HostAgentsTest.h"
#include "ZeltaTest/FakeManager.h"

using Kelvo::Ref;
using Ovrel::MoRef;
using PyCppOvrel::HostManager;
using PyCppOvrel::HostStubAdapter;
using PyCppOvrel::SoapConnection;

namespace {

// Checks that the host manager builds one stub adapter per host from the fake manager's host
// summary, and that the adapter's calls go to that host's endpoint. Agent reads the fake's state
// to learn which URL and server identity it gave each host. HostCalls keeps only host-bound
// entries of the call log. Together they let each test compare the adapter against what the fake
// itself recorded. Adapters stay cached until HostManager::Init runs, and the summary-read counts
// below observe that. host-2's server identity is fixed by the scenario; host-1's is whatever the
// fake assigns.
const char kScenario[] = R"({
   "hosts": [{"id": "host-1", "name": "esx-1", "cluster": "cluster-1"},
             {"id": "host-2", "name": "esx-2", "serverGuid": "guid-of-host-2"}],
   "clusters": [{"id": "cluster-1", "uuid": "52aa0000-0000-0000-0000-000000000001"}]})";

class HostManagerTest : public HostAgentsTest {
protected:
   HostManagerTest() : HostAgentsTest(kScenario) {}

   // The agent URL and server identity the fake gave the host.
   std::pair<std::string, std::string> Agent(const std::string& id) {
      // A fresh snapshot is read on each call. An id missing from the agents list yields a pair of
      // empty strings.
      rapidjson::Document state = _fake.State();
      for (const auto& agent : state["agents"].GetArray())
         if (id == agent["id"].GetString()) return {agent["agentUrl"].GetString(), agent["serverGuid"].GetString()};
      return {};
   }
   // Host calls of the call log: "<host> <method> <outcome>".
   std::vector<std::string> HostCalls() {
      std::vector<std::string> out;
      rapidjson::Document calls = _fake.Calls();
      // Entries without a host member are skipped, so only calls routed to a host appear.
      for (const auto& call : calls.GetArray())
         if (call.HasMember("host"))
            out.push_back(std::string(call["host"].GetString()) + " " + call["method"].GetString() + " " +
                          call["outcome"].GetString());
      return out;
   }
};

TEST_F(HostManagerTest, OneAdapterPerHostFromItsSummary) {
   Ref<HostStubAdapter> first = HostManager::GetHostStubAdapter(Host("host-1").get());
   Ref<HostStubAdapter> second = HostManager::GetHostStubAdapter(Host("host-2").get());
   ASSERT_TRUE(first && second);
   EXPECT_EQ(first->GetHostId(), "host-1");
   EXPECT_EQ(std::make_pair(first->GetAgentUrl(), first->GetServerGuid()), Agent("host-1"));
   EXPECT_EQ(std::make_pair(second->GetAgentUrl(), second->GetServerGuid()), Agent("host-2"));
   EXPECT_EQ(second->GetServerGuid(), "guid-of-host-2");
   EXPECT_NE(first->GetAgentUrl(), second->GetAgentUrl());
   // A second lookup of host-1 returns the cached object, which is why three lookups still count
   // only two summary reads.
   EXPECT_EQ(HostManager::GetHostStubAdapter(Host("host-1").get()).get(), first.get());
   EXPECT_EQ(_fake.CallsOf("summary"), 2) << "each host's summary is read once";
   // Init drops the cached adapters, so the next lookup builds a new one and reads host-1's
   // summary again, bringing the count to 3.
   HostManager::Init();
   EXPECT_NE(HostManager::GetHostStubAdapter(Host("host-1").get()).get(), first.get());
   EXPECT_EQ(_fake.CallsOf("summary"), 3);
}

TEST_F(HostManagerTest, CallsReachTheHostsOwnEndpoint) {
   // Clears the log so that only calls made by this test are compared below.
   _fake.ClearCalls();
   Ref<HostStubAdapter> adapter = HostManager::GetHostStubAdapter(Host("host-2").get());
   // As for host objects, the reference is built with the adapter's server identity as its third
   // argument.
   Ref<MoRef> instance(new MoRef("ServiceInstance", "ServiceInstance", adapter->GetServerGuid()));
   Zun::ServiceInstanceStub stub(instance.get(), adapter.get(), nullptr);
   Ref<Zun::ServiceContent> content;
   // The fake's agent answers this call with ManagedObjectNotFound; what matters here is that the
   // call reached host-2, which the log below confirms.
   EXPECT_THROW(stub.RetrieveServiceContent(content), Ovrel::Fault::ManagedObjectNotFound::Exception);
   // A fault for any method on host-2 with times 1, so only the next call fails with SystemError.
   _fake.AddFailure(R"({"method": "*", "mode": "fault", "fault": "SystemError", "host": "host-2", "times": 1})");
   EXPECT_THROW(stub.RetrieveServiceContent(content), Ovrel::Fault::SystemError::Exception);
   EXPECT_EQ(HostCalls(), (std::vector<std::string>{"host-2 RetrieveServiceContent fault:ManagedObjectNotFound",
                                                     "host-2 RetrieveServiceContent fault:SystemError"}));
}

TEST_F(HostManagerTest, RefusalsAndManagerFailures) {
   // A null reference and a non-host type are refused as arguments. A host id the manager lacks
   // surfaces as the manager's ManagedObjectNotFound.
   EXPECT_THROW(HostManager::GetHostStubAdapter(nullptr), Kelvo::InvalidArgumentException);
   Ref<MoRef> folder = Ovrel::MakeMoRef(Ovrel::GetMoType<Zun::Folder>(), "group-d1");
   EXPECT_THROW(HostManager::GetHostStubAdapter(folder.get()), Kelvo::InvalidArgumentException);
   EXPECT_THROW(HostManager::GetHostStubAdapter(Host("host-404").get()),
                Ovrel::Fault::ManagedObjectNotFound::Exception);
   // With times 1 only this summary read fails. Because a failed read is not cached, the next
   // lookup reads again and succeeds.
   _fake.AddFailure(R"({"method": "summary", "mode": "fault", "fault": "SystemError", "times": 1})");
   EXPECT_THROW(HostManager::GetHostStubAdapter(Host("host-1").get()), Ovrel::Fault::SystemError::Exception);
   EXPECT_TRUE(HostManager::GetHostStubAdapter(Host("host-1").get())) << "a failed read keeps nothing";
   // Mode unset drops agentUrl from the next summary, and a host without an endpoint is refused
   // with NotFoundException.
   _fake.AddFailure(R"({"method": "summary", "mode": "unset", "members": ["agentUrl"], "times": 1})");
   EXPECT_THROW(HostManager::GetHostStubAdapter(Host("host-2").get()), Kelvo::NotFoundException);
}

}  // namespace

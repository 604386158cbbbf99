// Client services and the SOAP stub adapters made on them: the version list,
// the service path, which version an adapter speaks, and what its optional
// values set. No server: nothing here sends a request.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Kelvo/Http/UserAgent.h"
#include "Ovrel/OstraService.h"
#include "Ovrel/ServiceUserAgent.h"
#include "Ovrel/Soap/SoapStubAdapter.h"
#include "Ovrel/VersionMap.h"
#include "Ovt/Types.h"
#include "TestSupport.h"

namespace {

using namespace Ovrel;
using Kelvo::Ref;

class ClientService : public Registered {
protected:
   // Builds an agent only; no test sends a request through it.
   static Ref<Kelvo::Http::UserAgent> Agent() {
      return Kelvo::Http::CreateHttpUserAgent(Kelvo::Http::CreateTCPConnectionSpec("127.0.0.1", 9, nullptr, nullptr),
                                              nullptr);
   }
   // Prefixes "ovt.version." and records a failure for a missing name, but still returns null so
   // the test goes on.
   static Version* V(const char* name) {
      Version* v = VersionMap::Get().Find(std::string("ovt.version.") + name);
      EXPECT_NE(v, nullptr) << name;
      return v;
   }
};

TEST_F(ClientService, StartsWithoutVersionsAndKeepsTheListItIsGiven) {
   Ref<Kelvo::Service::Logger> logger(new Kelvo::Service::Logger("client-test"));
   Ref<Kelvo::Http::UserAgent> agent = Agent();
   Ref<OstraService> service = CreateOstraService("ovt", agent, logger.get());
   EXPECT_EQ(service->GetNamespace(), "ovt");
   EXPECT_EQ(service->GetUserAgent(), agent);
   EXPECT_EQ(service->GetLogger(), logger);
   EXPECT_FALSE(service->HasVersions());
   EXPECT_TRUE(service->GetVersions().empty());
   // No adapter can be made while the service has no versions; this throws InvalidStateException,
   // not InvalidArgumentException.
   EXPECT_THROW(CreateSoapStubAdapter(service.get(), nullptr, -1, std::nullopt, std::nullopt),
                Kelvo::InvalidStateException);

   std::vector<Version*> given{V("version1"), V("v2")};
   service->SetVersions(given);
   EXPECT_TRUE(service->HasVersions());
   EXPECT_EQ(service->GetVersions(), given);
   // A list containing null is refused, and the list kept before stays unchanged.
   EXPECT_THROW(service->SetVersions({V("v2"), nullptr}), Kelvo::InvalidArgumentException);
   EXPECT_EQ(service->GetVersions(), given) << "a refused list replaced the kept one";

   // A null logger falls back to sDefaultLogger, while an empty namespace or a null agent is
   // refused.
   EXPECT_EQ(CreateOstraService("ovt", agent, nullptr)->GetLogger(), Kelvo::Service::Logger::sDefaultLogger);
   EXPECT_THROW(CreateOstraService("", agent, nullptr), Kelvo::InvalidArgumentException);
   EXPECT_THROW(CreateOstraService("ovt", nullptr, nullptr), Kelvo::InvalidArgumentException);
}

TEST_F(ClientService, ThePathComesFromAServiceUserAgent) {
   Ref<Kelvo::Http::UserAgent> agent = Agent();
   // A plain agent gives the path "/"; a ServiceUserAgent supplies its own path, query included.
   EXPECT_EQ(CreateOstraService("ovt", agent, nullptr)->GetPath(), "/");
   Ref<Kelvo::Http::UserAgent> wrapped(new ServiceUserAgent(agent, "/sdk?csrf=1"));
   EXPECT_EQ(CreateOstraService("ovt", wrapped, nullptr)->GetPath(), "/sdk?csrf=1");
}

TEST_F(ClientService, AnAdapterSpeaksTheNewestVersionOfItsService) {
   struct Case {
      std::vector<const char*> versions;
      const char* newest;
   };
   // The newest version wins whatever the order of the list: unstable beats all, featureA beats
   // v2, and v2 beats version1 in either order.
   const Case cases[] = {
      {{"unstable", "featureA", "v2", "version1"}, "unstable"},
      {{"version1", "v2"}, "v2"},
      {{"v2", "version1"}, "v2"},
      {{"featureA", "v2"}, "featureA"},
      {{"version1"}, "version1"},
   };
   for (const Case& c : cases) {
      std::vector<Version*> versions;
      for (const char* name : c.versions) versions.push_back(V(name));
      Ref<OstraService> service = CreateOstraService("ovt", Agent(), nullptr);
      service->SetVersions(versions);
      Ref<Soap::SoapStubAdapter> adapter =
         CreateSoapStubAdapter(service.get(), nullptr, std::nullopt, std::nullopt, std::nullopt);
      EXPECT_EQ(adapter->GetVersion(), V(c.newest)) << c.newest;
   }
   // The 4 enabled ovt versions are the four named in the first case; an empty list has no newest
   // version.
   EXPECT_EQ(VersionMap::Get().GetAllEnabledVersions("ovt", true).size(), 4u) << "the first case lists them all";
   EXPECT_EQ(VersionMap::Get().GetNewest({}), nullptr);
}

TEST_F(ClientService, OptionalValuesSetTheAnswerCapsAndTheTimeOut) {
   using Opt = std::optional<int64_t>;
   // The Limits defaults and the default request time-out are what an unset option yields.
   const Soap::Limits defaults;
   const int64_t defaultTimeoutUs = Kelvo::Http::ClientRequest().timeoutUs;
   struct Case {
      Opt answerBytes, timeoutUs, depth;
      size_t wantBytes;
      int64_t wantTimeoutUs;
      int wantDepth;
   };
   // Unset means the default, and -1 for the byte cap or the time-out also means the default; 4096
   // and 16 are kept as given, and 1 is accepted for all three.
   const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, defaults.maxBodyBytes, defaultTimeoutUs, defaults.maxDepth},
      {-1, 60'000'000, std::nullopt, defaults.maxBodyBytes, 60'000'000, defaults.maxDepth},
      {4096, -1, 16, 4096, defaultTimeoutUs, 16},
      {1, 1, 1, 1, 1, 1},
   };
   Ref<OstraService> service = CreateOstraService("ovt", Agent(), nullptr);
   service->SetVersions({V("v2")});
   for (const Case& c : cases) {
      Ref<Soap::SoapStubAdapter> adapter = CreateSoapStubAdapter(service.get(), nullptr, c.answerBytes, c.timeoutUs, c.depth);
      EXPECT_EQ(adapter->GetLimits().maxBodyBytes, c.wantBytes);
      EXPECT_EQ(adapter->GetTimeoutUs(), c.wantTimeoutUs);
      EXPECT_EQ(adapter->GetLimits().maxDepth, c.wantDepth);
   }
   // Refused: a byte cap of 0, a time-out of -2 and a depth of 1 << 40; the wanted fields of these
   // cases are never read.
   const Case refused[] = {
      {0, std::nullopt, std::nullopt, 0, 0, 0},
      {std::nullopt, -2, std::nullopt, 0, 0, 0},
      {std::nullopt, std::nullopt, int64_t(1) << 40, 0, 0, 0},
   };
   for (const Case& c : refused)
      EXPECT_THROW(CreateSoapStubAdapter(service.get(), nullptr, c.answerBytes, c.timeoutUs, c.depth),
                   Kelvo::InvalidArgumentException);
   // A null service is refused with InvalidArgumentException, unlike a service that only lacks
   // versions.
   EXPECT_THROW(CreateSoapStubAdapter(nullptr, nullptr, -1, std::nullopt, std::nullopt),
                Kelvo::InvalidArgumentException);
}

}  // namespace

// Every data object and fault type of every linked type library, with every
// property its namespace's newest version sees set (optional ones too),
// written by the runtime's response writer and read back: as a result, and
// faults also as a fault answer rebuilt into their own class.
#include <gtest/gtest.h>

#include "Ovrel/Ovrel.h"
#include "Ovrel/Soap/EnvelopeReader.h"
#include "Ovrel/Soap/EnvelopeWriter.h"
#include "Ovrel/Soap/Serialization.h"
#include "Drav/Types.h"
#include "SoapTestSupport.h"

namespace {

using namespace Ovrel;
using Ovrel::Soap::GetVersionNamespace;

Version* NewestVersion(const std::string& ns) {
   auto versions = VersionMap::Get().GetAllEnabledVersions(ns, true);
   return versions.empty() ? nullptr : versions.front();
}

std::string Differences(Any* a, Any* b) {
   PropertyDiffSet diffs;
   a->_DiffProperties(b, "", diffs);
   std::string out;
   for (const auto& p : diffs.GetPaths()) out += p + " ";
   return out;
}

class SoapRoundTrip : public ::testing::Test {
protected:
   static void SetUpTestSuite() { InitializeStaticTypes(); }
};

TEST_F(SoapRoundTrip, EveryDataTypeOfEveryLibraryReadsBackEqual) {
   int walked = 0, faults = 0;
   std::set<std::string> namespaces;
   for (Type* type : TypeMap::Get().GetAllTypes()) {
      auto* dataType = dynamic_cast<DataObjectType*>(type);
      if (!dataType || !dataType->GetInfo()->createInstance) continue;
      const std::string& ns = GetVersionNamespace(type->GetVersionName().c_str());
      Version* version = NewestVersion(ns);
      ASSERT_NE(version, nullptr) << type->GetName();
      SoapTest::ValueFiller filler(version);
      Kelvo::Ref<Any> value = filler.MakeObject(dataType, 0);
      ASSERT_TRUE(value) << type->GetName();

      std::string body = SoapTest::ResultEnvelope(version, value.get());
      Kelvo::Ref<Any> back;
      try {
         back = Soap::DecodeResponse(body, nullptr);
      } catch (MethodFault::Exception& e) {
         ADD_FAILURE() << type->GetName() << ": " << e.GetFault()->msg << "\n" << body;
         continue;
      }
      ASSERT_TRUE(back) << type->GetName();
      EXPECT_TRUE(value->_IsEqual(back.get(), false))
         << type->GetName() << " differs at: " << Differences(value.get(), back.get()) << "\n" << body;
      ++walked;
      namespaces.insert(ns);

      if (auto* fault = dynamic_cast<MethodFault*>(value.get())) {
         std::string answer;
         Soap::WriteFaultEnvelope(answer, version, fault, "soapenv:Server", nullptr);
         try {
            Soap::DecodeResponse(answer, nullptr);
            ADD_FAILURE() << type->GetName() << ": no fault thrown";
         } catch (MethodFault::Exception& e) {
            EXPECT_EQ(typeid(*fault), typeid(*e.GetFault())) << type->GetName();
            EXPECT_TRUE(fault->_IsEqual(e.GetFault(), false))
               << type->GetName() << " differs at: " << Differences(fault, e.GetFault()) << "\n" << answer;
         }
         ++faults;
      }
   }
   // the runtime, the manager API, the test library and the product libraries at least
   EXPECT_GE(namespaces.size(), 4u);
   EXPECT_GT(walked, 150);
   EXPECT_GT(faults, 20);
}

// A fault type of its own namespace that repeats the base fault's "msg":
// the element's namespace tells the two apart, and without one (a client
// that qualifies nothing) the base one comes first, as the writer orders them.
TEST_F(SoapRoundTrip, PropertyNamedLikeABasePropertyGoesToTheRightOne) {
   struct Case {
      const char* what;
      const char* content;
      const char* baseMsg;
      const char* ownMsg;  // nullptr: unset
   } cases[] = {
      {"both, qualified", "<msg xmlns=\"urn:ostra\">base</msg><msg>own</msg>", "base", "own"},
      {"own first, qualified", "<msg>own</msg><msg xmlns=\"urn:ostra\">base</msg>", "base", "own"},
      {"own only", "<msg>own</msg>", "", "own"},
      {"base only", "<msg xmlns=\"urn:ostra\">base</msg>", "base", nullptr},
      {"both, unqualified", "<msg xmlns=\"\">base</msg><msg xmlns=\"\">own</msg>", "base", "own"},
   };
   for (const Case& c : cases) {
      std::string body = std::string("<soapenv:Envelope xmlns:soapenv=\"") + Soap::kEnvelopeNamespace +
                         "\" xmlns:xsi=\"" + Soap::kXsiNamespace +
                         "\"><soapenv:Body><TestResponse xmlns=\"urn:drav\"><returnval xsi:type=\"DravFault\">" +
                         c.content + "</returnval></TestResponse></soapenv:Body></soapenv:Envelope>";
      Kelvo::Ref<Any> back = Soap::DecodeResponse(body, nullptr);
      auto* fault = dynamic_cast<Drav::Fault::DravFault*>(back.get());
      ASSERT_NE(fault, nullptr) << c.what;
      EXPECT_EQ(static_cast<MethodFault*>(fault)->msg, c.baseMsg) << c.what;
      EXPECT_EQ(fault->msg.IsSet(), c.ownMsg != nullptr) << c.what;
      if (c.ownMsg) {
         EXPECT_EQ(fault->msg.GetValue(), c.ownMsg) << c.what;
      }
   }
}

}  // namespace


/*
 * Gives the whole test program one fake manager process that holds a two-host scenario, and lets
 * tests replace its datastores through the fake's control interface.
 */
#include "SharedManager.h"

#include "PyCppOvrel/SoapConnection.h"
#include "ZeltaTest/FakeManager.h"

namespace JolmerTest {

ZeltaTest::FakeManager& SharedManager() {
   static const std::string kHostsScenario = R"({"hosts": [{"id": "fs-host-1"}, {"id": "fs-host-2"}]})";
   // Stopped by the static destructors at exit.
   struct Shared {
      // The member fake is built before this body runs, so its port is already known when the
      // local connection is pointed at it.
      Shared() { PyCppOvrel::SoapConnection::SetLocalHttpPort(fake.GetPort()); }
      ZeltaTest::FakeManager fake{kHostsScenario};
   };
   static Shared shared;
   return shared.fake;
}

void SetDatastores(const std::string& datastoresJson) {
   ZeltaTest::FakeManager& manager = SharedManager();
   rapidjson::Document state = manager.Parse(manager.Send("POST", "datastores", "{}"));
   std::string remove;
   // Joins the current ids as a quoted, comma-separated list: ids a and b give "a","b", and no
   // datastores give an empty remove list.
   for (const auto& d : state.GetArray()) remove += std::string(remove.empty() ? "" : ",") + "\"" + d["id"].GetString() + "\"";
   manager.Send("POST", "datastores", "{\"remove\": [" + remove + "]}");
   manager.Send("POST", "datastores", "{\"put\": " + datastoresJson + "}");
}

}  // namespace JolmerTest

// The fake manager process the provider's local manager connection talks
// to: one for the whole test program (the connection keeps the first port),
// started on first use. Tests change its datastores through the control
// interface. It has two stand-alone hosts, "fs-host-1" and "fs-host-2",
// each with its own agent endpoint.
#pragma once

#include <string>

#include "ZeltaTest/FakeManager.h"

namespace JolmerTest {

ZeltaTest::FakeManager& SharedManager();

// Replaces the fake's datastores by the JSON list given.
void SetDatastores(const std::string& datastoresJson);

}  // namespace JolmerTest

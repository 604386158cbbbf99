// A native zelta.sample.Echo for tests.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "SampleTypes.h"

namespace ZeltaTest {

// echo runs a body (by default it answers the text itself), sum adds, names
// reverses; _Unregistered is counted.
class Echo : public ZeltaSample::Echo {
public:
   using Body = std::function<std::string(const std::string&)>;
   explicit Echo(const std::string& id, Body body = nullptr) : ZeltaSample::Echo(id), _body(std::move(body)) {}
   std::string EchoText(const std::string& text) override { return _body ? _body(text) : text; }
   void Noop() override {}
   int32_t Sum(int32_t a, int32_t b) override { return a + b; }
   std::vector<std::string> Names(const std::vector<std::string>& n) override { return {n.rbegin(), n.rend()}; }
   void _Unregistered() override { ++unregistered; }
   int unregistered = 0;

private:
   Body _body;
};

}  // namespace ZeltaTest

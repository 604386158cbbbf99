// The test API interface "com.zelta.test":
//   echo(input)               -> input
//   big({"size": n})          -> a string of n 'x'
//   stream({"count": n})      -> n streamed results {"index": i}, the last
//                                without continuation
//   stream_error({"count": n, "fail_at": k}) -> like stream, result k flagged
//                                as an error ("com.zelta.test.failure")
//   fail()                    -> error "com.zelta.test.failure"
//   flagged()                 -> error flag without an error value
//   throws()                  -> the method throws std::runtime_error
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "Tovan/Provider/ApiInterface.h"

namespace ZeltaTest {

constexpr const char kTestInterface[] = "com.zelta.test";

struct StreamStats {
   std::atomic<int> delivered{0};
   std::atomic<int> stopped{0};  // continuations called with nothing
   std::function<void()> onStop;  // runs when a continuation gets nothing
};

std::shared_ptr<const Tovan::Provider::AsyncApiInterface> MakeTestInterface(
   std::shared_ptr<StreamStats> stats = std::make_shared<StreamStats>());

}  // namespace ZeltaTest

// Shared set-up of the bindings tests: registration, small builders and an
// implementation of the test service that records what it receives.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>

#include <string>
#include <vector>

#include "Ovt/Types.h"
#include "TypeLibraryTest.h"
#include "Zun/Types.h"

using TypeLibraryTest::Registered;

// Wraps a new leaf in a Ref, so the caller shares ownership; when no weight is passed, the leaf
// gets an empty Optional.
inline Kelvo::Ref<Ovt::Leaf> MakeLeaf(const std::string& label, Kelvo::Optional<int32_t> weight = {}) {
   return Kelvo::Ref<Ovt::Leaf>(new Ovt::Leaf(label, weight));
}

// Builds a date at midnight, with every time-of-day field and the last field set to zero.
inline Kelvo::System::DateTime Date(int y, int mo, int d) { return Kelvo::System::DateTime{y, mo, d, 0, 0, 0, 0}; }

// The implementation side of ovt.Service.
class ServiceImpl : public Ovt::Service, public Ovrel::ManagedObjectImpl {
public:
   // The id goes to ManagedObjectImpl, which keeps it.
   explicit ServiceImpl(const std::string& id) : Ovrel::ManagedObjectImpl(id) {}

   // Each override appends one entry through Record under the mutex, but reads take no lock, so
   // tests read the list only after every call has returned.
   std::vector<std::string> calls;  // read once the calls ended
   Kelvo::Optional<std::string> lastOptString;
   Kelvo::Optional<bool> lastOptBool;
   Kelvo::Optional<int32_t> lastOptInt;
   Kelvo::Optional<int64_t> lastOptLong;
   // content is what GetContent hands back, toThrow is the fault Fail and Deny raise when it is
   // set, and echoOptAnswer is what EchoOpt returns whatever it receives.
   Kelvo::Ref<Ovt::Holder> content;
   Kelvo::Ref<Ovrel::MethodFault> toThrow;
   Kelvo::Optional<std::string> echoOptAnswer;

   void GetContent(Kelvo::Ref<Ovt::Holder>& result) override { Record("GetContent"); result = content; }
   // Answers the text with "!" added, so "hi" comes back as "hi!".
   std::string Echo(const std::string& text) override { Record("Echo:" + text); return text + "!"; }
   Kelvo::Optional<std::string> EchoOpt(const Kelvo::Optional<std::string>& text) override {
      Record("EchoOpt");
      lastOptString = text;
      return echoOptAnswer;
   }
   // Answers the negated flag and keeps the optional argument in lastOptBool so tests can check
   // whether it arrived set.
   bool Toggle(bool flag, const Kelvo::Optional<bool>& maybe) override {
      Record("Toggle");
      lastOptBool = maybe;
      return !flag;
   }
   // Answers n + 1 and keeps the optional limit for inspection.
   int32_t Count(int32_t n, const Kelvo::Optional<int32_t>& limit) override {
      Record("Count");
      lastOptInt = limit;
      return n + 1;
   }
   int64_t Big(int32_t n, const Kelvo::Optional<int64_t>& m) override {
      Record("Big");
      lastOptLong = m;
      // Widening to 64 bits before the shift keeps it from overflowing: n = 1 gives 8589934592
      // (2^33), and n = 3 gives 25769803776.
      return int64_t(n) << 33;
   }
   Ovt::Color Paint(Ovt::Color color) override {
      Record("Paint");
      // Red becomes blue, and every other color becomes red.
      return color == Ovt::Color::red ? Ovt::Color::blue : Ovt::Color::red;
   }
   void Store(Ovt::Holder* holder, Kelvo::Ref<Ovt::Holder>& result) override {
      // Records the holder's name, or "Store:null" when the holder is absent, then hands the same
      // holder back as the result.
      Record(holder ? "Store:" + holder->name : "Store:null");
      result = holder;
   }
   void List(Ovrel::Array<std::string>* names, Kelvo::Ref<Ovrel::Array<std::string>>& result) override {
      Record("List");
      result = names;
   }
   void Leaves(Ovrel::DataArray<Ovt::Leaf>* leaves, Kelvo::Ref<Ovrel::DataArray<Ovt::Leaf>>& result) override {
      Record("Leaves");
      result = leaves;
   }
   void Refer(Ovrel::MoRef* target, Kelvo::Ref<Ovrel::MoRef>& result) override {
      Record("Refer");
      result = target;
   }
   void Nothing() override { Record("Nothing"); }
   void Fail(int32_t which) override {
      Record("Fail:" + std::to_string(which));
      // When toThrow is unset the call returns normally, so a test sets toThrow first to get a
      // fault.
      if (toThrow) toThrow->Throw();
   }
   void Start(int32_t n, Kelvo::Ref<Ovrel::MoRef>& result) override {
      Record("Start");
      // Builds a fresh reference of type "ovt.Task" whose id comes from n, so n = 3 gives
      // "task-3".
      result = new Ovrel::MoRef("ovt.Task", "task-" + std::to_string(n));
   }
   // Delegates to Start, so the call is recorded as "Start" and not "StartWith".
   void StartWith(int32_t n, Kelvo::Ref<Ovrel::MoRef>& result) override { Start(n, result); }
   Kelvo::System::DateTime When(const Kelvo::System::DateTime& at) override {
      Record("When");
      // Copies the argument and returns the same moment one year later.
      auto d = at;
      d.year += 1;
      return d;
   }
   void AnyOf(Ovrel::Any* value, Kelvo::Ref<Ovrel::Any>& result) override {
      Record("AnyOf");
      result = value;
   }
   void Deny() override {
      Record("Deny");
      if (toThrow) toThrow->Throw();
   }

private:
   // Calls may come on several threads at once.
   void Record(std::string call) {
      // Serializes the appends, because calls may arrive on several threads at once.
      std::lock_guard<std::mutex> g(_callsMutex);
      calls.push_back(std::move(call));
   }
   std::mutex _callsMutex;
};

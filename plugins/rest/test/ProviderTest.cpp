// The interface registry, its checksum and the provider's dispatch.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "Tovan/MD5.h"
#include "provider/LocalProvider.h"
#include "test/TestInterface.h"

namespace {

using namespace Tovan;
using Data::DataDefinition;
using Data::DataType;
using Provider::SimpleApiInterface;
using Provider::SimpleApiMethod;
using Registry = Provider::AsyncApiInterfaceConcurrentContainer<DummyMutex>;

// Builds an interface from plain method names, each taking `input` (void unless given) and giving
// void, with no errors and a null body, so the registry tests can vary only ids, method names and
// input type.
std::shared_ptr<const Provider::AsyncApiInterface> Iface(const std::string& id, std::vector<std::string> methods,
                                                         Data::DefinitionPtr input = DataDefinition::Primitive(DataType::VOID)) {
   std::vector<std::shared_ptr<const Provider::AsyncApiMethod>> ms;
   for (auto& m : methods) {
      ms.push_back(std::make_shared<SimpleApiMethod>(m, input, DataDefinition::Primitive(DataType::VOID),
                                                     std::vector<Data::DefinitionPtr>{}, nullptr));
   }
   return std::make_shared<SimpleApiInterface>(id, std::move(ms));
}

// Hex MD5 of a text; the checksum tests compare registry digests against this for hand-built
// canonical texts.
std::string Md5(const std::string& text) {
   MD5 md5;
   md5.Update(text);
   return md5.hexdigest();
}

// Canonical checksum text of one definition, as `WriteCanonicalText` writes it.
std::string Canonical(const Data::DefinitionPtr& d) {
   std::ostringstream os;
   Provider::WriteCanonicalText(os, *d);
   return os.str();
}

TEST(Md5Test, GoldenDigests) {
   EXPECT_EQ(Md5(""), "d41d8cd98f00b204e9800998ecf8427e");
   EXPECT_EQ(Md5("abc"), "900150983cd24fb0d6963f7d28e17f72");
   EXPECT_EQ(Md5("The quick brown fox jumps over the lazy dog"), "9e107d9d372bb6826bd81d3542a419d6");
}

// In these cases structure fields appear sorted by name, not in the order given ("b", "a" becomes
// "<a…b…>"). Nested definitions are written inline inside `<…>`. An empty structure has no
// brackets. A dynamic structure or any-error lists its fields only when its flag is true.
TEST(ChecksumTest, CanonicalTexts) {
   auto P = DataDefinition::Primitive(DataType::LONG);
   struct Case {
      Data::DefinitionPtr def;
      std::string text;
   } cases[] = {
      {DataDefinition::Structure("S", {{"b", P}, {"a", DataDefinition::Optional(P)}}), "STRUCTURES<aOPTIONALLONGbLONG>"},
      {DataDefinition::Structure("E", {}), "STRUCTUREE"},
      {DataDefinition::Error("Err", {{"x", DataDefinition::List(DataDefinition::StructureRef("R"))}}),
       "ERRORErr<xLISTSTRUCTURE_REFR>"},
      {DataDefinition::DynamicStructure({{"f", P}}, false), "DYNAMIC_STRUCTURE"},
      {DataDefinition::DynamicStructure({{"f", P}}, true), "DYNAMIC_STRUCTURE<fLONG>"},
      {DataDefinition::AnyError({}, true), "ANY_ERROR"},
      {DataDefinition::Primitive(DataType::OPAQUE), "OPAQUE"},
      {DataDefinition::Structure("O", {{"i", DataDefinition::Structure("I", {{"z", P}})}, {"j", P}}),
       "STRUCTUREO<iSTRUCTUREI<zLONG>jLONG>"},
   };
   for (const auto& c : cases) EXPECT_EQ(Canonical(c.def), c.text);
}

// The registry checksum is the MD5 of a concatenation, one entry per interface with the interface
// id, then each method name followed by the canonical text of its input and output.
TEST(ChecksumTest, DigestOfTheRegistry) {
   // An empty registry digests the empty text, the same value `Md5("")` gives in the golden test.
   EXPECT_EQ(Registry::GetInstance({})->checksum(), "d41d8cd98f00b204e9800998ecf8427e");
   auto one = Registry::GetInstance({Iface("b.i", {"y", "x"}), Iface("a.i", {"m"})});
   // Interfaces are taken sorted by id and methods sorted by name. "b.i" with methods y, x becomes
   // "b.ixVOIDVOIDyVOIDVOID" and comes after "a.imVOIDVOID".
   EXPECT_EQ(one->checksum(), Md5("a.imVOIDVOIDb.ixVOIDVOIDyVOIDVOID"));
   auto reordered = Registry::GetInstance({Iface("a.i", {"m"}), Iface("b.i", {"x", "y"})});
   // Because of that sorting, the order of interfaces or methods given to `GetInstance` does not
   // change the digest.
   EXPECT_EQ(one->checksum(), reordered->checksum());
   // No separators: these two registries read the same.
   EXPECT_EQ(Registry::GetInstance({Iface("ab", {"c"})})->checksum(),
             Registry::GetInstance({Iface("a", {"bc"})})->checksum());
   // The input type of a method is part of the digest: LONG in place of VOID gives another
   // checksum.
   EXPECT_NE(Registry::GetInstance({Iface("a", {"m"}, DataDefinition::Primitive(DataType::LONG))})->checksum(),
             Registry::GetInstance({Iface("a", {"m"})})->checksum());
}

// Of two interfaces with the same id passed to `GetInstance`, the first one is kept and the second
// is dropped without a trace in the checksum.
TEST(RegistryTest, DuplicatesAddAndFind) {
   auto first = Iface("dup", {"one"});
   auto registry = Registry::GetInstance({first, Iface("dup", {"two"}), Iface("z", {})});
   std::vector<BaseMessage> messages;
   Provider::InterfacePtr found;
   ASSERT_TRUE(registry->Find(Core::InterfaceIdentifier("dup"), found, messages));
   EXPECT_EQ(found, first);
   EXPECT_EQ(registry->checksum(), Registry::GetInstance({first, Iface("z", {})})->checksum());

   // `Add` of an id already present fails, leaves the registry unchanged and appends one message
   // naming that id.
   EXPECT_FALSE(registry->Add(Iface("z", {"again"}), messages));
   ASSERT_EQ(messages.size(), 1u);
   EXPECT_EQ(messages[0].id, "tovan.provider.interface.already.registered");
   EXPECT_EQ(messages[0].args, std::vector<std::string>{"z"});

   // A successful `Add` recomputes the checksum, so it matches a registry built with the new
   // interface from the start.
   EXPECT_TRUE(registry->Add(Iface("m", {"q"}), messages));
   EXPECT_EQ(registry->checksum(), Registry::GetInstance({first, Iface("z", {}), Iface("m", {"q"})})->checksum());
   std::vector<std::string> order;
   registry->ForEach([&](const Provider::InterfacePtr& i) { order.push_back(i->GetIdentifier()->name()); });
   // `ForEach` visits interfaces in id order, whatever order they were added in.
   EXPECT_EQ(order, (std::vector<std::string>{"dup", "m", "z"}));

   messages.clear();
   // `Find` appends its message to the vector it is given, so the vector is cleared first for the
   // size check below.
   EXPECT_FALSE(registry->Find(Core::InterfaceIdentifier("nope"), found, messages));
   ASSERT_EQ(messages.size(), 1u);
   EXPECT_EQ(messages[0].id, "tovan.provider.interface.unknown");
   EXPECT_EQ(messages[0].defaultMessage, "Unknown interface nope");
   // A null visitor is not checked; the call of the empty `std::function` throws.
   EXPECT_THROW(registry->ForEach(nullptr), std::bad_function_call);
}

// Ids are given out of order. The misses include the empty name, a prefix, an id with an extra
// dot, an id between two present ones and one past the last.
TEST(RegistryTest, EveryNameFindsItsOwnInterfaceAndNoOther) {
   std::vector<Provider::InterfacePtr> ifaces = {Iface("c.i", {"m"}), Iface("a.i", {"m"}), Iface("e.i", {"m"}),
                                                 Iface("b.i", {"m"})};
   auto registry = Registry::GetInstance(ifaces);
   for (const auto& iface : ifaces) {
      std::vector<BaseMessage> messages;
      Provider::InterfacePtr found;
      ASSERT_TRUE(registry->Find(*iface->GetIdentifier(), found, messages)) << iface->GetIdentifier()->name();
      EXPECT_EQ(found, iface) << iface->GetIdentifier()->name();
   }
   for (const char* name : {"", "a", "a.i.", "d.i", "f.i"}) {
      std::vector<BaseMessage> messages;
      Provider::InterfacePtr found;
      EXPECT_FALSE(registry->Find(Core::InterfaceIdentifier(name), found, messages)) << name;
      // On a miss `found` stays null.
      EXPECT_FALSE(found) << name;
   }
}

// Shared through a `shared_ptr` captured by each callback, so the test still sees the counts
// however often the callback is copied.
struct Collected {
   std::vector<std::shared_ptr<const Core::MethodResult>> results;
   int calls = 0;
};

TEST(LocalProviderTest, UnknownInterfaceIsAnsweredOnceOnTheExecutor) {
   std::vector<std::function<void()>> queued;
   // The executor only queues tasks, so the test decides when the provider's work runs.
   auto provider = Provider::AsyncLocalProvider<DummyMutex>::GetInstance(
      [&](std::function<void()> t) { queued.push_back(std::move(t)); }, {ZeltaTest::MakeTestInterface()});
   EXPECT_EQ(provider->ToString(), "AsyncLocalProvider");
   auto c = std::make_shared<Collected>();
   Core::AsyncApiResultCb cb = [c](std::shared_ptr<const Core::MethodResult> r, const std::shared_ptr<Core::AsyncActivation>&,
                                   Core::ResultContinuation cont) {
      c->calls++;
      c->results.push_back(r);
      EXPECT_FALSE(cont);
   };
   auto act = std::make_shared<Core::AsyncActivation>(Core::ExecutionContext{});
   auto id = std::make_shared<const Core::InterfaceIdentifier>("no.such");
   provider->Invoke(std::make_shared<Core::MethodIdentifier>(id, "m"), Data::DataValue::MakeVoid(), act, cb);
   // `Invoke` hands the whole call to the executor, even for an unknown interface; the answer
   // comes only when the queued task runs.
   EXPECT_EQ(c->calls, 0);  // nothing runs on the caller's thread
   ASSERT_EQ(queued.size(), 1u);
   queued[0]();
   ASSERT_EQ(c->calls, 1);
   // An unknown interface is answered as an operation-not-found error, with the registry's
   // unknown-interface message attached and no continuation.
   EXPECT_EQ(c->results[0]->error()->name(), "com.halvex.tovan.std.errors.operation_not_found");
   EXPECT_EQ(c->results[0]->error()->messages()[0].id, "tovan.provider.interface.unknown");
   EXPECT_TRUE(c->results[0]->errorFlag());

   // This provider has a null executor and no interfaces; the test expects `Invoke` to throw from
   // calling the empty executor rather than answer.
   auto empty = Provider::AsyncLocalProvider<DummyMutex>::GetInstance(nullptr, {});
   EXPECT_THROW(empty->Invoke(std::make_shared<Core::MethodIdentifier>(id, "m"), nullptr, act, cb),
                std::bad_function_call);
}

// However a method ends (answering, throwing, or keeping its callback to
// answer after the job), its call gets exactly one answer.
TEST(LocalProviderTest, EveryCallIsAnsweredOnceHoweverItsMethodEnds) {
   using Act = std::shared_ptr<Core::AsyncActivation>;
   // The successful answer every case except "throws" produces: integer output 7 with the call's
   // own activation.
   auto ok = [](const Act& a) {
      return std::make_pair(Core::MethodResult::FromOutput(Data::DataValue::MakeInteger(7)), a);
   };
   // Set by "answersLater", which keeps its callback instead of answering; the loop answers
   // through it after the job has run and then clears it.
   Core::AsyncApiResultCb kept;
   // Builds a method with opaque input and output and the given body, so each case differs only in
   // how its body ends.
   auto method = [](const char* name, Provider::MethodBody body) {
      return std::make_shared<const Provider::SimpleApiMethod>(
         name, Data::DataDefinition::Primitive(Data::DataType::OPAQUE),
         Data::DataDefinition::Primitive(Data::DataType::OPAQUE), std::vector<Data::DefinitionPtr>{}, std::move(body));
   };
   std::vector<std::shared_ptr<const Provider::AsyncApiMethod>> methods{
      method("answers",
             [&](const Data::DataValue::Ptr&, const Act& a, Core::AsyncApiResultCb cb) {
                auto r = ok(a);
                cb(r.first, r.second, nullptr);
             }),
      method("answersThenThrows",
             [&](const Data::DataValue::Ptr&, const Act& a, Core::AsyncApiResultCb cb) {
                auto r = ok(a);
                cb(r.first, r.second, nullptr);
                // The exception comes after the answer was sent; the test expects it not to add a
                // second, error answer.
                throw std::runtime_error("after the answer");
             }),
      method("throws", [](const Data::DataValue::Ptr&, const Act&, Core::AsyncApiResultCb) { throw 42; }),
      method("answersLater",
             [&](const Data::DataValue::Ptr&, const Act&, Core::AsyncApiResultCb cb) { kept = std::move(cb); }),
   };
   std::vector<std::function<void()>> queued;
   auto provider = Provider::AsyncLocalProvider<DummyMutex>::GetInstance(
      [&](std::function<void()> t) { queued.push_back(std::move(t)); },
      {std::make_shared<const Provider::SimpleApiInterface>("t.once", std::move(methods))});
   // "throws" throws a non-standard value (an `int`), and the provider turns it into an
   // internal-server-error answer.
   struct Case {
      const char* method;
      const char* error;  // the answer's error name; nullptr for the output 7
   } cases[] = {
      {"answers", nullptr},
      {"answersThenThrows", nullptr},
      {"throws", "com.halvex.tovan.std.errors.internal_server_error"},
      {"answersLater", nullptr},
   };
   auto id = std::make_shared<const Core::InterfaceIdentifier>("t.once");
   for (const auto& k : cases) {
      auto c = std::make_shared<Collected>();
      Core::AsyncApiResultCb cb = [c](std::shared_ptr<const Core::MethodResult> r, const Act&,
                                      Core::ResultContinuation) {
         c->calls++;
         c->results.push_back(r);
      };
      auto act = std::make_shared<Core::AsyncActivation>(Core::ExecutionContext{});
      // Each case starts with an empty queue, so exactly one queued job per `Invoke` can be
      // checked.
      queued.clear();
      provider->Invoke(std::make_shared<Core::MethodIdentifier>(id, k.method), Data::DataValue::MakeVoid(), act, cb);
      ASSERT_EQ(queued.size(), 1u) << k.method;
      queued[0]();
      // Dropping the job before the kept callback runs shows that the answer does not depend on
      // the job still existing.
      queued.clear();  // the job is gone; a kept callback still answers
      if (kept) {
         auto r = ok(act);
         kept(r.first, r.second, nullptr);
         kept = nullptr;
      }
      ASSERT_EQ(c->calls, 1) << k.method;
      if (k.error) {
         ASSERT_TRUE(c->results[0]->error()) << k.method;
         EXPECT_EQ(c->results[0]->error()->name(), k.error) << k.method;
      } else {
         ASSERT_TRUE(c->results[0]->output()) << k.method;
         EXPECT_EQ(c->results[0]->output()->intValue(), 7) << k.method;
      }
   }
}

// The executor runs each task at once on the caller's thread, which is enough here because only
// the registry is inspected.
TEST(LocalProviderTest, IntrospectionInterfacesAreCountedInTheChecksum) {
   auto provider = Provider::AsyncLocalProvider<DummyMutex>::GetInstance([](std::function<void()> t) { t(); },
                                                                        {ZeltaTest::MakeTestInterface()});
   std::string before = provider->registry()->checksum();
   // Adds the introspection interfaces to the provider's registry. After it the registry holds
   // four interfaces in all, and its digest changes.
   Provider::AddIntrospectionServices(*provider);
   std::vector<std::string> ids;
   provider->registry()->ForEach([&](const Provider::InterfacePtr& i) { ids.push_back(i->GetIdentifier()->name()); });
   EXPECT_EQ(ids.size(), 4u);
   EXPECT_NE(provider->registry()->checksum(), before);
   std::vector<Provider::InterfacePtr> all;
   provider->registry()->ForEach([&](const Provider::InterfacePtr& i) { all.push_back(i); });
   // The digest after those additions equals that of a fresh registry built from the same
   // interfaces, so adding keeps the checksum in step with the contents.
   EXPECT_EQ(provider->registry()->checksum(), Registry::GetInstance(all)->checksum());
}

}  // namespace

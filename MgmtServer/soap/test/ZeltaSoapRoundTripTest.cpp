// Random data objects (namespace switches, prefixes, faults, arrays and every
// value kind the reader takes) written by the daemon's writer and by the
// runtime's default writer, read back by the runtime's reader to deep
// equality; where both follow the same rules, the two texts are compared.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "Ovrel/Ovrel.h"
#include "Ovrel/Soap/EnvelopeReader.h"
#include "Ovrel/Soap/EnvelopeWriter.h"
#include "Ovrel/Soap/Serialization.h"
#include "Ovrel/Soap/Wire.h"
#include "Ovt/Types.h"
#include "Zun/Types.h"
#include "ZeltaSoapSerializer.h"

namespace {

using namespace Ovrel;
using DateTime = Kelvo::System::DateTime;

// What the versions of a run see and carry.
struct Scope {
   // Name looked up through VersionMap::Get().Find; the test asserts that every name in kScopes is
   // found.
   const char* version;
   bool seesV2;      // ovt v2 types and properties, and the manager API's
   bool internal;    // references carry server ids
};

// Random values of the test library, limited to what a version sees and
// what the reader rebuilds as it was (no enumerations in any-typed places:
// they read back as strings).
class RandomValues {
public:
   // The seed fixes the whole sequence of draws, so the seed printed with a failure rebuilds the
   // same value. With faultsInAnyArrays false, AnyArray replaces every fault it draws with a leaf.
   RandomValues(uint32_t seed, const Scope& scope, bool faultsInAnyArrays)
      : _rng(seed), _scope(scope), _faultsInAnyArrays(faultsInAnyArrays) {}

   // Pick(6) gives a plain any value one time in six, a fault one time in six, and a Holder at
   // depth 0 the other four times in six.
   Kelvo::Ref<Any> TopValue() {
      switch (Pick(6)) {
         case 0: return AnyValue(0);
         case 1: return Fault(1).get();
         default: return Holder(0).get();
      }
   }

   // depth bounds the recursion: a cause or localized messages are added only while depth < 2. So
   // a fault made at depth 1 may hold a cause made at depth 2, and that cause holds none.
   Kelvo::Ref<MethodFault> Fault(int depth) {
      Kelvo::Ref<MethodFault> fault;
      // With Pick(4) the values are 0 to 3, so the default case never runs: Ovt::Fault::Denied is
      // drawn only in scopes that see v2.
      switch (Pick(_scope.seesV2 ? 5 : 4)) {
         case 0: {
            Kelvo::Ref<Ovt::Fault::Bad> bad(new Ovt::Fault::Bad());
            bad->reason = Text();
            fault = bad.get();
            break;
         }
         case 1: {
            Kelvo::Ref<Ovt::Fault::Worse> worse(new Ovt::Fault::Worse());
            worse->reason = Text();
            if (Chance()) worse->level.SetValue(Int());
            fault = worse.get();
            break;
         }
         case 2: {
            Kelvo::Ref<Ovt::Fault::WithArray> withArray(new Ovt::Fault::WithArray());
            withArray->items = Strings();
            fault = withArray.get();
            break;
         }
         case 3: {
            Kelvo::Ref<Ovrel::Fault::InvalidArgument> invalid(new Ovrel::Fault::InvalidArgument());
            if (Chance()) invalid->invalidProperty.SetValue(Text());
            fault = invalid.get();
            break;
         }
         default: {
            Kelvo::Ref<Ovt::Fault::Denied> denied(new Ovt::Fault::Denied());
            denied->object = Ref();
            denied->privilegeId = Text();
            if (Chance()) denied->who.SetValue(Text());
            fault = denied.get();
         }
      }
      // msg and the optional cause and messages are set after the subtype is chosen, so every kind
      // of fault can carry them.
      fault->msg = Text();
      if (depth < 2 && Chance(4)) fault->faultCause = Fault(depth + 1);
      if (depth < 2 && Chance(4)) {
         Kelvo::Ref<DataArray<LocalizableMessage>> messages(new DataArray<LocalizableMessage>());
         // n = 1 + Pick(2) gives one or two messages. Every array generator here starts from 1, so
         // no array is ever empty.
         for (int i = 0, n = 1 + Pick(2); i < n; ++i) {
            Kelvo::Ref<LocalizableMessage> m(new LocalizableMessage());
            m->key = Text();
            if (Chance()) m->message.SetValue(Text());
            if (Chance()) m->arg = KeyAnyValues(depth + 1);
            messages->Append(m.get());
         }
         fault->faultMessage = messages;
      }
      return fault;
   }

   // Every required field is filled. Each optional field or array is filled half the time. Nested
   // faults, any values, arrays of anys and key-value arrays come only while depth < 2, which
   // keeps the tree finite.
   Kelvo::Ref<Ovt::Holder> Holder(int depth) {
      Kelvo::Ref<Ovt::Holder> h(new Ovt::Holder());
      h->name = Text();
      h->flag = Chance();
      h->count = Int();
      h->big = Long();
      h->when = When();
      // Pick(3) casts 0, 1 or 2 to the enumeration, so only the first three values by number are
      // drawn.
      h->color = static_cast<Ovt::Color>(Pick(3));
      h->req = Leaf();
      h->password = Text();
      h->namespace_ = Text();
      if (Chance()) h->note.SetValue(Text());
      if (Chance()) h->kind.SetValue(TypeName());
      if (Chance()) h->maybe.SetValue(Chance());
      if (Chance()) h->limit.SetValue(Int());
      if (Chance()) h->bigOpt.SetValue(Long());
      if (Chance()) h->whenOpt.SetValue(When());
      if (Chance()) h->colorOpt.SetValue(static_cast<Ovt::Color>(Pick(3)));
      if (Chance()) h->shade.SetValue(static_cast<Ovt::Holder::Shade>(Pick(3)));
      if (Chance()) h->child = Leaf();
      if (depth < 2 && Chance()) h->cause = Fault(depth + 1);
      if (depth < 2 && Chance()) h->anything = AnyValue(depth + 1);
      if (Chance()) h->target = Ref();
      if (Chance()) h->names = Strings();
      if (Chance()) h->numbers = Ints();
      if (Chance()) {
         h->colors = new Array<Ovt::Color>();
         for (int i = 0, n = 1 + Pick(3); i < n; ++i) h->colors->Append(static_cast<Ovt::Color>(Pick(3)));
      }
      if (Chance()) {
         h->leaves = new DataArray<Ovt::Leaf>();
         for (int i = 0, n = 1 + Pick(3); i < n; ++i) h->leaves->Append(Leaf().get());
      }
      if (depth < 2 && Chance()) h->anys = AnyArray(depth + 1);
      if (Chance()) {
         h->refs = new DataArray<MoRef>();
         for (int i = 0, n = 1 + Pick(3); i < n; ++i) h->refs->Append(Ref().get());
      }
      if (depth < 2 && Chance()) {
         h->faults = new DataArray<MethodFault>();
         for (int i = 0, n = 1 + Pick(2); i < n; ++i) h->faults->Append(Fault(depth + 1).get());
      }
      // pairs and operator_ belong to the v2 types, so they are filled only for scopes that see
      // v2.
      if (_scope.seesV2 && Chance()) {
         h->pairs = new DataArray<Zun::KeyValue>();
         for (int i = 0, n = 1 + Pick(3); i < n; ++i) h->pairs->Append(new Zun::KeyValue(Text(), Text()));
      }
      if (depth < 2 && Chance()) h->kv = KeyAnyValues(depth + 1);
      if (_scope.seesV2 && Chance()) h->operator_.SetValue(Text());
      if (Chance()) {
         h->sizes = new Array<int64_t>();
         for (int i = 0, n = 1 + Pick(3); i < n; ++i) h->sizes->Append(Long());
      }
      return h;
   }

   // A value for an any-typed place.
   Kelvo::Ref<Any> AnyValue(int depth) {
      // Below depth 2 all 14 cases can be drawn. At depth 2 and deeper only cases 0 to 6 can be
      // drawn: primitives, references and leaves, none of which recurse. Case 8 falls back to an
      // int array where Zun::KeyValue is not visible. The default case wraps a further any value
      // one level down. No enumeration is drawn, as the class comment requires.
      switch (Pick(depth < 2 ? 14 : 7)) {
         case 0: return new Primitive<std::string>(Text());
         case 1: return new Primitive<int32_t>(Int());
         case 2: return new Primitive<int64_t>(Long());
         case 3: return Primitive<bool>::Get(Chance());
         case 4: return new Primitive<DateTime>(When());
         case 5: return Ref().get();
         case 6: return Leaf().get();
         case 7: return Strings().get();
         case 8: return _scope.seesV2 ? Kelvo::Ref<Any>(new Zun::KeyValue(Text(), Text())) : Ints().get();
         case 9: return Fault(depth + 1).get();
         case 10: return Holder(depth + 1).get();
         case 11: return AnyArray(depth + 1).get();
         case 12: return new Ovt::Required(Text(), new Ovt::Holder::Inner(Int(), static_cast<Ovt::Holder::Shade>(Pick(3))));
         default: return new KeyAnyValue(Text(), AnyValue(depth + 1).get());
      }
   }

private:
   int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(_rng); }
   bool Chance(int oneIn = 2) { return Pick(oneIn) == 0; }
   // One time in four this returns an extreme, INT32_MIN or INT32_MAX with even odds. Otherwise
   // Pick(2001) gives 0..2000, and the result is uniform in [-1000, 1000].
   int32_t Int() { return Chance(4) ? (Chance() ? INT32_MIN : INT32_MAX) : Pick(2001) - 1000; }
   int64_t Long() {
      if (Chance(4)) return Chance() ? INT64_MIN : INT64_MAX;
      // A 32-bit draw is shifted left by 0 to 30 bits, so the result stays below 2^62 and negating
      // it cannot overflow. For example, a draw of 3 shifted by 4 gives 48, or -48.
      auto magnitude = static_cast<int64_t>(static_cast<uint64_t>(_rng()) << Pick(31));
      return Chance() ? -magnitude : magnitude;
   }
   // Years run from 1970 to 2069. The day stops at 28, so every month is valid. The last field is
   // the microsecond, 0 to 999999, the field that the serializer test writes as .000006.
   DateTime When() { return DateTime{1970 + Pick(100), 1 + Pick(12), 1 + Pick(28), Pick(24), Pick(60), Pick(60), Pick(1000000)}; }

   // Makes 0 to 11 pieces, so the result may be empty. The pieces hold markup characters, quotes,
   // CR, LF, tab, the CDATA end marker, non-ASCII byte sequences, an entity's text and the word
   // xmlns, so escaping is exercised everywhere text goes.
   std::string Text() {
      static const char* const pieces[] = {"a", "Z", "0", " ", "&", "<", ">", "\"", "'", "\r", "\n", "\t",
                                           "]]>", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "&amp;", "xmlns"};
      std::string s;
      for (int i = 0, n = Pick(12); i < n; ++i) s += pieces[Pick(sizeof pieces / sizeof pieces[0])];
      return s;
   }

   // Draws one of four fixed type names for the optional kind property.
   std::string TypeName() {
      static const char* const names[] = {"ovt.Leaf", "ovt.Holder", "ovt.fault.Bad", "ostra.KeyAnyValue"};
      return names[Pick(4)];
   }

   // A server id is set only in internal scopes and only half the time. Otherwise it is the empty
   // string. The object id is "obj-" followed by random text, so it too gets escaped.
   Kelvo::Ref<MoRef> Ref() {
      static const char* const types[] = {"ovt.Service", "ovt.Provider", "ovt.SubProvider"};
      std::string guid = _scope.internal && Chance() ? "guid-" + std::to_string(Pick(100)) : std::string();
      return new MoRef(types[Pick(3)], "obj-" + Text(), guid);
   }

   Kelvo::Ref<Ovt::Leaf> Leaf() {
      Kelvo::Ref<Ovt::Leaf> leaf;
      // Pick(2) never reaches the default case, so Ovt::Derived is drawn only in scopes that see
      // v2.
      switch (Pick(_scope.seesV2 ? 3 : 2)) {
         case 0: leaf = new Ovt::Leaf(); break;
         case 1: {
            Kelvo::Ref<Ovt::Deep::Middle> middle(new Ovt::Deep::Middle());
            if (Chance()) middle->tag.SetValue(Text());
            leaf = middle.get();
            break;
         }
         default: {
            Kelvo::Ref<Ovt::Derived> derived(new Ovt::Derived());
            if (Chance()) derived->extra.SetValue(Text());
            leaf = derived.get();
         }
      }
      leaf->label = Text();
      if (Chance()) leaf->weight.SetValue(Int());
      return leaf;
   }

   // One to three random strings.
   Kelvo::Ref<Array<std::string>> Strings() {
      Kelvo::Ref<Array<std::string>> a(new Array<std::string>());
      for (int i = 0, n = 1 + Pick(3); i < n; ++i) a->Append(Text());
      return a;
   }

   // One to three values from Int().
   Kelvo::Ref<Array<int>> Ints() {
      Kelvo::Ref<Array<int>> a(new Array<int>());
      for (int i = 0, n = 1 + Pick(3); i < n; ++i) a->Append(Int());
      return a;
   }

   Kelvo::Ref<DataArray<Any>> AnyArray(int depth) {
      Kelvo::Ref<DataArray<Any>> a(new DataArray<Any>());
      for (int i = 0, n = 1 + Pick(3); i < n; ++i) {
         Kelvo::Ref<Any> v = AnyValue(depth);
         // Unless _faultsInAnyArrays is set, a fault drawn for an any-typed array is replaced by a
         // fresh leaf. The second test sets the flag.
         if (!_faultsInAnyArrays && dynamic_cast<MethodFault*>(v.get())) v = Leaf().get();
         a->AppendAny(v.get());
      }
      return a;
   }

   // One or two entries, each holding a random any value at the given depth.
   Kelvo::Ref<DataArray<KeyAnyValue>> KeyAnyValues(int depth) {
      Kelvo::Ref<DataArray<KeyAnyValue>> a(new DataArray<KeyAnyValue>());
      for (int i = 0, n = 1 + Pick(2); i < n; ++i) a->Append(new KeyAnyValue(Text(), AnyValue(depth).get()));
      return a;
   }

   // One generator feeds every draw, so the order of the calls above is part of what each seed
   // produces.
   std::mt19937 _rng;
   Scope _scope;
   bool _faultsInAnyArrays;
};

// A result answer holding value, written through hook.
std::string ResultEnvelope(Soap::SerializeSoapResponseFn hook, Version* version, Any* value) {
   // Writes the envelope by hand around the hook's output. It declares the soapenv, xsd and xsi
   // prefixes, and makes urn:<version namespace> the default namespace of TestResponse.
   Kelvo::Ref<Soap::StringWriter> writer(new Soap::StringWriter());
   writer->GetText().append("<soapenv:Envelope xmlns:soapenv=\"").append(Soap::kEnvelopeNamespace);
   writer->GetText().append("\" xmlns:xsd=\"").append(Soap::kXsdNamespace);
   writer->GetText().append("\" xmlns:xsi=\"").append(Soap::kXsiNamespace);
   writer->GetText().append("\"><soapenv:Body><TestResponse xmlns=\"urn:");
   writer->GetText().append(version->GetNamespace()).append("\">");
   // No server id, root name "returnval", no fault wrapper: the hook writes the value as an
   // ordinary result.
   hook(writer.get(), version, nullptr, "returnval", false, Soap::MakeValueBody(value));
   writer->GetText().append("</TestResponse></soapenv:Body></soapenv:Envelope>");
   return writer->GetText();
}

// A fault answer, written through hook.
std::string FaultEnvelope(Soap::SerializeSoapResponseFn hook, Version* version, MethodFault* fault) {
   // WriteFaultEnvelope calls the global hook, so hook is put in its place. The saved hook is put
   // back on both the normal and the throwing path, so later writes still use it.
   Soap::SerializeSoapResponseFn saved = Soap::gSerializeSoapResponseFn;
   Soap::gSerializeSoapResponseFn = hook;
   std::string out;
   try {
      Soap::WriteFaultEnvelope(out, version, fault, Soap::kServerFaultCode, nullptr);
   } catch (...) {
      Soap::gSerializeSoapResponseFn = saved;
      throw;
   }
   Soap::gSerializeSoapResponseFn = saved;
   return out;
}

// Text for failure messages only. It reports either which side is null, or the two demangled types
// when they differ, or else the differing property paths joined by spaces.
std::string Differences(Any* a, Any* b) {
   if (!a || !b) return a ? "(read back null)" : "(null)";
   if (typeid(*a) != typeid(*b)) return DemangledName(typeid(*a)) + " read back as " + DemangledName(typeid(*b));
   PropertyDiffSet diffs;
   a->_DiffProperties(b, "", diffs);
   std::string out;
   for (const auto& p : diffs.GetPaths()) out += p + " ";
   return out;
}

// Reads text back; a fault answer is compared as the fault it carries.
Kelvo::Ref<Any> ReadBack(const std::string& text, std::string& error) {
   // For a fault answer, DecodeResponse raises MethodFault::Exception. Its fault is returned so
   // that it is compared with the fault written, and its msg is kept as the error. Any other
   // exception gives null plus what(), so the equality check fails and prints it.
   try {
      return Soap::DecodeResponse(text, nullptr);
   } catch (MethodFault::Exception& e) {
      error = e.GetFault()->msg;
      return e.GetFault();
   } catch (std::exception& e) {
      error = e.what();
      return nullptr;
   }
}

// Pairs a writer with the name shown in failure messages.
struct Hook {
   const char* name;
   Soap::SerializeSoapResponseFn fn;
};

// version1 sees no v2 types and carries no server ids. v2 sees v2. featureA and unstable also
// carry server ids in their references.
const Scope kScopes[] = {
   {"ovt.version.version1", false, false},
   {"ovt.version.v2", true, false},
   {"ovt.version.featureA", true, true},
   {"ovt.version.unstable", true, true},
};
// 150 seeds in each of the four scopes, so 600 values per test.
constexpr int kValuesPerScope = 150;

class ZeltaSoapRoundTrip : public ::testing::Test {
protected:
   // Types are registered once, before any version lookup or value creation in the suite.
   static void SetUpTestSuite() { InitializeStaticTypes(); }

   // Writes value as a result (and a fault as a fault answer) through hook
   // and expects it back equal; returns the texts written.
   static std::vector<std::string> RoundTrip(const Hook& hook, Version* version, Any* value, uint32_t seed) {
      // Every value is written as a result. A fault is also written as a fault answer, so this
      // holds one or two texts, each read back and checked.
      std::vector<std::string> texts{ResultEnvelope(hook.fn, version, value)};
      if (auto* fault = dynamic_cast<MethodFault*>(value)) texts.push_back(FaultEnvelope(hook.fn, version, fault));
      for (const std::string& text : texts) {
         std::string error;
         Kelvo::Ref<Any> back = ReadBack(text, error);
         EXPECT_TRUE(AreEqualAnys(value, back.get()))
            << hook.name << " seed " << seed << " " << version->GetName() << ": " << error << " "
            << Differences(value, back.get()) << "\n" << text;
      }
      // The texts are returned so the caller can compare the two writers and count markers.
      return texts;
   }
};

TEST_F(ZeltaSoapRoundTrip, RandomValuesReadBackEqualThroughEitherWriterAndBothWriteTheSameText) {
   const Hook ours{"ZeltaSoapSerializeResponse", &ZeltaSoapSerializeResponse};
   const Hook runtime{"SerializeSoapResponse", &Soap::SerializeSoapResponse};
   // Counts the values checked, to prove the loops ran in full.
   int compared = 0;
   // shapes the random values must have reached
   std::map<std::string, int> seen{{"xmlns=\"urn:zun\"", 0},      {"xmlns=\"urn:ostra\"", 0}, {"xmlns:ostra=", 0},
                                   {"xsi:type=\"zun:KeyValue\" xmlns:zun=\"urn:zun\"", 0},
                                   {"LocalizedMethodFault", 0},  {"<localizedMessage>", 0},
                                   {"xsi:type=\"ArrayOf", 0},     {"xsi:type=\"ManagedObjectReference\"", 0},
                                   {":ManagedObjectReference\"", 0}, {"serverGuid=", 0},
                                   {"xsi:type=\"OvtDerived\"", 0}, {"xsi:type=\"xsd:dateTime\"", 0},
                                   {"<detail><", 0}};
   for (const Scope& scope : kScopes) {
      Version* version = VersionMap::Get().Find(scope.version);
      ASSERT_NE(version, nullptr) << scope.version;
      for (uint32_t seed = 1; seed <= kValuesPerScope; ++seed) {
         // A fresh generator per seed. The one value is written by both writers, so their texts
         // can be compared directly.
         Kelvo::Ref<Any> value = RandomValues(seed, scope, false).TopValue();
         std::vector<std::string> oursText = RoundTrip(ours, version, value.get(), seed);
         std::vector<std::string> runtimeText = RoundTrip(runtime, version, value.get(), seed);
         // The vectors compare in full, so the fault answer must match too, not just the result.
         EXPECT_EQ(oursText, runtimeText) << "seed " << seed << " " << scope.version;
         ++compared;
         // Each marker counts the texts of the daemon's writer that contain it. The check at the
         // end then fails if the random values never reached one of these shapes.
         for (auto& [marker, count] : seen)
            for (const std::string& text : oursText) count += text.find(marker) != std::string::npos;
      }
   }
   // 4 scopes times kValuesPerScope.
   EXPECT_EQ(compared, 4 * kValuesPerScope);
   for (const auto& [marker, count] : seen) EXPECT_GT(count, 0) << marker;
}

// A fault held in an array of an any-typed place: the daemon's writer types
// its wrapper LocalizedMethodFault, so it reads back.
TEST_F(ZeltaSoapRoundTrip, FaultsInAnyTypedArraysReadBack) {
   const Hook ours{"ZeltaSoapSerializeResponse", &ZeltaSoapSerializeResponse};
   for (const Scope& scope : kScopes) {
      Version* version = VersionMap::Get().Find(scope.version);
      ASSERT_NE(version, nullptr) << scope.version;
      // Faults may now sit in any-typed arrays. Only the daemon's writer is checked, and no text
      // is compared with the runtime's.
      for (uint32_t seed = 1; seed <= kValuesPerScope; ++seed)
         RoundTrip(ours, version, RandomValues(seed, scope, true).TopValue().get(), seed);
   }
   // Holder(2) fills no nested faults, any values or any arrays. Its anys are replaced below by an
   // array holding one fault, so exactly one such fault is written.
   Kelvo::Ref<Ovt::Holder> holder(RandomValues(7, kScopes[0], false).Holder(2));
   holder->anys = new DataArray<Any>();
   Kelvo::Ref<Ovt::Fault::Bad> bad(new Ovt::Fault::Bad());
   bad->reason = "r";
   holder->anys->AppendAny(bad.get());
   // Seed 0 only labels messages. texts[0] is the result envelope, since a Holder is no fault.
   std::vector<std::string> texts = RoundTrip(ours, VersionMap::Get().Find("ovt.version.version1"), holder.get(), 0);
   // The wrapper element declares the ostra prefix itself and is typed LocalizedMethodFault. The
   // fault inside is typed by its wire name, OvtBad.
   EXPECT_NE(std::string::npos, texts[0].find("<anys xsi:type=\"ostra:LocalizedMethodFault\" xmlns:ostra=\"urn:ostra\">"
                                              "<fault xsi:type=\"OvtBad\">"))
      << texts[0];
}

}  // namespace

// The localisation response filter on results and faults, with catalogs
// written to a temporary directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Kelvo/Service/App.h"
#include "Kelvo/Service/SessionManager.h"
#include "Ovrel/Locale.h"
#include "Ovrel/Ovrel.h"
#include "Ovrel/RuntimeData.h"
#include "Ovrel/Soap/HttpAdapter.h"
#include "Ovt/Types.h"
#include "Zun/Types.h"
#include "ZeltaMgmtAccessChecker.h"
#include "ZeltaMgmtI18nFilter.h"
#include "ZeltaOvrel/AdapterServerImpl.h"
#include "ZeltaTest/Log.h"

using Kelvo::Ref;
using Kelvo::Service::ConfigSection;
using ZeltaTest::LogLinesWith;

namespace {

// Set in SetUp and read by tests that check log lines.
std::string gLogFile;
// The catalogs directory sits next to the log file, with one subdirectory per locale.
std::string gCatalogDir;

// Each line maps a key to a template whose {name} parts are filled from arguments or fault
// properties. The host template spaces its placeholder as "{ host }", and enum.true.label gives
// the text "yes" used for a true boolean argument.
const char kEnglish[] =
   "fault.Bad.summary = Bad thing: {reason}\n"
   "fault.ZeltaFault.summary = Product fault\n"
   "fault.ManagedObjectNotFound.summary = Object {obj} is gone\n"
   "locmsg.disk.low = Disk {name} has {count} GB left, urgent: {urgent}\n"
   "fault.com.halvex.zelta.host.down = Host { host } is down\n"
   "enum.true.label = yes\n";
// The German catalog holds only disk.low, so a German session still gets English for the other
// keys.
const char kGerman[] = "locmsg.disk.low = Platte {name}: {count} GB\n";

class AppEnvironment : public ::testing::Environment {
public:
   void SetUp() override {
      gLogFile = ZeltaTest::CreateTestApp("i18nfilter-test", "verbose");
      gCatalogDir = gLogFile.substr(0, gLogFile.rfind('/')) + "/catalogs";
      for (const auto& [locale, text] : {std::pair{"en", kEnglish}, std::pair{"de", kGerman}}) {
         std::filesystem::create_directories(gCatalogDir + "/" + locale);
         std::ofstream(gCatalogDir + "/" + locale + "/test.catalog") << text;
      }
      Ovrel::InitializeStaticTypes();
      // Sets up the adapter server that the Init test gets from GetAdapterServer.
      ZeltaOvrel::AdapterServerImpl::Init();
   }
};
const auto* gEnv = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

// Builds an enabled I18n section. The blacklist child is always added, even when the list is
// empty.
Ref<ConfigSection> Section(const std::vector<std::string>& blacklist = {}, bool systemSession = false) {
   Ref<ConfigSection> section(new ConfigSection("I18n"));
   section->SetBool("enabled", true);
   section->SetBool("enableI18nOnSystemSession", systemSession);
   Ref<ConfigSection> list = section->AddChild("blacklist");
   for (const std::string& type : blacklist) list->AddChild("type")->SetText(type);
   return section;
}

// A call of a session whose locale object is named locale ("" : no locale object).
Ref<Ovrel::Activation> CallFrom(const std::string& locale) {
   Ref<Kelvo::Session> session = Kelvo::Service::GetSessionManager().CreateSession(false, 0);
   if (!locale.empty()) {
      Ref<Ovrel::Locale> object = Ovrel::CreateLocale();
      object->SetLocale(locale);
      session->SetLocale(object);
   }
   // The Activation carries only the wrapped session; every other argument is null.
   Ref<Ovrel::Session> wrapped(new Ovrel::Soap::HttpSession(session));
   return Ref<Ovrel::Activation>(new Ovrel::Activation(wrapped.get(), nullptr, nullptr, {}, nullptr, nullptr));
}

Ref<Ovrel::KeyAnyValue> Arg(const std::string& key, Ovrel::Any* value) {
   return Ref<Ovrel::KeyAnyValue>(new Ovrel::KeyAnyValue(key, value));
}

Ref<Ovrel::LocalizableMessage> Message(const std::string& key, std::vector<Ref<Ovrel::KeyAnyValue>> args = {}) {
   Ref<Ovrel::LocalizableMessage> m(new Ovrel::LocalizableMessage());
   m->key = key;
   for (auto& a : args) m->GetArg()->Append(a.get());
   return m;
}

// "<unset>" tells a message with no text apart from one whose text is empty.
std::string TextOf(const Ovrel::LocalizableMessage* m) { return m->message.IsSet() ? m->message.GetValue() : "<unset>"; }

class I18nFilterTest : public ::testing::Test {
protected:
   // The catalog path ends in "/", and the locale data is loaded once for the whole suite.
   static void SetUpTestSuite() { Ovrel::InitLocale({gCatalogDir + "/"}); }

   // The filtered value; the filter never replaces it.
   static void Filter(ZeltaMgmtI18nFilter& filter, Ovrel::Activation* call, Ovrel::Any* value) {
      // replacement starts empty and must come back pointing at value, so any change is made in
      // place.
      Ref<Ovrel::Any> replacement;
      filter.FilterResponse(call, value, replacement);
      EXPECT_EQ(replacement.get(), value);
   }

   // A result holding a fault with messages, a fault cause without a
   // catalog entry and strings.
   static Ref<Ovt::Holder> Result() {
      Ref<Ovt::Holder> holder(new Ovt::Holder());
      Ref<Ovt::Fault::Bad> bad(new Ovt::Fault::Bad("r1"));
      bad->GetFaultMessage()->Append(
         Message("disk.low", {Arg("name", new Ovrel::Primitive<std::string>("h1")),
                              Arg("count", new Ovrel::Primitive<int32_t>(3)),
                              Arg("urgent", Ovrel::Primitive<bool>::Get(true))}).get());
      bad->GetFaultMessage()->Append(
         Message("com.halvex.zelta.host.down", {Arg("host", new Ovrel::MoRef("HostSystem", "host-9"))}).get());
      holder->GetFaults()->Append(bad.get());
      Ref<Ovt::Fault::Worse> worse(new Ovt::Fault::Worse());
      worse->msg = "kept";
      holder->cause = worse;
      holder->GetNames()->GetValues() = {"{name}", "disk.low"};
      return holder;
   }
   static Ovrel::MethodFault* FaultAt(Ovt::Holder* holder, size_t i) {
      return static_cast<Ovrel::MethodFault*>(holder->faults->GetElements()[i].get());
   }
   static Ovrel::LocalizableMessage* MessageAt(Ovrel::MethodFault* fault, size_t i) {
      return static_cast<Ovrel::LocalizableMessage*>(fault->faultMessage->GetElements()[i].get());
   }
};

TEST_F(I18nFilterTest, ResultIsLocalisedInTheSessionLocaleWithArgumentsPutIn) {
   ZeltaMgmtI18nFilter filter(*Section());
   for (const auto& [locale, disk] :
        {std::pair{"en", "Disk h1 has 3 GB left, urgent: yes"}, std::pair{"de_AT", "Platte h1: 3 GB"}}) {
      SCOPED_TRACE(locale);
      Ref<Ovt::Holder> holder = Result();
      Filter(filter, CallFrom(locale).get(), holder.get());
      Ovrel::MethodFault* bad = FaultAt(holder.get(), 0);
      // {reason} is filled from the fault's own value, "r1".
      EXPECT_EQ(bad->msg, "Bad thing: r1");
      EXPECT_EQ(TextOf(MessageAt(bad, 0)), disk);
      const std::string host = TextOf(MessageAt(bad, 1));
      EXPECT_EQ(host.rfind("Host ", 0), 0u) << host;
      EXPECT_NE(host.find("host-9"), std::string::npos) << host;
      // Worse has no catalog entry, so the cause keeps "kept", and the names strings are not read
      // as keys.
      EXPECT_EQ(holder->cause->msg, "kept");
      EXPECT_EQ(holder->names->GetValues(), (std::vector<std::string>{"{name}", "disk.low"}));
   }
}

TEST_F(I18nFilterTest, FaultAnswersAreLocalisedAndMissingKeysKeepOrGiveTheirTexts) {
   // Both Bad and Holder are excluded, so only fault answers and excluded containers differ below.
   ZeltaMgmtI18nFilter filter(*Section({"ovt.fault.Bad", "ovt.Holder"}));
   Ref<Ovrel::Activation> call = CallFrom("en");

   // a fault answer: always, even when its type is excluded
   Ref<Ovt::Fault::Bad> bad(new Ovt::Fault::Bad("r2"));
   bad->msg = "raw";
   bad->GetFaultMessage()->Append(Message("no.such.key").get());
   Ref<Ovrel::LocalizableMessage> withText = Message("other.missing");
   withText->message.SetValue("as sent");
   bad->GetFaultMessage()->Append(withText.get());
   bad->GetFaultMessage()->Append(Message("backtrace").get());
   Filter(filter, call.get(), bad.get());
   EXPECT_EQ(bad->msg, "Bad thing: r2");
   // A missing key with no text gets the key itself as its text; one with text keeps it.
   EXPECT_EQ(TextOf(MessageAt(bad.get(), 0)), "no.such.key");
   EXPECT_EQ(TextOf(MessageAt(bad.get(), 1)), "as sent");
   // Unlike no.such.key, a message keyed "backtrace" is left with no text at all.
   EXPECT_EQ(TextOf(MessageAt(bad.get(), 2)), "<unset>");

   // no catalog entry: the fault keeps its text
   Ref<Ovt::Fault::Worse> worse(new Ovt::Fault::Worse());
   worse->msg = "unchanged";
   Filter(filter, call.get(), worse.get());
   EXPECT_EQ(worse->msg, "unchanged");

   // a fault the runtime raised with a message of its own that the catalogs
   // lack keeps that text; another text, another's message or one the
   // catalogs hold gets the summary
   struct OwnMessageCase {
      const char* key;
      const char* message;
      const char* expected;
   };
   const OwnMessageCase ownMessages[] = {
      {"ovrel.limit", "This session holds 3", "This session holds 3"},
      {"ovrel.limit", "another text", "Bad thing: r3"},
      {"com.halvex.zelta.limit", "This session holds 3", "Bad thing: r3"},
      {"own.limit", "This session holds 3", "Bad thing: r3"},
      {"disk.low", "This session holds 3", "Bad thing: r3"},
   };
   // In row one, the key starts with "ovrel.", is not in the catalogs, and its text equals the
   // fault's msg, so the text stays. Each later row changes one of these: another text, another
   // prefix, another key, or a key the catalogs hold. Each of those gets the summary "Bad thing:
   // r3".
   for (const OwnMessageCase& c : ownMessages) {
      SCOPED_TRACE(std::string(c.key) + ": " + c.message);
      Ref<Ovt::Fault::Bad> own(new Ovt::Fault::Bad("r3"));
      own->msg = "This session holds 3";
      Ref<Ovrel::LocalizableMessage> message = Message(c.key);
      message->message.SetValue(c.message);
      own->GetFaultMessage()->Append(message.get());
      Filter(filter, call.get(), own.get());
      EXPECT_EQ(own->msg, c.expected);
   }

   // the product's faults keep a text they carry
   Ref<Zun::Fault::ZeltaFault> product(new Zun::Fault::ZeltaFault());
   product->msg = "own text";
   // A ZeltaFault keeps a non-empty msg; once msg is cleared, the next pass fills it from its
   // catalog summary.
   Filter(filter, call.get(), product.get());
   EXPECT_EQ(product->msg, "own text");
   product->msg.clear();
   Filter(filter, call.get(), product.get());
   EXPECT_EQ(product->msg, "Product fault");

   // the runtime's fault, its template filled from its properties
   Ref<Ovrel::Fault::ManagedObjectNotFound> gone(new Ovrel::Fault::ManagedObjectNotFound());
   gone->obj = new Ovrel::MoRef("HostSystem", "host-3");
   Filter(filter, call.get(), gone.get());
   // Only the prefix and the id are checked, not the full rendering of the reference.
   EXPECT_EQ(gone->msg.rfind("Object ", 0), 0u) << gone->msg;
   EXPECT_NE(gone->msg.find("host-3"), std::string::npos) << gone->msg;

   // an excluded result is left alone
   Ref<Ovt::Holder> holder = Result();
   Filter(filter, call.get(), holder.get());
   // Holder is excluded, so the Bad fault inside it keeps its empty msg and its message stays
   // unset.
   EXPECT_EQ(FaultAt(holder.get(), 0)->msg, "");
   EXPECT_EQ(TextOf(MessageAt(FaultAt(holder.get(), 0), 0)), "<unset>");
}

TEST_F(I18nFilterTest, WhichTypesAreLocalised) {
   // The list mixes a real data type, an empty entry, an unknown name and zun.SessionManager; the
   // last two are logged as unrecognized data object types.
   ZeltaMgmtI18nFilter filter(*Section({"ovt.Leaf", "", "no.such.Type", "zun.SessionManager"}));
   // A data type built at run time from static tables. The statics make it once even if the test
   // runs again.
   static const Ovrel::OstraTypeInfo queryIdentity = {Ovrel::kKindData, "ostra.query.Spec", "Spec", nullptr};
   static const Ovrel::DataTypeInfo queryInfo = {&queryIdentity, &gOstraDynamicDataTypeInfo,
                                                 Ovrel::gEmptyPropertyTable, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr, nullptr};
   static Ovrel::DataObjectType* query = Ovrel::CreateDataObjectType(&queryInfo);
   Ovrel::Type* leaf = Ovrel::TypeMap::Get().GetTypeNoLock("ovt.Leaf");
   Ovrel::Type* middle = Ovrel::TypeMap::Get().GetTypeNoLock("ovt.deep.Middle");
   // Middle derives from Leaf, which is what lets the next rows show that excluding Leaf does not
   // exclude Middle.
   ASSERT_TRUE(leaf && middle && middle->IsA(leaf));
   const std::pair<Ovrel::Type*, bool> cases[] = {
      {leaf, false},
      {leaf->GetArrayType(), false},
      {middle, true},  // only the exact type is excluded
      {middle->GetArrayType(), true},
      {Ovrel::GetDoType<Ovt::Fault::Bad>(), true},
      {Ovrel::GetDoType<Ovt::Fault::Bad>()->GetArrayType(), true},
      {query, false},
      {query->GetArrayType(), false},
      {Ovrel::GetNoType<std::string>(), false},
      {Ovrel::GetNoType<std::string>()->GetArrayType(), false},
      {Ovrel::GetNoType<Ovrel::MoRef>(), false},
   };
   // A run-time data type, a string and a managed object reference, each alone or as an array, are
   // never localised here.
   for (const auto& [type, localised] : cases) EXPECT_EQ(filter.ShouldLocalize(type), localised) << type->GetName();
   EXPECT_EQ(LogLinesWith(gLogFile, "[I18n] Disabled localization for 'ovt.Leaf'").size(), 1u);
   EXPECT_EQ(LogLinesWith(gLogFile, "[I18n] Unrecognized data object type 'no.such.Type'").size(), 1u);
   EXPECT_EQ(LogLinesWith(gLogFile, "[I18n] Unrecognized data object type 'zun.SessionManager'").size(), 1u);
   // The filter logs its system-session setting when it is built.
   EXPECT_FALSE(LogLinesWith(gLogFile, "[I18n] Enable localization for system session: false").empty());
}

TEST_F(I18nFilterTest, SessionsWithoutLocaleAndCallsThatAskForNoLocalisation) {
   ZeltaMgmtI18nFilter plain(*Section());
   ZeltaMgmtI18nFilter system(*Section({}, true));
   Ref<Ovt::Fault::Bad> fault(new Ovt::Fault::Bad("r3"));
   // The same fault is reused: it stays empty through each call that must not localise, and only
   // the last checked call fills it.
   Filter(plain, CallFrom("").get(), fault.get());
   EXPECT_EQ(fault->msg, "");
   // An Activation with no session at all.
   Ref<Ovrel::Activation> unnamed(new Ovrel::Activation(nullptr, nullptr, nullptr, {}, nullptr, nullptr));
   Filter(plain, unnamed.get(), fault.get());
   EXPECT_EQ(fault->msg, "");
   Ref<Ovrel::Activation> quiet = CallFrom("en");
   quiet->SetNoLocalization(true);
   Filter(system, quiet.get(), fault.get());
   EXPECT_EQ(fault->msg, "");
   // With enableI18nOnSystemSession set, a session with no locale object is still localised, here
   // into English text.
   Filter(system, CallFrom("").get(), fault.get());
   EXPECT_EQ(fault->msg, "Bad thing: r3");
   // A null value; the test only requires the call to return.
   Filter(system, CallFrom("en").get(), nullptr);
}

TEST_F(I18nFilterTest, InitAddsTheFilterToTheAdapterServerOnlyWhenEnabled) {
   Ref<ConfigSection> root = Kelvo::Service::GetApp()->GetConfigRoot();
   Ref<Ovrel::AdapterServer> server = Ovrel::GetAdapterServer();
   // Runs a new fault through the adapter server and reads the msg of the replacement it returns.
   auto answer = [&] {
      Ref<Ovt::Fault::Bad> fault(new Ovt::Fault::Bad("r4"));
      Ref<Ovrel::Any> replacement;
      server->FilterResponse(CallFrom("en").get(), fault.get(), replacement);
      return static_cast<Ovrel::MethodFault*>(replacement.get())->msg;
   };
   // off: no section, disabled, no locale paths
   ZeltaMgmtI18nFilter::Init();
   root->SetBool("I18n/enabled", false);
   root->SetString("I18n/locale/path", gCatalogDir);
   // Each of these three Init calls leaves the filter off: one before any I18n setting, one with
   // it disabled, and one with an empty locale path.
   ZeltaMgmtI18nFilter::Init();
   root->SetBool("I18n/enabled", true);
   root->SetString("I18n/locale/path", "");
   ZeltaMgmtI18nFilter::Init();
   EXPECT_EQ(answer(), "");
   EXPECT_FALSE(ZeltaMgmtAccessChecker::IsLocaleUpdateEnabled());
   // No success line is logged by the three off calls.
   EXPECT_TRUE(LogLinesWith(gLogFile, "Enabled I18n filter.").empty());

   root->SetString("I18n/locale/path", gCatalogDir);
   // Enabled with a catalog path, Init adds the filter, turns on locale updates in the access
   // checker, and logs success exactly once.
   ZeltaMgmtI18nFilter::Init();
   EXPECT_EQ(answer(), "Bad thing: r4");
   EXPECT_TRUE(ZeltaMgmtAccessChecker::IsLocaleUpdateEnabled());
   EXPECT_EQ(LogLinesWith(gLogFile, "[I18n] Enabled I18n filter.").size(), 1u);
}

}  // namespace

// The browse adapter's pages: escaping of every outside text, links to
// referenced objects, form parsing.
#include <gtest/gtest.h>

#include "Ovrel/Browse/Html.h"
#include "Ovrel/DataArray.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/Primitive.h"
#include "Ovrel/RuntimeData.h"
#include "Ovrel/Type.h"

namespace {

using Kelvo::Ref;
using namespace Ovrel::Browse;

// Service path that every expected link starts with.
const char kSvc[] = "/zelta/mob";
// Holds each markup character plus an apostrophe; the expected form writes the apostrophe as
// &#39;.
const char kHostile[] = "<script>alert('x')</script>&\"";
const char kHostileEscaped[] = "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;&quot;";

class BrowseHtml : public ::testing::Test {
protected:
   static void SetUpTestSuite() { Ovrel::InitializeStaticTypes(); }
};

// Plain text and empty input pass through unchanged.
TEST_F(BrowseHtml, EscapesEveryMarkupCharacter) {
   EXPECT_EQ(HtmlEscape(kHostile), kHostileEscaped);
   EXPECT_EQ(HtmlEscape("plain text 1.2"), "plain text 1.2");
   EXPECT_EQ(HtmlEscape(""), "");
}

// expected lists text that must appear in the HTML, and absent lists text that must not. Ids are
// percent-encoded inside href and entity-escaped as link text, so "host 7" links to host%207.
TEST_F(BrowseHtml, ValuesRenderEscapedWithLinksToReferencedObjects) {
   Ref<Ovrel::DataArray<Ovrel::MoRef>> refs(new Ovrel::DataArray<Ovrel::MoRef>());
   refs->Append(new Ovrel::MoRef("zun.Folder", "group-d1"));
   refs->Append(new Ovrel::MoRef("zun.HostSystem", "host 7"));
   // A data object with a hostile key and a reference value; it is expected to render with a
   // caption and the reference as a link.
   Ref<Ovrel::KeyAnyValue> pair(new Ovrel::KeyAnyValue(kHostile, new Ovrel::MoRef("zun.Folder", "f\"1")));
   struct Case {
      const char* what;
      Ref<Ovrel::Any> value;
      std::vector<std::string> expected;
      std::vector<std::string> absent;
   } cases[] = {
      {"null", nullptr, {"<em>unset</em>"}, {}},
      {"hostile string", new Ovrel::Primitive<std::string>(kHostile), {kHostileEscaped}, {"<script>"}},
      {"number", new Ovrel::Primitive<int32_t>(42), {"<code>42</code>"}, {}},
      {"reference with hostile id and type",
       new Ovrel::MoRef("x<y>", "id<b>\"&"),
       {"<a class=\"moref\" href=\"/zelta/mob/mo/id%3Cb%3E%22%26\">id&lt;b&gt;&quot;&amp;</a>", "(x&lt;y&gt;)"},
       {"<b>"}},
      {"array of references",
       refs,
       {"<ol><li><a class=\"moref\" href=\"/zelta/mob/mo/group-d1\">group-d1</a>",
        "href=\"/zelta/mob/mo/host%207\">host 7</a>"},
       {}},
      {"empty array", new Ovrel::DataArray<Ovrel::MoRef>(), {"<em>empty</em>"}, {}},
      {"reference inside a data object",
       pair,
       {"<caption>", kHostileEscaped, "href=\"/zelta/mob/mo/f%221\">f&quot;1</a>"},
       {"<script>"}},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const std::string html = RenderValue(kSvc, c.value.get());
      for (const auto& text : c.expected) EXPECT_NE(html.find(text), std::string::npos) << html;
      for (const auto& text : c.absent) EXPECT_EQ(html.find(text), std::string::npos) << html;
   }
}

// rows pairs a hostile name and type with a rendered fault, plus a row whose value is shown as
// secret. Each hostile argument must come out escaped in its own place: title, user span, fault
// span and token field.
TEST_F(BrowseHtml, PagesEscapeNamesIdsUsersAndMessages) {
   std::vector<PropertyRow> rows = {{kHostile, kHostile, RenderFault(kHostile)}, {"name", "string", RenderSecret()}};
   const std::string page = RenderObjectPage(kSvc, kHostile, kHostile, kHostile, kHostile, rows);
   EXPECT_EQ(page.find("<script>"), std::string::npos);
   EXPECT_NE(page.find("<title>Managed object " + std::string(kHostileEscaped) + "</title>"), std::string::npos);
   EXPECT_NE(page.find("<span id=\"user\">" + std::string(kHostileEscaped) + "</span>"), std::string::npos);
   EXPECT_NE(page.find("<span class=\"fault\">" + std::string(kHostileEscaped) + "</span>"), std::string::npos);
   EXPECT_NE(page.find("name=\"token\" value=\"" + std::string(kHostileEscaped) + "\""), std::string::npos);
   EXPECT_NE(page.find("<em>secret</em>"), std::string::npos);

   // The login page must post to the service's login path, offer a password field and show no
   // log-out link.
   const std::string login = RenderLoginPage(kSvc, kHostile);
   EXPECT_EQ(login.find("<script>"), std::string::npos);
   EXPECT_NE(login.find("action=\"/zelta/mob/login\""), std::string::npos);
   EXPECT_NE(login.find("type=\"password\" name=\"password\""), std::string::npos);
   EXPECT_EQ(login.find("Log out"), std::string::npos);

   const std::string missing = RenderNotFoundPage(kSvc, "u", "t", kHostile);
   EXPECT_EQ(missing.find("<script>"), std::string::npos);
   const std::string roots = RenderRootsPage(kSvc, "u", "t", {"zeltaDebugSystem", kHostile});
   EXPECT_NE(roots.find("<a href=\"/zelta/mob/mo/zeltaDebugSystem\">zeltaDebugSystem</a>"), std::string::npos);
   EXPECT_EQ(roots.find("<script>"), std::string::npos);
}

// Form bodies: + becomes a space and %XX is decoded. Empty segments are skipped, a name without
// '=' maps to an empty value, and a repeated name keeps its last value.
TEST_F(BrowseHtml, FormFieldsAreDecoded) {
   struct Case {
      const char* body;
      std::map<std::string, std::string> expected;
   } cases[] = {
      {"userName=alice&password=s3cret", {{"userName", "alice"}, {"password", "s3cret"}}},
      {"userName=a+b%40c&password=p%26q%3Dr+", {{"userName", "a b@c"}, {"password", "p&q=r "}}},
      {"", {}},
      {"&&flag&x=", {{"flag", ""}, {"x", ""}}},
      {"x=1&x=2", {{"x", "2"}}},
   };
   for (const Case& c : cases) EXPECT_EQ(ParseForm(c.body), c.expected) << c.body;
}

}  // namespace

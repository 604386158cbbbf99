/*
 * Turns managed-object values into HTML fragments and whole pages for the browse interface, and
 * parses URL-encoded form bodies. Text taken from data passes through HtmlEscape before entering
 * markup; only bodyHtml and a row's valueHtml are inserted as given, and the rows built here hold
 * output of RenderValue, RenderFault or RenderSecret. RenderValue dispatches on a value's dynamic
 * type: references become links built by ObjectPath, arrays become ordered lists, data objects
 * become tables through RenderData, and anything else shows its ToString text, recursing for array
 * elements and members held by reference. Each page function wraps its body in RenderPage, which
 * adds the navigation and, for a logged-in user, the log-out form carrying the token.
 */
#include "Ovrel/Browse/Html.h"

#include <cstdio>

#include "Kelvo/Http/Types.h"
#include "Kelvo/System/Time.h"
#include "Ovrel/DataArray.h"
#include "Ovrel/DynamicData.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/Type.h"

namespace Ovrel {
namespace Browse {

namespace {

const char kUnset[] = "<em>unset</em>";

// Members held as values (Any*) rather than in place.
std::string ScalarText(const PropertyTypeInfo& p, const void* a) {
   // The member at a is read as the C++ type its kind implies; a kKindBool member is read as
   // int8_t, and nonzero gives "true".
   switch (p.type->kind) {
      case kKindString: case kKindTypeName: case kKindMethodName: return *static_cast<const std::string*>(a);
      case kKindInt: return std::to_string(*static_cast<const int32_t*>(a));
      case kKindEnum: {
         const int32_t v = *static_cast<const int32_t*>(a);
         auto* e = dynamic_cast<EnumType*>(TypeMap::Get().GetByIdentity(p.type));
         // An in-range value shows its tag; a value of 7 on a type with three values shows "7".
         if (e && v >= 0 && v < e->GetValueCount()) return e->GetTag(v);
         return std::to_string(v);
      }
      case kKindLong: return std::to_string(*static_cast<const int64_t*>(a));
      case kKindBool: return *static_cast<const int8_t*>(a) ? "true" : "false";
      case kKindDateTime: return static_cast<const Kelvo::System::DateTime*>(a)->ToUtcString();
      // Any other kind shows "?".
      default: return "?";
   }
}

// A data object as a table of its members, the base's first.
std::string RenderData(const std::string& serviceName, const DynamicData* data) {
   DataObjectType* type = data->_GetDataType();
   // Data without a data type shows its escaped ToString text.
   if (!type) return "<code>" + HtmlEscape(data->ToString()) + "</code>";
   std::string out = "<table class=\"data\"><caption>" + HtmlEscape(type->GetName()) + "</caption>";
   auto* object = const_cast<DynamicData*>(data);
   for (const DataObjectType* level : type->GetLineage()) {
      const DataTypeInfo* info = level->GetInfo();
      // A level without an address function adds no rows.
      if (!info->getPropertyAddress) continue;
      for (int i = 0; i < level->GetOwnPropertyCount(); ++i) {
         const PropertyTypeInfo& p = level->GetOwnProperty(i);
         void* address = info->getPropertyAddress(object, i);
         std::string value;
         // A null address shows as unset.
         if (!address) value = kUnset;
         else if (p.flags & kPropSecret) value = RenderSecret();
         else if (IsHeldByReference(p)) value = RenderValue(serviceName, static_cast<Any*>(address));
         else value = "<code>" + HtmlEscape(ScalarText(p, address)) + "</code>";
         out += "<tr><td class=\"name\">" + HtmlEscape(p.name) + "</td><td class=\"value\">" + value + "</td></tr>";
      }
   }
   return out + "</table>";
}

}  // namespace

// Escapes the five characters that matter in HTML text and quoted attributes; `a<"b"` becomes
// `a&lt;&quot;b&quot;`.
std::string HtmlEscape(const std::string& text) {
   std::string out;
   out.reserve(text.size());
   for (char c : text) {
      switch (c) {
         case '&': out += "&amp;"; break;
         case '<': out += "&lt;"; break;
         case '>': out += "&gt;"; break;
         case '"': out += "&quot;"; break;
         case '\'': out += "&#39;"; break;
         default: out += c;
      }
   }
   return out;
}

std::map<std::string, std::string> ParseForm(const std::string& body) {
   std::map<std::string, std::string> fields;
   auto decode = [](std::string text) {
      for (char& c : text)
         if (c == '+') c = ' ';
      return Kelvo::Http::URLDecode(text);
   };
   size_t start = 0;
   // `<=` lets the field after the last '&' be read. Empty fields from "&&" or a trailing '&' are
   // skipped, and a repeated key keeps its last value. "a=1+2&b" gives a as "1 2" and b as "".
   while (start <= body.size()) {
      size_t end = body.find('&', start);
      if (end == std::string::npos) end = body.size();
      const std::string field = body.substr(start, end - start);
      if (!field.empty()) {
         const size_t eq = field.find('=');
         if (eq == std::string::npos) fields[decode(field)] = std::string();
         else fields[decode(field.substr(0, eq))] = decode(field.substr(eq + 1));
      }
      start = end + 1;
   }
   return fields;
}

std::string ObjectPath(const std::string& serviceName, const std::string& id) {
   // The id is URL-encoded, so the decode in the handler gets it back unchanged.
   return serviceName + "/mo/" + Kelvo::Http::URLEncode(id);
}

std::string RenderValue(const std::string& serviceName, const Any* value) {
   // A null value shows as unset.
   if (!value) return kUnset;
   if (auto* ref = dynamic_cast<const MoRef*>(value)) {
      return "<a class=\"moref\" href=\"" + HtmlEscape(ObjectPath(serviceName, ref->GetId())) + "\">" +
             HtmlEscape(ref->GetId()) + "</a> <span class=\"motype\">(" + HtmlEscape(ref->GetTypeName()) +
             ")</span>";
   }
   if (auto* array = dynamic_cast<const DataArrayBase*>(value)) {
      // An empty array shows as empty rather than as an empty list.
      if (array->GetCollectionLength() == 0) return "<em>empty</em>";
      std::string out = "<ol>";
      for (const auto& element : array->GetElements()) out += "<li>" + RenderValue(serviceName, element.get()) + "</li>";
      return out + "</ol>";
   }
   if (auto* data = dynamic_cast<const DynamicData*>(value)) return RenderData(serviceName, data);
   // Any other value shows its escaped ToString text.
   return "<code>" + HtmlEscape(value->ToString()) + "</code>";
}

std::string RenderFault(const std::string& message) {
   return "<span class=\"fault\">" + HtmlEscape(message) + "</span>";
}

std::string RenderSecret() { return "<em>secret</em>"; }

std::string RenderPage(const std::string& serviceName, const std::string& title, const std::string& user,
                       const std::string& logoutToken, const std::string& bodyHtml) {
   std::string out =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + HtmlEscape(title) +
      "</title></head>\n<body>\n<nav><a href=\"" + HtmlEscape(serviceName) + "\">Managed objects</a>";
   // The log-out form appears only for a named user and posts the token that Logout checks.
   if (!user.empty()) {
      out += " | Logged in as <span id=\"user\">" + HtmlEscape(user) + "</span> <form method=\"post\" action=\"" +
             HtmlEscape(serviceName + "/logout") +
             "\"><input type=\"hidden\" name=\"token\" value=\"" + HtmlEscape(logoutToken) +
             "\"><button type=\"submit\">Log out</button></form>";
   }
   // bodyHtml is inserted unescaped; callers pass markup they have built themselves.
   out += "</nav>\n<h1>" + HtmlEscape(title) + "</h1>\n" + bodyHtml + "\n</body></html>\n";
   return out;
}

std::string RenderLoginPage(const std::string& serviceName, const std::string& message) {
   std::string body;
   if (!message.empty()) body += "<p class=\"error\" id=\"error\">" + HtmlEscape(message) + "</p>\n";
   body += "<form method=\"post\" action=\"" + HtmlEscape(serviceName + "/login") +
           "\">\n<label>User name <input type=\"text\" name=\"userName\" id=\"userName\"></label>\n"
           "<label>Password <input type=\"password\" name=\"password\" id=\"password\"></label>\n"
           "<button type=\"submit\" id=\"login\">Log in</button>\n</form>";
   // With no user, the login page has no log-out form.
   return RenderPage(serviceName, "Log in", "", "", body);
}

std::string RenderRootsPage(const std::string& serviceName, const std::string& user, const std::string& logoutToken,
                            const std::vector<std::string>& rootIds) {
   std::string body = "<ul id=\"roots\">";
   for (const auto& id : rootIds) {
      body += "<li><a href=\"" + HtmlEscape(ObjectPath(serviceName, id)) + "\">" + HtmlEscape(id) + "</a></li>";
   }
   body += "</ul>";
   return RenderPage(serviceName, "Managed objects", user, logoutToken, body);
}

std::string RenderObjectPage(const std::string& serviceName, const std::string& user,
                             const std::string& logoutToken, const std::string& id, const std::string& typeName,
                             const std::vector<PropertyRow>& rows) {
   std::string body = "<p>Type: <span id=\"type\">" + HtmlEscape(typeName) + "</span></p>\n";
   if (rows.empty()) {
      body += "<p id=\"noproperties\">No properties.</p>";
   } else {
      body += "<table id=\"properties\">\n<tr><th>Property</th><th>Type</th><th>Value</th></tr>\n";
      for (const auto& row : rows) {
         body += "<tr><td class=\"name\">" + HtmlEscape(row.name) + "</td><td class=\"type\">" +
                 HtmlEscape(row.typeName) + "</td><td class=\"value\">" + row.valueHtml + "</td></tr>\n";
      }
      body += "</table>";
   }
   return RenderPage(serviceName, "Managed object " + id, user, logoutToken, body);
}

std::string RenderNotFoundPage(const std::string& serviceName, const std::string& user,
                               const std::string& logoutToken, const std::string& id) {
   // The id is escaped before it enters the message.
   return RenderPage(serviceName, "Not found", user, logoutToken,
                     "<p id=\"notfound\">No managed object is registered as " + HtmlEscape(id) + ".</p>");
}

}  // namespace Browse
}  // namespace Ovrel

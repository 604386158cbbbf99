#include "Ovrel/Browse/Html.h"

#include "Kelvo/Http/Types.h"
#include "Ovrel/DataArray.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/Type.h"

namespace Ovrel {
namespace Browse {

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
   return serviceName + "/mo/" + Kelvo::Http::URLEncode(id);
}

std::string RenderValue(const std::string& serviceName, const Any* value) {
   if (!value) return "<em>unset</em>";
   if (auto* ref = dynamic_cast<const MoRef*>(value)) {
      return "<a class=\"moref\" href=\"" + HtmlEscape(ObjectPath(serviceName, ref->GetId())) + "\">" +
             HtmlEscape(ref->GetId()) + "</a> <span class=\"motype\">(" + HtmlEscape(ref->GetTypeName()) +
             ")</span>";
   }
   if (auto* array = dynamic_cast<const DataArrayBase*>(value)) {
      if (array->GetCollectionLength() == 0) return "<em>empty</em>";
      std::string out = "<ol>";
      for (const auto& element : array->GetElements()) out += "<li>" + RenderValue(serviceName, element.get()) + "</li>";
      return out + "</ol>";
   }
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
   if (!user.empty()) {
      out += " | Logged in as <span id=\"user\">" + HtmlEscape(user) + "</span> <form method=\"post\" action=\"" +
             HtmlEscape(serviceName + "/logout") +
             "\"><input type=\"hidden\" name=\"token\" value=\"" + HtmlEscape(logoutToken) +
             "\"><button type=\"submit\">Log out</button></form>";
   }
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
   return RenderPage(serviceName, "Not found", user, logoutToken,
                     "<p id=\"notfound\">No managed object is registered as " + HtmlEscape(id) + ".</p>");
}

}  // namespace Browse
}  // namespace Ovrel

// The debug browse adapter's pages (DebugBrowseAdapter.h): HTML text built
// from values, every outside text escaped.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Ovrel/Any.h"

namespace Ovrel {
namespace Browse {

// & < > " ' as character references.
std::string HtmlEscape(const std::string& text);

// application/x-www-form-urlencoded: '+' is a space; a later field of the
// same name replaces an earlier one.
std::map<std::string, std::string> ParseForm(const std::string& body);

// The page's link to the object id below the service name.
std::string ObjectPath(const std::string& serviceName, const std::string& id);

// One row of an object page.
struct PropertyRow {
   std::string name;
   std::string typeName;
   std::string valueHtml;  // already HTML (RenderValue, RenderFault, RenderSecret)
};

// A value as HTML: references link to their objects' pages, arrays become
// lists, data objects and basic values their escaped text (secret members
// redacted), null "unset".
std::string RenderValue(const std::string& serviceName, const Any* value);
std::string RenderFault(const std::string& message);
std::string RenderSecret();

// The page around a body: title, the logged-in user and the log-out form
// (none when user is empty).
std::string RenderPage(const std::string& serviceName, const std::string& title, const std::string& user,
                       const std::string& logoutToken, const std::string& bodyHtml);
std::string RenderLoginPage(const std::string& serviceName, const std::string& message);
std::string RenderRootsPage(const std::string& serviceName, const std::string& user, const std::string& logoutToken,
                            const std::vector<std::string>& rootIds);
std::string RenderObjectPage(const std::string& serviceName, const std::string& user,
                             const std::string& logoutToken, const std::string& id, const std::string& typeName,
                             const std::vector<PropertyRow>& rows);
std::string RenderNotFoundPage(const std::string& serviceName, const std::string& user,
                               const std::string& logoutToken, const std::string& id);

}  // namespace Browse
}  // namespace Ovrel

/*
 * Writes data values and errors as JSON and decodes request bodies into invocations. Reading goes
 * through ReadRequestMembers, whose top-level members Decode checks in a fixed order before it
 * calls the visitor once. Writing builds each response in a local string and copies it into the
 * output buffer only when it is complete, so a failed write leaves the buffer untouched. There are
 * two response shapes: one wraps the result together with the request id, and the direct one
 * writes the bare output or a $error object.
 */
#include "Tovan/Json/JsonApi.h"

#include "JsonReading.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace Tovan {
namespace Protocol {
namespace Json {

namespace {

using Data::DataValue;
using Data::ErrorValue;
using Data::ValueKind;

// Nesting limit for writing: the value at depth 0 may hold nested values down to depth 64, and
// anything deeper fails the write.
constexpr int kMaxDepth = 64;

// ---- writing ----

void WriteString(std::string& out, const std::string& s) {
   static const char hex[] = "0123456789abcdef";
   out += '"';
   for (size_t i = 0; i < s.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      switch (c) {
         case '"': out += "\\\""; continue;
         case '\\': out += "\\\\"; continue;
         case '\n': out += "\\n"; continue;
         case '\r': out += "\\r"; continue;
         case '\t': out += "\\t"; continue;
         case '\b': out += "\\b"; continue;
         case '\f': out += "\\f"; continue;
         default: break;
      }
      if (c < 0x20 || c == '<' || c == '>' || c == '&') {
         out += "\\u00";
         out += hex[c >> 4];
         out += hex[c & 15];
      } else if (c == 0xe2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(s[i + 2]) == 0xa8 || static_cast<unsigned char>(s[i + 2]) == 0xa9)) {
         // The three-byte UTF-8 forms of U+2028 and U+2029 are written as escapes and their two
         // trailing bytes skipped; any other byte, including the rest of multibyte text, is copied
         // as is.
         out += static_cast<unsigned char>(s[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
         i += 2;
      } else {
         out += static_cast<char>(c);
      }
   }
   out += '"';
}

bool WriteValueTo(std::string& out, const DataValue& v, int depth) {
   if (depth > kMaxDepth) return false;
   switch (v.kind()) {
      case ValueKind::Void: out += "null"; return true;
      case ValueKind::Boolean: out += v.boolValue() ? "true" : "false"; return true;
      case ValueKind::Integer: out += std::to_string(v.intValue()); return true;
      case ValueKind::Double: {
         double d = v.doubleValue();
         // NaN and infinities have no JSON form, so the write fails.
         if (!std::isfinite(d)) return false;
         char buf[32];
         // Seventeen significant digits are enough for the text to read back as the same double.
         std::snprintf(buf, sizeof buf, "%.17g", d);
         out += buf;
         // Adds .0 when the text has neither a point nor an exponent, e.g. 2.0 prints as 2 and is
         // written 2.0, so a reader that takes such digits as an integer still sees a double.
         if (!std::strpbrk(buf, ".eE")) out += ".0";
         return true;
      }
      case ValueKind::String: WriteString(out, v.text()); return true;
      case ValueKind::Secret:
         // A secret is wrapped as an object with one $secret member, the form the reader turns
         // back into a secret.
         out += "{\"$secret\":";
         WriteString(out, v.text());
         out += '}';
         return true;
      case ValueKind::Optional:
         // An empty optional is null; a filled one is written as its first item, so on the wire it
         // cannot be told apart from the plain value.
         if (v.items().empty()) {
            out += "null";
            return true;
         }
         return WriteValueTo(out, *v.items()[0], depth + 1);
      case ValueKind::List: {
         out += '[';
         const char* sep = "";
         for (const auto& item : v.items()) {
            out += sep;
            // A failing item stops the write at once and leaves partial text in out, which the
            // serializers here never commit.
            if (!WriteValueTo(out, *item, depth + 1)) return false;
            sep = ",";
         }
         out += ']';
         return true;
      }
      case ValueKind::Structure: {
         out += '{';
         const char* sep = "";
         for (const auto& f : v.fields()) {
            out += sep;
            WriteString(out, f.first);
            out += ':';
            if (!WriteValueTo(out, *f.second, depth + 1)) return false;
            sep = ",";
         }
         out += '}';
         return true;
      }
   }
   return false;
}

// Writes {"name":...,"messages":[{"id":...,"default_message":...,"args":[...]}]}, with every
// string escaped as above.
void WriteError(std::string& out, const ErrorValue& e) {
   out += "{\"name\":";
   WriteString(out, e.name());
   out += ",\"messages\":[";
   const char* sep = "";
   for (const auto& m : e.messages()) {
      out += sep;
      out += "{\"id\":";
      WriteString(out, m.id);
      out += ",\"default_message\":";
      WriteString(out, m.defaultMessage);
      out += ",\"args\":[";
      const char* asep = "";
      for (const auto& a : m.args) {
         out += asep;
         WriteString(out, a);
         asep = ",";
      }
      out += "]}";
      sep = ",";
   }
   out += "]}";
}

// Appends the text to the buffer's readable data by reserving room, copying, and committing that
// many bytes.
void Commit(boost::asio::streambuf& out, const std::string& text) {
   auto buf = out.prepare(text.size());
   std::memcpy(buf.data(), text.data(), text.size());
   out.commit(text.size());
}

// Used when a result cannot be written: the error is internal_server_error, but its message uses
// the request.invalid id.
std::shared_ptr<const ErrorValue> EncodeFailure(const std::string& why) {
   return ErrorValue::Create(Data::StdErrors::kInternalServerError,
                             {BaseMessage("tovan.request.invalid", "Invalid request: " + why, {why})});
}

// The error to encode for a result: its error value, or internal_server_error.
std::shared_ptr<const ErrorValue> ResultError(const Core::MethodResult& r) {
   // An error flag without an error value still encodes as internal_server_error with no messages.
   return r.error() ? r.error() : ErrorValue::GetInstance(Data::StdErrors::kInternalServerError);
}

// ---- reading ----

bool GetString(const DataValue& obj, const char* name, bool required, std::string& out, std::string& error) {
   // An absent optional member succeeds and leaves out untouched, so a value already in out is
   // kept.
   auto v = obj.GetField(name);
   if (!v) {
      if (required) error = std::string("missing member \"") + name + "\"";
      return !required;
   }
   if (v->kind() != ValueKind::String) {
      error = std::string("member \"") + name + "\" must be a string";
      return false;
   }
   out = v->text();
   return true;
}

// A top-level text member of a request: refused when required and absent,
// or when present but not a string.
bool TakeText(const RequestMembers::TextMember& m, const char* name, bool required, std::string& error) {
   switch (m.state) {
      case RequestMembers::Text::String: return true;
      case RequestMembers::Text::NotString:
         error = std::string("member \"") + name + "\" must be a string";
         return false;
      case RequestMembers::Text::Absent: break;
   }
   if (required) error = std::string("missing member \"") + name + "\"";
   return !required;
}

// locale and formatLocale are optional strings; app, if present, must be an object whose values
// are all strings, each copied into appCtx under its key. On failure ctx may be partly filled,
// which Decode then drops.
bool ReadContext(const DataValue& c, Core::ExecutionContext& ctx, std::string& error) {
   if (c.kind() != ValueKind::Structure) {
      error = "member \"ctx\" must be an object";
      return false;
   }
   if (!GetString(c, "locale", false, ctx.locale, error)) return false;
   if (!GetString(c, "formatLocale", false, ctx.formatLocale, error)) return false;
   auto app = c.GetField("app");
   if (!app) return true;
   if (app->kind() != ValueKind::Structure) {
      error = "member \"ctx.app\" must be an object";
      return false;
   }
   for (const auto& f : app->fields()) {
      if (f.second->kind() != ValueKind::String) {
         error = "values of \"ctx.app\" must be strings";
         return false;
      }
      ctx.appCtx[f.first] = f.second->text();
   }
   return true;
}

// The identifier of the method a request names. Calls of one method tend to
// come in runs, so the thread keeps the last one it made (of names short
// enough to keep) and hands it out again; identifiers are immutable.
std::shared_ptr<const Core::MethodIdentifier> MethodNamed(std::string iface, std::string operation) {
   // E.g. a 200-byte interface name with a 100-byte operation gives 300 bytes, over the limit, so
   // a new identifier is returned and the kept one stays.
   constexpr size_t kKeptNameBytes = 256;
   static thread_local std::shared_ptr<const Core::MethodIdentifier> last;
   if (last && last->name() == operation && last->interfaceIdentifier()->name() == iface) return last;
   bool keep = iface.size() + operation.size() <= kKeptNameBytes;
   auto made = std::make_shared<const Core::MethodIdentifier>(
      std::make_shared<const Core::InterfaceIdentifier>(std::move(iface)), std::move(operation));
   if (keep) last = made;
   return made;
}

std::shared_ptr<const ErrorValue> InvalidRequest(const std::string& why) {
   return ErrorValue::Create(Data::StdErrors::kInvalidRequest,
                             {BaseMessage("tovan.request.invalid", "Invalid request: " + why, {why})});
}

}  // namespace

DataValue::Ptr ParseValue(std::string_view json, std::string& error) { return ReadValue(json, error); }

// Starts at depth 0; on failure out may already hold part of the value.
bool WriteValue(const DataValue& value, std::string& out) { return WriteValueTo(out, value, 0); }

bool JsonApiRequestDeserializer::Decode(const boost::asio::streambuf& body, Core::ApiRequestVisitor& visitor,
                                        std::shared_ptr<const ErrorValue>& errSlot) const {
   // Views the readable bytes without consuming them from the buffer.
   auto data = body.data();
   return Decode(std::string_view(static_cast<const char*>(data.data()), data.size()), visitor, errSlot);
}

bool JsonApiRequestDeserializer::Decode(std::string_view body, Core::ApiRequestVisitor& visitor,
                                        std::shared_ptr<const ErrorValue>& errSlot) const {
   std::string error;
   RequestMembers members;
   // The checks run in this order: parse, top-level object, id, interface, operation, ctx; the
   // first failure is reported as invalid_request.
   if (!ReadRequestMembers(body, members, error)) {
      errSlot = InvalidRequest(error);
      return false;
   }
   // A body whose top level is a one-member $secret object, or not an object at all, parses but is
   // refused here.
   if (!members.isObject) {
      errSlot = InvalidRequest("the body is not a JSON object");
      return false;
   }
   Core::ExecutionContext ctx;
   // id is optional and defaults to the empty request id; interface and operation are required.
   if (!TakeText(members.id, "id", false, error) || !TakeText(members.iface, "interface", true, error) ||
       !TakeText(members.operation, "operation", true, error)) {
      errSlot = InvalidRequest(error);
      return false;
   }
   // A missing input becomes a void value, so the visitor never sees null input.
   DataValue::Ptr input = members.input ? std::move(members.input) : DataValue::MakeVoid();
   if (members.ctx && !ReadContext(*members.ctx, ctx, error)) {
      errSlot = InvalidRequest(error);
      return false;
   }
   const std::string& requestId = members.id.text;
   auto methodId = MethodNamed(std::move(members.iface.text), std::move(members.operation.text));
   // requestId refers into members, which outlives this call; the method identifier may be shared
   // with earlier requests on this thread.
   std::error_code ec = visitor.VisitInvoke(requestId, methodId, input, ctx);
   if (ec) {
      // A refusal from the visitor is reported with the error code's message as the reason.
      errSlot = InvalidRequest(ec.message());
      return false;
   }
   return true;
}

void JsonApiResponseSerializer<Secure>::SerializeError(const std::shared_ptr<const ErrorValue>& error,
                                                       boost::asio::streambuf& out,
                                                       std::shared_ptr<const ErrorValue>& /*errSlot*/) {
   // Writes {"error":{...}} with no id; errSlot is not set, since writing an error cannot fail
   // here.
   std::string text = "{\"error\":";
   WriteError(text, *error);
   text += '}';
   Commit(out, text);
}

void JsonApiResponseSerializer<Secure>::SerializeInvoke(const std::string& requestId,
                                                        const std::shared_ptr<const Core::MethodResult>& result,
                                                        boost::asio::streambuf& out,
                                                        std::shared_ptr<const ErrorValue>& errSlot, bool /*stream*/) {
   // Writes {"id":...,"error":...} or {"id":...,"output":...}; a missing output is written as
   // null.
   std::string text = "{\"id\":";
   WriteString(text, requestId);
   if (result->errorFlag()) {
      text += ",\"error\":";
      WriteError(text, *ResultError(*result));
   } else {
      text += ",\"output\":";
      if (!WriteValueTo(text, result->output() ? *result->output() : *DataValue::MakeVoid(), 0)) {
         // Nothing is committed, so the buffer holds no partial response.
         errSlot = EncodeFailure("the result cannot be written as JSON");
         return;
      }
   }
   text += '}';
   Commit(out, text);
}

void JsonApiDirectResponseSerializer<Secure>::SerializeError(const std::shared_ptr<const ErrorValue>& error,
                                                             boost::asio::streambuf& out,
                                                             std::shared_ptr<const ErrorValue>& /*errSlot*/) {
   std::string text = "{\"$error\":";
   WriteError(text, *error);
   text += '}';
   Commit(out, text);
}

void JsonApiDirectResponseSerializer<Secure>::SerializeInvoke(const std::string& /*requestId*/,
                                                              const std::shared_ptr<const Core::MethodResult>& result,
                                                              boost::asio::streambuf& out,
                                                              std::shared_ptr<const ErrorValue>& errSlot,
                                                              bool /*stream*/) {
   std::string text;
   // The request id is not written; the text is the bare output JSON, or a $error object when the
   // error flag is set.
   if (result->errorFlag()) {
      text = "{\"$error\":";
      WriteError(text, *ResultError(*result));
      text += '}';
   } else if (!WriteValueTo(text, result->output() ? *result->output() : *DataValue::MakeVoid(), 0)) {
      errSlot = EncodeFailure("the result cannot be written as JSON");
      return;
   }
   Commit(out, text);
}

}  // namespace Json
}  // namespace Protocol
}  // namespace Tovan

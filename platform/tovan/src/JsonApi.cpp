#include "Tovan/Json/JsonApi.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

namespace Tovan {
namespace Protocol {
namespace Json {

namespace {

using Data::DataValue;
using Data::ErrorValue;
using Data::ValueKind;

constexpr int kMaxDepth = 64;
constexpr unsigned kParseFlags = rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag;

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
         if (!std::isfinite(d)) return false;
         char buf[32];
         std::snprintf(buf, sizeof buf, "%.17g", d);
         out += buf;
         if (!std::strpbrk(buf, ".eE")) out += ".0";
         return true;
      }
      case ValueKind::String: WriteString(out, v.text()); return true;
      case ValueKind::Secret:
         out += "{\"$secret\":";
         WriteString(out, v.text());
         out += '}';
         return true;
      case ValueKind::Optional:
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

void Commit(boost::asio::streambuf& out, const std::string& text) {
   auto buf = out.prepare(text.size());
   std::memcpy(buf.data(), text.data(), text.size());
   out.commit(text.size());
}

std::shared_ptr<const ErrorValue> EncodeFailure(const std::string& why) {
   return ErrorValue::Create(Data::StdErrors::kInternalServerError,
                             {BaseMessage("tovan.request.invalid", "Invalid request: " + why, {why})});
}

// The error to encode for a result: its error value, or internal_server_error.
std::shared_ptr<const ErrorValue> ResultError(const Core::MethodResult& r) {
   return r.error() ? r.error() : ErrorValue::GetInstance(Data::StdErrors::kInternalServerError);
}

// ---- reading ----

DataValue::Ptr FromJson(const rapidjson::Value& j, int depth, std::string& error) {
   if (depth > kMaxDepth) {
      error = "values nested too deeply";
      return nullptr;
   }
   switch (j.GetType()) {
      case rapidjson::kNullType: return DataValue::MakeVoid();
      case rapidjson::kFalseType: return DataValue::MakeBoolean(false);
      case rapidjson::kTrueType: return DataValue::MakeBoolean(true);
      case rapidjson::kStringType: return DataValue::MakeString(std::string(j.GetString(), j.GetStringLength()));
      case rapidjson::kNumberType:
         if (j.IsInt64()) return DataValue::MakeInteger(j.GetInt64());
         return DataValue::MakeDouble(j.GetDouble());
      case rapidjson::kArrayType: {
         std::vector<DataValue::Ptr> items;
         items.reserve(j.Size());
         for (const auto& e : j.GetArray()) {
            auto v = FromJson(e, depth + 1, error);
            if (!v) return nullptr;
            items.push_back(std::move(v));
         }
         return DataValue::MakeList(std::move(items));
      }
      case rapidjson::kObjectType: {
         if (j.MemberCount() == 1 && j.MemberBegin()->name == "$secret") {
            const auto& s = j.MemberBegin()->value;
            if (!s.IsString()) {
               error = "\"$secret\" must be a string";
               return nullptr;
            }
            return DataValue::MakeSecret(std::string(s.GetString(), s.GetStringLength()));
         }
         std::vector<DataValue::Field> fields;
         fields.reserve(j.MemberCount());
         for (const auto& m : j.GetObject()) {
            auto v = FromJson(m.value, depth + 1, error);
            if (!v) return nullptr;
            fields.emplace_back(std::string(m.name.GetString(), m.name.GetStringLength()), std::move(v));
         }
         return DataValue::MakeStructure(std::string(), std::move(fields));
      }
   }
   error = "unknown JSON type";
   return nullptr;
}

bool GetString(const rapidjson::Value& obj, const char* name, bool required, std::string& out, std::string& error) {
   auto it = obj.FindMember(name);
   if (it == obj.MemberEnd()) {
      if (required) error = std::string("missing member \"") + name + "\"";
      return !required;
   }
   if (!it->value.IsString()) {
      error = std::string("member \"") + name + "\" must be a string";
      return false;
   }
   out.assign(it->value.GetString(), it->value.GetStringLength());
   return true;
}

bool ReadContext(const rapidjson::Value& j, Core::ExecutionContext& ctx, std::string& error) {
   if (!j.IsObject()) {
      error = "member \"ctx\" must be an object";
      return false;
   }
   if (!GetString(j, "locale", false, ctx.locale, error)) return false;
   if (!GetString(j, "formatLocale", false, ctx.formatLocale, error)) return false;
   auto app = j.FindMember("app");
   if (app == j.MemberEnd()) return true;
   if (!app->value.IsObject()) {
      error = "member \"ctx.app\" must be an object";
      return false;
   }
   for (const auto& m : app->value.GetObject()) {
      if (!m.value.IsString()) {
         error = "values of \"ctx.app\" must be strings";
         return false;
      }
      ctx.appCtx[std::string(m.name.GetString(), m.name.GetStringLength())] =
         std::string(m.value.GetString(), m.value.GetStringLength());
   }
   return true;
}

std::shared_ptr<const ErrorValue> InvalidRequest(const std::string& why) {
   return ErrorValue::Create(Data::StdErrors::kInvalidRequest,
                             {BaseMessage("tovan.request.invalid", "Invalid request: " + why, {why})});
}

}  // namespace

DataValue::Ptr ParseValue(std::string_view json, std::string& error) {
   rapidjson::Document doc;
   doc.Parse<kParseFlags>(json.data(), json.size());
   if (doc.HasParseError()) {
      error = std::string(rapidjson::GetParseError_En(doc.GetParseError())) + " at offset " +
              std::to_string(doc.GetErrorOffset());
      return nullptr;
   }
   return FromJson(doc, 0, error);
}

bool WriteValue(const DataValue& value, std::string& out) { return WriteValueTo(out, value, 0); }

bool JsonApiRequestDeserializer::Decode(const boost::asio::streambuf& body, Core::ApiRequestVisitor& visitor,
                                        std::shared_ptr<const ErrorValue>& errSlot) const {
   auto data = body.data();
   return Decode(std::string_view(static_cast<const char*>(data.data()), data.size()), visitor, errSlot);
}

bool JsonApiRequestDeserializer::Decode(std::string_view body, Core::ApiRequestVisitor& visitor,
                                        std::shared_ptr<const ErrorValue>& errSlot) const {
   rapidjson::Document doc;
   doc.Parse<kParseFlags>(body.data(), body.size());
   if (doc.HasParseError()) {
      errSlot = InvalidRequest(std::string(rapidjson::GetParseError_En(doc.GetParseError())) + " at offset " +
                               std::to_string(doc.GetErrorOffset()));
      return false;
   }
   if (!doc.IsObject()) {
      errSlot = InvalidRequest("the body is not a JSON object");
      return false;
   }
   std::string error, requestId, iface, operation;
   Core::ExecutionContext ctx;
   if (!GetString(doc, "id", false, requestId, error) || !GetString(doc, "interface", true, iface, error) ||
       !GetString(doc, "operation", true, operation, error)) {
      errSlot = InvalidRequest(error);
      return false;
   }
   DataValue::Ptr input = DataValue::MakeVoid();
   auto in = doc.FindMember("input");
   if (in != doc.MemberEnd()) input = FromJson(in->value, 0, error);
   auto c = doc.FindMember("ctx");
   if (!input || (c != doc.MemberEnd() && !ReadContext(c->value, ctx, error))) {
      errSlot = InvalidRequest(error);
      return false;
   }
   auto methodId = std::make_shared<const Core::MethodIdentifier>(
      std::make_shared<const Core::InterfaceIdentifier>(std::move(iface)), std::move(operation));
   std::error_code ec = visitor.VisitInvoke(requestId, methodId, input, ctx);
   if (ec) {
      errSlot = InvalidRequest(ec.message());
      return false;
   }
   return true;
}

void JsonApiResponseSerializer<Secure>::SerializeError(const std::shared_ptr<const ErrorValue>& error,
                                                       boost::asio::streambuf& out,
                                                       std::shared_ptr<const ErrorValue>& /*errSlot*/) {
   std::string text = "{\"error\":";
   WriteError(text, *error);
   text += '}';
   Commit(out, text);
}

void JsonApiResponseSerializer<Secure>::SerializeInvoke(const std::string& requestId,
                                                        const std::shared_ptr<const Core::MethodResult>& result,
                                                        boost::asio::streambuf& out,
                                                        std::shared_ptr<const ErrorValue>& errSlot, bool /*stream*/) {
   std::string text = "{\"id\":";
   WriteString(text, requestId);
   if (result->errorFlag()) {
      text += ",\"error\":";
      WriteError(text, *ResultError(*result));
   } else {
      text += ",\"output\":";
      if (!WriteValueTo(text, result->output() ? *result->output() : *DataValue::MakeVoid(), 0)) {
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

#include "Tovan/Json/JsonApi.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <rapidjson/encodedstream.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace Tovan {
namespace Protocol {
namespace Json {

namespace {

using Data::DataValue;
using Data::ErrorValue;
using Data::ValueKind;

constexpr int kMaxDepth = 64;
constexpr unsigned kParseFlags =
   rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;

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

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(const char* s, size_t len) {
   const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
   for (size_t i = 0; i < len;) {
      unsigned c = p[i];
      size_t n;
      unsigned lo = 0x80, hi = 0xbf;
      if (c < 0x80) { ++i; continue; }
      if (c >= 0xc2 && c <= 0xdf) n = 1;
      else if (c == 0xe0) { n = 2; lo = 0xa0; }
      else if (c == 0xed) { n = 2; hi = 0x9f; }
      else if (c >= 0xe1 && c <= 0xef) n = 2;
      else if (c == 0xf0) { n = 3; lo = 0x90; }
      else if (c >= 0xf1 && c <= 0xf3) n = 3;
      else if (c == 0xf4) { n = 3; hi = 0x8f; }
      else return false;
      if (i + n >= len) return false;
      if (p[i + 1] < lo || p[i + 1] > hi) return false;
      for (size_t k = 2; k <= n; ++k) {
         if (p[i + k] < 0x80 || p[i + k] > 0xbf) return false;
      }
      i += n + 1;
   }
   return true;
}

// Builds values from the reader's events with an explicit stack, so nesting
// costs no call depth. Numbers arrive as text and are converted exactly.
class ValueBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, ValueBuilder> {
public:
   DataValue::Ptr root;
   std::string error;

   bool Null() { return Add(DataValue::MakeVoid()); }
   bool Bool(bool b) { return Add(DataValue::MakeBoolean(b)); }
   bool RawNumber(const char* s, rapidjson::SizeType len, bool) {
      const char* end = s + len;
      if (std::find_if(s, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; }) == end) {
         int64_t i = 0;
         auto r = std::from_chars(s, end, i);
         if (r.ec == std::errc() && r.ptr == end) return Add(DataValue::MakeInteger(i));
      }
      double d = 0;
      auto r = std::from_chars(s, end, d);
      if (r.ec != std::errc() || r.ptr != end || !std::isfinite(d)) {
         error = "number out of range: " + std::string(s, len);
         return false;
      }
      return Add(DataValue::MakeDouble(d));
   }
   bool String(const char* s, rapidjson::SizeType len, bool) {
      if (!CheckText(s, len)) return false;
      return Add(DataValue::MakeString(std::string(s, len)));
   }
   bool StartObject() { return Push(true); }
   bool Key(const char* s, rapidjson::SizeType len, bool) {
      if (!CheckText(s, len)) return false;
      _stack.back().key.assign(s, len);
      return true;
   }
   bool EndObject(rapidjson::SizeType) {
      Frame f = std::move(_stack.back());
      _stack.pop_back();
      if (f.fields.size() == 1 && f.fields[0].first == "$secret") {
         if (f.fields[0].second->kind() != ValueKind::String) {
            error = "\"$secret\" must be a string";
            return false;
         }
         return Add(DataValue::MakeSecret(f.fields[0].second->text()));
      }
      return Add(DataValue::MakeStructure(std::string(), std::move(f.fields)));
   }
   bool StartArray() { return Push(false); }
   bool EndArray(rapidjson::SizeType) {
      Frame f = std::move(_stack.back());
      _stack.pop_back();
      return Add(DataValue::MakeList(std::move(f.items)));
   }

private:
   struct Frame {
      bool isObject;
      std::string key;
      std::vector<DataValue::Ptr> items;
      std::vector<DataValue::Field> fields;
   };

   // Escapes may spell lone surrogates, which are not text.
   bool CheckText(const char* s, size_t len) {
      if (IsValidUtf8(s, len)) return true;
      error = "a string is not valid UTF-8";
      return false;
   }

   bool Push(bool isObject) {
      if (_stack.size() >= static_cast<size_t>(kMaxDepth)) {
         error = "values nested too deeply";
         return false;
      }
      _stack.push_back(Frame{isObject, std::string(), {}, {}});
      return true;
   }
   bool Add(DataValue::Ptr v) {
      if (_stack.empty()) {
         root = std::move(v);
      } else if (_stack.back().isObject) {
         _stack.back().fields.emplace_back(std::move(_stack.back().key), std::move(v));
      } else {
         _stack.back().items.push_back(std::move(v));
      }
      return true;
   }

   std::vector<Frame> _stack;
};

DataValue::Ptr Parse(std::string_view json, std::string& error) {
   ValueBuilder builder;
   rapidjson::Reader reader;
   rapidjson::MemoryStream ms(json.data(), json.size());
   rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> in(ms);
   rapidjson::ParseResult ok = reader.Parse<kParseFlags>(in, builder);
   if (!ok) {
      error = !builder.error.empty() ? builder.error
                                     : std::string(rapidjson::GetParseError_En(ok.Code())) + " at offset " +
                                          std::to_string(ok.Offset());
      return nullptr;
   }
   return builder.root;
}

bool GetString(const DataValue& obj, const char* name, bool required, std::string& out, std::string& error) {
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

std::shared_ptr<const ErrorValue> InvalidRequest(const std::string& why) {
   return ErrorValue::Create(Data::StdErrors::kInvalidRequest,
                             {BaseMessage("tovan.request.invalid", "Invalid request: " + why, {why})});
}

}  // namespace

DataValue::Ptr ParseValue(std::string_view json, std::string& error) { return Parse(json, error); }

bool WriteValue(const DataValue& value, std::string& out) { return WriteValueTo(out, value, 0); }

bool JsonApiRequestDeserializer::Decode(const boost::asio::streambuf& body, Core::ApiRequestVisitor& visitor,
                                        std::shared_ptr<const ErrorValue>& errSlot) const {
   auto data = body.data();
   return Decode(std::string_view(static_cast<const char*>(data.data()), data.size()), visitor, errSlot);
}

bool JsonApiRequestDeserializer::Decode(std::string_view body, Core::ApiRequestVisitor& visitor,
                                        std::shared_ptr<const ErrorValue>& errSlot) const {
   std::string error, requestId, iface, operation;
   auto doc = Parse(body, error);
   if (!doc) {
      errSlot = InvalidRequest(error);
      return false;
   }
   if (doc->kind() != ValueKind::Structure) {
      errSlot = InvalidRequest("the body is not a JSON object");
      return false;
   }
   Core::ExecutionContext ctx;
   if (!GetString(*doc, "id", false, requestId, error) || !GetString(*doc, "interface", true, iface, error) ||
       !GetString(*doc, "operation", true, operation, error)) {
      errSlot = InvalidRequest(error);
      return false;
   }
   DataValue::Ptr input = doc->GetField("input");
   if (!input) input = DataValue::MakeVoid();
   auto c = doc->GetField("ctx");
   if (c && !ReadContext(*c, ctx, error)) {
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

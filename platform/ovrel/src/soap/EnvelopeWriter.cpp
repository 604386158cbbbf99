/*
 * Builds SOAP 1.1 envelopes for requests, results and faults by appending to the caller's string,
 * which is never cleared. Each writer appends the XML declaration and an Envelope that declares
 * the four prefixes, then a Body whose method or Fault element declares urn:<namespace> as its
 * default namespace. Values are written by the serialization functions through an AppendWriter
 * that appends to the same string, and kEnvelopeEnd closes the Body and Envelope. MakeSoapAction
 * produces the "urn:<namespace>/<version>" form that ResolveSoapAction reads.
 */
#include "Ovrel/Soap/EnvelopeWriter.h"

#include <cstring>

#include "Ovrel/Soap/Text.h"
#include "Ovrel/Soap/Wire.h"

namespace Ovrel {
namespace Soap {

namespace {

// A small envelope fits at once; larger ones grow from there.
constexpr size_t kEnvelopeReserve = 1024;

void AppendEnvelopeStart(std::string& out) {
   // The reserve is added to what the string already holds.
   out.reserve(out.size() + kEnvelopeReserve);
   out.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<soapenv:Envelope xmlns:soapenc=\"")
      .append(kEncodingNamespace)
      .append("\" xmlns:soapenv=\"")
      .append(kEnvelopeNamespace)
      .append("\" xmlns:xsd=\"")
      .append(kXsdNamespace)
      .append("\" xmlns:xsi=\"")
      .append(kXsiNamespace)
      .append("\">");
}

constexpr char kEnvelopeEnd[] = "</soapenv:Body></soapenv:Envelope>";

// Appends into a string the hook's writer receives.
class AppendWriter : public Writer, public Kelvo::ObjectImpl {
public:
   // Keeps a reference, so out must outlive the writer.
   explicit AppendWriter(std::string& out) : _out(out) {}
   void Write(const char* data, size_t size) override { _out.append(data, size); }

private:
   std::string& _out;
};

Version* RuntimeVersion() {
   // Looked up once and cached, even if the lookup gives null.
   static Version* v = VersionMap::Get().Find("ostra.version.version2");
   return v;
}

}  // namespace

std::string MakeSoapAction(const Version* version) {
   // A null version gives an empty SOAPAction.
   return version ? "urn:" + version->GetNamespace() + "/" + version->GetWireId() : std::string();
}

std::string GetMethodWireName(const ManagedMethod* method) { return method->GetWsdlName(); }

const PropertyTypeInfo* GetMethodParameters(const ManagedMethod* method) {
   const MethodTypeInfo* info = method->GetMethodInfo();
   // A missing table becomes the empty table, so loops that stop at an entry with a null type end
   // at once.
   return info && info->params ? info->params : gEmptyPropertyTable;
}

void WriteRequestEnvelope(std::string& out, Version* version, MoRef* self, const ManagedMethod* method,
                          const std::vector<Kelvo::Ref<Any>>& args, RequestContext* context) {
   AppendEnvelopeStart(out);
   // A null context gives no entries and so no Header element.
   auto entries = context ? context->GetEntries() : decltype(context->GetEntries())();
   Kelvo::Ref<AppendWriter> writer(new AppendWriter(out));
   if (!entries.empty()) {
      out.append("<soapenv:Header>");
      SerializeSoapResponse(writer.get(), version, nullptr, nullptr, true, [&](SerializationVisitor& visitor) {
         Version* v = visitor.BeginResponse();
         for (auto& entry : entries) {
            // Each header entry is written as a property named by its key, declared as Any, so its
            // own type is written with it.
            SerializationProperty p{entry.first.c_str(), GetNoType<Any>(), nullptr};
            SerializationContext c{&p, -1};
            SerializeValue(visitor, v, entry.second.get(), &c);
         }
         visitor.EndResponse();
      });
      out.append("</soapenv:Header>");
   }
   // A null version gives the default namespace "urn:".
   const std::string& ns = version ? version->GetNamespace() : std::string();
   std::string name = GetMethodWireName(method);
   out.append("<soapenv:Body><").append(name).append(" xmlns=\"urn:").append(ns).append("\">");
   SerializeSoapResponse(writer.get(), version, nullptr, nullptr, true, [&](SerializationVisitor& visitor) {
      Version* v = visitor.BeginResponse();
      SerializationProperty thisProperty{"_this", GetNoType<MoRef>(), nullptr};
      SerializationContext thisContext{&thisProperty, -1};
      // _this is always written first, before the parameters.
      visitor.VisitMoRef(&thisContext, self);
      const PropertyTypeInfo* params = GetMethodParameters(method);
      // Writing stops at whichever ends first, the parameter table or args. Null arguments are
      // skipped, so their elements are left out.
      for (size_t i = 0; params[i].type && i < args.size(); ++i) {
         if (!args[i]) continue;
         SerializationProperty p{params[i].name, GetDeclaredType(params[i]), params[i].version};
         SerializationContext c{&p, -1};
         SerializeValue(visitor, v, args[i].get(), &c);
      }
      visitor.EndResponse();
   });
   out.append("</").append(name).push_back('>');
   out.append(kEnvelopeEnd);
}

void WriteResultEnvelope(std::string& out, Version* version, const ManagedMethod* method, Any* result,
                         const char* serverGuid) {
   AppendEnvelopeStart(out);
   const std::string& ns = version ? version->GetNamespace() : std::string();
   std::string name = GetMethodWireName(method) + "Response";
   out.append("<soapenv:Body><").append(name).append(" xmlns=\"urn:").append(ns).append("\">");
   // A null result leaves the response element empty.
   if (result) {
      Kelvo::Ref<AppendWriter> writer(new AppendWriter(out));
      gSerializeSoapResponseFn(writer.get(), version, serverGuid, "returnval", false, MakeValueBody(result));
   }
   out.append("</").append(name).push_back('>');
   out.append(kEnvelopeEnd);
}

void WriteFaultEnvelope(std::string& out, Version* version, MethodFault* fault, const char* faultCode,
                        const char* serverGuid) {
   // Without a version the fault is written in the runtime's version.
   if (!version) version = RuntimeVersion();
   AppendEnvelopeStart(out);
   out.append("<soapenv:Body><soapenv:Fault><faultcode>").append(faultCode).append("</faultcode><faultstring>");
   Type* type = fault->_GetType();
   const std::string& wire = type ? type->GetWsdlName() : std::string("MethodFault");
   // The faultstring is the fault's message, or else its type's WSDL name, escaped as text.
   AppendEscapedText(out, fault->msg.empty() ? wire : fault->msg);
   out.append("</faultstring>");
   // Position of "<detail", kept for the fallback insertion below.
   size_t detail = out.size();
   out.append("<detail>");
   Type* written = GetVersionedType(type, version);
   // The root element is named after the fault type as written in this version, plus "Fault".
   std::string root = (written ? written->GetWsdlName() : wire) + "Fault";
   size_t faultStart = out.size();
   Kelvo::Ref<AppendWriter> writer(new AppendWriter(out));
   gSerializeSoapResponseFn(writer.get(), version, serverGuid, root.c_str(), false, MakeValueBody(fault));
   // <detail> stays unqualified; the fault element declares the namespace
   std::string declaration = " xmlns=\"urn:" + (version ? version->GetNamespace() : std::string()) + "\"";
   // The declaration goes right after the root element's name if the serialized output starts with
   // "<root" followed by a space, '>' or '/'. For example, "<XFault xsi:type=...>" becomes
   // "<XFault xmlns=\"urn:ns\" xsi:type=...>". Otherwise it goes onto the detail element itself.
   size_t nameEnd = faultStart + 1 + root.size();
   bool startsFault = out.size() > nameEnd && out.compare(faultStart, 1, "<") == 0 &&
                      out.compare(faultStart + 1, root.size(), root) == 0 &&
                      (out[nameEnd] == ' ' || out[nameEnd] == '>' || out[nameEnd] == '/');
   out.insert(startsFault ? nameEnd : detail + std::strlen("<detail"), declaration);
   out.append("</detail></soapenv:Fault>").append(kEnvelopeEnd);
}

}  // namespace Soap
}  // namespace Ovrel

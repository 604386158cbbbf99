// The SOAP wire form of the runtime: every choice the managed-object APIs
// leave to it, in one place. Both the runtime's own response writer and the
// reader follow these rules; an alternative response writer installed in
// gSerializeSoapResponseFn must produce the same shapes.
//
// Transport
// - SOAP 1.1 over HTTP POST, content type "text/xml; charset=utf-8".
// - SOAPAction "urn:<namespace>/<version wire id>" (surrounding double quotes
//   allowed). The version must be one of the namespace's enabled versions
//   (release rows always; feature and unstable rows only where the endpoint
//   enables internal versions) and the namespace must be enabled.
// - Results: HTTP 200. Faults: HTTP 500 with a SOAP Fault. A request body
//   over the size cap: HTTP 413 with a SOAP Fault.
//
// Envelope (no whitespace between elements)
//   <?xml version="1.0" encoding="UTF-8"?>
//   <soapenv:Envelope xmlns:soapenc=".../soap/encoding/"
//      xmlns:soapenv=".../soap/envelope/" xmlns:xsd="...2001/XMLSchema"
//      xmlns:xsi="...2001/XMLSchema-instance">
//   [<soapenv:Header>entries</soapenv:Header>]<soapenv:Body>...</soapenv:Body>
//   </soapenv:Envelope>
// - Request body: <MethodWire xmlns="urn:<namespace>"><_this type="MoTypeWire">
//   id</_this> then each set parameter in declaration order, named after the
//   parameter; an array parameter is one element per item; unset parameters
//   are left out.
// - Response body: <MethodWireResponse xmlns="urn:<namespace>"> holding the
//   result as the top-level value "returnval" (nothing for a void or unset
//   result). A task method's result is the reference to the task it started,
//   whatever result it declares.
// - Fault body: <soapenv:Fault><faultcode>soapenv:Server|soapenv:Client
//   </faultcode><faultstring>message (the fault's wire name when it has
//   none)</faultstring><detail><FaultWireFault xmlns="urn:<ns>"
//   xsi:type="FaultWire">properties</FaultWireFault></detail>
//   </soapenv:Fault>: <detail> is unqualified, as SOAP 1.1 has it, and the
//   fault element declares the namespace. The reader also takes the older
//   form with the declaration on <detail>. It rebuilds the fault class from
//   the xsi:type (else from the element name less "Fault"); an unknown class
//   or a Fault without detail arrives as a RuntimeFault carrying the
//   faultstring.
// - Header entries: one element per request-context entry, named after the
//   key, holding the value as an any-typed value ("operationID" a string,
//   "spanContext" an array of strings). A "realUser" entry from the wire is
//   dropped by the server.
//
// Values (the writer's visits; see Serialization.h for the element rules)
// - Namespaces: "urn:<namespace name>"; a type from another namespace is
//   written with the namespace name as prefix ("zun:KeyValue") and its
//   declaration after the type attribute.
// - Primitive names after "xsd:": boolean, byte, short, int, long, float,
//   double, string, dateTime, anyURI, base64Binary; property paths, type
//   names and method names are written as xsd:string.
// - Booleans "true"/"false" ("1"/"0" read too); integers decimal; doubles
//   and floats the shortest text that reads back exactly, "NaN", "INF",
//   "-INF".
// - Date-times: UTC, "YYYY-MM-DDTHH:MM:SS.ffffffZ" (microseconds). The reader
//   takes 0 to 9 fraction digits and "Z", no zone, or a +hh:mm/-hh:mm offset
//   (converted to UTC).
// - Binary: Base64, standard alphabet, padded, no line breaks.
// - Text escaping: & < > and CR in character data; & < > " CR LF TAB in
//   attributes (CR, LF and TAB as character references); a
//   character XML 1.0 does not allow (or a malformed UTF-8 byte) is written
//   as U+FFFD.
// - Enumerations: their listed text; in an any-typed place they are typed
//   xsd:string and so read back as strings. Type names: the wire name of the named
//   type. Method names: the method's wire name (the owning type is not
//   written; a name the runtime cannot resolve is written as given).
// - Arrays: a typed array property is one element per item named after the
//   property; an array held by an any-typed property or written as the
//   top-level value is a wrapper typed "ArrayOf<item wire name>" whose items
//   are named after the item type.
// - Managed-object references: <name type="MoTypeWire">id</name>, with
//   serverGuid="..." for internal versions (feature, unstable) only.
// - Faults inside a value: a wrapper typed LocalizedMethodFault (when the
//   declared type is the any type) holding <fault xsi:type="..."> and
//   <localizedMessage>.
// - Reading: elements are matched by local name; an element the declared
//   type has no place for is refused. xsd:short and xsd:byte read as int,
//   xsd:anyURI as string; double, float and base64Binary have no runtime
//   kind and are refused where a value is read. xsi:nil="true" is an unset
//   value (a value property keeps its default). A missing xsi:type in an
//   any-typed place reads as a string. Text inside an object or array (white
//   space between its elements aside) is refused.
// - Versions: a version is internal when it is not a release row; its
//   alternate namespace is the row's second namespace word; every version is
//   its own related version (the runtime has no separate internal
//   namespaces). A response holds only the properties and types its version
//   sees; a newer type is written as its nearest base the version sees.
#pragma once

#include <cstddef>

namespace Ovrel {
namespace Soap {

constexpr const char kXsdNamespace[] = "http://www.w3.org/2001/XMLSchema";
constexpr const char kXsiNamespace[] = "http://www.w3.org/2001/XMLSchema-instance";
constexpr const char kEnvelopeNamespace[] = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char kEncodingNamespace[] = "http://schemas.xmlsoap.org/soap/encoding/";
constexpr const char kContentType[] = "text/xml; charset=utf-8";
constexpr const char kClientFaultCode[] = "soapenv:Client";
constexpr const char kServerFaultCode[] = "soapenv:Server";

// Reader limits.
struct Limits {
   size_t maxBodyBytes = 64u << 20;
   int maxDepth = 128;
};

}  // namespace Soap
}  // namespace Ovrel

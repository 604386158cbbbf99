"""SOAP 1.1 envelopes of the manager API: requests decoded by the schema's
parameter types, results and faults encoded the way the wire contract states.

Values in Python: str, int, bool, datetime (UTC), None (unset), list (array),
MoRef, and Data (a data object or fault: its wire type and properties)."""
import datetime
import re
import xml.etree.ElementTree as ET
from dataclasses import dataclass, field
from xml.sax.saxutils import escape as _escape

XSD = "http://www.w3.org/2001/XMLSchema"
XSI = "http://www.w3.org/2001/XMLSchema-instance"
ENV = "http://schemas.xmlsoap.org/soap/envelope/"
ENC = "http://schemas.xmlsoap.org/soap/encoding/"
CONTENT_TYPE = "text/xml; charset=utf-8"
XSI_TYPE = "{%s}type" % XSI
XSI_NIL = "{%s}nil" % XSI
XML_DECL = '<?xml version="1.0" encoding="UTF-8"?>'
ENVELOPE_OPEN = ('<soapenv:Envelope xmlns:soapenc="%s" xmlns:soapenv="%s" xmlns:xsd="%s" xmlns:xsi="%s">'
                 % (ENC, ENV, XSD, XSI))
INT_TYPES = ("int", "long", "short", "byte")


class SoapError(Exception):
    """A request the fake cannot read: answered as a client fault."""


@dataclass(frozen=True)
class MoRef:
    type: str
    id: str


@dataclass
class Data:
    type: str
    props: dict = field(default_factory=dict)

    def __eq__(self, other):
        return isinstance(other, Data) and self.type == other.type and self.props == other.props


@dataclass
class Request:
    method: str
    this: MoRef
    args: dict
    context: dict


# ---- text ----------------------------------------------------------------

_BAD_XML = re.compile("[^\t\n\r\x20-\ud7ff\ue000-\ufffd\U00010000-\U0010ffff]")


def text(s):
    return _escape(_BAD_XML.sub("\ufffd", s), {"\r": "&#13;"})


def attr(s):
    return _escape(_BAD_XML.sub("\ufffd", s), {'"': "&quot;", "\r": "&#13;", "\n": "&#10;", "\t": "&#9;"})


def format_datetime(value):
    value = value.astimezone(datetime.timezone.utc)
    return value.strftime("%Y-%m-%dT%H:%M:%S.") + "%06dZ" % value.microsecond


def parse_datetime(s):
    m = re.fullmatch(r"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(?:\.(\d{1,9}))?(Z|[+-]\d\d:\d\d)?", s.strip())
    if not m:
        raise SoapError("bad dateTime %r" % s)
    base = datetime.datetime.strptime(m.group(1), "%Y-%m-%dT%H:%M:%S")
    micro = int((m.group(2) or "0")[:6].ljust(6, "0"))
    zone = m.group(3) or "Z"
    offset = datetime.timedelta(0) if zone == "Z" else (
        (1 if zone[0] == "+" else -1) * datetime.timedelta(hours=int(zone[1:3]), minutes=int(zone[4:6])))
    return (base.replace(microsecond=micro) - offset).replace(tzinfo=datetime.timezone.utc)


# ---- decoding ------------------------------------------------------------

def _local(tag):
    return tag.rsplit("}", 1)[-1]


def _type_local(value):
    return value.rsplit(":", 1)[-1] if value else None


def _primitive(kind, s):
    s = s or ""
    if kind in ("string", "anyURI", "typeName", "methodName", "any") or kind is None:
        return s
    if kind in INT_TYPES:
        try:
            return int(s.strip())
        except ValueError:
            raise SoapError("bad %s %r" % (kind, s))
    if kind == "boolean":
        if s.strip() in ("true", "1"):
            return True
        if s.strip() in ("false", "0"):
            return False
        raise SoapError("bad boolean %r" % s)
    if kind == "dateTime":
        return parse_datetime(s)
    raise SoapError("no reading for xsd:%s" % kind)


class Decoder:
    def __init__(self, catalogue):
        self.cat = catalogue

    def value(self, el, declared):
        """Decodes one element whose declared type is declared (a wire name,
        a primitive name, or "any")."""
        if el.get(XSI_NIL) in ("true", "1"):
            return None
        xtype = _type_local(el.get(XSI_TYPE))
        if xtype and xtype.startswith("ArrayOf"):
            item = xtype[len("ArrayOf"):]
            item = {"String": "string", "Int": "int", "Long": "long", "Boolean": "boolean",
                    "ManagedObjectReference": "ManagedObject"}.get(item, item)
            return [self.value(child, item) for child in el]
        kind = xtype or declared
        if xtype and declared in self.cat.data and not self.cat.is_a(xtype, declared):
            raise SoapError("<%s> typed %s where %s is declared" % (_local(el.tag), xtype, declared))
        if kind == "ManagedObjectReference" or (kind == "ManagedObject" or kind in self.cat.managed) and not xtype:
            if el.get("type") is None:
                raise SoapError("reference <%s> without a type" % _local(el.tag))
            return MoRef(el.get("type"), el.text or "")
        if kind in self.cat.data:
            return self.data(el, kind)
        if kind in self.cat.enums:
            return el.text or ""
        if kind == "any" and not xtype:
            return el.text or ""
        if len(el):
            raise SoapError("element <%s> of type %s has children" % (_local(el.tag), kind))
        return _primitive(kind, el.text)

    def data(self, el, wire):
        props = dict(self.cat.all_props(wire))
        out = Data(wire)
        for child in el:
            name = _local(child.tag)
            if name not in props:
                raise SoapError("%s has no property %s" % (wire, name))
            ref = props[name]
            v = self.value(child, ref.name)
            if ref.array:
                out.props.setdefault(name, []).append(v)
            elif v is not None:
                out.props[name] = v
        return out

    def request(self, body):
        """Parses a request envelope: (Request, the body element's namespace)."""
        try:
            root = ET.fromstring(body)
        except ET.ParseError as e:
            raise SoapError("not XML: %s" % e)
        if root.tag != "{%s}Envelope" % ENV:
            raise SoapError("not a SOAP envelope")
        header = root.find("{%s}Header" % ENV)
        soap_body = root.find("{%s}Body" % ENV)
        if soap_body is None or len(soap_body) != 1:
            raise SoapError("the body must hold one element")
        call = soap_body[0]
        method_name = _local(call.tag)
        method = self.cat.methods.get(method_name)
        if method is None:
            raise SoapError("unknown method %s" % method_name)
        children = list(call)
        if not children or _local(children[0].tag) != "_this":
            raise SoapError("%s without _this" % method_name)
        this = children[0]
        if this.get("type") is None:
            raise SoapError("_this without a type")
        params = dict(method.params)
        args = {}
        for child in children[1:]:
            name = _local(child.tag)
            if name not in params:
                raise SoapError("%s has no parameter %s" % (method_name, name))
            ref = params[name]
            v = self.value(child, ref.name)
            if ref.array:
                args.setdefault(name, []).append(v)
            else:
                args[name] = v
        context = {}
        if header is not None:
            for entry in header:
                context[_local(entry.tag)] = self.value(entry, "any")
        ns = call.tag[1:].split("}")[0] if call.tag.startswith("{") else ""
        return Request(method_name, MoRef(this.get("type"), this.text or ""), args, context), ns


# ---- encoding ------------------------------------------------------------

class Encoder:
    def __init__(self, catalogue):
        self.cat = catalogue

    def value(self, name, v, declared, top=False):
        """One element named name holding v, declared as declared (a Ref name)."""
        if v is None:
            return ""
        if isinstance(v, list):
            if top or declared == "any":
                item = self._wire_of_item(declared, v)
                items = "".join(self.value(item, x, declared if declared != "any" else "any") for x in v)
                return '<%s xsi:type="ArrayOf%s">%s</%s>' % (name, _array_suffix(item), items, name)
            return "".join(self.value(name, x, declared) for x in v)
        if isinstance(v, MoRef):
            typed = ' xsi:type="ManagedObjectReference"' if (top or declared == "any") else ""
            return '<%s type="%s"%s>%s</%s>' % (name, attr(v.type), typed, text(v.id), name)
        if isinstance(v, Data):
            return '<%s xsi:type="%s">%s</%s>' % (name, v.type, self._properties(v), name)
        kind, s = _scalar(v)
        typed = ' xsi:type="xsd:%s"' % kind if (top or declared == "any") else ""
        return "<%s%s>%s</%s>" % (name, typed, text(s), name)

    def _properties(self, v):
        return "".join(self._property(p, v.props.get(p), ref) for p, ref in self.cat.all_props(v.type))

    def _property(self, name, v, ref):
        # An array property repeats its element; an any-typed element that is
        # itself a list is one ArrayOf wrapper.
        if ref.array and isinstance(v, list):
            return "".join(self.value(name, x, ref.name) for x in v)
        return self.value(name, v, ref.name)

    def _wire_of_item(self, declared, items):
        if declared not in ("any", None):
            return declared
        first = items[0] if items else ""
        if isinstance(first, Data):
            return first.type
        if isinstance(first, MoRef):
            return "ManagedObjectReference"
        return _scalar(first)[0]

    def response(self, method, namespace, result, declared):
        body = "<%sResponse xmlns=\"urn:%s\">%s</%sResponse>" % (
            method, namespace, self.value("returnval", result, declared, top=True), method)
        return envelope(body)

    def fault(self, namespace, fault, message, code="soapenv:Server"):
        """A SOAP Fault carrying fault (a Data of a fault type). SOAP 1.1 leaves
        <detail> unqualified: the fault element inside declares the namespace."""
        name = fault.type + "Fault"
        detail = '<%s xmlns="urn:%s" xsi:type="%s">%s</%s>' % (name, namespace, fault.type,
                                                              self._properties(fault), name)
        body = ('<soapenv:Fault><faultcode>%s</faultcode><faultstring>%s</faultstring>'
                '<detail>%s</detail></soapenv:Fault>'
                % (code, text(message or fault.type), detail))
        return envelope(body)


def _array_suffix(item):
    if item in ("string", "int", "long", "boolean", "dateTime", "short", "byte"):
        return item[0].upper() + item[1:]
    if item == "ManagedObject":
        return "ManagedObjectReference"
    return item


def _scalar(v):
    if isinstance(v, bool):
        return "boolean", "true" if v else "false"
    if isinstance(v, int):
        return ("int" if -2**31 <= v < 2**31 else "long"), str(v)
    if isinstance(v, datetime.datetime):
        return "dateTime", format_datetime(v)
    return "string", str(v)


def envelope(body, header=""):
    head = "<soapenv:Header>%s</soapenv:Header>" % header if header else ""
    return (XML_DECL + ENVELOPE_OPEN + head + "<soapenv:Body>" + body + "</soapenv:Body></soapenv:Envelope>").encode()

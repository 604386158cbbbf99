"""WSDL 1.1 and XSD for one library's namespace: document/literal wrapped,
shaped like the runtime's SOAP wire form (platform/ovrel, Soap/Wire.h).

- One schema per namespace "urn:<namespace>" (elements qualified); the
  runtime's types stand in "urn:ostra", a dependency's in "urn:<its name>".
  The WSDL holds every schema inline, so one GET of it is enough; the XSD
  file holds the library's own schema alone, for tools.
- Request element <MethodWire> holds `_this` (a ManagedObjectReference) and
  the parameters in order; response element <MethodWireResponse> holds
  "returnval", for a task method the task's ManagedObjectReference. A
  declared fault is <FaultWireFault> of type FaultWire.
- Typed arrays are repeated elements; "ArrayOf<Item>" wrappers are declared
  for any-typed places and array results (items: any element, each with its
  xsi:type).
- The SOAPAction is "urn:<namespace>/<wire id>" of the newest release
  version. The service address is a placeholder for the endpoint to rewrite.
"""

from xml.sax.saxutils import quoteattr

from .model import SchemaError

XSD = "http://www.w3.org/2001/XMLSchema"
RUNTIME_NS = "ostra"
ADDRESS = "http://localhost/zelta/sdk"
MOREF = "ManagedObjectReference"

PRIMITIVES = {"string": "string", "typeName": "string", "methodName": "string", "int": "int",
              "long": "long", "boolean": "boolean", "dateTime": "dateTime", "any": "anyType"}

# the runtime's classes: wire name -> (base wire name, [(property, type, optional, array)])
RUNTIME_CLASSES = {
    "DynamicData": (None, []),
    "KeyAnyValue": ("DynamicData", [("key", "xsd:string", False, False), ("value", "xsd:anyType", False, False)]),
    "LocalizableMessage": ("DynamicData", [("key", "xsd:string", False, False),
                                           ("arg", "ostra:KeyAnyValue", True, True),
                                           ("message", "xsd:string", True, False)]),
    "MethodFault": (None, [("faultCause", "ostra:MethodFault", True, False),
                           ("faultMessage", "ostra:LocalizableMessage", True, True)]),
    "RuntimeFault": ("MethodFault", []),
    "LocalizedMethodFault": (None, [("fault", "ostra:MethodFault", False, False),
                                    ("localizedMessage", "xsd:string", True, False)]),
}
for _fault in "InvalidArgument NotSupported NotImplemented SecurityError SystemError ManagedObjectNotFound InvalidRequest".split():
    RUNTIME_CLASSES[_fault] = ("RuntimeFault", [])


def wsdl_file(lib):
    return f"{lib.name}.wsdl"


def xsd_file(lib):
    return f"{lib.name}-types.xsd"


def namespace_of(t):
    return t.library.name if t.library is not None else RUNTIME_NS


def qname(t):
    """The schema type of a property, parameter or result."""
    if t.kind in PRIMITIVES:
        return "xsd:" + PRIMITIVES[t.kind]
    if t.kind == "managed":
        return f"{RUNTIME_NS}:{MOREF}"
    return f"{namespace_of(t)}:{t.wire}"


def array_qname(t):
    """The wrapper an array of t is written as where a value stands alone
    (a result): "ArrayOf<item wire name>", beside the item's type."""
    if t.kind in PRIMITIVES or t.kind == "enum":
        item = PRIMITIVES.get(t.kind, "string")
        return f"{RUNTIME_NS}:ArrayOf{item[0].upper()}{item[1:]}"
    if t.kind == "managed":
        return f"{RUNTIME_NS}:ArrayOf{MOREF}"
    return f"{namespace_of(t)}:ArrayOf{t.wire[0].upper()}{t.wire[1:]}"


def _result_element(m):
    """A task method answers the reference to its task, whatever result it
    declares (the task's own); an array result is one wrapper, as the wire
    writes it (Soap/Wire.h)."""
    if m.is_task:
        return _element("returnval", f"{RUNTIME_NS}:{MOREF}")
    r = m.result
    if r is None:
        return None
    if r.type.array:
        return _element("returnval", array_qname(r.type.target), optional=True)
    return _prop_element(r, "returnval")


def newest_release(lib):
    return next(v for v in lib.versions if v.kind == "release")


def _element(name, type_name, optional=False, array=False, indent="        "):
    occurs = (' minOccurs="0"' if optional or array else "") + (' maxOccurs="unbounded"' if array else "")
    return f'{indent}<xsd:element name={quoteattr(name)} type="{type_name}"{occurs}/>'


def _sequence(elements, indent="      "):
    if not elements:
        return [f"{indent}<xsd:sequence/>"]
    return [f"{indent}<xsd:sequence>"] + elements + [f"{indent}</xsd:sequence>"]


def _complex(name, base, elements):
    if base is None:
        return [f"    <xsd:complexType name={quoteattr(name)}>"] + _sequence(elements) + ["    </xsd:complexType>"]
    return ([f"    <xsd:complexType name={quoteattr(name)}>", "      <xsd:complexContent>",
             f'        <xsd:extension base="{base}">']
            + _sequence([("    " + e) for e in elements], "          ")
            + ["        </xsd:extension>", "      </xsd:complexContent>", "    </xsd:complexType>"])


def _array_of(item_wire):
    """An any-typed place's array wrapper. Its items are named after the item
    type but stand in the namespace of the surrounding element, and each
    carries its xsi:type: hence any element, processed lax."""
    name = "ArrayOf" + item_wire[0].upper() + item_wire[1:]
    item = '        <xsd:any namespace="##any" processContents="lax" minOccurs="0" maxOccurs="unbounded"/>'
    return _complex(name, None, [item])


def _prop_element(p, name=None):
    return _element(name or p.name, qname(p.type.target), p.optional, p.type.array)


def _type_decl(t):
    if t.kind == "enum":
        return ([f"    <xsd:simpleType name={quoteattr(t.wire)}>", '      <xsd:restriction base="xsd:string">']
                + [f"        <xsd:enumeration value={quoteattr(v)}/>" for v in t.values]
                + ["      </xsd:restriction>", "    </xsd:simpleType>"])
    base = t.base_def()
    base_name = qname(base) if base is not None else None
    return _complex(t.wire, base_name, [_prop_element(p) for p in t.props]) + _array_of(t.wire)


def _runtime_schema():
    out = [f'    <xsd:complexType name="{MOREF}">', "      <xsd:simpleContent>",
           '        <xsd:extension base="xsd:string">',
           '          <xsd:attribute name="type" type="xsd:string" use="required"/>',
           '          <xsd:attribute name="serverGuid" type="xsd:string"/>',
           "        </xsd:extension>", "      </xsd:simpleContent>", "    </xsd:complexType>"]
    out += _array_of(MOREF)
    for wire, (base, props) in RUNTIME_CLASSES.items():
        base_name = f"{RUNTIME_NS}:{base}" if base else None
        out += _complex(wire, base_name, [_element(n, ty, o, a) for n, ty, o, a in props])
        out += _array_of(wire)
    for wire in ("string", "int", "long", "anyType"):
        out += _array_of(wire)
    return out


def _schema_libraries(lib):
    """The library and every library it depends on, itself first."""
    seen, order = set(), []

    def visit(x):
        if x.name not in seen:
            seen.add(x.name)
            order.append(x)
            for d in x.dep_libraries:
                visit(d)

    visit(lib)
    return order


def _faults(lib):
    """The faults methods declare, each once, in first-use order."""
    seen = {}
    for t in lib.declared_types():
        for m in t.methods:
            for f in m.faults:
                seen.setdefault(f.target.wire, f.target)
    return list(seen.values())


def _methods(lib):
    """Every method of the library's managed types: one operation and one
    request element per wire name, so a wire name may serve one method only."""
    found = {}
    for t in lib.declared_types():
        for m in t.methods:
            if m.wire in found:
                raise SchemaError(f"{m.where}: method wire name {m.wire} is used twice in library {lib.name}")
            found[m.wire] = m
    return list(found.values())


def _operation_elements(lib):
    out = []
    for m in _methods(lib):
        request = [_element("_this", f"{RUNTIME_NS}:{MOREF}")] + [_prop_element(p) for p in m.params]
        returnval = _result_element(m)
        result = [returnval] if returnval else []
        for name, elements in ((m.wire, request), (m.wire + "Response", result)):
            out += [f"    <xsd:element name={quoteattr(name)}>", "      <xsd:complexType>"]
            out += ["  " + line for line in _sequence(elements)]
            out += ["      </xsd:complexType>", "    </xsd:element>"]
    for f in _faults(lib):
        out.append(f'    <xsd:element name="{f.wire}Fault" type="{qname(f)}"/>')
    return out


def _namespace_decls(libs):
    return " ".join(f'xmlns:{x}="urn:{x}"' for x in [RUNTIME_NS] + [lib.name for lib in libs])


def _schema(lib, libs, own, located):
    """One namespace's schema: its types (and, for the emitted library, its
    operation elements), importing the namespaces it names."""
    imports = [RUNTIME_NS] + [x.name for x in libs if x is not lib]
    lines = [f'  <xsd:schema xmlns:xsd="{XSD}" {_namespace_decls(libs)} targetNamespace="urn:{lib.name}"'
             ' elementFormDefault="qualified">']
    for ns in imports:
        where = f' schemaLocation="{ns}-types.xsd"' if located else ""
        lines.append(f'    <xsd:import namespace="urn:{ns}"{where}/>')
    for t in lib.declared_types():
        if t.kind in ("data", "fault", "enum"):
            lines += _type_decl(t)
    if own:
        lines += _operation_elements(lib)
    lines.append("  </xsd:schema>")
    return lines


def _runtime_schema_block(libs):
    return ([f'  <xsd:schema xmlns:xsd="{XSD}" {_namespace_decls(libs)} targetNamespace="urn:{RUNTIME_NS}"'
             ' elementFormDefault="qualified">'] + _runtime_schema() + ["  </xsd:schema>"])


def _indent(lines, by):
    return [by + line for line in lines]


def _xsd_text(lines):
    return '<?xml version="1.0" encoding="UTF-8"?>\n' + "\n".join(line[2:] for line in lines) + "\n"


def emit_wsdl_files(lib):
    """File name -> text: the WSDL, the library's schema and those it imports."""
    libs = _schema_libraries(lib)
    files = {wsdl_file(lib): emit_wsdl(lib),
             f"{RUNTIME_NS}-types.xsd": _xsd_text(_runtime_schema_block(libs))}
    for x in libs:
        files[xsd_file(x)] = _xsd_text(_schema(x, libs, x is lib, True))
    return files


def emit_wsdl(lib):
    libs = _schema_libraries(lib)
    ns = lib.name
    action = f"urn:{ns}/{newest_release(lib).wire}"
    service = lib.cxx.replace("::", "")
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           '<definitions xmlns="http://schemas.xmlsoap.org/wsdl/"'
           ' xmlns:soap="http://schemas.xmlsoap.org/wsdl/soap/"'
           f' xmlns:xsd="{XSD}" {_namespace_decls(libs)} xmlns:tns="urn:{ns}"'
           f' targetNamespace="urn:{ns}" name="{service}">',
           "<types>"]
    out += _runtime_schema_block(libs)
    for x in reversed(libs[1:]):
        out += _schema(x, libs, False, False)
    out += _schema(lib, libs, True, False)
    out.append("</types>")
    methods = _methods(lib)
    faults = _faults(lib)
    for m in methods:
        for suffix, part in (("RequestMsg", m.wire), ("ResponseMsg", m.wire + "Response")):
            out += [f'<message name="{m.wire}{suffix}">',
                    f'  <part name="parameters" element="tns:{part}"/>', "</message>"]
    for f in faults:
        out += [f'<message name="{f.wire}FaultMsg">',
                f'  <part name="fault" element="tns:{f.wire}Fault"/>', "</message>"]
    out.append(f'<portType name="{service}PortType">')
    for m in methods:
        out += [f'  <operation name="{m.wire}">',
                f'    <input message="tns:{m.wire}RequestMsg"/>',
                f'    <output message="tns:{m.wire}ResponseMsg"/>']
        out += [f'    <fault name="{f.target.wire}Fault" message="tns:{f.target.wire}FaultMsg"/>' for f in m.faults]
        out.append("  </operation>")
    out.append("</portType>")
    out += [f'<binding name="{service}Binding" type="tns:{service}PortType">',
            '  <soap:binding style="document" transport="http://schemas.xmlsoap.org/soap/http"/>']
    for m in methods:
        out += [f'  <operation name="{m.wire}">',
                f'    <soap:operation soapAction="{action}" style="document"/>',
                '    <input><soap:body use="literal"/></input>',
                '    <output><soap:body use="literal"/></output>']
        out += [f'    <fault name="{f.target.wire}Fault"><soap:fault name="{f.target.wire}Fault" use="literal"/></fault>'
                for f in m.faults]
        out.append("  </operation>")
    out.append("</binding>")
    out += [f'<service name="{service}Service">',
            f'  <port name="{service}Port" binding="tns:{service}Binding">',
            f'    <soap:address location="{ADDRESS}"/>', "  </port>", "</service>", "</definitions>"]
    return "\n".join(out) + "\n"

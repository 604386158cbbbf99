"""Reads the manager API's schema files: wire names of versions, data types,
faults, managed types and their methods with parameter and result types."""
import os
import shlex
from dataclasses import dataclass, field

RUNTIME_DATA = {"DynamicData": None, "KeyAnyValue": "DynamicData", "LocalizableMessage": "DynamicData"}
RUNTIME_FAULTS = {"MethodFault": None, "RuntimeFault": "MethodFault", "InvalidArgument": "RuntimeFault",
                  "NotSupported": "RuntimeFault", "NotImplemented": "RuntimeFault",
                  "SecurityError": "RuntimeFault", "SystemError": "RuntimeFault",
                  "ManagedObjectNotFound": "RuntimeFault", "InvalidRequest": "RuntimeFault"}
RUNTIME_PROPS = {"KeyAnyValue": [("key", "string", False, False), ("value", "any", False, False)],
                 "LocalizableMessage": [("key", "string", False, False), ("message", "string", False, True)],
                 "InvalidArgument": [("invalidProperty", "string", False, True)],
                 "SystemError": [("reason", "string", False, False)],
                 "ManagedObjectNotFound": [("obj", "ManagedObject", False, False)]}
PRIMITIVES = ("string", "int", "long", "boolean", "dateTime", "any", "typeName", "methodName", "ManagedObject")


@dataclass
class Ref:
    """A type as a property, parameter or result names it: a primitive name,
    or a data/fault wire name; array and optional flags."""
    name: str
    array: bool = False
    optional: bool = False


@dataclass
class DataType:
    wire: str
    base: str | None            # wire name of the base, None at the root
    props: list = field(default_factory=list)   # (name, Ref)
    fault: bool = False


@dataclass
class Method:
    wire: str
    owner: str                  # managed type wire name
    params: list = field(default_factory=list)  # (name, Ref)
    result: Ref | None = None
    faults: list = field(default_factory=list)


class Catalogue:
    def __init__(self):
        self.versions = {}      # wire id -> kind
        self.data = {}          # wire name -> DataType
        self.managed = {}       # wire name -> base wire name or None
        self.enums = {}         # wire name -> values
        self.methods = {}       # method wire name -> Method (also property reads: the property name)
        self.properties = {}    # (managed wire name, property) -> Ref
        for name, base in {**RUNTIME_DATA, **RUNTIME_FAULTS}.items():
            props = [(p, Ref(t, a, o)) for p, t, a, o in RUNTIME_PROPS.get(name, [])]
            self.data[name] = DataType(name, base, props, name in RUNTIME_FAULTS)

    def all_props(self, wire):
        """Properties of a data type, its bases' first."""
        chain = []
        while wire is not None:
            chain.append(self.data[wire])
            wire = self.data[wire].base
        return [p for t in reversed(chain) for p in t.props]

    def property(self, wire, name):
        """The declared type of a managed type's property (its own or a
        base's), or None."""
        while wire is not None:
            ref = self.properties.get((wire, name))
            if ref is not None:
                return ref
            wire = self.managed.get(wire)
        return None

    def result(self, method, this_type):
        """The declared result of a call of method on an object of this_type
        (a property read: that type's property), or None."""
        ref = self.property(this_type, method)
        if ref is not None:
            return ref
        m = self.methods.get(method)
        return m.result if m is not None else None

    def is_a(self, wire, base):
        while wire is not None:
            if wire == base:
                return True
            wire = self.data[wire].base if wire in self.data else self.managed.get(wire)
        return False


def _tokens(line):
    return shlex.split(line, comments=True)


def _options(tokens):
    return {k: v for k, _, v in (t.partition("=") for t in tokens if "=" in t)}


def load(directory, *extra):
    """Reads every *.schema file of the directories into one catalogue; what
    an earlier directory defines wins over a later one's definition. The
    versions are the first directory's (load_versions reads another's)."""
    cat = Catalogue()
    design_to_wire = {}
    pending = []                # (kind, wire, options, members) resolved after all names are known
    files = [(i == 0, os.path.join(d, f)) for i, d in enumerate((directory,) + extra)
             for f in sorted(f for f in os.listdir(d) if f.endswith(".schema"))]
    for own, fname in files:
        design = None
        current = None
        with open(fname, encoding="utf-8") as f:
            for raw in f:
                tok = _tokens(raw)
                if not tok:
                    continue
                head, rest = tok[0], tok[1:]
                opts = _options(rest)
                if head == "version" and own:
                    cat.versions.setdefault(opts["wire"], opts["kind"])
                elif head == "module":
                    design = opts["design"]
                elif head in ("data", "fault", "managed", "enum"):
                    design_to_wire.setdefault(design + "." + rest[0], opts["wire"])
                    current = [head, opts["wire"], opts, []]
                    pending.append(current)
                elif head in ("p", "m", "a", "r", "f") and current is not None:
                    current[3].append((head, rest, opts))
    def ref(spec, flags):
        array = spec.endswith("[]")
        name = spec[:-2] if array else spec
        return Ref(design_to_wire.get(name, name), array, "opt" in flags)
    for kind, wire, opts, members in pending:
        base = design_to_wire.get(opts.get("base"), opts.get("base"))
        if kind == "enum":
            cat.enums.setdefault(wire, opts["values"].split(","))
        elif kind == "managed":
            cat.managed.setdefault(wire, base)
            method = None
            for head, rest, mopts in members:
                if head == "p":
                    cat.methods.setdefault(rest[0], Method(rest[0], wire, [], ref(rest[1], rest[2:])))
                    cat.properties.setdefault((wire, rest[0]), ref(rest[1], rest[2:]))
                elif head == "m":
                    method = Method(mopts["wire"], wire)     # kept only when not defined before
                    cat.methods.setdefault(method.wire, method)
                elif head == "a":
                    method.params.append((rest[0], ref(rest[1], rest[2:])))
                elif head == "r":
                    method.result = ref(rest[0], rest[1:])
                elif head == "f":
                    method.faults += [design_to_wire.get(x, x) for x in rest]
        else:
            if base is None:
                base = "MethodFault" if kind == "fault" else "DynamicData"
            props = [(rest[0], ref(rest[1], rest[2:])) for head, rest, _ in members if head == "p"]
            cat.data.setdefault(wire, DataType(wire, base, props, kind == "fault"))
    for t in cat.data.values():
        if t.base is not None and t.base in cat.data and cat.data[t.base].fault:
            t.fault = True
    return cat


def load_versions(directory):
    """Wire ids of the versions in a schema directory's library file."""
    versions = {}
    for fname in sorted(f for f in os.listdir(directory) if f.endswith(".schema")):
        with open(os.path.join(directory, fname), encoding="utf-8") as f:
            for raw in f:
                tok = _tokens(raw)
                if tok and tok[0] == "version":
                    opts = _options(tok[1:])
                    versions[opts["wire"]] = opts["kind"]
    return versions

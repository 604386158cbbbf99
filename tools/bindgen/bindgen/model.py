"""The model the schema files describe: libraries, modules, types, members,
and the facts derived from them (each computed once, here)."""

from dataclasses import dataclass, field
from functools import cached_property
from typing import List, Optional

from . import names


class SchemaError(Exception):
    """A schema that cannot be turned into a library; message names the place."""


@dataclass
class Where:
    file: str
    line: int

    def __str__(self):
        return f"{self.file}:{self.line}"


@dataclass
class TypeRef:
    name: str          # as written: builtin alias or design name
    array: bool
    where: Where
    target: Optional["TypeDef"] = None   # resolved


@dataclass
class Property:
    """A property, a parameter or a method result."""
    name: str
    type: TypeRef
    optional: bool
    secret: bool
    since: str
    member: str
    privilege: Optional[str]
    where: Where
    managed: bool = False   # a property of a managed type

    @property
    def flags(self):
        return ((1 if self.type.array else 0) | (2 if self.optional else 0) | (4 if self.managed else 0)
                | (512 if self.secret else 0))

    @property
    def kind(self):
        return self.type.target.kind


@dataclass
class Method:
    name: str
    wire: str
    privilege: Optional[str]
    flags: int
    since: str
    op: Optional[str]                       # the C++ operation; None: defaults.py names it
    params: List[Property] = field(default_factory=list)
    result: Optional[Property] = None
    result_since: Optional[str] = None      # asserted in the schema
    faults: List[TypeRef] = field(default_factory=list)
    where: Where = None

    TASK = 1

    @property
    def is_task(self):
        return bool(self.flags & Method.TASK)


@dataclass(frozen=True)
class Operation:
    """A member function of a managed interface: a method or a property getter.
    `slot` is its place in the method-object table and in the dispatcher."""
    name: str
    params: tuple
    result: Optional[Property]
    task: bool
    slot: int
    getter: bool


@dataclass(eq=False)
class TypeDef:
    kind: str               # data fault enum managed | builtin kinds
    path: str               # within the module, dotted for nesting ("A.B")
    design: str
    wire: str
    since: str
    cxx: str                # fully qualified, no leading ::
    identity: str           # fully qualified identity symbol
    library: Optional["Library"] = None
    module: Optional["Module"] = None
    base: Optional[TypeRef] = None
    props: List[Property] = field(default_factory=list)
    methods: List[Method] = field(default_factory=list)
    values: List[str] = field(default_factory=list)
    where: Where = None
    runtime: bool = False   # a type of the runtime itself

    KIND_CODES = {"enum": 15, "data": 16, "fault": 17, "managed": 18}

    @property
    def code(self):
        return TypeDef.KIND_CODES[self.kind]

    @property
    def outer(self):
        """Enclosing type for nested types, else None."""
        if "." not in self.path or self.module is None:
            return None
        return self.module.by_path[self.path.rsplit(".", 1)[0]]

    @cached_property
    def nested(self):
        """Types nested directly in this one, in file order."""
        if self.module is None:
            return []
        return [x for x in self.module.types if x.outer is self]

    @property
    def simple(self):
        return self.path.rsplit(".", 1)[-1]

    def base_def(self):
        return self.base.target if self.base else None

    @property
    def is_class(self):
        return self.kind in ("data", "fault", "managed")

    @cached_property
    def operations(self):
        """Methods in order, then the property getters."""
        ops = [Operation(m.op, tuple(m.params), m.result, m.is_task, k, False) for k, m in enumerate(self.methods)]
        ops += [Operation(names.getter(p.name), (), p, False, len(self.methods) + k, True)
                for k, p in enumerate(self.props)]
        return ops

    @cached_property
    def inner_classes(self):
        """Data and fault types nested in this interface and defined inside its
        class body: those whose own nested types the interface's operations
        name, which only a complete class can provide."""
        if self.kind != "managed":
            return []
        named = {r.outer for r in self.referenced()}
        return [n for n in self.nested if n.kind in ("data", "fault") and n in named]

    @property
    def home(self):
        """The class whose definition holds this one's: its interface for an
        inner class, else itself."""
        o = self.outer
        return o if o is not None and self in o.inner_classes else self

    @property
    def method_object_count(self):
        """Slots of the method-object table: methods, getters and one spare."""
        return len(self.methods) + len(self.props) + 1

    @property
    def has_reset(self):
        """Whether a property can be unset: the record then has a reset callback."""
        return any(p.optional for p in self.props)

    @cached_property
    def value_ctor_props(self):
        """Properties of the value constructor (generated bases first), or None
        when the type has none. A data type's chain must start at the data-object
        root; a fault's runtime base part is default-constructed."""
        if self.kind not in ("data", "fault"):
            return None
        chain, x = [], self
        while x is not None and not x.runtime:
            chain.insert(0, x)
            x = x.base_def()
        if self.kind == "data" and x is not None and x.design != "ostra.DynamicData":
            return None
        return [p for level in chain for p in level.props] or None

    def referenced(self):
        """Types named in the declaration: members, parameters, results."""
        refs = [p.type.target for p in self.props]
        for m in self.methods:
            refs += [p.type.target for p in m.params]
            if m.result:
                refs.append(m.result.type.target)
        return refs


GROUPS = {"data": 0, "fault": 0, "enum": 1, "managed": 2}


@dataclass
class Module:
    cxx: str
    design: str
    where: Where
    types: List[TypeDef] = field(default_factory=list)
    by_path: dict = field(default_factory=dict)
    table: List[str] = field(default_factory=list)   # explicit type-table order (paths)
    expect: dict = field(default_factory=dict)

    def slot_order(self):
        """Types in type-table order: data and faults, enums, then managed."""
        if self.table:
            return [self.by_path[p] for p in self.table]
        return sorted(self.types, key=lambda t: GROUPS[t.kind])


@dataclass
class Version:
    id: str
    name: str
    wire: str
    kind: str
    task: Optional[str]     # None until defaults.py fills it
    ns2: Optional[str]
    where: Where

    KINDS = {"release": 0, "unstable": 1, "feature": 2, "disabled": 3}

    @property
    def code(self):
        return Version.KINDS[self.kind]


@dataclass
class Library:
    name: str
    cxx: str
    where: Where
    deps: List[str] = field(default_factory=list)
    ints: List[int] = field(default_factory=list)
    versions: List[Version] = field(default_factory=list)
    parents: List[tuple] = field(default_factory=list)
    module_order: List[str] = field(default_factory=list)
    modules: List[Module] = field(default_factory=list)
    expect: dict = field(default_factory=dict)
    dep_libraries: List["Library"] = field(default_factory=list)   # deps among the catalogue's libraries

    def version_name(self, ident):
        return ident if "." in ident else f"{self.name}.version.{ident}"

    def ordered_modules(self):
        by_cxx = {m.cxx: m for m in self.modules}
        return [by_cxx[c] for c in self.module_order]

    def all_types(self):
        return [t for m in self.ordered_modules() for t in m.slot_order()]

    def declared_types(self):
        """Types in module load order, each module's in file order."""
        return [t for m in self.ordered_modules() for t in m.types]

    @property
    def version_slots(self):
        """Size of the public and internal version arrays."""
        return max(1, sum(v.kind != "disabled" for v in self.versions))

    @cached_property
    def class_order(self):
        """Classes in declaration order: a base, an enclosing class and the
        enclosing class of a nested type named in a signature come first.
        Inner classes come with their interface."""
        classes = [t for t in self.declared_types() if t.is_class]
        ours = set(classes)
        nodes = [t for t in classes if t.home is t]
        deps = {t: self._declared_before(t, ours) for t in nodes}
        done, order, active = set(), [], set()

        def visit(t):
            if t in done:
                return
            if t in active:
                raise SchemaError(f"{t.where}: {t.design} and the types it names depend on each other in a cycle")
            active.add(t)
            for d in deps[t]:
                visit(d)
            active.discard(t)
            done.add(t)
            order.append(t)

        for t in nodes:
            visit(t)
        return order

    def _declared_before(self, t, ours):
        d = []
        for x in [t] + t.inner_classes:
            b = x.base_def()
            if b is not None and b in ours:
                d.append(b.home)
            if x.outer is not None:
                d.append(x.outer.home)
            for r in x.referenced():
                o = r.outer if r.library is self else None
                if o is not None and o is not x and o in ours:
                    d.append(o.home)
        return [x for x in d if x is not t]

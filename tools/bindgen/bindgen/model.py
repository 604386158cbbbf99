"""The model the schema files describe: libraries, modules, types, members."""

from dataclasses import dataclass, field
from typing import List, Optional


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
    name: str
    type: TypeRef
    optional: bool
    secret: bool
    since: str
    member: str
    privilege: Optional[str]
    where: Where

    @property
    def flags(self):
        return (1 if self.type.array else 0) | (2 if self.optional else 0) | (512 if self.secret else 0)


@dataclass
class Method:
    name: str
    wire: str
    privilege: Optional[str]
    flags: int
    since: str
    op: str
    params: List[Property] = field(default_factory=list)
    result: Optional[Property] = None
    result_since: Optional[str] = None      # asserted in the schema
    faults: List[TypeRef] = field(default_factory=list)
    where: Where = None


@dataclass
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

    @property
    def simple(self):
        return self.path.rsplit(".", 1)[-1]

    def base_def(self):
        return self.base.target if self.base else None


@dataclass
class Module:
    cxx: str
    design: str
    where: Where
    library: Optional["Library"] = None
    types: List[TypeDef] = field(default_factory=list)
    by_path: dict = field(default_factory=dict)
    table: List[str] = field(default_factory=list)   # explicit type-table order (paths)
    expect: dict = field(default_factory=dict)

    def slot_order(self):
        """Types in type-table order: data and faults, enums, then managed."""
        groups = {"data": 0, "fault": 0, "enum": 1, "managed": 2}
        if self.table:
            order = [self.by_path[p] for p in self.table]
            ranks = [groups[t.kind] for t in order]
            if ranks != sorted(ranks):
                raise SchemaError(f"{self.where}: typetable must list data and faults, then enums, then managed types")
            return order
        return sorted(self.types, key=lambda t: groups[t.kind])


@dataclass
class Version:
    id: str
    name: str
    wire: str
    kind: str
    task: str
    ns2: str
    where: Where

    KINDS = {"release": 0, "unstable": 1, "feature": 2, "disabled": 3}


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
    files: List[str] = field(default_factory=list)

    def version_name(self, ident):
        return ident if "." in ident else f"{self.name}.version.{ident}"

    def ordered_modules(self):
        by_cxx = {m.cxx: m for m in self.modules}
        missing = [c for c in self.module_order if c not in by_cxx]
        extra = [m.cxx for m in self.modules if m.cxx not in self.module_order]
        if missing or extra:
            raise SchemaError(f"{self.where}: modules line and module files differ "
                              f"(missing files: {missing}, unlisted modules: {extra})")
        return [by_cxx[c] for c in self.module_order]

    def all_types(self):
        return [t for m in self.ordered_modules() for t in m.slot_order()]

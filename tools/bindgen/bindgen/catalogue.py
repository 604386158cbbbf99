"""One catalogue of every type of every library, the runtime's included;
links each type reference to the type it names."""

from . import names, runtime
from .model import SchemaError, TypeDef


class Catalogue:
    def __init__(self, libraries):
        self.libraries = {lib.name: lib for lib in libraries}
        self.by_design = {}
        self.aliases = {}
        for alias, (kind, ident) in runtime.BASIC.items():
            design = "anyType" if alias == "any" else alias
            self.aliases[alias] = TypeDef(kind, alias, design, design, runtime.V0, "", ident, runtime=True)
        for alias, design, kind, in_ovrel in runtime.CLASSES:
            t = TypeDef(kind, alias, design, alias, runtime.V0, names.runtime_class(design),
                        names.runtime_identity(design, in_ovrel), runtime=True)
            self.by_design[design] = t
            self.aliases[alias] = t
        for lib in libraries:
            for mod in lib.modules:
                for t in mod.types:
                    if t.design in self.by_design:
                        raise SchemaError(f"{t.where}: {t.design} is declared twice")
                    self.by_design[t.design] = t
        for lib in libraries:
            lib.dep_libraries = [self.libraries[d] for d in lib.deps if d in self.libraries]
            for mod in lib.modules:
                for t in mod.types:
                    self.link(t)

    def find(self, name):
        return self.aliases.get(name) or self.by_design.get(name)

    def resolve(self, ref, context):
        t = self.find(ref.name)
        if t is None:
            raise SchemaError(f"{ref.where}: unknown type '{ref.name}' in {context}")
        ref.target = t
        return t

    def link(self, t):
        """Resolves the references of one type: base, members, signatures, faults."""
        if t.base:
            self.resolve(t.base, t.design)
        for p in t.props:
            self.resolve(p.type, f"{t.design}.{p.name}")
        for m in t.methods:
            for a in m.params:
                self.resolve(a.type, f"{t.design}.{a.name}")
            for f in m.faults:
                self.resolve(f, m.name)
            if m.result:
                self.resolve(m.result.type, f"{t.design}.result")

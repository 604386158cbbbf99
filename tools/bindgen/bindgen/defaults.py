"""Fills what a schema may leave out: a version's task type and ns2, full
version names, a default base, the version of a property or parameter, C++
member and operation names, result versions.
Checks nothing; validate.py does, afterwards."""

from . import names, runtime
from .model import TypeRef


def fill_defaults(catalogue):
    for lib in catalogue.libraries.values():
        for v in lib.versions:
            v.task = f"{lib.name}.Task" if v.task is None else v.task
            v.ns2 = lib.name if v.ns2 is None else v.ns2
        for mod in lib.modules:
            for t in mod.types:
                _fill_type(catalogue, lib, t)


def _fill_type(catalogue, lib, t):
    t.since = lib.version_name(t.since)
    if t.base is None and t.kind in runtime.DEFAULT_BASES:
        t.base = TypeRef(runtime.DEFAULT_BASES[t.kind], False, t.where)
        catalogue.resolve(t.base, t.design)
    for p in t.props:
        _fill_property(lib, p, t.since)
    for m in t.methods:
        m.since = lib.version_name(m.since)
        if m.op is None:
            m.op = names.operation(m.name)
        for a in m.params:
            _fill_property(lib, a, m.since)
        if m.result:
            _fill_property(lib, m.result, m.since)
            m.result.since = result_version(m.result)


def _fill_property(lib, p, default_since):
    p.since = lib.version_name(p.since) if p.since else default_since
    if not p.member:
        p.member = names.member(p.name)


def result_version(p):
    """A result carries its type's version; runtime types carry version 0."""
    target = p.type.target
    if target.runtime:
        return runtime.V0
    # the target's library may be filled later than this method: name its version in full
    return target.library.version_name(target.since)

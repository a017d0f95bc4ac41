"""docs/io.md and docs/sys.md against the names the libraries expose, both ways: every name a face
has is documented, and every name the pages document exists.

The names come from the built libraries themselves: each plug-in's descriptor (function and
attribute names, read through the host library) and its signatures export (functions, and each
kind of handle's methods and attributes), and each CPython module's public names and the members of
the file object its open answers. The pages document a name by a heading `### \\`io.NAME\\``
(`sys.NAME`, `file.NAME`) under the section of its kind; a name only one face has says so in its
heading, `(native face only)` or `(CPython face only)`. The members of a file are also the rows of
io.md's table of the native handle against the CPython file object, whose cells must say which
has each and whether it is a method or an attribute."""
import json
import os
import pathlib
import re
import subprocess
import sys

import vorlax_io
import vorlax_sys

DOCS = pathlib.Path(__file__).parents[2] / "docs"
LIB_DIR = pathlib.Path(os.environ.get("VORLAX_LIB_DIR", pathlib.Path(__file__).parents[2] / "build" / "lib"))

# Run in a child process: loading a plug-in through the host library builds its descriptor, which
# this test's own process should not keep.
NATIVE_NAMES = r"""
import ctypes, json, sys
from ctypes import POINTER, c_char_p, c_uint32, c_uint64, c_void_p

class AttrEntry(ctypes.Structure):
    _fields_ = [("name", c_char_p), ("value", c_uint64), ("kind", c_uint32), ("padding", c_uint32)]

class PluginDescriptor(ctypes.Structure):
    _fields_ = [("magic", c_uint32), ("abi_version", c_uint32), ("name", c_char_p), ("version", c_char_p),
                ("attr_count", c_uint32), ("attr_padding", c_uint32), ("attrs", POINTER(AttrEntry)),
                ("func_count", c_uint32), ("func_padding", c_uint32), ("func_names", POINTER(c_char_p)),
                ("callbacks", c_void_p * 5)]

class ParameterSignature(ctypes.Structure):
    _fields_ = [("name", c_char_p), ("default_text", c_char_p), ("doc", c_char_p), ("kind", c_uint32),
                ("padding", c_uint32)]

class FunctionSignature(ctypes.Structure):
    _fields_ = [("name", c_char_p), ("summary", c_char_p), ("param_count", c_uint32), ("padding", c_uint32),
                ("params", POINTER(ParameterSignature))]

class HandleSignature(ctypes.Structure):
    _fields_ = [("name", c_char_p), ("summary", c_char_p), ("method_count", c_uint32), ("method_padding", c_uint32),
                ("methods", POINTER(FunctionSignature)), ("attr_count", c_uint32), ("attr_padding", c_uint32),
                ("attr_names", POINTER(c_char_p))]

class PluginSignatures(ctypes.Structure):
    _fields_ = [("magic", c_uint32), ("version", c_uint32), ("module", c_char_p), ("function_count", c_uint32),
                ("function_padding", c_uint32), ("functions", POINTER(FunctionSignature)), ("handle_count", c_uint32),
                ("handle_padding", c_uint32), ("handles", POINTER(HandleSignature))]

host = ctypes.CDLL(sys.argv[1])
host.vorlax_host_load.restype = c_void_p
host.vorlax_host_load.argtypes = [c_char_p, POINTER(c_char_p)]
host.vorlax_host_descriptor.restype = POINTER(PluginDescriptor)
host.vorlax_host_descriptor.argtypes = [c_void_p]
names = {}
for path in sys.argv[2:]:
    error = c_char_p()
    plugin = host.vorlax_host_load(path.encode(), ctypes.byref(error))
    if not plugin:
        sys.exit(f"{path}: {error.value.decode()}")
    descriptor = host.vorlax_host_descriptor(plugin).contents
    library = ctypes.CDLL(path)
    library.vorlax_plugin_signatures.restype = POINTER(PluginSignatures)
    table = library.vorlax_plugin_signatures().contents
    handles = {}
    for h in range(table.handle_count):
        handle = table.handles[h]
        handles[handle.name.decode()] = {
            "methods": [handle.methods[m].name.decode() for m in range(handle.method_count)],
            "attributes": [handle.attr_names[a].decode() for a in range(handle.attr_count)]}
    names[descriptor.name.decode()] = {
        "functions": [descriptor.func_names[f].decode() for f in range(descriptor.func_count)],
        "attributes": [descriptor.attrs[a].name.decode() for a in range(descriptor.attr_count)],
        "signature_functions": [table.functions[f].name.decode() for f in range(table.function_count)],
        "handles": handles}
print(json.dumps(names))
"""


def native_names():
    plugins = [str(next(LIB_DIR.glob(f"{name}.cpython-*.so"))) for name in ("vorlax_io", "vorlax_sys")]
    ran = subprocess.run([sys.executable, "-c", NATIVE_NAMES, str(LIB_DIR / "libvorlax_host.so"), *plugins],
                         capture_output=True, text=True, timeout=60)
    assert ran.returncode == 0, ran.stderr
    return json.loads(ran.stdout)


NATIVE = native_names()


def section(page, title):
    text = (DOCS / page).read_text(encoding="utf-8")
    start = text.index(f"\n## {title}\n")
    end = text.find("\n## ", start + 1)
    return text[start:end if end >= 0 else len(text)]


def documented(page, title, prefix):
    """{name: the face it is marked for, or None} of the headings `### \\`PREFIX.NAME\\`` of a section,
    in order."""
    found = {}
    for name, face in re.findall(r"^### `" + re.escape(prefix) + r"\.(\w+)`(?: \((native|CPython) face only\))?\s*$",
                                 section(page, title), re.M):
        assert name not in found, f"{page}: {prefix}.{name} is documented twice"
        found[name] = face or None
    return found


def public_names(module):
    return {name for name in dir(module) if not name.startswith("_")}


def check_faces(page, headings, native, python):
    """The documented names are the names of both faces, and a name of one face is marked so."""
    assert set(headings) == set(native) | set(python), (page, sorted(set(headings) ^ (set(native) | set(python))))
    for name, face in headings.items():
        expected = None if name in native and name in python else "native" if name in native else "CPython"
        assert face == expected, f"{page}: the heading of {name} should say {expected or 'no face'}"


def test_io_functions_and_attributes_are_documented():
    io = NATIVE["io"]
    functions = documented("io.md", "Functions", "io")
    attributes = documented("io.md", "Module attributes", "io")
    assert io["signature_functions"] == io["functions"]
    # In the descriptor's order, which the CPython module's __all__ follows too.
    assert list(functions) == io["functions"]
    assert list(attributes) == io["attributes"]
    python = public_names(vorlax_io)
    check_faces("io.md", {**attributes, **functions}, io["attributes"] + io["functions"], python)


def test_sys_functions_and_attributes_are_documented():
    native = NATIVE["sys"]
    functions = documented("sys.md", "Functions", "sys")
    attributes = documented("sys.md", "Attributes", "sys")
    assert native["signature_functions"] == native["functions"]
    assert native["handles"] == {}
    assert list(functions) == native["functions"]
    assert list(attributes) == native["attributes"]
    check_faces("sys.md", {**attributes, **functions}, native["attributes"] + native["functions"],
                public_names(vorlax_sys))


def file_members_table():
    """{member: (kind, native, CPython)} of io.md's table of the members of a file."""
    rows = {}
    lines = section("io.md", "File handles").splitlines()
    start = lines.index("| Member | Kind | Native handle | CPython file object |")
    for line in lines[start + 2:]:
        if not line.startswith("|"):
            break
        member, kind, native, python = [cell.strip() for cell in line.strip("|").split("|")]
        name = member.strip("`")
        assert name not in rows, f"{name} has two rows"
        rows[name] = (kind, native, python)
    return rows


def test_file_members_are_documented(tmp_path):
    handle = NATIVE["io"]["handles"]["file"]
    members = documented("io.md", "File handles", "file")
    # Each native member has its heading, methods first, in the signatures table's order.
    assert list(members) == handle["methods"] + handle["attributes"]
    assert all(face is None for face in members.values()), "file members are headed without a face"

    with vorlax_io.open(tmp_path / "members.txt", "w") as file:
        python = {name for name in dir(file) if not name.startswith("_") or name in ("__enter__", "__exit__")}
        callable_members = {name for name in python if callable(getattr(file, name))}
    native = set(handle["methods"]) | set(handle["attributes"])
    table = file_members_table()
    assert set(table) == native | python, sorted(set(table) ^ (native | python))
    for name, (kind, in_native, in_python) in table.items():
        is_method = name in handle["methods"] if name in native else name in callable_members
        assert kind == ("method" if is_method else "attribute"), name
        assert in_native == ("yes" if name in native else "no"), name
        assert in_python == ("yes" if name in python else "no"), name

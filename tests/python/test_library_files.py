"""The deliverables as files: named so that CPython 3.14 finds them as extension modules, and
holding one definition of each value rule (the runtime's)."""
import ctypes
import importlib.machinery
import os
import pathlib
import subprocess

import pytest

KIT_DIR = pathlib.Path(os.environ.get("VORLAX_KIT_MODULE_DIR",
                                      pathlib.Path(__file__).parents[2] / "build" / "tests" / "plugins"))


def test_libraries_carry_the_extension_suffix(lib_dir):
    suffix = importlib.machinery.EXTENSION_SUFFIXES[0]
    assert suffix == ".cpython-314-x86_64-linux-gnu.so"
    for name in ("vorlax_io", "vorlax_sys"):
        assert (lib_dir / (name + suffix)).is_file(), name


# The value rules, each defined once in the runtime every library links (vorlax/module/runtime.hpp).
RULES = ["is_truthy", "is_valid_utf8", "valid_utf8_prefix", "append_utf8_lossy", "decode_utf8_lossy",
         "count_code_points", "to_str", "to_repr", "append_str", "append_repr", "make_str_word", "make_bytes_word", "make_list_word",
         "make_tuple_word", "make_bigint_word", "make_complex_word", "make_dict_word", "make_set_word",
         "release_word", "retain_word", "key_of_word", "key_from_value", "next_hash_keys", "store_error_text",
         "fatal", "destroy_object", "try_make_dict", "add_handle", "release_handle", "thread_token"]
# What each library must hold (what it uses); any other rule it holds, it holds once too.
USED = {
    "vorlax_io": ["is_truthy", "is_valid_utf8", "valid_utf8_prefix", "append_utf8_lossy", "append_str",
                  "release_word", "next_hash_keys", "store_error_text", "fatal", "destroy_object", "add_handle", "release_handle"],
    "vorlax_sys": ["make_str_word", "release_word", "store_error_text", "fatal", "destroy_object"],
    "kit_words": ["is_valid_utf8", "make_str_word", "make_dict_word", "release_word", "key_of_word",
                  "key_from_value", "next_hash_keys", "store_error_text", "fatal", "add_handle", "thread_token"],
}


def defined_functions(path):
    """The qualified names of the functions `path` defines (overloads of one name count once)."""
    listing = subprocess.run(["nm", "-C", "--defined-only", str(path)], capture_output=True, text=True,
                             check=True, timeout=60).stdout
    names = []
    for line in listing.splitlines():
        parts = line.split(" ", 2)
        if len(parts) < 3 or parts[1] not in ("t", "T") or "[clone" in parts[2]:
            continue
        names.append(parts[2].split("(", 1)[0].replace("[abi:cxx11]", ""))
    return set(names)


@pytest.mark.parametrize("library", list(USED))
def test_each_value_rule_is_defined_once_in_each_library(library, lib_dir):
    path = next(lib_dir.glob(f"{library}.cpython-314-x86_64-linux-gnu.so"), None) if library != "kit_words" \
        else KIT_DIR / "kit_words.so"
    assert path is not None and path.is_file(), library
    names = defined_functions(path)
    # Each rule under one qualified name: a second copy would be another namespace's function of
    # the same name (a kit header's vorlax::native::is_valid_utf8 beside the runtime's, say).
    found = {rule: sorted(name for name in names if name.rsplit("::", 1)[-1] == rule) for rule in RULES}
    assert {rule: where for rule, where in found.items() if len(where) > 1} == {}
    assert [rule for rule in USED[library] if len(found[rule]) != 1] == []


def test_a_library_loaded_into_cpython_chooses_the_widest_utf8_kernel_at_load():
    """The UTF-8 check is chosen by the runtime's constructor from the processor's features, also
    in a library that dlopen loads into a program that is no C++ program (CPython)."""
    flags = next(line for line in pathlib.Path("/proc/cpuinfo").read_text().splitlines()
                 if line.startswith("flags")).split()
    expected = "avx2" if "avx2" in flags else "ssse3" if "ssse3" in flags else "sse2"
    probe = ctypes.CDLL(os.environ.get("VORLAX_UTF8_KERNEL_PROBE",
                                       str(KIT_DIR.parent / "libvorlax_utf8_kernel_probe.so")))
    probe.probe_utf8_kernel.restype = ctypes.c_char_p
    probe.probe_is_valid_utf8.argtypes = [ctypes.c_char_p, ctypes.c_size_t]
    assert probe.probe_utf8_kernel().decode() == expected
    text = "déjà vu, καλημέρα, 日本語 🙂 ".encode() * 10
    assert probe.probe_is_valid_utf8(text, len(text)) == 1
    assert probe.probe_is_valid_utf8(text + b"\xed\xa0\x80", len(text) + 3) == 0


def test_the_debug_interpreters_copies_are_built_against_its_headers(lib_dir):
    """Their pyconfig.h defines Py_DEBUG, under which every reference change is counted: the copies
    refer to the debug interpreter's counting helpers, the release libraries to none of them."""
    debug_dir = lib_dir.parent / "lib-pydebug"
    if not debug_dir.is_dir():
        pytest.skip("no debug interpreter in this build")
    for name in ("vorlax_io", "vorlax_sys"):
        debug = subprocess.run(["nm", "-D", str(debug_dir / f"{name}.cpython-314d-x86_64-linux-gnu.so")],
                               capture_output=True, text=True, check=True, timeout=60).stdout
        release = subprocess.run(["nm", "-D", str(lib_dir / f"{name}.cpython-314-x86_64-linux-gnu.so")],
                                 capture_output=True, text=True, check=True, timeout=60).stdout
        assert "_Py_INCREF_IncRefTotal" in debug and "_Py_INCREF_IncRefTotal" not in release, name

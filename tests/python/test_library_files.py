"""The deliverables are named so that CPython 3.14 finds them as extension modules."""
import importlib.machinery


def test_libraries_carry_the_extension_suffix(lib_dir):
    suffix = importlib.machinery.EXTENSION_SUFFIXES[0]
    assert suffix == ".cpython-314-x86_64-linux-gnu.so"
    for name in ("vorlax_io", "vorlax_sys"):
        assert (lib_dir / (name + suffix)).is_file(), name

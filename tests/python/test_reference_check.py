"""The reference check of tests/docs/run_doc_blocks.py (docs_code_blocks runs it on the installed
prefix): docs/reference.md against the public headers of the source tree, and the faults the check
must catch, made by changing a copy of the page or of the headers."""
import importlib.util
import pathlib
import shutil

import pytest

ROOT = pathlib.Path(__file__).parents[2]
INCLUDE = ROOT / "include" / "vorlax"
REFERENCE = (ROOT / "docs" / "reference.md").read_text(encoding="utf-8")

spec = importlib.util.spec_from_file_location("run_doc_blocks", ROOT / "tests" / "docs" / "run_doc_blocks.py")
run_doc_blocks = importlib.util.module_from_spec(spec)
spec.loader.exec_module(run_doc_blocks)


def check(reference=REFERENCE, include=INCLUDE):
    return run_doc_blocks.check_reference(reference, str(include))


def replaced(text, old, new):
    assert text.count(old) == 1, old
    return text.replace(old, new)


def without_entry(text, heading):
    """The page without the entry under `heading`, up to the next heading."""
    start = text.index(heading + "\n")
    end = text.index("\n#", start + len(heading))
    return text[:start] + text[end + 1:]


def test_the_reference_matches_the_headers():
    assert check() == []


def test_every_callable_of_the_headers_is_found():
    declared = run_doc_blocks.header_declarations(str(INCLUDE))
    # One of each form: an inline definition, an export with a qualifier after its parameters, a
    # function type, a table slot, a function-like macro, and a prototype over several lines.
    for name in ["vorlax_make_int", "memo_store", "PluginCallFn", "HostApi.make_dict", "VORLAX_PREFIX",
                 "VORLAX_KEYS_REALLOC", "vorlax_host_call", "vorlax_fatal", "vorlax_host_set_notice_handler"]:
        assert name in declared, name
    # Neither the layout assertions nor the parameter of a function-pointer parameter, nor the C++
    # side of the headers.
    for name in ["VORLAX_CHECK_SIZE", "VORLAX_VALUE_STATIC_ASSERT", "static_assert", "handler", "release_value"]:
        assert name not in declared, name
    assert len(declared["vorlax_host_call"]) == 1


PROTOTYPE_DRIFT = [
    # A parameter renamed, a const dropped, a type changed, a qualifier lost, a slot changed.
    ("static inline ValueWord vorlax_make_int(int64_t n);", "static inline ValueWord vorlax_make_int(int64_t value);",
     "vorlax_make_int"),
    ("VORLAX_EXPORT const PluginDescriptor* vorlax_plugin_init(const HostApi* host) VORLAX_NOEXCEPT;",
     "VORLAX_EXPORT const PluginDescriptor* vorlax_plugin_init(HostApi* host) VORLAX_NOEXCEPT;", "vorlax_plugin_init"),
    ("VORLAX_EXPORT int64_t memo_lookup(uint64_t key1, uint64_t key2) VORLAX_NOEXCEPT;",
     "VORLAX_EXPORT int64_t memo_lookup(uint64_t key1, uint64_t key2);", "memo_lookup"),
    ("ValueWord (*make_list)(const ValueWord* items, size_t count);",
     "ValueWord (*make_list)(ValueWord* items, size_t count);", "HostApi.make_list"),
    ("#define VORLAX_KEYS_FREE(block, size) ((void)(size), free(block))", "#define VORLAX_KEYS_FREE(block, size) free(block)",
     "VORLAX_KEYS_FREE"),
]


@pytest.mark.parametrize("old, new, name", PROTOTYPE_DRIFT, ids=[case[2] for case in PROTOTYPE_DRIFT])
def test_a_prototype_that_drifted_from_its_header_fails(old, new, name):
    failures = check(replaced(REFERENCE, old, new))
    assert len(failures) == 1 and f"the prototype of {name} is not the header's" in failures[0], failures


def test_line_breaks_and_spaces_in_a_prototype_do_not_count():
    # The prototype of vorlax_host_call spans three lines: on one, with spaces inside the parentheses.
    start = REFERENCE.index("VORLAX_EXPORT VxHostResult vorlax_host_call(")
    end = REFERENCE.index(";", start) + 1
    one_line = " ".join(REFERENCE[start:end].split()).replace("(", "( ")
    assert "\n" not in one_line
    assert check(REFERENCE[:start] + one_line + REFERENCE[end:]) == []


ENTRY_FAULTS = [
    ("a missing entry", lambda text: without_entry(text, "### `vorlax_host_make_complex`"),
     "reference.md has no entry for: vorlax_host_make_complex"),
    ("a name in no header", lambda text: replaced(text, "static inline int vorlax_is_float(ValueWord w);",
                                                  "static inline int vorlax_is_float(ValueWord w);\n"
                                                  "static inline int vorlax_is_double(ValueWord w);"),
     "vorlax_is_double is declared in the entry but in no public header"),
    ("a heading its block does not declare", lambda text: replaced(text, "### `vorlax_is_heap`\n",
                                                                 "### `vorlax_is_heap`, `vorlax_is_float`\n"),
     "the heading names vorlax_is_float, which its block does not declare"),
    ("two entries for one name", lambda text: replaced(text, "static inline int vorlax_is_heap(ValueWord w);",
                                                       "static inline int vorlax_is_heap(ValueWord w);\n"
                                                       "static inline int vorlax_is_float(ValueWord w);"),
     "vorlax_is_float has an entry already"),
    ("an entry without its block", lambda text: replaced(text, "```c\nstatic inline unsigned vorlax_kind(ValueWord w);\n```",
                                                         ""),
     "the entry vorlax_kind has no ```c block of prototypes"),
    ("a constant named nowhere", lambda text: text.replace("`VORLAX_CTRL_DELETED`", "the DELETED byte"),
     "reference.md does not name: VORLAX_CTRL_DELETED"),
]


@pytest.mark.parametrize("fault, change, message", ENTRY_FAULTS, ids=[case[0] for case in ENTRY_FAULTS])
def test_a_fault_of_the_entries_fails(fault, change, message):
    failures = check(change(REFERENCE))
    assert any(message in failure for failure in failures), failures


HEADER_CHANGES = [
    # What a header gains or changes, and what the check then finds missing or different.
    ("plugin.h", "VORLAX_EXPORT void memo_store(", "VORLAX_EXPORT int vorlax_plugin_flush(void) VORLAX_NOEXCEPT;\n"
     "VORLAX_EXPORT void memo_store(", "no entry for: vorlax_plugin_flush"),
    ("value.h", "#define VORLAX_NIL ", "#define VORLAX_PAYLOAD(w) ((w) & VORLAX_PAYLOAD_MASK)\n#define VORLAX_NIL ",
     "no entry for: VORLAX_PAYLOAD"),
    ("plugin.h", "    ValueWord (*make_dict)(", "    ValueWord (*make_set)(const ValueWord* items, size_t count);\n"
     "    ValueWord (*make_dict)(", "no entry for: HostApi.make_set"),
    ("host.h", "VORLAX_EXPORT ValueWord vorlax_host_make_int(int64_t n);",
     "VORLAX_EXPORT ValueWord vorlax_host_make_int(int64_t number);", "the prototype of vorlax_host_make_int"),
]


@pytest.mark.parametrize("header, old, new, message", HEADER_CHANGES, ids=[case[3] for case in HEADER_CHANGES])
def test_a_header_that_changed_fails_until_the_reference_follows(tmp_path, header, old, new, message):
    include = tmp_path / "vorlax"
    shutil.copytree(INCLUDE, include)
    path = include / header
    path.write_text(replaced(path.read_text(), old, new))
    failures = check(include=include)
    assert len(failures) == 1 and message in failures[0], failures


def test_the_cplusplus_side_and_comments_of_a_header_are_not_declarations(tmp_path):
    include = tmp_path / "vorlax"
    shutil.copytree(INCLUDE, include)
    path = include / "plugin.h"
    path.write_text(replaced(path.read_text(), "#ifdef __cplusplus\n#include <cstddef>",
                             "#ifdef __cplusplus\nint vorlax_cplusplus_only(int);\n#include <cstddef>")
                    .replace("/* The plug-in's entry point.", "/* int vorlax_in_a_comment(void); The plug-in's entry point."))
    assert check(include=include) == []

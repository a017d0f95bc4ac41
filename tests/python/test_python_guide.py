"""docs/python.md against the modules: its table of what the functions imitate has one row per
declared vorlax_io function, in order, showing parameters the function has; its line on vorlax_sys
names every name the module has. A function added or renamed without the guide fails here."""
import pathlib
import re

import declared
import vorlax_sys

GUIDE = pathlib.Path(__file__).parents[2] / "docs" / "python.md"


def section(title):
    text = GUIDE.read_text(encoding="utf-8")
    start = text.index(f"\n## {title}\n")
    end = text.find("\n## ", start + 1)
    return text[start:end if end >= 0 else len(text)]


def test_every_io_function_has_its_row_with_its_parameters():
    rows = [line for line in section("What the functions imitate").splitlines() if line.startswith("| `")]
    shown = []
    for row in rows:
        call = re.match(r"\| `(\w+)\((.*?)\)` \|", row)
        assert call, row
        name, parameters = call.groups()
        shown.append(name)
        # The names in the shown call form, `...` allowed for the rest, in the declared order.
        listed = [p.split("=")[0].lstrip("*").strip() for p in parameters.split(", ") if p and p != "..."]
        if name in declared.function_names("vorlax_io"):
            names = [p[0] for p in declared.parameters("vorlax_io", name)]
            assert listed == names[:len(listed)], (name, listed, names)
            assert len(listed) == len(names) or parameters.endswith("..."), (name, "parameters left out")
    assert shown == declared.function_names("vorlax_io")


def test_the_sys_line_names_every_name_of_vorlax_sys():
    paragraph = next(p for p in section("What the functions imitate").split("\n\n") if p.startswith("`vorlax_sys`"))
    named = re.findall(r"`(\w+)`", paragraph)[1:]
    assert named == vorlax_sys.__all__

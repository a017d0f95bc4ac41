"""Compiles and runs the C blocks of the installed embedding guide, and checks the reference.

    run_doc_blocks.py BUILD_DIR

Installs the build into a temporary prefix, then, from the guide installed there
(share/doc/vorlax/embedding.md): every fenced block whose info string is `c run` is a whole C11
program, compiled against the installed headers (and, when it includes vorlax/host.h, linked with
the installed host library; with GMP when it includes gmp.h), run in an empty folder, and must end
with status 0, or with the status a line `// exit status: N` in it names. A block right after it
whose info string is `text output` is what it must print. Then reference.md must have an entry for
every function, function type, HostApi slot and function-like macro that include/vorlax/*.h
declares, with the header's prototype, and name every other macro, record and enum constant.
"""
import os
import re
import subprocess
import sys
import tempfile


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, errors="replace", **kwargs)


def blocks(text):
    """(info, body, line) of each fenced block."""
    found = []
    for match in re.finditer(r"^```([^\n]*)\n(.*?)^```$", text, re.M | re.S):
        found.append((match.group(1).strip(), match.group(2), text.count("\n", 0, match.start()) + 1))
    return found


# ---- the reference against the public headers ---------------------------------------------------
#
# reference.md gives every public function, function-pointer type, HostApi slot and function-like
# macro an entry: a heading that starts with the name in backticks (a shared entry names several),
# then a ```c block with the prototypes as the header declares them. Whitespace and line breaks
# may differ; every token must be the header's. The other public names (object-like macros, enum
# constants, records) need only be named somewhere on the page, as in a table.

# The records that are tables of functions: their function-pointer fields are entries of their own.
FUNCTION_TABLES = ("HostApi",)
# Helper macros of the headers' own layout assertions: not interface.
ASSERTION_MACROS = ("VORLAX_CHECK_SIZE", "VORLAX_CHECK_OFFSET")

C_TOKEN = re.compile(r'"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'|[A-Za-z_]\w*|\d[\w.]*|\S')


def c_side(text):
    """The text of C code as a C compiler reads it: comments blanked (strings and characters kept),
    continued lines joined, and of each `#ifdef __cplusplus` (or `#ifndef`) only the C side."""
    text = re.sub(r'"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'|/\*.*?\*/|//[^\n]*',
                  lambda m: m.group(0) if m.group(0)[0] in "\"'" else re.sub(r"[^\n]", " ", m.group(0)),
                  text, flags=re.S)
    text = text.replace("\\\n", " ")
    kept, conditions = [], []  # per open conditional: (about __cplusplus, #ifndef, in its #else)
    for line in text.split("\n"):
        directive = re.match(r"\s*#\s*(\w+)(.*)", line)
        word = directive.group(1) if directive else None
        if word in ("if", "ifdef", "ifndef"):
            conditions.append(["__cplusplus" in directive.group(2), word == "ifndef", False])
            if conditions[-1][0]:
                continue
        elif word in ("else", "elif") and conditions and conditions[-1][0]:
            conditions[-1][2] = True
            continue
        elif word == "endif" and conditions and conditions.pop()[0]:
            continue
        # The C++ side: the #ifdef branch, or the #else of an #ifndef.
        if not any(cplusplus and negated == in_else for cplusplus, negated, in_else in conditions):
            kept.append(line)
    return "\n".join(kept)


def pointer_name(tokens):
    """The name that `type (*name)(parameters)` declares, or None: the first parenthesis opens the
    declarator (in a function's declaration it opens the parameters)."""
    if "(" not in tokens:
        return None
    i = tokens.index("(")
    if tokens[i + 1:i + 2] == ["*"] and tokens[i + 3:i + 5] == [")", "("]:
        return tokens[i + 2]
    return None


def closing(tokens, i):
    """The index of the bracket that closes the one at tokens[i]."""
    pair = {"{": "}", "(": ")"}[tokens[i]]
    depth = 0
    for j in range(i, len(tokens)):
        depth += tokens[j] == tokens[i]
        depth -= tokens[j] == pair
        if depth == 0:
            return j
    raise ValueError(f"unbalanced {tokens[i]}")


def declarations(text):
    """What a header (or a reference entry's prototype block) declares that an entry documents:
    {name: [token lists]} of its function-like macros (`#define NAME(...) ...`, all of it), its
    functions (declared, or defined inline: the part before the body), its function-pointer types,
    and the slots of FUNCTION_TABLES (as "HostApi.make_str"; a slot written alone, as a block does,
    as ".make_str"). Statements end at their `;` or before an inline body."""
    found = {}
    code = []
    for line in c_side(text).split("\n"):
        macro = re.match(r"\s*#\s*define\s+(\w+)\(", line)
        if macro and macro.group(1) not in ASSERTION_MACROS and "STATIC_ASSERT" not in macro.group(1):
            found.setdefault(macro.group(1), []).append(C_TOKEN.findall(line.split("define", 1)[1]))
        if not re.match(r"\s*#", line):
            code.append(line)
    tokens = C_TOKEN.findall("\n".join(code))
    statement = []
    i = 0
    while i < len(tokens):
        token = tokens[i]
        if token == "{":
            end = closing(tokens, i)
            if statement and statement[-1] == ")":  # an inline function's body
                add_function(found, statement)
                statement = []
            elif "struct" in statement and statement[statement.index("struct") + 1] in FUNCTION_TABLES:
                record = statement[statement.index("struct") + 1]
                field = []
                for inner in tokens[i + 1:end]:
                    if inner != ";":
                        field.append(inner)
                        continue
                    if pointer_name(field):
                        found.setdefault(f"{record}.{pointer_name(field)}", []).append(field)
                    field = []
                statement.append("{...}")
            else:  # a record or an enum: no functions inside
                statement.append("{...}")
            i = end + 1
            continue
        if token == ";":
            if statement and statement[0] == "typedef" and pointer_name(statement):
                found.setdefault(pointer_name(statement), []).append(statement)
            elif statement and "{...}" not in statement and pointer_name(statement) and statement[0] != "typedef":
                found.setdefault("." + pointer_name(statement), []).append(statement)
            elif statement and statement[0] != "typedef" and "{...}" not in statement:
                add_function(found, statement)
            statement = []
        else:
            statement.append(token)
        i += 1
    return found


def add_function(found, statement):
    """Records the function that `statement` (its head, without body or `;`) declares: the name
    before the first parenthesis, when a type comes before it (a macro's use at file scope, such as
    an assertion, starts with its name)."""
    if "(" in statement and statement.index("(") > 1:
        found.setdefault(statement[statement.index("(") - 1], []).append(statement)


def header_declarations(include_dir):
    """declarations() of every public C header in `include_dir` (the C++ module kit in module/ is
    not part of the C contract)."""
    found = {}
    for file in sorted(os.listdir(include_dir)):
        if file.endswith(".h"):
            for name, forms in declarations(open(os.path.join(include_dir, file)).read()).items():
                found.setdefault(name, []).extend(forms)
    return found


def reference_entries(reference):
    """The entries of reference.md: (line, names in the heading, declarations of its ```c block or
    None) for each heading whose text starts with a name in backticks."""
    entries = []
    sections = re.split(r"^(#{2,6} .*)$", reference, flags=re.M)
    line = sections[0].count("\n") + 1
    for heading, body in zip(sections[1::2], sections[2::2]):
        title = heading.lstrip("#").strip()
        if title.startswith("`"):
            block = re.search(r"^```c\n(.*?)^```$", body, re.M | re.S)
            entries.append((line, re.findall(r"`([\w.]+)`", title),
                            declarations(block.group(1)) if block else None))
        line += heading.count("\n") + body.count("\n") + 1
    return entries


def check_reference(reference, include_dir):
    """The failures of reference.md against the headers in `include_dir`."""
    failures = []
    declared = header_declarations(include_dir)
    slots = {name.split(".", 1)[1]: name for name in declared if "." in name}
    documented = {}
    for line, names, block in reference_entries(reference):
        where = f"reference.md:{line}"
        if block is None:
            failures.append(f"{where}: the entry {', '.join(names)} has no ```c block of prototypes")
            continue
        # A slot written alone is the slot of that name in its table.
        block = {slots.get(name[1:], name[1:]) if name.startswith(".") else name: forms
                 for name, forms in block.items()}
        for name, forms in block.items():
            if name not in declared:
                failures.append(f"{where}: {name} is declared in the entry but in no public header")
                continue
            if name in documented:
                failures.append(f"{where}: {name} has an entry already, at {documented[name]}")
            documented[name] = where
            for form in forms:
                if form not in declared[name]:
                    failures.append(f"{where}: the prototype of {name} is not the header's:\n  entry:  "
                                    f"{' '.join(form)}\n  header: {' '.join(declared[name][0])}")
        unnamed = [name for name in names if name not in block]
        if unnamed or not block:
            failures.append(f"{where}: the heading names {', '.join(unnamed or names)}, which its block does not "
                            "declare")
    missing = sorted(set(declared) - set(documented))
    if missing:
        failures.append("reference.md has no entry for: " + ", ".join(missing))
    mentioned = set(re.findall(r"`([A-Za-z_]\w*)", reference))
    unmentioned = sorted(public_names(include_dir) - set(declared) - mentioned)
    if unmentioned:
        failures.append("reference.md does not name: " + ", ".join(unmentioned))
    return failures


def public_names(include_dir):
    """The names of the public C headers that need no entry of their own, only a mention (a table
    row): object-like macros, records and enum constants. (The module kit's C++ headers in the
    folder module/ are not part of the C contract.)"""
    names = set()
    for file in sorted(os.listdir(include_dir)):
        if not file.endswith(".h"):
            continue
        source = c_side(open(os.path.join(include_dir, file)).read())
        names |= set(re.findall(r"^\s*#\s*define\s+(\w+)(?![\w(])", source, re.M))
        names |= set(re.findall(r"typedef struct (\w+)", source))
        for body in re.findall(r"enum\s*\{(.*?)\}", source, re.S):
            names |= set(re.findall(r"^\s*(\w+)\s*(?:=|,|$)", body, re.M))
    # Include guards and the helper macros of the headers' own assertions are not interface.
    return {n for n in names if not n.endswith("_H") and "STATIC_ASSERT" not in n}


def main():
    build = os.path.abspath(sys.argv[1])
    # Flags for every program (the sanitizer build's, so its instrumented host library links).
    extra_flags = sys.argv[2].split() if len(sys.argv) > 2 else []
    failures = []
    with tempfile.TemporaryDirectory() as work:
        prefix = os.path.join(work, "prefix")
        installed = run(["cmake", "--install", build, "--prefix", prefix])
        if installed.returncode != 0:
            print(installed.stdout + installed.stderr)
            return 1
        doc = os.path.join(prefix, "share", "doc", "vorlax")
        guide = open(os.path.join(doc, "embedding.md")).read()
        plugins = os.path.join(prefix, "lib", "vorlax", "plugins")
        io_plugin = next(os.path.join(plugins, f) for f in os.listdir(plugins) if f.startswith("vorlax_io"))
        sys_plugin = next(os.path.join(plugins, f) for f in os.listdir(plugins) if f.startswith("vorlax_sys"))
        found = blocks(guide)
        programs = 0
        for index, (info, body, line) in enumerate(found):
            if info != "c run":
                continue
            programs += 1
            where = f"embedding.md:{line}"
            folder = os.path.join(work, f"block{line}")
            os.mkdir(folder)
            source = os.path.join(folder, "block.c")
            open(source, "w").write(body)
            command = ["cc", "-std=c11", "-Wall", "-Wextra", "-Werror", "-pedantic-errors",
                       "-I", os.path.join(prefix, "include"),
                       f'-DIO_PLUGIN="{io_plugin}"', f'-DSYS_PLUGIN="{sys_plugin}"',
                       source, "-o", os.path.join(folder, "block")] + extra_flags
            if "vorlax/host.h" in body:
                command += ["-L", os.path.join(prefix, "lib"), "-lvorlax_host",
                            "-Wl,-rpath," + os.path.join(prefix, "lib")]
            if "gmp.h" in body:
                command += ["-lgmp"]
            command += ["-ldl", "-lpthread"]
            compiled = run(command)
            if compiled.returncode != 0:
                failures.append(f"{where}: does not compile:\n{compiled.stderr}")
                continue
            status = re.search(r"// exit status: (\d+)", body)
            expected_status = int(status.group(1)) if status else 0
            ran = run([os.path.join(folder, "block")], cwd=folder,
                      env={"PATH": "/usr/bin:/bin", "LANG": "C", "HOME": "/docs"}, timeout=60)
            if ran.returncode != expected_status:
                failures.append(f"{where}: exit status {ran.returncode}, not {expected_status}\n{ran.stdout}{ran.stderr}")
            if index + 1 < len(found) and found[index + 1][0] == "text output":
                if ran.stdout != found[index + 1][1]:
                    failures.append(f"{where}: prints\n{ran.stdout}\ninstead of\n{found[index + 1][1]}")
        if programs == 0:
            failures.append("embedding.md: no `c run` blocks found")
        print(f"{programs} code blocks of the guide compiled and run")

        reference = open(os.path.join(doc, "reference.md")).read()
        failures += check_reference(reference, os.path.join(prefix, "include", "vorlax"))
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

"""Runs the examples of the installed documentation, checks its links and the paths it names, and
checks that the reference covers the public headers.

    run_doc_blocks.py BUILD_DIR [FLAGS]

Installs the build into a temporary prefix and walks every .md page under PREFIX/share/doc/vorlax.
FLAGS go to every C compile and link (the sanitizer build's, so that its instrumented host library
links); with FLAGS given, Python examples run with the sanitizer runtime preloaded.

Fenced blocks. The info string of a block says what it is:

    c run        a whole C11 program, compiled with -Wall -Wextra -Werror -pedantic-errors against
                 PREFIX/include, with IO_PLUGIN and SYS_PLUGIN defined as the paths of the installed
                 plug-ins (-DIO_PLUGIN="..."), linked with -ldl -lpthread, with the installed host
                 library when it includes vorlax/host.h and with GMP when it includes gmp.h
    vx run       a vxhost script, run as `PREFIX/bin/vxhost run --check-leaks example.vx`: the installed
                 tool with the installed plug-ins; the script sees sys.argv == ['example.vx']
    python run   a Python snippet, run as `python3.14 example.py` by the project's CPython 3.14 (the
                 interpreter running this script) with PREFIX/lib/vorlax/plugins on PYTHONPATH

Each runs in an empty folder of its own with the environment PATH=/usr/bin:/bin, LANG=C and
HOME=/docs (and PYTHONPATH for Python), and the blocks around it say what it must do:

    text input   right before it: its standard input (without one, standard input is empty)
    text output  right after it: its exact standard output (without one, it must print nothing)
    text stderr  right after that, or right after the block when there is no output block: its exact
                 standard error (without one, it must write nothing there)

It must end with status 0, or with the status that a comment in it names: `// exit status: N` in C,
`# exit status: N` in a script or in Python. "Right before" and "right after" mean with nothing
but blank lines between the two blocks.

Tables. Two kinds of table are examples too:

    An error table has a header whose first two cells are `Case` and `Message`. Each code span of
    its Message column is a message, in which `{...}` stands for any text. Each must end a line of
    an output or stderr block of the same page, after the start of that line or after ": " (so
    `error: MESSAGE` of a script and `PROGRAM: MESSAGE` count): every message the table lists has
    an example that shows it.
    An example table has a header whose first cell is the code span `x` and whose other cells are
    code spans of vxhost statements that use x, such as `io.print(x)`. Each row's first cell is a
    code span holding a literal, and each other cell a code span of the line its column's
    statement prints for it: the rows are run as one vxhost script (`x = LITERAL`, then each
    column's statement), whose output must be those lines in order. A `|` in a cell is written
    `\\|`, as tables need.

Links. Every link [text](target) whose target has no scheme (https: is not checked) must name a file
or folder of the install, relative to the page's folder, and stay inside the prefix. A target's
#anchor (or a bare #anchor, for the page itself) must be the anchor of one of the headings of the
page it names, as GitHub makes anchors: the heading's text in lower case, punctuation dropped,
blanks as hyphens, and -1, -2, ... added to repeats.

Named paths. A code span outside fenced blocks that holds a path (no blanks, at least one '/', only
letters, digits and . _ - + * /) names a file of the install, and must exist, when it starts with

    PREFIX/           the install prefix: `PREFIX/lib/vorlax/plugins/`
    vorlax/           a header as #include names it, under PREFIX/include: `vorlax/keys.h`
    a name that is in the page's folder: relative to that folder: `examples/embed/keys_host.c`
    include/, lib/, bin/ or share/: relative to the prefix: `include/vorlax/keys.h`

A '*' matches as in a shell pattern (at least one file must match), and a trailing '/' names a
folder (without one, a file or a folder). Other paths are not the install's (the source tree's `src/io/functions.h`, a build's
`build/stubs/`, `/proc/self/exe`) and are not checked.

Reference. reference.md must have an entry for every function, function type, HostApi slot and
function-like macro that PREFIX/include/vorlax/*.h declares, with the header's prototype, and name
every other macro, record and enum constant.
"""
import concurrent.futures
import glob
import os
import re
import subprocess
import sys
import tempfile

RUN_KINDS = ("c run", "vx run", "python run")
ENVIRONMENT = {"PATH": "/usr/bin:/bin", "LANG": "C", "HOME": "/docs"}
TIMEOUT = 60


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, errors="replace", **kwargs)


# ---- reading a page ------------------------------------------------------------------------------

class Block:
    def __init__(self, info, body, line, start, end):
        self.info, self.body, self.line, self.start, self.end = info, body, line, start, end


def blocks(text):
    """The fenced blocks of a page, in order."""
    found = []
    for match in re.finditer(r"^```([^\n]*)\n(.*?)^```$", text, re.M | re.S):
        found.append(Block(match.group(1).strip(), match.group(2), text.count("\n", 0, match.start()) + 1,
                           match.start(), match.end()))
    return found


def adjacent(text, first, second):
    """Whether only blank lines stand between two blocks."""
    return text[first.end:second.start].strip() == ""


def prose_lines(text):
    """(line number, line) of the page outside fenced blocks and indented code blocks."""
    out = []
    fenced = indented = False
    previous_blank = True
    for number, line in enumerate(text.split("\n"), 1):
        if line.startswith("```"):
            fenced = not fenced
            previous_blank = indented = False
            continue
        if fenced:
            continue
        if line.strip() == "":
            previous_blank = True  # a blank line neither starts nor ends an indented block
            continue
        indented = line.startswith("    ") and (previous_blank or indented)
        previous_blank = False
        if not indented:
            out.append((number, line))
    return out


CODE_SPAN = re.compile(r"(?<!`)(`+)(?!`)(.+?)(?<!`)\1(?!`)")


def code_spans(line):
    """The contents of the code spans of one line."""
    spans = []
    for match in CODE_SPAN.finditer(line):
        content = match.group(2)
        if len(content) > 1 and content.startswith(" ") and content.endswith(" "):
            content = content[1:-1]
        spans.append(content)
    return spans


def anchors(text):
    """The anchors GitHub gives the headings of a page."""
    seen = {}
    found = set()
    for _, line in prose_lines(text):
        heading = re.match(r"#{1,6} +(.*?) *#* *$", line)
        if not heading:
            continue
        title = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", heading.group(1))  # a link shows its text
        slug = re.sub(r"[^\w\- ]", "", title.strip().lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        found.add(slug if count == 0 else f"{slug}-{count}")
    return found


def tables(text):
    """Each table of the page as (line number, header cells, rows of cells)."""
    found = []
    current = []
    for number, line in prose_lines(text) + [(0, "")]:
        if line.lstrip().startswith("|"):
            current.append((number, line))
            continue
        if len(current) >= 2 and re.fullmatch(r"\|?(\s*:?-+:?\s*\|)+\s*:?-*:?\s*", current[1][1].strip()):
            rows = [split_cells(row) for _, row in current]
            found.append((current[0][0], rows[0], rows[2:]))
        current = []
    return found


def split_cells(row):
    row = row.strip()
    if row.startswith("|"):
        row = row[1:]
    if row.endswith("|") and not row.endswith("\\|"):
        row = row[:-1]
    return [cell.strip().replace("\\|", "|") for cell in re.split(r"(?<!\\)\|", row)]


# ---- running the examples ------------------------------------------------------------------------

class Installed:
    def __init__(self, prefix, work, extra_flags):
        self.prefix = prefix
        self.work = work
        self.extra_flags = extra_flags
        plugins = os.path.join(prefix, "lib", "vorlax", "plugins")
        self.plugins = plugins
        self.io_plugin = next(os.path.join(plugins, f) for f in os.listdir(plugins) if f.startswith("vorlax_io"))
        self.sys_plugin = next(os.path.join(plugins, f) for f in os.listdir(plugins) if f.startswith("vorlax_sys"))
        self.vxhost = os.path.join(prefix, "bin", "vxhost")
        self.counter = 0

    def folder(self, name):
        self.counter += 1
        path = os.path.join(self.work, f"{self.counter:03d}-{name}")
        os.mkdir(path)
        return path


class Example:
    """A block that runs, with what it must do."""

    def __init__(self, page, block, stdin, stdout, stderr, status):
        self.page, self.block = page, block
        self.stdin, self.stdout, self.stderr, self.status = stdin, stdout, stderr, status
        self.where = f"{page}:{block.line}"


def examples_of(page, text):
    """The examples of a page, each with its input, output, standard error and status; and the
    failures of blocks of input or output that belong to no example."""
    found = blocks(text)
    out = []
    used = set()
    for index, block in enumerate(found):
        if block.info not in RUN_KINDS:
            continue
        stdin = stdout = stderr = ""
        before = found[index - 1] if index > 0 else None
        if before is not None and before.info == "text input" and adjacent(text, before, block):
            stdin = before.body
            used.add(index - 1)
        last = index
        for info in ("text output", "text stderr"):
            if last + 1 < len(found) and found[last + 1].info == info and adjacent(text, found[last], found[last + 1]):
                last += 1
                used.add(last)
                if info == "text output":
                    stdout = found[last].body
                else:
                    stderr = found[last].body
        comment = "//" if block.info == "c run" else "#"
        status = re.search(re.escape(comment) + r" exit status: (\d+)", block.body)
        out.append(Example(page, block, stdin, stdout, stderr, int(status.group(1)) if status else 0))
    failures = [f"{page}:{block.line}: a `{block.info}` block that belongs to no example"
                for index, block in enumerate(found)
                if block.info in ("text input", "text output", "text stderr") and index not in used]
    return out, failures


def compile_c(installed, example, folder):
    """The program's path, or None with a failure."""
    source = os.path.join(folder, "block.c")
    with open(source, "w") as file:
        file.write(example.block.body)
    program = os.path.join(folder, "block")
    command = ["cc", "-std=c11", "-Wall", "-Wextra", "-Werror", "-pedantic-errors",
               "-I", os.path.join(installed.prefix, "include"),
               f'-DIO_PLUGIN="{installed.io_plugin}"', f'-DSYS_PLUGIN="{installed.sys_plugin}"',
               source, "-o", program] + installed.extra_flags
    if "vorlax/host.h" in example.block.body:
        command += ["-L", os.path.join(installed.prefix, "lib"), "-lvorlax_host",
                    "-Wl,-rpath," + os.path.join(installed.prefix, "lib")]
    if "gmp.h" in example.block.body:
        command += ["-lgmp"]
    command += ["-ldl", "-lpthread"]
    compiled = run(command, timeout=TIMEOUT * 2)
    if compiled.returncode != 0:
        return None, f"{example.where}: does not compile:\n{compiled.stderr}"
    return [program], None


def command_of(installed, example, folder):
    """The command that runs an example, and its environment; or None with a failure."""
    environment = dict(ENVIRONMENT)
    if example.block.info == "c run":
        command, failure = compile_c(installed, example, folder)
        return command, environment, failure
    if example.block.info == "vx run":
        with open(os.path.join(folder, "example.vx"), "w") as file:
            file.write(example.block.body)
        return [installed.vxhost, "run", "--check-leaks", "example.vx"], environment, None
    with open(os.path.join(folder, "example.py"), "w") as file:
        file.write(example.block.body)
    environment["PYTHONPATH"] = installed.plugins
    if installed.extra_flags:
        # The instrumented modules need the sanitizer runtime loaded before the interpreter starts.
        asan = run(["cc", "-print-file-name=libasan.so"]).stdout.strip()
        environment.update({"LD_PRELOAD": asan, "ASAN_OPTIONS": "detect_leaks=0"})
    return [sys.executable, "example.py"], environment, None


def check_example(installed, example, folder):
    """The failures of one example."""
    command, environment, failure = command_of(installed, example, folder)
    if failure:
        return [failure]
    try:
        ran = subprocess.run(command, cwd=folder, env=environment, input=example.stdin.encode(),
                             capture_output=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return [f"{example.where}: did not end within {TIMEOUT} s"]
    stdout = ran.stdout.decode(errors="replace")
    stderr = ran.stderr.decode(errors="replace")
    failures = []
    if ran.returncode != example.status:
        failures.append(f"{example.where}: exit status {ran.returncode}, not {example.status}\n{stdout}{stderr}")
    if stdout != example.stdout:
        failures.append(f"{example.where}: prints\n{stdout}\ninstead of\n{example.stdout}")
    if stderr != example.stderr:
        failures.append(f"{example.where}: writes to standard error\n{stderr}\ninstead of\n{example.stderr}")
    return failures


# ---- the tables that are examples ---------------------------------------------------------------

def message_pattern(message):
    parts = re.split(r"\{[^}]*\}", message)
    return re.compile(r"(?:^|: )" + ".+".join(re.escape(part) for part in parts) + r"$", re.M)


def check_error_tables(page, text, shown):
    failures = []
    for line, header, rows in tables(text):
        if header[:2] != ["Case", "Message"]:
            continue
        for row in rows:
            if len(row) < 2:
                continue
            for message in code_spans(row[1]):
                if not message_pattern(message).search(shown):
                    failures.append(f"{page}:{line}: no example of the page shows the message `{message}`")
    return failures


def check_example_tables(installed, page, text):
    failures = []
    for line, header, rows in tables(text):
        if not header or code_spans(header[0]) != ["x"] or header[0] != "`x`":
            continue
        statements = [code_spans(cell) for cell in header[1:]]
        if any(len(statement) != 1 for statement in statements):
            failures.append(f"{page}:{line}: each header cell of an example table after `x` is one code span")
            continue
        script = []
        expected = []
        for row in rows:
            literal = code_spans(row[0])
            cells = [code_spans(cell) for cell in row[1:]]
            if len(literal) != 1 or len(cells) != len(statements) or any(len(cell) != 1 for cell in cells):
                failures.append(f"{page}:{line}: the row {row} is not a literal and one code span per column")
                continue
            script.append(f"x = {literal[0]}")
            for statement, cell in zip(statements, cells):
                script.append(statement[0])
                expected.append(cell[0])
        folder = installed.folder("table")
        with open(os.path.join(folder, "table.vx"), "w") as file:
            file.write("\n".join(script) + "\n")
        ran = run([installed.vxhost, "run", "--check-leaks", "table.vx"], cwd=folder, env=dict(ENVIRONMENT),
                  timeout=TIMEOUT)
        lines = ran.stdout.split("\n")[:-1]
        if ran.returncode != 0 or ran.stderr:
            failures.append(f"{page}:{line}: the example table's script fails:\n{ran.stdout}{ran.stderr}")
        elif lines != expected:
            wrong = [f"  {want!r} shown, {got!r} printed" for want, got in zip(expected, lines) if want != got]
            failures.append(f"{page}:{line}: the example table differs from what its statements print:\n" +
                            "\n".join(wrong or [f"  {len(lines)} lines printed for {len(expected)} cells"]))
    return failures


# ---- links and named paths -----------------------------------------------------------------------

NAMED_PATH = re.compile(r"[A-Za-z0-9._+*/-]*/[A-Za-z0-9._+*/-]*")


def inside(path, folder):
    path, folder = os.path.realpath(path), os.path.realpath(folder)
    return path == folder or path.startswith(folder + os.sep)


def check_links(prefix, page_path, text, page_anchors):
    failures = []
    page = os.path.relpath(page_path, os.path.join(prefix, "share", "doc", "vorlax"))
    folder = os.path.dirname(page_path)
    for number, line in prose_lines(text):
        bare = CODE_SPAN.sub(lambda m: "x" * len(m.group(0)) if "](" in m.group(0) else m.group(0), line)
        for match in re.finditer(r"\[(?:[^\]`]|`[^`]*`)*\]\(([^)\s]+)\)", bare):
            target = match.group(1)
            if re.match(r"[a-z][a-z0-9+.-]*:", target):
                continue
            path, _, anchor = target.partition("#")
            named = os.path.normpath(os.path.join(folder, path)) if path else page_path
            if not inside(named, prefix) or not os.path.exists(named):
                failures.append(f"{page}:{number}: the link ({target}) names nothing of the install")
                continue
            if anchor:
                if not named.endswith(".md"):
                    failures.append(f"{page}:{number}: the link ({target}) has an anchor on a page that is no .md")
                elif anchor not in page_anchors(named):
                    failures.append(f"{page}:{number}: the link ({target}) names no heading of {os.path.basename(named)}")
    return failures


def named_path_base(prefix, folder, span):
    """Where a code span's path is looked up, or None when it names nothing of the install."""
    first = span.split("/", 1)[0]
    if first == "PREFIX":
        return prefix, span.split("/", 1)[1]
    if first == "vorlax":
        return os.path.join(prefix, "include"), span
    if first and os.path.exists(os.path.join(folder, first)):
        return folder, span
    if first in ("include", "lib", "bin", "share"):
        return prefix, span
    return None


def check_named_paths(prefix, page_path, text):
    failures = []
    page = os.path.relpath(page_path, os.path.join(prefix, "share", "doc", "vorlax"))
    folder = os.path.dirname(page_path)
    for number, line in prose_lines(text):
        for span in code_spans(line):
            if not NAMED_PATH.fullmatch(span) or span.startswith("/"):
                continue
            base = named_path_base(prefix, folder, span)
            if base is None:
                continue
            path = os.path.join(base[0], base[1])
            matches = [p for p in glob.glob(path) if os.path.isdir(p) or not span.endswith("/")]
            if not matches:
                failures.append(f"{page}:{number}: `{span}` names no {'folder' if span.endswith('/') else 'file'} "
                                "of the install")
    return failures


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


# ---- the walk ------------------------------------------------------------------------------------

def main():
    build = os.path.abspath(sys.argv[1])
    extra_flags = sys.argv[2].split() if len(sys.argv) > 2 else []
    failures = []
    with tempfile.TemporaryDirectory() as work:
        prefix = os.path.join(work, "prefix")
        installed_run = run(["cmake", "--install", build, "--prefix", prefix])
        if installed_run.returncode != 0:
            print(installed_run.stdout + installed_run.stderr)
            return 1
        runs = os.path.join(work, "runs")
        os.mkdir(runs)
        installed = Installed(prefix, runs, extra_flags)
        doc = os.path.join(prefix, "share", "doc", "vorlax")
        pages = sorted(glob.glob(os.path.join(doc, "**", "*.md"), recursive=True))
        texts = {path: open(path, encoding="utf-8").read() for path in pages}
        anchor_cache = {}

        def page_anchors(path):
            if path not in anchor_cache:
                anchor_cache[path] = anchors(texts[path] if path in texts else open(path, encoding="utf-8").read())
            return anchor_cache[path]

        counts = {kind: 0 for kind in RUN_KINDS}
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            for path in pages:
                page = os.path.relpath(path, doc)
                text = texts[path]
                examples, block_failures = examples_of(page, text)
                failures += block_failures
                jobs = []
                for example in examples:
                    counts[example.block.info] += 1
                    folder = installed.folder(example.block.info.split()[0])
                    jobs.append(pool.submit(check_example, installed, example, folder))
                for job in jobs:
                    failures += job.result()
                shown = "\n".join(example.stdout + "\n" + example.stderr for example in examples)
                failures += check_error_tables(page, text, shown)
                failures += check_example_tables(installed, page, text)
                failures += check_links(prefix, path, text, page_anchors)
                failures += check_named_paths(prefix, path, text)
        print(f"{len(pages)} pages: " + ", ".join(f"{counts[kind]} `{kind}` blocks" for kind in RUN_KINDS) +
              " run and compared")
        if counts["c run"] == 0:
            failures.append("no `c run` blocks found")

        reference = open(os.path.join(doc, "reference.md")).read()
        failures += check_reference(reference, os.path.join(prefix, "include", "vorlax"))
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

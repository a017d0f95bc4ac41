"""Compiles and runs the C blocks of the installed embedding guide, and checks the reference.

    run_doc_blocks.py BUILD_DIR

Installs the build into a temporary prefix, then, from the guide installed there
(share/doc/vorlax/embedding.md): every fenced block whose info string is `c run` is a whole C11
program, compiled against the installed headers (and, when it includes vorlax/host.h, linked with
the installed host library; with GMP when it includes gmp.h), run in an empty folder, and must end
with status 0, or with the status a line `// exit status: N` in it names. A block right after it
whose info string is `text output` is what it must print. Then every function, macro, record and
enum constant that include/vorlax/*.h declares must have an entry in reference.md.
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


def public_names(include_dir):
    """What the public C headers declare: functions, macros, records, enum constants. (The module
    kit's C++ headers in the folder module/ are not part of the C contract.)"""
    names = set()
    for file in sorted(os.listdir(include_dir)):
        if not file.endswith(".h"):
            continue
        source = open(os.path.join(include_dir, file)).read()
        names |= set(re.findall(r"^#define (VORLAX_\w+|[A-Z]\w+)", source, re.M))
        names |= set(re.findall(r"\b(vorlax_\w+|memo_\w+)\s*\(", source))
        names |= set(re.findall(r"typedef struct (\w+)", source))
        names |= set(re.findall(r"typedef \w+ \(\*(\w+)\)", source))
        for body in re.findall(r"enum\s*\{(.*?)\}", source, re.S):
            names |= set(re.findall(r"^\s*(\w+)\s*(?:=|,|$)", re.sub(r"/\*.*?\*/", "", body, flags=re.S), re.M))
    # Include guards and the helper macros of the headers' own assertions are not interface.
    return {n for n in names if not n.endswith("_H") and "STATIC_ASSERT" not in n
            and n not in ("VORLAX_CHECK_SIZE", "VORLAX_CHECK_OFFSET")}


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
        entries = set(re.findall(r"`([A-Za-z_]\w*)", reference))
        missing = sorted(public_names(os.path.join(prefix, "include", "vorlax")) - entries)
        if missing:
            failures.append("reference.md has no entry for: " + ", ".join(missing))
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

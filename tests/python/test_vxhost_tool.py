"""vxhost as a person uses it: the interactive session at a terminal (driven through a
pseudo-terminal), --version and --help, a closed pipe on standard output, and literals that are
very deep or very wide."""
import os
import pathlib
import pty
import signal
import subprocess
import termios
import time

import pytest

from support import read_until, wait_for_exit

BUILD = pathlib.Path(os.environ.get("VORLAX_BUILD_DIR", pathlib.Path(__file__).parents[2] / "build"))
VXHOST = BUILD / "bin" / "vxhost"

UP = b"\x1b[A"
CTRL_C = b"\x03"
CTRL_D = b"\x04"


class Terminal:
    """`vxhost run` on a pseudo-terminal, with HOME in a scratch folder (the history file goes there)."""

    def __init__(self, home, cwd, options=()):
        env = {k: v for k, v in os.environ.items() if k in ("PATH", "LD_PRELOAD", "ASAN_OPTIONS")}
        env.update(HOME=str(home), TERM="xterm")
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(cwd)
            os.execve(str(VXHOST), [str(VXHOST), "run", *options], env)
        self.seen = b""
        self.ended = False

    def read_until(self, wanted, timeout=30):
        """Everything shown up to and including `wanted` (a hang fails the test, not the suite)."""
        shown, self.seen = read_until(self.fd, wanted, timeout, "the session", self.seen)
        return shown

    def type(self, keys):
        """Types `keys` once the line editor is reading: keys that arrive while the terminal is still
        in its line-by-line mode (the prompt is out, the editor not yet set up) would be echoed or
        dropped by the terminal itself, which happens on a busy machine."""
        deadline = time.monotonic() + 10
        while termios.tcgetattr(self.fd)[3] & termios.ICANON and time.monotonic() < deadline:
            time.sleep(0.01)
        os.write(self.fd, keys)

    def finish(self, timeout=30):
        """Ctrl-D; answers the exit status (a session that does not end fails the test, not the suite)."""
        self.type(CTRL_D)
        return self.exit_status(timeout, f"the session, sent Ctrl-D after showing {self.seen!r},")

    def exit_status(self, timeout=30, what="the session"):
        """The exit status once the session has ended by itself (one that does not end is killed)."""
        self.ended = True
        try:
            return wait_for_exit(self.pid, timeout, what)
        finally:
            os.close(self.fd)


@pytest.fixture
def terminal(tmp_path):
    """Starts sessions; each answers what it showed up to its first prompt as `banner`."""
    sessions = []

    def start(options=()):
        session = Terminal(tmp_path, tmp_path, options)
        sessions.append(session)
        session.banner = session.read_until(b">>> ")
        return session

    yield start
    for session in sessions:  # a failed test leaves no session behind
        if not session.ended:
            os.kill(session.pid, signal.SIGKILL)
            os.waitpid(session.pid, 0)
            os.close(session.fd)


def test_session_shows_banner_and_recalls_the_previous_line_with_the_up_arrow(terminal):
    session = terminal()
    banner = session.banner.decode()
    assert banner.startswith("vxhost 0.1.0 (io 0.1.0, sys 0.1.0, plug-in ABI 6)")
    session.type(b"io.print(1 2)\r")  # a parse error is shown and the session goes on
    session.read_until(b"<stdin>:1:12: expected ')' after the arguments of print(), found number 2")
    session.type(b"io.print('recalled')\r")
    session.read_until(b"\r\nrecalled\r\n>>> ")
    session.type(UP + b"\r")
    shown = session.read_until(b"\r\nrecalled\r\n>>> ")  # it ran again
    assert b"io.print('recalled')" in shown  # the line is drawn again, not ^[[A
    assert b"^[[A" not in shown and b"error" not in shown
    assert session.finish() == 0


def test_history_is_kept_in_the_home_folder_for_the_next_session(terminal, tmp_path):
    first = terminal()
    first.type(b"io.print('from the first session')\r")
    first.read_until(b"from the first session\r\n")
    first.read_until(b">>> ")
    assert first.finish() == 0
    assert "first" in (tmp_path / ".vxhost_history").read_text()  # libedit's own encoding of the line

    second = terminal()
    second.type(UP + b"\r")
    second.read_until(b"from the first session\r\n")
    assert second.finish() == 0


def test_ctrl_c_drops_the_half_typed_line_and_the_session_goes_on(terminal):
    session = terminal()
    session.type(b"kept = 'value'\r")
    session.read_until(b">>> ")
    session.type(b"io.print('never run'")
    session.read_until(b"'never run'")
    session.type(CTRL_C)
    session.read_until(b"^C\r\n>>> ")
    session.type(b"io.print(kept)\r")  # the variables survive, the dropped line did not run
    shown = session.read_until(b">>> ")
    assert b"value\r\n" in shown
    assert b"never run\r\n" not in shown
    assert session.finish() == 0


def test_errors_do_not_end_the_session_and_name_the_closest_function(terminal):
    session = terminal()
    session.type(b"io.prnt(1)\r")
    session.read_until(b"error: unknown function: io.prnt (did you mean 'print'?)")
    session.type(b"sys.exit(4)\r")
    assert session.exit_status(what="the session, after sys.exit(4),") == 4


def test_help_shows_each_function_with_its_parameters_from_the_plugins_signatures(terminal, tmp_path):
    """help takes every parameter list from the table each plug-in exports (vorlax_plugin_signatures),
    and names a function of a plug-in that exports none as name(...)."""
    fake = BUILD / "tests" / "plugins" / "vorlax_fake_plugin.so"
    session = terminal(["--plugin", str(fake)])
    session.type(b"help\r")
    text = session.read_until(b">>> ").decode().replace("\r\n", "\n")
    lines = text.splitlines()

    def line_of(start):
        found = [line for line in lines if line.startswith(start)]
        assert len(found) == 1, (start, text)
        return found[0]

    # the signature and the declaration's summary, io.print's sep, end, file and flush among them
    assert line_of("  io.print(") == "  io.print(*values, sep=' ', end='\\n', file=None, flush=False)"
    assert lines[lines.index(line_of("  io.print(")) + 1] == (
        "      write the values' texts, separated by sep and followed by end")
    assert line_of("  io.eprint(").startswith("  io.eprint(*values, sep=' ', end='\\n', file=None, flush=True)")
    assert line_of("  io.open(").startswith(
        "  io.open(file, mode='r', buffering=-1, encoding=None, errors=None, newline=None, closefd=True, opener=None)")
    assert line_of("  io.input(").startswith("  io.input(prompt='')")
    assert line_of("  sys.exit(").startswith("  sys.exit(code=0)")
    assert "  attributes: sys.PROTOCOL, sys.argv, sys.environ, sys.platform, sys.executable, sys.version, sys.cpu_count" in lines
    # the file handle's methods and attributes come from the same table
    assert line_of("  write(").startswith("  write(data)")
    assert line_of("  readline()").endswith("the next line with its line feed; '' at the end of the file")
    assert "  attributes: mode, name, closed" in lines
    # the fake plug-in exports no table: its functions by name only
    assert "  fake.greet(...)" in lines and "  fake.keywords(...)" in lines
    assert "del NAME" in text
    assert session.finish() == 0


def help_command(*args):
    run = subprocess.run([str(VXHOST), "help", *args], capture_output=True, text=True, timeout=60)
    return run.returncode, run.stdout, run.stderr


def test_help_at_the_prompt_shows_what_the_help_command_shows(terminal):
    """One text for both: `help [NAME]` typed in a session and `vxhost help [NAME]` on the command
    line, with the same plug-ins; a name that names nothing is an error the session survives."""
    fake = BUILD / "tests" / "plugins" / "vorlax_fake_plugin.so"
    session = terminal(["--plugin", str(fake)])

    def typed(line):
        session.type(line.encode() + b"\r")
        shown = session.read_until(b">>> ").decode().replace("\r\n", "\n")
        echo, _, rest = shown.partition("\n")
        assert echo.endswith(line), shown
        return rest.removesuffix(">>> ")

    for name in ["", "io", "io.print", "sys.argv", "file.write", "io.file", "fake"]:
        status, out, err = help_command("--plugin", str(fake), *([name] if name else []))
        assert (status, err) == (0, ""), name
        assert typed(f"help {name}".strip()) == out, name
    status, _, err = help_command("io.prnt")
    assert (status, err) == (2, "vxhost: unknown function: io.prnt (did you mean 'print'?)\n")
    assert typed("help io.prnt") == "error: unknown function: io.prnt (did you mean 'print'?)\n"
    assert typed("help = 'a variable'") == ""  # a statement, not a request for help
    assert typed("io.print(help)") == "a variable\n"
    assert session.finish() == 0


@pytest.mark.parametrize("plugin, names", [
    (None, ["io", "sys", "io.print", "io.open", "sys.exit", "sys.argv", "io.VERSION", "file", "io.file",
            "file.write", "file.closed", "io.file.readline"]),
    ("vorlax_two_kinds.so", ["kinds", "kinds.reader", "reader", "kinds.writer", "writer.close", "writer.mode",
                             "kinds.reader.name"]),
])
def test_the_part_a_name_names_is_a_part_of_the_whole_text_under_its_heading(plugin, names):
    options = ["--plugin", str(BUILD / "tests" / "plugins" / plugin)] if plugin else []
    status, whole, _ = help_command(*options)
    assert status == 0
    whole_sections = sections(whole)
    for name in names:
        status, part, err = help_command(*options, name)
        assert (status, err) == (0, ""), name
        assert name.rpartition(".")[2] in part, name
        for heading, body in sections(part).items():
            assert body and heading in whole_sections, (name, heading)
            for line in body:
                if line.startswith("  attributes: "):  # the attributes named, from the section's list
                    listed = next(x for x in whole_sections[heading] if x.startswith("  attributes: "))
                    assert set(line[14:].split(", ")) <= set(listed[14:].split(", ")), name
                else:
                    assert line in whole_sections[heading], (name, line)


def sections(text):
    """The lines of a help text under each heading (a line that is not indented)."""
    found = {}
    for line in text.splitlines():
        if not line.startswith(" "):
            found[line] = body = []
        else:
            body.append(line)
    return found


def test_statements_from_a_pipe_get_no_prompt_banner_or_help():
    run = subprocess.run([str(VXHOST), "run"], input=b"help\n", capture_output=True, timeout=60)
    assert run.stdout == b""
    assert run.stderr == b"<stdin>:1:1: error: NameError: name 'help' is not defined\n"
    assert run.returncode == 1


# ---- --version and --help -------------------------------------------------------------------------


def test_version_names_the_tool_both_libraries_and_the_abi():
    run = subprocess.run([str(VXHOST), "--version"], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert lines[0] == "vxhost 0.1.0"
    assert lines[1].startswith("io 0.1.0  ") and lines[1].endswith(".so")
    assert lines[2].startswith("sys 0.1.0  ") and lines[2].endswith(".so")
    assert lines[3] == "plug-in ABI 6"


@pytest.mark.parametrize("command, phrases", [
    ("run", ["usage: vxhost run", "--plugin LIBRARY", "Ctrl-C drops the line", "SCRIPT:LINE:COLUMN"]),
    ("call", ["usage: vxhost call", "NAME=literal", "exit request"]),
    ("inspect", ["usage: vxhost inspect LIBRARY", "descriptor", "callbacks"]),
    ("help", ["usage: vxhost help", "[NAME]", "vorlax_plugin_signatures", "io.print", "file.write", "status 2"]),
])
def test_each_command_describes_itself_with_help(command, phrases):
    run = subprocess.run([str(VXHOST), command, "--help"], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0
    assert run.stderr == ""
    for phrase in phrases:
        assert phrase in run.stdout, phrase


def test_the_usage_lists_each_commands_own_usage_line():
    usage = subprocess.run([str(VXHOST), "--help"], capture_output=True, text=True, timeout=60).stdout
    listed = [line.strip().removeprefix("usage: ") for line in usage.split("\n\n")[0].splitlines()]
    for command in ["inspect", "call", "run", "help"]:
        own = subprocess.run([str(VXHOST), command, "--help"], capture_output=True, text=True, timeout=60).stdout
        assert own.splitlines()[0].removeprefix("usage: ") in listed, command


# ---- a closed pipe on standard output ----------------------------------------------------------------


def test_a_broken_pipe_is_an_error_of_the_print_and_files_are_still_written(tmp_path):
    (tmp_path / "pipe.vx").write_text(
        "f = io.open('data.txt', 'w')\n"
        "n = f.write('fifteen bytes!\\n')\n"
        "io.print('first line')\n"
        "io.input()\n"        # the reader goes away while the script waits here
        "io.print('second line')\n"
        "io.print('never reached')\n", encoding="utf-8")
    read_end, write_end = os.pipe()
    child = subprocess.Popen([str(VXHOST), "run", "--check-leaks", "pipe.vx"], cwd=tmp_path, stdin=subprocess.PIPE,
                             stdout=write_end, stderr=subprocess.PIPE)
    os.close(write_end)
    try:
        try:
            line, _ = read_until(read_end, b"\n", 30, "vxhost")
        finally:
            os.close(read_end)
        assert line == b"first line\n"
        # The only reader has closed its end: the next print meets a broken pipe.
        _, stderr = child.communicate(b"go on\n", timeout=60)
    except subprocess.TimeoutExpired:
        pytest.fail("vxhost did not end within 60 s of its input")
    finally:
        if child.poll() is None:  # a child that failed the test is not left behind
            child.kill()
            child.wait(timeout=10)
        for stream in (child.stdin, child.stderr):
            stream.close()
    assert stderr.decode() == "pipe.vx:5:1: error: IOError: print failed: Broken pipe (os error 32)\n"
    assert child.returncode == 1
    assert (tmp_path / "data.txt").read_bytes() == b"fifteen bytes!\n"


# ---- literals very deep and very wide ----------------------------------------------------------------


def test_a_deeply_nested_literal_is_a_parse_error(tmp_path):
    (tmp_path / "deep.vx").write_text("io.print('not run')\nx = " + "[" * 10_000 + "]" * 10_000 + "\n")
    run = subprocess.run([str(VXHOST), "run", "deep.vx"], cwd=tmp_path, capture_output=True, text=True, timeout=60)
    assert run.stdout == ""
    assert run.stderr == "deep.vx:2:205: expression nested too deeply (more than 200 levels)\n"
    assert run.returncode == 2


def test_nesting_up_to_the_limit_runs(tmp_path):
    (tmp_path / "deep.vx").write_text("x = " + "[" * 200 + "]" * 200 + "\nio.print(x)\n")
    run = subprocess.run([str(VXHOST), "run", "--check-leaks", "deep.vx"], cwd=tmp_path, capture_output=True,
                         text=True, timeout=60)
    assert run.stderr == ""
    assert run.stdout == "[" * 200 + "]" * 200 + "\n"


def test_a_wide_literal_runs(tmp_path):
    # 200,000 entries on one line: rescanning the line for every token took many minutes here, so
    # the timeout only guards against that, it measures nothing.
    count = 200_000
    entries = ", ".join(f"{i}: 'v{i}'" for i in range(count))
    (tmp_path / "wide.vx").write_text(f"d = {{{entries}}}\nio.print(d)\n")
    run = subprocess.run([str(VXHOST), "run", "--check-leaks", "wide.vx"], cwd=tmp_path, capture_output=True,
                         text=True, timeout=120)
    assert run.stderr == ""
    assert run.stdout == "{" + entries + "}\n"


def test_a_tuple_nested_deep_by_statements_is_a_dict_key_and_a_set_element(tmp_path):
    # The parser's nesting limit does not bound a value built one level per statement.
    depth = 100_000
    (tmp_path / "deep.vx").write_text("x = 1\n" + "x = (x,)\n" * depth +
                                      "d = {x: 'found'}\ns = {x, x}\nio.print(d)\nio.print(s)\n")
    run = subprocess.run([str(VXHOST), "run", "--check-leaks", "deep.vx"], cwd=tmp_path, capture_output=True,
                         text=True, timeout=120)
    assert run.stderr == ""
    assert run.returncode == 0
    # The display stops at 200 levels; 'found' shows that the dict's lookup found the deep key.
    nested = "(" * 199 + "[...]" + ",)" * 199
    assert run.stdout == "{" + nested + ": 'found'}\n{" + nested + "}\n"


def test_parse_errors_show_control_characters_escaped(tmp_path):
    (tmp_path / "control.vx").write_bytes(b"x = \x00\ny = \x1b[2J\nz = '\xc3\xa9' \xc3\xa9\n")
    run = subprocess.run([str(VXHOST), "run", "control.vx"], cwd=tmp_path, capture_output=True, timeout=60)
    assert run.stderr == ("control.vx:1:5: unexpected character '\\x00'\n"
                          "control.vx:2:5: unexpected character '\\x1b'\n"
                          "control.vx:3:9: unexpected character '\u00e9'\n").encode()
    assert run.returncode == 2

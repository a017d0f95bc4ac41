"""The manual page vxhost(1) as `cmake --install` lays it out: man (or groff) renders it without a
warning and within the page's width, and it holds every text the installed vxhost shows for --help
and COMMAND --help, word for word (man fills the lines to its own width, so words are compared, a
paragraph of the help text at a time). Rendering needs man (Debian's man-db) or groff; without
either the tests are skipped."""
import os
import pathlib
import shutil
import subprocess

import pytest

from test_golden import host_environment

BUILD = pathlib.Path(os.environ.get("VORLAX_BUILD_DIR", pathlib.Path(__file__).parents[2] / "build"))
CMAKE = os.environ.get("VORLAX_CMAKE") or shutil.which("cmake")
WRITER = pathlib.Path(os.environ.get("VORLAX_MANPAGE_WRITER", BUILD / "vorlax_vxhost_manpage"))
MAN, GROFF = shutil.which("man"), shutil.which("groff")
WIDTH = 80

pytestmark = pytest.mark.skipif(not (MAN or GROFF), reason="neither man (man-db) nor groff is installed")


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    prefix = tmp_path_factory.mktemp("prefix")
    run = subprocess.run([CMAKE, "--install", str(BUILD), "--prefix", str(prefix)], capture_output=True, text=True,
                         timeout=120)
    assert run.returncode == 0, run.stdout + run.stderr
    return prefix


def render(page, locale="C"):
    """The page as man shows it on a terminal WIDTH columns wide (in the C locale: plain ASCII), and
    what the formatter warned about."""
    # Not the sanitizer runtime that the sanitizer build preloads into the test run.
    env = {key: value for key, value in os.environ.items()
           if key not in ("MAN_KEEP_FORMATTING", "LD_PRELOAD", "ASAN_OPTIONS")}
    env.update(MANWIDTH=str(WIDTH), LC_ALL=locale)
    if MAN:
        command = [MAN, "--warnings=w", "-l", str(page)]
    else:
        device = "-Tutf8" if "UTF-8" in locale else "-Tascii"
        command = [GROFF, "-man", device, "-ww", f"-rLL={WIDTH - 2}n", "-P-cbou", str(page)]
    run = subprocess.run(command, env=env, capture_output=True, timeout=60)
    assert run.returncode == 0, run.stderr
    return run.stdout.decode(), run.stderr.decode()


def words_in_order(text, page_text):
    """Whether the words of `text` stand one after another, in that order, among the page's words."""
    return f" {' '.join(text.split())} " in f" {' '.join(page_text.split())} "


@pytest.mark.parametrize("locale", ["C", "C.UTF-8"])
def test_the_installed_page_renders_without_warnings_within_its_width(prefix, locale):
    page = prefix / "share" / "man" / "man1" / "vxhost.1"
    assert page.is_file()
    text, warnings = render(page, locale)
    assert warnings == ""
    assert text.count("\n") > 100
    too_wide = [line for line in text.splitlines() if len(line) > WIDTH]
    assert too_wide == []
    for section in ["NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS", "EXIT STATUS", "FILES", "ENVIRONMENT",
                    "SEE ALSO"]:
        assert f"\n{section}\n" in text, section


@pytest.mark.parametrize("command", [[], ["inspect"], ["call"], ["run"], ["help"]],
                         ids=["general", "inspect", "call", "run", "help"])
def test_each_help_text_of_the_installed_tool_is_in_the_page(prefix, command):
    text, _ = render(prefix / "share" / "man" / "man1" / "vxhost.1")
    help_run = subprocess.run([str(prefix / "bin" / "vxhost"), *command, "--help"], env=host_environment(),
                              capture_output=True, text=True, timeout=60)
    assert help_run.returncode == 0, help_run.stderr
    shown = help_run.stdout
    # The installed tool names its plug-in folder, as the page does.
    assert "(../lib)" not in shown
    if not command:  # the general usage's usage lines are the synopsis, without the word usage:
        shown = shown.removeprefix("usage:")
    paragraphs = [p for p in shown.split("\n\n") if p.strip()]
    assert len(paragraphs) >= 2
    for paragraph in paragraphs:
        assert words_in_order(paragraph, text), paragraph


def test_markup_characters_in_a_help_text_are_shown_as_they_are(tmp_path):
    # Each line is one of the shapes the writer knows; each holds what roff would otherwise read as
    # markup: a leading '.' or "'", backslashes (a font change, an escaped minus), hyphens.
    source = ("'quoted at the start, then back\\slash and \\fB no bold \\- no minus\n"
              ".dot at the start of a line that goes on filling, --double-dash a-hyphen ~ ^ ` \"\n"
              "\n"
              "  .term        a description starting with 'a quote\n"
              "               and going on: \\n -x\n"
              "                 .an example kept as it is, \\\\ two\n"
              "  'one          \\e and \\(aq\n"
              "  .a row      'of      \\columns\n")
    (tmp_path / "help.txt").write_text(source)
    page = tmp_path / "text.1"
    run = subprocess.run([str(WRITER), "--text", str(tmp_path / "help.txt"), str(page)], capture_output=True,
                         text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    text, warnings = render(page)
    assert warnings == ""
    assert words_in_order(source, text), text
    # the example is kept on a line of its own, the row a column a line
    lines = [line.strip() for line in text.splitlines()]
    assert ".an example kept as it is, \\\\ two" in lines
    assert [".a row", "'of", "\\columns"] == lines[lines.index(".a row"):lines.index(".a row") + 3]

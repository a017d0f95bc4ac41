"""Facts about the running process for vorlax programs that run on CPython, and ``exit``.

Every attribute is a plain Python object made once, when the module is imported: a snapshot of
the process at that moment, so later changes (to ``os.environ``, say) are not seen. ``exit``
raises SystemExit and leaves the rest to CPython's ordinary handling of it.

The same library is also loaded by the vorlax VM as its native ``sys`` module; the places where
the two faces differ on purpose are listed in docs/python.md of the project.
"""

from typing import Final, NoReturn

__all__ = ["PROTOCOL", "argv", "environ", "executable", "version", "platform", "cpu_count", "exit"]

PROTOCOL: Final[str]
"""The name of the calling protocol of the native plug-in: four lowercase ASCII letters."""

argv: list[str]
"""The process's command-line arguments, the program name first, as the process received them
(for CPython, the interpreter and its own options included); invalid UTF-8 shows as U+FFFD."""

environ: dict[str, str]
"""The process environment when the module was imported; invalid UTF-8 shows as U+FFFD."""

executable: str
"""The path of the running executable (the target of /proc/self/exe), or "" if unknown."""

version: Final = "0.1.3"
"""The version of the sys module."""

platform: Final = "linux"
"""The platform name."""

cpu_count: int
"""The number of processors available to the process: its affinity mask and cgroup CPU quota
taken into account, at least 1."""

def exit(code: object = 0) -> NoReturn:
    """Raise SystemExit(code).

    The code is not examined: CPython ends the process with it as it does for ``sys.exit``
    (None and 0 mean success, another int is the exit status, anything else is printed to
    standard error and gives status 1).
    """

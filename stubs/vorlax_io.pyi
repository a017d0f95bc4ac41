"""Console output, console input and text files for vorlax programs that run on CPython.

The functions imitate Python's own ``print``, ``input`` and ``open`` and hand their work to
Python's objects: every call looks up ``sys.stdout``, ``sys.stderr``, ``sys.stdin`` or
``builtins.open`` afresh, so redirections and replaced streams take effect at once. Failures are
ordinary Python exceptions. An argument of the wrong type raises before anything is written or
opened, with a note "while processing '<name>'" that names the parameter.

The same library is also loaded by the vorlax VM as its native ``io`` module; the places where
the two faces differ on purpose are listed in docs/python.md of the project.
"""

from _typeshed import (
    FileDescriptorOrPath,
    OpenBinaryMode,
    OpenBinaryModeReading,
    OpenBinaryModeUpdating,
    OpenBinaryModeWriting,
    OpenTextMode,
    SupportsFlush,
    SupportsWrite,
)
from collections.abc import Callable
from io import BufferedRandom, BufferedReader, BufferedWriter, FileIO, TextIOWrapper
from typing import IO, Any, BinaryIO, Final, Literal, Protocol, TypeVar, overload, type_check_only

__all__ = ["PROTOCOL", "VERSION", "print", "write", "writeln", "eprint", "input", "open"]

PROTOCOL: Final[str]
"""The name of the calling protocol of the native plug-in: four lowercase ASCII letters."""

VERSION: Final[str]
"""The version of the library, for example "0.1.0"."""

_T_contra = TypeVar("_T_contra", contravariant=True)

@type_check_only
class _SupportsWriteAndFlush(SupportsWrite[_T_contra], SupportsFlush, Protocol[_T_contra]): ...

# A call that flushes needs a destination with both write() and flush(); print does not flush
# unless asked, write and writeln do unless told not to.
@overload
def print(
    *values: object, sep: str = " ", end: str = "\n", file: SupportsWrite[str] | None = None, flush: Literal[False] = False
) -> None:
    """Write the values to ``file`` (``sys.stdout`` when None), like the builtin ``print``.

    Each value is shown by ``str()`` (by ``repr()`` if ``str()`` raises), the texts are joined by
    ``sep`` and followed by ``end``, and the whole text goes to the stream in one ``write`` call;
    ``flush()`` follows when ``flush`` is true. ``sep`` and ``end`` must be str (None is refused,
    unlike the builtin) and ``flush`` must be a bool.
    """

@overload
def print(
    *values: object, sep: str = " ", end: str = "\n", file: _SupportsWriteAndFlush[str] | None = None, flush: bool
) -> None: ...
@overload
def write(
    *values: object, sep: str = "", end: str = "", file: SupportsWrite[str] | None = None, flush: Literal[False]
) -> None:
    """Write the values with nothing between or after them, then flush.

    The same as ``print`` with ``sep=""``, ``end=""`` and ``flush=True`` as defaults: ``write(1, 2)``
    writes "12" to ``sys.stdout`` (or ``file``) in one ``write`` call, then calls its ``flush()``.
    """

@overload
def write(
    *values: object, sep: str = "", end: str = "", file: _SupportsWriteAndFlush[str] | None = None, flush: bool = True
) -> None: ...
@overload
def writeln(
    *values: object, sep: str = "", end: str = "\n", file: SupportsWrite[str] | None = None, flush: Literal[False]
) -> None:
    """Write the values with nothing between them and a line feed after them, then flush.

    The same as ``print`` with ``sep=""``, ``end="\\n"`` and ``flush=True`` as defaults:
    ``writeln(1, 2)`` writes "12" and a line feed.
    """

@overload
def writeln(
    *values: object, sep: str = "", end: str = "\n", file: _SupportsWriteAndFlush[str] | None = None, flush: bool = True
) -> None: ...
def eprint(*values: object, sep: str = " ", end: str = "\n", flush: bool = True) -> None:
    """Write the values to ``sys.stderr`` like ``print``, and flush it.

    There is no ``file`` parameter: the destination is always the current ``sys.stderr``.
    """

def input(prompt: str = "") -> str:
    """Read one line from ``sys.stdin`` and return it without its line ending.

    A non-empty ``prompt`` is written to ``sys.stdout`` and flushed first. One trailing "\\n" and
    then one trailing "\\r" are removed. At end of input the call raises EOFError("end of input").
    ``prompt`` must be a str; None is refused.
    """

_Opener = Callable[[str, int], int]

# The overloads on mode follow builtins.open, whose file object is returned unchanged.
@overload
def open(
    file: FileDescriptorOrPath,
    mode: OpenTextMode = "r",
    buffering: int = ...,
    encoding: str | None = None,
    errors: str | None = None,
    newline: str | None = None,
    closefd: bool = True,
    opener: _Opener | None = None,
) -> TextIOWrapper:
    """Open a file through ``builtins.open`` and return its file object unchanged.

    The parameters are those of the builtin. They are checked first: ``mode`` must be a str,
    ``buffering`` an integer in the signed 32-bit range (-1, the builtin's default, when omitted),
    ``encoding``, ``errors`` and ``newline`` a str or None, ``closefd`` exactly True or False; the
    first bad one raises with a note naming it, and nothing is opened. Everything else (modes,
    encodings, missing files) is the builtin's business, so binary and update modes work too.
    """

@overload
def open(
    file: FileDescriptorOrPath,
    mode: OpenBinaryMode,
    buffering: Literal[0],
    encoding: None = None,
    errors: None = None,
    newline: None = None,
    closefd: bool = True,
    opener: _Opener | None = None,
) -> FileIO: ...
@overload
def open(
    file: FileDescriptorOrPath,
    mode: OpenBinaryModeUpdating,
    buffering: Literal[-1, 1] = ...,
    encoding: None = None,
    errors: None = None,
    newline: None = None,
    closefd: bool = True,
    opener: _Opener | None = None,
) -> BufferedRandom: ...
@overload
def open(
    file: FileDescriptorOrPath,
    mode: OpenBinaryModeWriting,
    buffering: Literal[-1, 1] = ...,
    encoding: None = None,
    errors: None = None,
    newline: None = None,
    closefd: bool = True,
    opener: _Opener | None = None,
) -> BufferedWriter: ...
@overload
def open(
    file: FileDescriptorOrPath,
    mode: OpenBinaryModeReading,
    buffering: Literal[-1, 1] = ...,
    encoding: None = None,
    errors: None = None,
    newline: None = None,
    closefd: bool = True,
    opener: _Opener | None = None,
) -> BufferedReader: ...
@overload
def open(
    file: FileDescriptorOrPath,
    mode: OpenBinaryMode,
    buffering: int = ...,
    encoding: None = None,
    errors: None = None,
    newline: None = None,
    closefd: bool = True,
    opener: _Opener | None = None,
) -> BinaryIO: ...
@overload
def open(
    file: FileDescriptorOrPath,
    mode: str,
    buffering: int = ...,
    encoding: str | None = None,
    errors: str | None = None,
    newline: str | None = None,
    closefd: bool = True,
    opener: _Opener | None = None,
) -> IO[Any]: ...

"""Shared fixtures: the built libraries are imported from the build's lib folder."""
import os
import pathlib
import sys

import pytest

LIB_DIR = pathlib.Path(os.environ.get("VORLAX_LIB_DIR", pathlib.Path(__file__).parents[2] / "build" / "lib"))
if str(LIB_DIR) not in sys.path:
    sys.path.insert(0, str(LIB_DIR))


@pytest.fixture
def lib_dir():
    return LIB_DIR

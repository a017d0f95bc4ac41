"""The private CPython 3.14 has its ssl module, with the machine's trust store, in itself and in
every venv made from it; so pip in such a venv keeps its trust store."""
import sys

import pytest

from distribution import SANITIZED, make_venv, run

pytestmark = pytest.mark.skipif(SANITIZED, reason="the interpreter is the same in every build folder")

# ssl and hashlib's OpenSSL backend import; the default context finds the machine's certificate
# authorities, through the bundle file or the hashed folder of /etc/ssl/certs.
SSL_CHECK = r"""
import hashlib, pathlib, ssl, _hashlib
paths = ssl.get_default_verify_paths()
context = ssl.create_default_context()
authorities = context.cert_store_stats()["x509_ca"]
if not authorities and paths.capath:
    authorities = sum(1 for entry in pathlib.Path(paths.capath).glob("*.[0-9]"))
assert authorities > 0, paths
assert context.verify_mode == ssl.CERT_REQUIRED and context.check_hostname
print(ssl.OPENSSL_VERSION.split()[0], hashlib.sha256(b"").hexdigest()[:8])
"""


@pytest.fixture(scope="module")
def venv(tmp_path_factory):
    return make_venv(tmp_path_factory.mktemp("venv"))


@pytest.mark.parametrize("where", ["interpreter", "venv"])
def test_ssl_imports_with_the_trust_store(where, venv):
    python = sys.executable if where == "interpreter" else venv
    assert run([python, "-c", SSL_CHECK]).stdout == "OpenSSL e3b0c442\n"


def test_pip_keeps_its_trust_store(venv):
    # Asking for outdated packages opens pip's network session, which is where pip reports a
    # missing ssl module; without an index it contacts nothing.
    result = run([venv, "-m", "pip", "list", "--outdated", "--no-index"])
    assert "truststore" not in result.stdout + result.stderr, result.stderr

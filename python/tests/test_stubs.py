"""The type stubs agree with the module (mypy's stubtest) and reject what the
module rejects at run time: a pair of arrays of different dtypes."""

import os
import subprocess
import sys
import textwrap

import pytest

import veknor

pytest.importorskip("mypy", reason="the stub checks need mypy (Debian's python3-mypy)")

package_parent = os.path.dirname(os.path.dirname(veknor.__file__))
environment = dict(os.environ, PYTHONPATH=package_parent, MYPYPATH=package_parent)


def run_mypy(*arguments, cwd):
    return subprocess.run([sys.executable, "-m", *arguments], cwd=cwd, env=environment, capture_output=True,
                          text=True)


def test_stubs_match_the_module(tmp_path):
    result = run_mypy("mypy.stubtest", "veknor", cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr


def test_stubs_accept_pairs_of_one_dtype_only(tmp_path):
    (tmp_path / "use.py").write_text(textwrap.dedent("""\
        import numpy as np
        import veknor
        f32 = np.zeros(3, dtype=np.float32)
        f64 = np.zeros(3, dtype=np.float64)
        bits = np.zeros(3, dtype=np.uint8)
        fine: float = veknor.cosine(f32, f32) + veknor.hamming(bits, bits) + veknor.dot(memoryview(b"a"), b"b")
        fine += veknor.dot(np.zeros(3, dtype=np.uint16), np.zeros(3, dtype=np.uint16), dtype="bf16")
        veknor.cosine(f32, f64)  # line 8
        veknor.kullbackleibler(bits, bits)  # line 9
        veknor.cdist(f32.reshape(1, 3), f64.reshape(1, 3))  # line 10
        indices, distances = veknor.knn(f32.reshape(1, 3), f32.reshape(1, 3), 1, "cosine", threads=2)
        """))
    result = run_mypy("mypy", "--no-incremental", "--cache-dir", str(tmp_path / "cache"), "use.py", cwd=tmp_path)
    lines = sorted({line.split(":")[1] for line in result.stdout.splitlines() if ": error:" in line})
    assert lines == ["10", "8", "9"], result.stdout

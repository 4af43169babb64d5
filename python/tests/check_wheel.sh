#!/usr/bin/env bash
# Builds a wheel as a user would, from a copy of the source tree (pip builds
# in the tree it is given), installs it into a fresh virtual environment that
# sees the system's numpy, and checks the installed module: it imports from
# outside the tree, computes, needs the C runtime only and exports nothing but
# its init function.
#   check_wheel.sh PYTHON SOURCE_DIR WORK_DIR
set -euo pipefail
python=$1 source=$2 work=$3

rm -rf "$work"
mkdir -p "$work/source"
# The files of the working tree that git does not ignore.
(cd "$source" && git ls-files -z --cached --others --exclude-standard) |
    (cd "$source" && xargs -0 cp --parents -t "$work/source" 2> /dev/null || true)
[ -e "$work/source/python/setup.py" ] || { echo "could not copy the source tree" >&2; exit 1; }

export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
"$python" -m pip wheel --no-build-isolation --no-deps --no-index -w "$work/wheels" "$work/source/python" \
    > "$work/wheel.log" 2>&1 || { cat "$work/wheel.log"; exit 1; }
wheel=$(ls "$work"/wheels/veknor-*.whl)

"$python" -m venv --system-site-packages "$work/venv"
"$work/venv/bin/python" -m pip install --no-index --no-deps "$wheel" > "$work/install.log" 2>&1 ||
    { cat "$work/install.log"; exit 1; }

cd "$work"
"$work/venv/bin/python" - <<'PYTHON'
import numpy, veknor
assert veknor.__file__.startswith(__import__("sys").prefix), veknor.__file__
assert veknor.dot(numpy.float32([1, 2, 3]), numpy.float32([4, 5, 6])) == 32
assert veknor.hamming(numpy.uint8([0xFF]), numpy.uint8([0x0F])) == 4
print("veknor", veknor.__version__, "from", veknor.__file__)
PYTHON

module=$(ls "$work"/venv/lib/python3*/site-packages/veknor/_veknor*.so)
needed=$(readelf -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
[ "$needed" = "libc.so.6 " ] || { echo "the module needs more than the C runtime: $needed" >&2; exit 1; }
exported=$(nm -D --defined-only "$module" | awk '{print $3}' | tr '\n' ' ')
[ "$exported" = "PyInit__veknor " ] || { echo "the module exports more than its init function: $exported" >&2; exit 1; }
for stub in __init__.py dask.py _veknor.pyi py.typed; do
    [ -e "$(dirname "$module")/$stub" ] || { echo "the wheel lacks veknor/$stub" >&2; exit 1; }
done
echo "wheel $(basename "$wheel") checked"

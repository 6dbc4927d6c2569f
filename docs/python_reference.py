"""Writes the Python package's reference (pydoc's HTML of qel and its public modules) into the
API reference's directory, and fails naming any public name that has no docstring, as the C
reference fails on an undocumented public name.

Usage: python3 python_reference.py OUTPUT_DIR   (qel importable, e.g. PYTHONPATH=build/python)
"""

import inspect
import os
import pydoc
import sys

import qel

MODULES = ["qel", "qel.card", "qel.files", "qel.plot"]


def undocumented():
    missing = []
    for name in qel.__all__:
        obj = getattr(qel, name)
        if not (inspect.isclass(obj) or inspect.isfunction(obj) or inspect.isbuiltin(obj)):
            continue  # constants carry no docstring of their own
        if not inspect.getdoc(obj):
            missing.append(f"qel.{name}")
        if inspect.isclass(obj):
            for member, value in vars(obj).items():
                if member.startswith("_"):
                    continue
                if (inspect.isfunction(value) or isinstance(value, (property, staticmethod, classmethod))) \
                        and not inspect.getdoc(value):
                    missing.append(f"qel.{name}.{member}")
    return missing


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    missing = undocumented()
    if missing:
        print("python_reference: public names without a docstring: " + ", ".join(missing), file=sys.stderr)
        return 1
    os.chdir(out)
    for name in MODULES:
        pydoc.writedoc(name)  # NAME.html in the working directory
    return 0


if __name__ == "__main__":
    sys.exit(main())

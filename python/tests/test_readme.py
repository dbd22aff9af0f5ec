# SPDX-License-Identifier: BSD-2-Clause
"""The README's three tables of chain options (the tool's options, the
elements' properties, Python's keywords) against the table the front ends
are made from: each option has its row, under its one name, with its range
and default. The tables are checked rather than generated because their
prose is each front end's own (which elements, what auto means for caps,
a Y4M file or an array)."""
import os

import pytest

import kelvf

README = os.path.join(os.path.dirname(__file__), "..", "..", "README.md")


def table(header):
    """The rows (lists of cells) of the README table with this header row."""
    rows, inside = [], False
    with open(README) as f:
        for line in f:
            line = line.strip()
            if line.startswith("|") and [c.strip() for c in line.strip("|").split("|")] == header:
                inside = True
                continue
            if inside and not line.startswith("|"):
                break
            if inside and not line.startswith("|---"):
                rows.append([c.strip() for c in line.replace("\\|", "/").strip("|").split("|")])
    assert rows, f"no README table headed {header}"
    return rows


def row(rows, first):
    found = [r for r in rows if r[0] == first or r[0].startswith(first[:-1] + " ")]
    assert len(found) == 1, f"{len(found)} README rows for {first}"
    return found[0]


@pytest.mark.parametrize("option", kelvf.chain_options(), ids=lambda o: o["key"])
def test_readme_tables_name_every_option(option):
    key, dashed = option["key"], option["key"].replace("_", "-")
    tool = table(["option", "meaning"])
    if option["type"] == "bool":
        flags = [r for r in tool if r[0] in (f"`--{dashed}`", f"`--no-{dashed}`")]
        assert len(flags) == 1, f"no README row for the tool's flag of {key}"
    else:
        r = row(tool, f"`--{dashed} {'N' if option['type'] == 'int' else ''}".rstrip() + "`")
        if option["type"] == "int":
            assert f"{option['min']}..{option['max']}" in r[1]
    element = row(table(["property", "elements", "meaning (default)"]), f"`{dashed}`")
    if option["type"] == "int":
        assert f"..{option['max']}" in element[2]
    python = row(table(["keyword", "default", "the tool's", "what it does"]), f"`{key}`")
    assert python[1] == f"`{option['default']!r}`".replace("'", '"'), f"{key}'s default"
    assert f"--{dashed}" in python[2] or f"--no-{dashed}" in python[2]
    if option["alias"]:
        assert f"`{option['alias']}`, the older spelling" in python[3]

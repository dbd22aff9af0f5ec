# SPDX-License-Identifier: BSD-2-Clause
"""The versions and the filters' descriptors, as the tool states them."""
import os
import subprocess

import kelvf


def test_versions(tool):
    assert kelvf.__version__ == os.environ["KELVF_PACKAGE_VERSION"]
    out = subprocess.run([tool, "--version"], capture_output=True, text=True, check=True).stdout
    assert len(kelvf.library_version()) == 23 and out.strip().endswith("library " + kelvf.library_version())


def test_descriptors_are_the_tools(tool):
    filters = kelvf.filters()
    assert [f["name"] for f in filters] == ["antiflicker", "defog", "sharpen", "motionblur"]
    for f in filters:
        help_text = subprocess.run([tool, "--help", f["name"]], capture_output=True, text=True, check=True).stdout
        assert kelvf.filter_help(f["name"]) == help_text
        assert f["summary"] in help_text
        defaults = {}
        for p in f["params"]:
            assert p["key"] in help_text and p["help"]
            assert p["min"] <= p["default"] <= p["max"]
            assert isinstance(p["default"], int if p["type"] == "int" else float)
            defaults[p["key"]] = p["default"]
        # A chain of the bare name runs with the defaults.
        chain = kelvf.Chain(f["name"])
        assert chain.stages == [{"name": f["name"], "params": defaults}] and chain.filters == [f["name"]]
        assert kelvf.Chain(chain.text).stages == chain.stages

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
    assert [f["name"] for f in filters] == ["antiflicker", "defog", "sharpen", "motionblur", "localflicker"]
    for f in filters:
        help_text = subprocess.run([tool, "--help", f["name"]], capture_output=True, text=True, check=True).stdout
        assert kelvf.filter_help(f["name"]) == help_text
        assert f["summary"] in help_text
        defaults = {}
        for p in f["params"]:
            assert p["key"] in help_text and p["help"]
            if p["auto"]:
                assert p["default"] == "auto" and "auto or" in help_text
            else:
                assert p["min"] <= p["default"] <= p["max"]
                assert isinstance(p["default"], int if p["type"] == "int" else float)
            defaults[p["key"]] = p["default"]
        # A chain of the bare name runs with the defaults.
        chain = kelvf.Chain(f["name"])
        assert chain.stages == [{"name": f["name"], "params": defaults}] and chain.filters == [f["name"]]
        assert kelvf.Chain(chain.text).stages == chain.stages


def test_type_stubs_name_what_the_module_has():
    import ast
    stub = ast.parse(open(os.path.join(os.path.dirname(kelvf.__file__), "__init__.pyi")).read())

    def names(body):
        out = set()
        for node in body:
            if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
                out.add(node.name)
            elif isinstance(node, ast.AnnAssign):
                out.add(node.target.id)
        return out

    classes = {n.name: n for n in stub.body if isinstance(n, ast.ClassDef)}
    public = {n for n in dir(kelvf) if not n.startswith("_")} | {"__version__"}
    # The TypedDicts describe the plain data and exist in the stubs alone.
    typed_dicts = {n for n, c in classes.items() if any(getattr(b, "id", "") == "TypedDict" for b in c.bases)}
    assert names(stub.body) - typed_dicts == public
    chain_stub = names(classes["Chain"].body) - {"__init__", "__len__"}
    assert chain_stub == {n for n in dir(kelvf.Chain) if not n.startswith("_")}
    assert names(classes["FilterError"].body) == {"filter", "call", "status", "meaning"}
    # Chain()'s keywords in the stubs are the chain options with their
    # defaults (and the older spellings), then stats and edges.
    init = next(n for n in classes["Chain"].body if isinstance(n, ast.FunctionDef) and n.name == "__init__")
    stub_defaults = {a.arg: ast.literal_eval(d) for a, d in
                     zip(init.args.args[-len(init.args.defaults):], init.args.defaults)}
    stub_defaults.update({a.arg: ast.literal_eval(d) for a, d in zip(init.args.kwonlyargs, init.args.kw_defaults)})
    options = kelvf.chain_options()
    want = {o["key"]: o["default"] for o in options}
    want.update({o["alias"]: o["default"] for o in options if o["alias"]})
    want.update(text="", stats=False, edges=False)
    assert stub_defaults == want

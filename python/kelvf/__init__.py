# SPDX-License-Identifier: BSD-2-Clause
"""In-place filters for 8-bit YUV 4:2:0 video pictures held in numpy arrays.

    import kelvf
    chain = kelvf.Chain("antiflicker=window=10,defog,sharpen=strength=0.25")
    for frame in container.decode(video=0):
        yuv = frame.to_ndarray(format="yuv420p")
        chain.filter(yuv)  # in place

The chains, parameters and defaults are the kelvf tool's; kelvf.filters()
describes every filter. With the look-ahead (the tool's default), a chain
holds pictures back: push them and pop the finished ones.

    chain = kelvf.Chain("antiflicker=window=10,defog", lookahead=True)
    for frame in container.decode(video=0):
        chain.push(frame.to_ndarray(format="yuv420p"))
        while (yuv := chain.pop()) is not None:
            ...  # filtered, in the order pushed
    chain.finish()
    while (yuv := chain.pop()) is not None:
        ...
"""
from ._kelvf import Chain, FilterError, __version__, chain_options, filter_help, filters, library_version

__all__ = ["Chain", "FilterError", "chain_options", "filter_help", "filters", "library_version", "__version__"]

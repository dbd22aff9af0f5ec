#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Filters a video with kelvf: PyAV decodes it, a kelvf chain filters every
picture in place, PyAV encodes the result as H.264.

    kelvf_pyav.py input.mp4 output.mp4 --vf "antiflicker=window=10,defog,sharpen=strength=0.25"

Audio and other streams are not copied.
"""
import argparse

import av

import kelvf


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("input")
    p.add_argument("output")
    p.add_argument("--vf", default="antiflicker,defog", help="the filter chain, as the kelvf tool takes it")
    p.add_argument("--range", default="limited", choices=["limited", "full", "auto"],
                   help="video range of the input (decoded camera and web video is limited)")
    p.add_argument("--lookahead", action="store_true",
                   help="after a scene cut anti-flicker reads the new scene's first pictures ahead, as the kelvf tool does by default")
    p.add_argument("--no-scene-cuts", action="store_true", help="look for no scene cuts")
    p.add_argument("--crf", default="18", help="x264's quality: 0 is lossless, 18 good, 23 its default")
    args = p.parse_args()

    chain = kelvf.Chain(args.vf, range=args.range, lookahead=args.lookahead, scene_cuts=not args.no_scene_cuts)
    with av.open(args.input) as src, av.open(args.output, "w") as dst:
        vin = src.streams.video[0]
        vin.thread_type = "AUTO"
        vout = dst.add_stream("libx264", rate=vin.average_rate or 25)
        vout.width, vout.height = vin.codec_context.width, vin.codec_context.height
        vout.pix_fmt = "yuv420p"
        vout.options = {"crf": args.crf}

        def encode_finished():
            # With the look-ahead the chain holds pictures back; without
            # it each comes out as soon as it went in.
            while (yuv := chain.pop()) is not None:
                out = av.VideoFrame.from_ndarray(yuv, format="yuv420p")
                out.pts = None  # the encoder numbers the pictures itself
                for packet in vout.encode(out):
                    dst.mux(packet)

        for frame in src.decode(vin):
            if frame.format.name != "yuv420p":
                frame = frame.reformat(format="yuv420p")
            # to_ndarray copies the picture out of the decoder's memory,
            # which later pictures may still refer to.
            chain.push(frame.to_ndarray(format="yuv420p"))
            encode_finished()
        chain.finish()
        encode_finished()
        for packet in vout.encode():
            dst.mux(packet)
    print(f"{chain.frame_count} pictures filtered with {chain.text}; scene cuts at {chain.cuts}")


if __name__ == "__main__":
    main()

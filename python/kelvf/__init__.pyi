# SPDX-License-Identifier: BSD-2-Clause
from typing import Literal, Optional, TypedDict, TypeVar, Union

import numpy as np
import numpy.typing as npt

__version__: str

class ParamInfo(TypedDict):
    key: str
    type: Literal["int", "float"]
    min: float
    max: float
    default: Union[float, Literal["auto"]]
    help: str
    explanation: str
    restarts: bool
    auto: bool

class FilterInfo(TypedDict):
    name: str
    title: str
    summary: str
    explanation: str
    has_history: bool
    params: list[ParamInfo]

class OptionInfo(TypedDict, total=False):
    key: str
    type: Literal["bool", "int", "str"]
    default: Union[bool, int, str, None]
    values: str
    min: int  # an int's only
    max: int
    help: str
    alias: Optional[str]

class StageInfo(TypedDict):
    name: str
    params: dict[str, float]

class LumaInfo(TypedDict, total=False):
    mean: float
    min: int
    max: int
    edge: float

class FrameStats(TypedDict):
    frame: int
    before: LumaInfo
    after: LumaInfo
    statuses: list[int]
    cut: bool

Range = Literal["limited", "full", "auto"]
Format = Literal["i420", "yv12", "nv12"]
Plane = npt.NDArray[np.uint8]
# Three planes for I420 and YV12, two (Y, UV) for NV12.
Planes = Union[tuple[Plane, Plane, Plane], tuple[Plane, Plane], list[Plane]]
_F = TypeVar("_F", Plane, Planes)

class FilterError(RuntimeError):
    filter: str
    call: str
    status: int
    meaning: str

def library_version() -> str: ...
def filters() -> list[FilterInfo]: ...
def filter_help(name: str) -> str: ...
def chain_options() -> list[OptionInfo]: ...

class Chain:
    # The chain options are kelvf.chain_options(); sensitivity is the older
    # spelling of scene_cut_sensitivity.
    def __init__(self, text: str = "", range: Range = "limited", *, scene_cuts: bool = True,
                 scene_cut_sensitivity: int = 90, lookahead: bool = False, lookahead_frames: Optional[int] = None,
                 sensitivity: int = 90, stats: bool = False, edges: bool = False) -> None: ...
    def filter(self, frame: _F, format: Format = "i420") -> _F: ...
    def push(self, frame: Union[Plane, Planes], format: Format = "i420") -> None: ...
    def pop(self) -> Optional[Union[Plane, Planes]]: ...
    def finish(self) -> None: ...
    def prepare(self, width: int, height: int) -> None: ...
    def restart(self) -> None: ...
    def set(self, stage: int, key: str, value: Union[float, Literal["auto"]]) -> None: ...
    @property
    def text(self) -> str: ...
    @property
    def range(self) -> Range: ...
    @property
    def scene_cuts(self) -> bool: ...
    @property
    def scene_cut_sensitivity(self) -> int: ...
    @property
    def sensitivity(self) -> int: ...
    @property
    def lookahead(self) -> bool: ...
    @property
    def lookahead_frames(self) -> Optional[int]: ...
    @property
    def latency(self) -> int: ...
    @property
    def held(self) -> int: ...
    @property
    def cuts(self) -> list[int]: ...
    @property
    def filters(self) -> list[str]: ...
    @property
    def stages(self) -> list[StageInfo]: ...
    @property
    def frame_count(self) -> int: ...
    @property
    def statuses(self) -> list[int]: ...
    @property
    def stats(self) -> list[FrameStats]: ...
    def stats_csv(self) -> str: ...
    def __len__(self) -> int: ...

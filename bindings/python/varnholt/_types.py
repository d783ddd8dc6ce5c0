"""The types of the public signatures, short enough for help() to show and
narrow enough for a type checker to catch a sample that is text or complex,
or a model or p-value method that does not exist."""
from typing import Any, List, Literal, Protocol, Tuple, Union


class SupportsArray(Protocol):
    """Anything NumPy converts through ``__array__``: an ndarray, a pandas
    Series, an array of another library."""

    def __array__(self) -> Any: ...


# A sample: an array (of real numbers: complex ones are refused at run time,
# which no static type of NumPy's can tell apart), or a list or tuple of
# numbers. Not a str, bytes or a complex number.
SampleLike = Union[SupportsArray, List[float], List[int], Tuple[float, ...]]

ModelName = Literal["unequal", "equal"]
PMethod = Literal["bootstrap", "asymptotic"]
NanPolicy = Literal["raise", "omit"]
Bootstrap = Union[int, Literal["auto"]]

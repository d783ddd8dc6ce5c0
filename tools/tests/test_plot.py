"""varnholt-fit --plot: the SVG's content, the PNG drawn from it (checked as an
image, decoded here), the histogram's bins against the step the data were
recorded to, the choice of format and writing whole or not at all."""
import os
import re
import resource
import shutil
import signal
import struct
import subprocess
import xml.etree.ElementTree as ET
import zlib

import numpy as np
import pytest

from conftest import DATA, FIT, run, run_json, write

SVG = "{http://www.w3.org/2000/svg}"
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
# The colours the plot draws with: bars (fill, edge) and the three curves.
BAR_FILL, BAR_EDGE = (0xC9, 0xD6, 0xE3), (0x8A, 0xA1, 0xB8)
CURVES = {"unrestricted": (0x1F, 0x5F, 0xA8), "unimodal": (0xD9, 0x66, 0x1F),
          "two-sigma": (0x2E, 0x8B, 0x3E)}


def decode_png(data):
    """(width, height, H x W x 3 uint8 RGB) of an 8-bit, non-interlaced RGB or
    RGBA PNG, every chunk's CRC checked; alpha is composed over white."""
    assert data[:8] == PNG_SIGNATURE
    pos, chunks = 8, []
    while pos < len(data):
        (n,) = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
        (crc,) = struct.unpack(">I", data[pos + 8 + n:pos + 12 + n])
        assert zlib.crc32(kind + body) == crc, kind
        chunks.append((kind, body))
        pos += 12 + n
    assert chunks[0][0] == b"IHDR" and chunks[-1][0] == b"IEND"
    w, h, depth, ctype, _, _, interlace = struct.unpack(">IIBBBBB", chunks[0][1])
    assert depth == 8 and ctype in (2, 6) and interlace == 0
    bpp = 3 if ctype == 2 else 4
    raw = zlib.decompress(b"".join(b for k, b in chunks if k == b"IDAT"))
    stride = w * bpp
    assert len(raw) == h * (stride + 1)
    rows, prev = [], [0] * stride
    for y in range(h):
        f, line = raw[y * (stride + 1)], list(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        cur = [0] * stride
        for i in range(stride):
            a = cur[i - bpp] if i >= bpp else 0
            b, c = prev[i], prev[i - bpp] if i >= bpp else 0
            if f == 0:
                pred = 0
            elif f == 1:
                pred = a
            elif f == 2:
                pred = b
            elif f == 3:
                pred = (a + b) // 2
            else:
                assert f == 4, f
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else b if pb <= pc else c
            cur[i] = (line[i] + pred) & 0xFF
        rows.append(cur)
        prev = cur
    img = np.array(rows, dtype=np.float64).reshape(h, w, bpp)
    if bpp == 4:  # cairo's ARGB is premultiplied on the way in, straight in the PNG
        alpha = img[:, :, 3:] / 255
        img = img[:, :, :3] * alpha + 255 * (1 - alpha)
    return w, h, np.rint(img).astype(np.uint8)


def near(img, colour, tol):
    return np.all(np.abs(img.astype(int) - np.array(colour)) <= tol, axis=2)


def plot(tmp_path, name, *args):
    out = tmp_path / name
    r = run("--bootstrap", 0, "--plot", out, *args)
    assert r.returncode == 0, r.stderr
    return out


def svg_texts(root):
    return ["".join(t.itertext()) for t in root.iter(SVG + "text")]


def values_file(tmp_path, name, values, fmt="%r"):
    return write(tmp_path / name, "\n".join(fmt % float(v) for v in values) + "\n")


# Samples recorded to a step, dense: every step between the smallest and the
# largest value holds a few values (a floor under two bumps), so every bin
# of a sound grid holds some, and even the end bars stand out from the curves.
def tenths():
    rng = np.random.default_rng(11)
    k = rng.random(900) < 0.4
    x = np.round(np.where(k, rng.normal(5, 0.22, 900), rng.normal(5.8, 0.3, 900)), 1)
    return np.concatenate([x, np.repeat(np.round(np.arange(4.3, 6.65, 0.1), 1), 6)]), 0.1


def integers():
    rng = np.random.default_rng(4)
    x = np.concatenate([rng.binomial(12, 0.3, 250), rng.binomial(12, 0.7, 150), np.repeat(np.arange(13), 6)])
    return x.astype(float), 1.0


# ---- the SVG -------------------------------------------------------------------

def test_plot_is_a_whole_self_contained_svg(tmp_path, faithful_fit):
    out = tmp_path / "fit.svg"
    r = run("--bootstrap", 0, "--plot", out, "--xlabel", "duration <min> & more", DATA)
    assert r.returncode == 0, r.stderr
    assert sorted(os.listdir(tmp_path)) == ["fit.svg"]  # no temporary file left
    text = out.read_text()
    root = ET.fromstring(text)  # well-formed XML, the label escaped
    assert root.tag == SVG + "svg" and root.get("viewBox")
    assert not any(t in text for t in ("href", "<image", "<script", "url("))  # self-contained
    lines = root.findall(f".//{SVG}polyline")
    assert len(lines) == 3  # the unrestricted, the unimodal and the two-sigma density
    for pl in lines:
        pts = [tuple(map(float, p.split(","))) for p in pl.get("points").split()]
        xs = [p[0] for p in pts]
        assert xs == sorted(xs) and all(0 <= x <= float(root.get("width")) for x in xs)
    texts = svg_texts(root)
    assert "duration <min> & more" in texts and "density" in texts
    assert any("unrestricted fit, 2 modes" in t for t in texts)
    assert any("unimodal" in t and "1 mode" in t for t in texts)
    n2 = faithful_fit["two_sigma"]["n_modes"]
    assert f"two-sigma fit (penalised), {n2} mode{'s' if n2 > 1 else ''}" in texts
    assert {"2.0", "3.0", "4.0", "5.0"} <= set(texts)  # x ticks
    bars = [e for e in root.iter(SVG + "rect") if e.get("height") and e.get("width") != root.get("width")]
    assert len(bars) >= 10
    # The modes are marked: one circle per mode of each fit, plus the legend's three.
    modes = sum(faithful_fit[k]["n_modes"] for k in ("unrestricted", "unimodal", "two_sigma"))
    assert len(root.findall(f".//{SVG}circle")) == modes + 3


def logistic_quantiles(tmp_path):
    # Uniform quantiles through a logistic: the best mixture is unimodal, LR = 0.
    u = (np.arange(200) + 0.5) / 200
    return values_file(tmp_path, "logistic.txt", np.log(u / (1 - u)))


@pytest.mark.parametrize("case", ["significant", "no bootstrap", "LR = 0", "not significant"])
def test_plot_states_the_test_and_its_verdict(tmp_path, case):
    if case == "LR = 0":
        path = logistic_quantiles(tmp_path)
    elif case == "not significant":
        rng = np.random.default_rng(3)  # two close, unequal halves: two modes in the fit, weakly
        path = values_file(tmp_path, "close.txt", np.concatenate([rng.normal(0, 1, 60), rng.normal(2.6, 1, 60)]))
    else:
        path = DATA
    B = 0 if case == "no bootstrap" else 199
    args = ["--bootstrap", B, "--seed", 7, path]
    f = run_json(*args)
    out = tmp_path / "p.svg"
    r = run("--plot", out, *args)
    assert r.returncode == 0, r.stderr
    subtitle = [t for t in svg_texts(ET.parse(out).getroot()) if "LR" in t]
    assert len(subtitle) == 1, subtitle
    lr, p = f"{f['lr']:.2f}", f"{f['p_value']:.3f}" if f["p_value"] is not None else None
    expected = {
        "significant": (f"LR = {lr}, bootstrap p = {p} (B = 199)", f"two modes (p = {p})"),
        "no bootstrap": (f"LR = {lr}, no p-value (no test)", "the best fit has two modes; no p-value (no test)"),
        "LR = 0": ("LR = 0: p = 1", "no evidence of a second mode: unimodal fit (p = 1.000)"),
        "not significant": (f"LR = {lr}, bootstrap p = {p} (B = 199)",
                            f"no evidence of a second mode: not significant (p = {p})"),
    }[case]
    assert expected[0] in subtitle[0] and expected[1] in subtitle[0]
    # The reason shown is the engine's.
    assert f["verdict_reason"] == "sturdy" or f["verdict_reason"].replace("_", " ") in subtitle[0]
    # The verdict agrees with the engine's conclusion.
    starts = {"significant": "Two modes:", "no bootstrap": "The best two-component mixture has two modes (LR",
              "LR = 0": "No evidence of a second mode: the best two-component normal mixture is itself",
              "not significant": "No evidence of a second mode: the best two-component mixture has two modes, but"}[case]
    assert f["conclusion"].startswith(starts), f["conclusion"]


@pytest.mark.parametrize("case", ["example", "csv by name", "csv by index", "stdin", "not UTF-8"])
def test_plot_title_names_the_sample(tmp_path, case):
    x = np.random.default_rng(8).normal(0, 1, 40)
    sub = tmp_path / "deep" / "dir"
    sub.mkdir(parents=True)
    csv = write(sub / "geyser.csv", "duration,waiting\n" + "".join(f"{v!r},{i}\n" for i, v in enumerate(x)))
    args, stdin, title = {
        "example": (["--example"], None, "faithful-eruptions.txt, n = 272"),
        "csv by name": (["--column", "duration", csv], None, "geyser.csv \u2014 column duration, n = 40"),
        "csv by index": (["--column", "1", csv], None, "geyser.csv \u2014 column duration, n = 40"),
        "stdin": (["-"], "\n".join(map(repr, x)), "standard input, n = 40"),
        "not UTF-8": ([values_file(tmp_path, os.fsdecode(b"caf\xe9.txt"), x)], None,
                      "caf\ufffd.txt, n = 40"),
    }[case]
    out = tmp_path / "t.svg"
    # Bytes, not text: the report echoes the file's name as it was given.
    r = subprocess.run([FIT, "--bootstrap", "0", "--plot", str(out), *args], capture_output=True,
                       input=stdin.encode() if stdin else None, timeout=60)
    assert r.returncode == 0, r.stderr
    root = ET.fromstring(out.read_bytes())  # parses, whatever bytes the name had
    assert root.find(SVG + "title").text == title
    assert title in svg_texts(root)


# ---- the bins ------------------------------------------------------------------

def x_axis(root):
    """The map from pixels to data, from the x ticks' labels and positions."""
    ticks = [(float(t.get("x")), float(t.text)) for t in root.iter(SVG + "text")
             if t.get("text-anchor") == "middle" and t.text and re.fullmatch(r"-?\d+(\.\d+)?", t.text)]
    (p0, v0), (p1, v1) = min(ticks), max(ticks)
    return lambda px: v0 + (px - p0) * (v1 - v0) / (p1 - p0), (v1 - v0) / (p1 - p0)


def bars(root):
    """(x, width) in pixels of the histogram's bars: the rects of the group
    filled in the bars' colour."""
    group = next(g for g in root.iter(SVG + "g") if g.get("fill") == "#c9d6e3")
    return sorted((float(e.get("x")), float(e.get("width"))) for e in group.iter(SVG + "rect"))


def sum_of_tenths():
    # 0.1 steps reached by adding 0.1, printed in full: 0.30000000000000004 and
    # the like, one step apart give or take a few units in the last place.
    rng = np.random.default_rng(6)
    grid = np.cumsum(np.full(25, 0.1))
    return grid[np.clip(np.rint(rng.normal(12, 4, 300)), 0, 24).astype(int)], 0.1


@pytest.mark.parametrize("name,make", [
    ("integers", integers), ("tenths", tenths), ("sums of tenths", sum_of_tenths),
    ("quarters off zero", lambda: (np.random.default_rng(2).integers(0, 12, 200) * 0.25 + 10.1, 0.25)),
])
def test_bins_are_whole_steps_with_edges_between_recorded_values(tmp_path, name, make):
    x, step = make()
    out = plot(tmp_path, "b.svg", values_file(tmp_path, "x.txt", x))
    root = ET.parse(out).getroot()
    to_data, per_px = x_axis(root)
    rects = [(to_data(px), w * per_px) for px, w in bars(root)]
    assert len(rects) >= 3
    lo = x.min()
    for left, width in rects:
        # Edges half a step from the recorded values; widths whole steps.
        assert abs((left - lo) / step + 0.5 - round((left - lo) / step + 0.5)) < 0.02, (left, step)
        m = width / step
        assert round(m) >= 1 and abs(m - round(m)) < 0.02, (width, step)
    # Every recorded value lies under a bar, and every bar over some value.
    under = [np.sum((x > left) & (x < left + width)) for left, width in rects]
    assert min(under) > 0 and sum(under) == len(x)


# ---- the PNG ---------------------------------------------------------------------

def png_refusal(tmp_path):
    """The error of a build without librsvg, which refuses .png; None where
    PNG is drawn. The probe writes in a directory of its own."""
    probe = tmp_path.parent / (tmp_path.name + "-png-probe")
    probe.mkdir(exist_ok=True)
    r = run("--bootstrap", 0, "--plot", probe / "probe.png", DATA)
    r.listing = os.listdir(probe)
    return r if r.returncode == 2 and "without librsvg" in r.stderr else None


@pytest.fixture
def png_build(tmp_path):
    if png_refusal(tmp_path):
        pytest.skip("this varnholt-fit was built without librsvg")


def test_a_build_without_librsvg_refuses_png_and_says_why(tmp_path):
    r = png_refusal(tmp_path)
    if r is None:
        pytest.skip("this varnholt-fit draws PNG")
    assert r.stdout == "" and r.stderr.count("\n") == 1 and ".svg" in r.stderr
    assert r.listing == []  # and no SVG under the PNG's name


def png_of(tmp_path, how, path):
    if how == "--plot x.png":
        if png_refusal(tmp_path):
            pytest.skip("this varnholt-fit was built without librsvg")
        return decode_png(plot(tmp_path, "x.png", path).read_bytes())
    if not shutil.which("rsvg-convert"):
        pytest.skip("rsvg-convert is not installed")
    svg = plot(tmp_path, "x.svg", path)
    subprocess.run(["rsvg-convert", str(svg), "-o", str(tmp_path / "r.png")], check=True, timeout=60)
    return decode_png((tmp_path / "r.png").read_bytes())


def test_png_is_the_svg_at_its_own_size(tmp_path, png_build):
    out = plot(tmp_path, "fit.png", DATA)
    data = out.read_bytes()
    assert sorted(os.listdir(tmp_path)) == ["fit.png"]
    assert data[:8] == PNG_SIGNATURE and data[12:16] == b"IHDR"
    svg = ET.parse(plot(tmp_path, "fit.svg", DATA)).getroot()
    w, h = struct.unpack(">II", data[16:24])
    assert (w, h) == (int(svg.get("width")), int(svg.get("height")))
    assert len(data) < 200_000  # small enough for a README


def bar_like(img, tol=10):
    """Pixels of a bar's fill, its edge, or a blend of the two (an edge that
    falls between pixels)."""
    c = img.astype(float)
    e, f = np.array(BAR_EDGE, float), np.array(BAR_FILL, float)
    t = np.clip(((c - e) @ (f - e)) / ((f - e) @ (f - e)), 0, 1)
    return np.linalg.norm(c - (e + t[..., None] * (f - e)), axis=2) <= tol


def bar_columns(img):
    """The columns that show a bar in the lower part of the plot, and the x
    axis's row (the greyest long row)."""
    grey = (np.abs(img.astype(int) - img.mean(axis=2, keepdims=True)).max(axis=2) < 8) & (img.max(axis=2) < 200)
    axis = int(np.argmax(grey.sum(axis=1)))
    band = img[axis - 150:axis - 2]  # below the legend, down to the axis
    # A few bar pixels, not one: a curve's anti-aliased rim over white can
    # pass for a bar's light fill.
    return np.nonzero(bar_like(band).sum(axis=0) >= 4)[0], axis


@pytest.mark.parametrize("how", ["--plot x.png", "rsvg-convert"])
@pytest.mark.parametrize("name,make", [("tenths", tenths), ("integers", integers)])
def test_image_of_a_sample_recorded_to_a_step_has_no_empty_strip(tmp_path, how, name, make):
    x, step = make()
    steps = np.rint((x - x.min()) / step)
    assert set(steps) == set(range(int(steps.max()) + 1))  # the fixture is dense
    w, h, img = png_of(tmp_path, how, values_file(tmp_path, "x.txt", x, "%.1f"))
    cols, axis = bar_columns(img)
    assert len(cols) > 0.5 * w
    gaps = np.diff(cols) - 1
    assert gaps.max() <= 1, f"an empty strip {gaps.max()} px wide between bars at x = {cols[np.argmax(gaps)]}"
    for curve, colour in CURVES.items():
        seen = near(img[: axis], colour, 30).any(axis=0)
        assert seen.sum() > 0.2 * w, curve


@pytest.mark.parametrize("how", ["--plot x.png", "rsvg-convert"])
def test_image_of_old_faithful_shows_bars_and_three_curves(tmp_path, how, faithful):
    w, h, img = png_of(tmp_path, how, DATA)
    assert img.shape == (h, w, 3)
    cols, axis = bar_columns(img)
    assert len(cols) > 0.5 * w
    for curve, colour in CURVES.items():
        # Across the plot's width, not just in the legend and the mode marks.
        assert near(img[: axis], colour, 30).any(axis=0).sum() > 0.3 * w, curve


# ---- the format and the writing ---------------------------------------------------

@pytest.mark.parametrize("name,kind", [("a.svg", "svg"), ("b.SVG", "svg"), ("c.Png", "png"),
                                        ("d.jpg", None), ("e", None), ("f.svg.gz", None),
                                        ("svg", None), ("g.png/", None)])
def test_the_suffix_chooses_the_format(tmp_path, name, kind):
    if kind == "png" and png_refusal(tmp_path):
        pytest.skip("this varnholt-fit was built without librsvg")
    dest = tmp_path / "out"
    dest.mkdir()
    r = run("--bootstrap", 0, "--plot", str(dest / name) + ("/" if name.endswith("/") else ""), DATA)
    if kind is None:
        assert r.returncode == 2 and r.stdout == ""
        assert ".svg or .png" in r.stderr and r.stderr.count("\n") == 1, r.stderr
        assert os.listdir(dest) == []  # nothing written, under any name
        return
    assert r.returncode == 0, r.stderr
    data = (dest / name).read_bytes()
    assert data.startswith(b"<?xml") if kind == "svg" else data.startswith(PNG_SIGNATURE)


def limit_file_size():
    # Files this process writes stop at 4 KiB; write() then fails with EFBIG
    # instead of the process being killed.
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))


@pytest.mark.parametrize("suffix", ["svg", "png"])
@pytest.mark.parametrize("target", ["a directory", "a missing directory", "a write that fails"])
def test_plot_that_cannot_be_written_leaves_nothing(tmp_path, target, suffix):
    if suffix == "png" and png_refusal(tmp_path):
        pytest.skip("this varnholt-fit was built without librsvg")
    (tmp_path / "sub").mkdir()
    old = write(tmp_path / "sub" / f"old.{suffix}", "<svg/>")
    dest = {"a directory": tmp_path / f"sub.{suffix}", "a missing directory": tmp_path / "nowhere" / f"x.{suffix}",
            "a write that fails": old}[target]
    if target == "a directory":
        dest.mkdir()
    cmd = [FIT, "--bootstrap", "0", "--plot", str(dest), DATA]
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=60,
                       preexec_fn=limit_file_size if target == "a write that fails" else None)
    assert r.returncode == 2 and str(dest) in r.stderr, r.stderr
    expected = ["sub", f"sub.{suffix}"] if target == "a directory" else ["sub"]
    assert sorted(os.listdir(tmp_path)) == expected and os.listdir(tmp_path / "sub") == [f"old.{suffix}"]
    assert open(old).read() == "<svg/>"  # the old file untouched

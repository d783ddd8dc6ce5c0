#!/usr/bin/python3
"""The real data sets of docs/level-and-power.md ("Real data"): each through
the command line with --bootstrap 199, both models, the verdict as the
engine gives it, printed as the table's rows.

    python3 studies/real_data.py            # build/tools/varnholt-fit; the rows printed
    python3 studies/real_data.py --doc docs/level-and-power.md   # and put in its table

The sets come from R (datasets, MASS, carData, HSAUR3, palmerpenguins; NAs
left out) and scikit-learn (the breast cancer data), written as text and
read by the command line as any user's file would be.
"""
import argparse
import json
import re
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parent.parent
FIT = ROOT / "build" / "tools" / "varnholt-fit"

# name -> an R expression for the sample (NAs are dropped).
R_SETS = {
    "R `rivers`": "rivers",
    "`carData::Davis$weight`": "carData::Davis$weight",
    "`HSAUR3::Forbes2000$profits`": "HSAUR3::Forbes2000$profits",
    "`mtcars$vs`": "mtcars$vs",
    "`palmerpenguins::penguins$year`": "palmerpenguins::penguins$year",
    "`HSAUR3::roomwidth$width` (feet and metres mixed)": "HSAUR3::roomwidth$width",
    "the same, all in metres": "with(HSAUR3::roomwidth, ifelse(unit == 'feet', width * 0.3048, width))",
    "`faithful$eruptions`": "faithful$eruptions",
    "`faithful$waiting`": "faithful$waiting",
    "`faithful$eruptions` rounded to 0.1": "round(faithful$eruptions, 1)",
    "`MASS::geyser$duration`": "MASS::geyser$duration",
    "`MASS::geyser$waiting`": "MASS::geyser$waiting",
    "`iris$Petal.Length`": "iris$Petal.Length",
    "`penguins$flipper_length_mm`": "palmerpenguins::penguins$flipper_length_mm",
    "`quakes$depth`": "quakes$depth",
    "`lynx`": "as.numeric(lynx)",
    "`log(lynx)`": "log(as.numeric(lynx))",
    "`MASS::galaxies`": "MASS::galaxies",
    "`penguins$body_mass_g`": "palmerpenguins::penguins$body_mass_g",
    "`quakes$mag`": "quakes$mag",
    "`precip`": "as.numeric(precip)",
    "`islands`": "as.numeric(islands)",
    "`log(islands)`": "log(as.numeric(islands))",
    "`airquality$Ozone`": "airquality$Ozone",
    "`chickwts$weight`": "chickwts$weight",
    "`trees$Volume`": "trees$Volume",
    "`stackloss$stack.loss`": "stackloss$stack.loss",
    "`nhtemp`": "as.numeric(nhtemp)",
}


def samples(tmp):
    """name -> path of the sample's text file."""
    out = {}
    lines = []
    for k, (name, expr) in enumerate(R_SETS.items()):
        path = Path(tmp) / f"r{k}.txt"
        out[name] = path
        lines.append(f"writeLines(format(na.omit(as.numeric({expr})), digits = 17), '{path}')")
    subprocess.run(["Rscript", "-e", "; ".join(lines)], check=True, capture_output=True)
    from sklearn.datasets import load_breast_cancer
    d = load_breast_cancer()
    area = d.data[:, list(d.feature_names).index("mean area")]
    for name, x in (("breast cancer `mean area` (scikit-learn)", area), ("its logarithm", np.log(area)),
                    ("999 zeros and one 1", np.r_[np.zeros(999), 1.0]),
                    ("4999 zeros and one 1", np.r_[np.zeros(4999), 1.0])):
        path = Path(tmp) / f"p{len(out)}.txt"
        np.savetxt(path, x, fmt="%.17g")
        out[name] = path
    return out


# The table's order: the skewed ones, the refused ones, the bimodal ones, the rest.
ORDER = ["R `rivers`", "`carData::Davis$weight`", "`HSAUR3::Forbes2000$profits`",
         "breast cancer `mean area` (scikit-learn)", "its logarithm", "`mtcars$vs`",
         "`palmerpenguins::penguins$year`", "999 zeros and one 1", "4999 zeros and one 1"]
# A verdict's own words where the table says more than the verdict.
NOTES = {("`lynx`", "unequal"): " (the fit expects {below:.1f} values below the minimum)"}


def cell(name, path, model):
    r = subprocess.run([str(FIT), "--bootstrap", "199", "--model", model, "--json", str(path)],
                       capture_output=True, text=True)
    if r.returncode != 0:
        m = re.search(r"take only (\d+) distinct values", r.stderr)
        return None, f"refused: {m.group(1)} distinct values" if m else "refused: " + r.stderr.strip()
    j = json.loads(r.stdout)
    p = j["p_value"]
    text = f"{round(j['lr'], 2)}, {'1.0' if p == 1 else f'{p:g}'}, {j['verdict']}"
    text += NOTES.get((name, model), "").format(below=j["expected_beyond_range"][0])
    if j["null_within_range"]:
        text += " (null held to the range)"
    return j, text


def rows():
    with tempfile.TemporaryDirectory() as tmp:
        sets = samples(tmp)
        names = ORDER + [k for k in sets if k not in ORDER]
        for name in names:
            out, n, minor = [], "", "–"
            for model in ("equal", "unequal"):
                j, text = cell(name, sets[name], model)
                out.append(text)
                if j is not None:
                    n = j["n"]
                    if model == "unequal" and j["minor_mode"]["support"]:
                        minor = f"{j['minor_mode']['support']} obs., {j['minor_mode']['weight']:.3f}"
            if n == "":
                minor = ""
            yield f"| {name} | {n} | {out[0]} | {out[1]} | {minor} |".replace("|  |", "| |")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--doc", type=Path, default=None, help="docs/level-and-power.md, to fill its table")
    args = ap.parse_args()
    body = "\n".join(["| sample | n | common sigma: LR, p, verdict | two sigmas (default): LR, p, verdict | "
                      "minor side (two sigmas) |", "|---|---|---|---|---|"] + list(rows()))
    print(body)
    if args.doc is not None:
        sys.path.insert(0, str(ROOT / "studies"))
        import level_power as lp
        args.doc.write_text(lp.fill(args.doc.read_text(), "real-data", body))


if __name__ == "__main__":
    sys.exit(main())

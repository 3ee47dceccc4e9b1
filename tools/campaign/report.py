"""The campaign's report: report.html (self-contained) and the PNGs of figures/.

Distributions of the figures with their percentiles, each headline figure against each varied
parameter with the share of flights that pass, and the failing flights with the command that
replays each.
"""
import base64
import html
import math
import os

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import flight  # noqa: E402

# The figures drawn against every varied parameter.
HEADLINE = ["hold_max_m", "hold_rms_m", "gust_max_deviation_m", "max_tilt_deg", "updates_lost_share",
            "touchdown_speed_m_s"]
PERCENTILES = [50, 90, 99]
# Figures that are causes as much as outcomes: when they spread, the headline figures are drawn
# against them too (a gust's strength from its varied components, the updates a lossy link lost).
CAUSES = {"gust_speed_m_s": "the gust's strength", "updates_lost_share": "the share of position updates lost"}


def _numeric(records, name):
    out = []
    for r in records:
        v = r["figures"].get(name)
        if isinstance(v, bool) or not isinstance(v, (int, float)) or not math.isfinite(v):
            out.append(None)
        else:
            out.append(float(v))
    return out


def _spread(values):
    v = [x for x in values if x is not None]
    return len(v) >= 2 and max(v) > min(v)


def _fmt(v):
    if v is None:
        return "–"
    if isinstance(v, bool):
        return "yes" if v else "no"
    if isinstance(v, float):
        return f"{v:.4g}"
    return html.escape(str(v))


def _png(fig, folder, name):
    os.makedirs(os.path.join(folder, "figures"), exist_ok=True)
    path = os.path.join(folder, "figures", name)
    fig.savefig(path, dpi=90)
    plt.close(fig)
    with open(path, "rb") as f:
        return f'<img alt="{html.escape(name)}" src="data:image/png;base64,{base64.b64encode(f.read()).decode()}">'


def _histograms(folder, records, names):
    cols = 3
    rows = math.ceil(len(names) / cols)
    fig, axes = plt.subplots(rows, cols, figsize=(12, 2.8 * rows), squeeze=False)
    passed = np.array([r["passed"] for r in records])
    for ax, name in zip(axes.flat, names):
        v = np.array([np.nan if x is None else x for x in _numeric(records, name)])
        ok = ~np.isnan(v)
        bins = np.histogram_bin_edges(v[ok], bins=min(30, max(5, int(math.sqrt(ok.sum())))))
        ax.hist([v[ok & passed], v[ok & ~passed]], bins=bins, stacked=True, color=["#4878a8", "#d0504a"],
                label=["pass", "fail"])
        for p in PERCENTILES:
            ax.axvline(np.percentile(v[ok], p), color="#444", lw=0.8, ls=":")
        unit = flight.FIGURES[name][0]
        ax.set_title(f"{name}" + (f" ({unit})" if unit else ""), fontsize=9)
        ax.tick_params(labelsize=8)
    for ax in list(axes.flat)[len(names):]:
        ax.axis("off")
    axes.flat[0].legend(fontsize=8)
    fig.suptitle("Distributions (dotted: 50th, 90th, 99th percentile)", fontsize=10)
    fig.tight_layout()
    return _png(fig, folder, "distributions.png")


def _bins(x):
    """Groups of flights by a parameter's value: its values when 30 or fewer, else ten equal bins."""
    xs = sorted(set(x))
    if len(xs) <= 30:
        return [(v, v, [i for i, xi in enumerate(x) if xi == v]) for v in xs]
    lo, hi = min(x), max(x)
    edges = np.linspace(lo, hi, 11)
    out = []
    for k in range(10):
        a, b = edges[k], edges[k + 1]
        idx = [i for i, xi in enumerate(x) if a <= xi < b or (k == 9 and xi == b)]
        if idx:
            out.append((a, b, idx))
    return out


def _finding(key, x, passed):
    """One sentence on where flights stop passing along a parameter."""
    order = sorted(range(len(x)), key=lambda i: x[i])
    fails = [x[i] for i in order if not passed[i]]
    if not fails:
        return f"Every flight passes over the whole range of {key} ({min(x):.4g} to {max(x):.4g})."
    first = fails[0]
    good_below = [x[i] for i in order if x[i] < first]
    text = f"Along {key}: every flight passes up to {max(good_below):.4g}; " if good_below else f"Along {key}: "
    text += f"the first failing flight is at {first:.4g}"
    for a, b, idx in _bins(x):
        share = sum(passed[i] for i in idx) / len(idx)
        if share < 0.5:
            where = f"{a:.4g}" if a == b else f"{a:.4g}–{b:.4g}"
            text += f"; fewer than half pass from {where} on"
            break
    return text + "."


def _against(folder, records, key, x, label, slug):
    names = [n for n in HEADLINE if n != slug and _spread(_numeric(records, n))]
    passed = [r["passed"] for r in records]
    panels = len(names) + 1
    cols = 3
    rows = math.ceil(panels / cols)
    fig, axes = plt.subplots(rows, cols, figsize=(12, 2.8 * rows), squeeze=False)
    ax = axes.flat[0]
    groups = _bins(x)
    centres = [(a + b) / 2 for a, b, _ in groups]
    shares = [sum(passed[i] for i in idx) / len(idx) for _, _, idx in groups]
    ax.plot(centres, shares, "o-", color="#333")
    ax.set_ylim(-0.05, 1.05)
    ax.set_title("share of flights passing", fontsize=9)
    ax.set_xlabel(label, fontsize=8)
    for ax, name in zip(list(axes.flat)[1:], names):
        v = _numeric(records, name)
        for ok, colour in ((True, "#4878a8"), (False, "#d0504a")):
            pts = [(x[i], v[i]) for i in range(len(x)) if v[i] is not None and passed[i] == ok]
            if pts:
                ax.scatter(*zip(*pts), s=8, color=colour, label="pass" if ok else "fail")
        unit = flight.FIGURES[name][0]
        ax.set_title(f"{name}" + (f" ({unit})" if unit else ""), fontsize=9)
        ax.set_xlabel(label, fontsize=8)
        ax.tick_params(labelsize=8)
    for ax in list(axes.flat)[panels:]:
        ax.axis("off")
    fig.tight_layout()
    safe = "".join(c if c.isalnum() else "_" for c in slug)
    return _png(fig, folder, f"against_{safe}.png")


def write(folder, plan, records, run):
    """Writes folder/report.html and folder/figures/*.png."""
    parts = []
    n = len(records)
    passing = sum(r["passed"] for r in records)
    wall = sum(r["wall_s"] for r in records)
    parts.append(f"<h1>Campaign {html.escape(plan['name'])}</h1><p>{html.escape(plan['description'])}</p>")
    parts.append("<table>")
    for k, v in [("flights", f"{n} of {len(plan['plan'])}"), ("passing", f"{passing} ({100 * passing / max(n, 1):.1f} %)"),
                 ("base scenario", plan["base_scenario"]), ("campaign seed", plan["seed"]),
                 ("flown on", run["where"]), ("flights flown this run", run["flown"]),
                 ("wall time of this run", f"{run['wall_s']:.1f} s"),
                 ("simulator time per flight", f"{wall / max(n, 1):.2f} s (mean)")]:
        parts.append(f"<tr><th>{html.escape(k)}</th><td>{html.escape(str(v))}</td></tr>")
    parts.append("</table>")

    statuses = {}
    for r in records:
        statuses[r["status"]] = statuses.get(r["status"], 0) + 1
    parts.append("<h2>Criteria</h2><table><tr><th>criterion</th><th>figure</th><th>bound</th><th>failing flights</th></tr>")
    for c in plan["criteria"]:
        bound = (f"= {c['equals']}" if "equals" in c else
                 " and ".join(([f"≥ {c['min']:g}"] if "min" in c else []) + ([f"≤ {c['max']:g}"] if "max" in c else [])))
        k = sum(c["name"] in r["failed"] for r in records)
        parts.append(f"<tr><td>{html.escape(c['name'])}</td><td>{html.escape(c['figure'])}</td><td>{html.escape(bound)}</td><td>{k}</td></tr>")
    for s, k in sorted(statuses.items()):
        if s != "ok":
            parts.append(f"<tr><td>simulator {html.escape(s)}</td><td></td><td></td><td>{k}</td></tr>")
    parts.append("</table>")

    names = [nm for nm in flight.FIGURES if _spread(_numeric(records, nm))]
    parts.append("<h2>Figures</h2><table><tr><th>figure</th><th>flights</th><th>min</th>" +
                 "".join(f"<th>{p}th pct</th>" for p in PERCENTILES) + "<th>max</th></tr>")
    for nm in flight.FIGURES:
        v = [x for x in _numeric(records, nm) if x is not None]
        if not v:
            continue
        pct = np.percentile(v, PERCENTILES)
        unit = flight.FIGURES[nm][0]
        parts.append(f"<tr><td title=\"{html.escape(flight.FIGURES[nm][1])}\">{nm}{' (' + unit + ')' if unit else ''}</td>"
                     f"<td>{len(v)}</td><td>{min(v):.4g}</td>" + "".join(f"<td>{p:.4g}</td>" for p in pct) +
                     f"<td>{max(v):.4g}</td></tr>")
    parts.append("</table>")
    if names and n >= 2:
        parts.append(_histograms(folder, records, names))

    passed = [r["passed"] for r in records]
    findings = []
    for p in plan["parameters"]:
        x = [r["values"].get(p["key"]) for r in records]
        if any(v is None for v in x) or len(set(x)) < 2:
            continue
        findings.append(_finding(p["key"], x, passed))
        parts.append(f"<h2>Against {html.escape(p['key'])}</h2><p>{html.escape(findings[-1])}</p>")
        parts.append(_against(folder, records, p["key"], x, p["key"], p["key"]))
    for name, words in CAUSES.items():
        x = _numeric(records, name)
        if _spread(x) and all(v is not None for v in x):
            findings.append(_finding(words, x, passed))
            parts.append(f"<h2>Against {html.escape(words)}</h2><p>{html.escape(findings[-1])}</p>")
            parts.append(_against(folder, records, name, x, name, name))

    failing = [r for r in records if not r["passed"]]
    parts.append(f"<h2>Failing flights ({len(failing)})</h2>")
    if failing:
        keys = [p["key"] for p in plan["parameters"]]
        parts.append("<table><tr><th>flight</th><th>seed</th>" + "".join(f"<th>{html.escape(k)}</th>" for k in keys) +
                     "<th>fails</th><th>replay</th></tr>")
        for r in failing[:500]:
            cmd = f"./quad sim --scenario {os.path.join(folder, r['scenario'])}"
            parts.append(f"<tr><td>{r['index']}</td><td>{r['seed']}</td>" +
                         "".join(f"<td>{_fmt(r['values'].get(k))}</td>" for k in keys) +
                         f"<td>{html.escape(', '.join(r['failed']))}</td><td><code>{html.escape(cmd)}</code></td></tr>")
        parts.append("</table>")
        if len(failing) > 500:
            parts.append(f"<p>… and {len(failing) - 500} more in flights.csv.</p>")
    style = ("body{font-family:sans-serif;max-width:1200px;margin:1em auto;color:#222}"
             "table{border-collapse:collapse;margin:0.5em 0}td,th{border:1px solid #ccc;padding:2px 6px;font-size:13px}"
             "th{background:#f2f2f2;text-align:left}img{max-width:100%}code{font-size:12px}")
    page = (f"<!doctype html><html><head><meta charset=\"utf-8\"><title>Campaign {html.escape(plan['name'])}</title>"
            f"<style>{style}</style></head><body>{''.join(parts)}</body></html>\n")
    with open(os.path.join(folder, "report.html"), "w") as f:
        f.write(page)
    with open(os.path.join(folder, "findings.txt"), "w") as f:
        f.write("\n".join(findings) + ("\n" if findings else ""))
    return findings

"""Figures of one benchmark run: one table of medians (min–max) with the
ratio of Quillmere to the best peer of each row, printed and written to file."""
import json
import statistics

QUILLMERE = "quillmere"
PEER = "peer"
LIMIT = "limit"  # a bound or a budget (hashing limit, time-out, tick period), not a competitor


class Results:
    def __init__(self):
        self._series = {}  # (row, metric) -> {"unit", "better", "subjects": {name: {"kind", "values"}}}
        self.notes = []

    def record(self, row, metric, subject, value, *, unit, better, kind=PEER):
        """Adds one measured value; `better` is "higher" or "lower"."""
        series = self._series.setdefault((row, metric), {"unit": unit, "better": better, "subjects": {}})
        entry = series["subjects"].setdefault(subject, {"kind": kind, "values": []})
        entry["values"].append(float(value))

    def limit(self, row, metric, subject, value, *, unit, better):
        """A fixed bound shown beside the clients (the bridge time-out, the tick period)."""
        series = self._series.setdefault((row, metric), {"unit": unit, "better": better, "subjects": {}})
        series["subjects"][subject] = {"kind": LIMIT, "values": [float(value)]}

    def note(self, text):
        self.notes.append(text)

    def rows(self):
        """One dict per (row, metric, subject), in the order they were first recorded."""
        out = []
        for (row, metric), series in self._series.items():
            for subject, entry in series["subjects"].items():
                values = entry["values"]
                out.append({
                    "row": row, "metric": metric, "subject": subject, "kind": entry["kind"],
                    "unit": series["unit"], "better": series["better"], "runs": len(values),
                    "median": statistics.median(values), "min": min(values), "max": max(values),
                    "ratio_to_best_peer": _ratio_to_best_peer(series, entry) if entry["kind"] == QUILLMERE else None,
                    "values": values,
                })
        return out

    def table(self):
        lines = ["| Row | Metric | Client | Median | Min–max | Runs | Quillmere ÷ best peer |",
                 "|---|---|---|---|---|---|---|"]
        for r in self.rows():
            spread = f"{_fmt(r['min'])}–{_fmt(r['max'])}" if r["runs"] > 1 else ""
            ratio = f"{r['ratio_to_best_peer']:.2f}× ({'higher' if r['better'] == 'higher' else 'lower'} is better)" \
                if r["ratio_to_best_peer"] is not None else ""
            name = r["subject"] + (" (bound)" if r["kind"] == LIMIT else "")
            lines.append(f"| {r['row']} | {r['metric']} ({r['unit']}) | {name} | {_fmt(r['median'])} | {spread} "
                         f"| {r['runs']} | {ratio} |")
        if self.notes:
            lines.append("")
            lines.extend(f"- {n}" for n in self.notes)
        return "\n".join(lines)

    def write(self, path_stem, header):
        with open(path_stem + ".md", "w") as f:
            f.write(header + "\n\n" + self.table() + "\n")
        with open(path_stem + ".json", "w") as f:
            json.dump({"header": header, "rows": self.rows(), "notes": self.notes}, f, indent=2)


def _ratio_to_best_peer(series, ours):
    """Median of one Quillmere entry (a row may hold several, one per transport) over the best peer's."""
    peers = [statistics.median(e["values"]) for e in series["subjects"].values() if e["kind"] == PEER]
    if not peers:
        return None
    best = max(peers) if series["better"] == "higher" else min(peers)
    mine = statistics.median(ours["values"])
    return mine / best if best else None


def _fmt(value):
    if value == 0:
        return "0"
    if abs(value) >= 100:
        return f"{value:.0f}"
    if abs(value) >= 10:
        return f"{value:.1f}"
    return f"{value:.3g}"

"""Draws the ratios of one scripts/bench.sh run as an SVG chart, with no library beyond Python's own.

    chart.py RATIOS.tsv CHART.svg [TITLE]

RATIOS.tsv has one row per ratio: program, row name, ratio (ours / peer), goal (empty when the row
has none). Each ratio is a bar on a logarithmic axis, with the peer (1.0) marked; a row with a goal
shows it as a tick, and its bar is green when the ratio is at or under the goal, red when it is
over; rows without a goal are grey.
"""
import html
import math
import re
import sys

ROW_HEIGHT = 16
LABEL_WIDTH = 620
PLOT_WIDTH = 420
RIGHT_MARGIN = 110
TOP = 54
LOW, HIGH = 0.03, 30.0  # the axis; a ratio beyond it is drawn at its edge with its number


def x_of(value):
    value = min(max(value, LOW), HIGH)
    return LABEL_WIDTH + PLOT_WIDTH * (math.log10(value) - math.log10(LOW)) / (math.log10(HIGH) - math.log10(LOW))


def shorten(text, limit=92):
    # Google Benchmark's run settings say nothing about the row: left out.
    text = re.sub(r"/(iterations:\d+|min_time:[0-9.]+s?|manual_time|repeats:\d+|real_time)", "", text)
    return text if len(text) <= limit else text[: limit - 1] + "…"


def read_rows(path):
    rows = []
    for line in open(path, encoding="utf-8"):
        fields = line.rstrip("\n").split("\t")
        if len(fields) < 3:
            continue
        program, name, ratio = fields[0], fields[1], float(fields[2])
        goal = float(fields[3]) if len(fields) > 3 and fields[3] else None
        rows.append((program, name, ratio, goal))
    return rows


def chart(rows, title):
    height = TOP + ROW_HEIGHT * len(rows) + 40
    width = LABEL_WIDTH + PLOT_WIDTH + RIGHT_MARGIN
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'viewBox="0 0 {width} {height}" font-family="DejaVu Sans Mono, monospace" font-size="10">',
           f'<rect width="{width}" height="{height}" fill="white"/>',
           f'<text x="8" y="18" font-size="13">{html.escape(title)}</text>',
           '<text x="8" y="34">ours / peer, logarithmic: left of 1 is faster than the peer. '
           'Green: at or under its goal (the tick); red: over it; grey: no goal.</text>']
    bottom = TOP + ROW_HEIGHT * len(rows)
    for tick in (0.03, 0.1, 0.3, 1, 3, 10, 30):
        x = x_of(tick)
        out.append(f'<line x1="{x:.1f}" y1="{TOP - 4}" x2="{x:.1f}" y2="{bottom}" '
                   f'stroke="{"black" if tick == 1 else "#ddd"}" stroke-width="{1.2 if tick == 1 else 0.6}"/>')
        out.append(f'<text x="{x:.1f}" y="{bottom + 14}" text-anchor="middle">{tick:g}</text>')
    program = None
    for index, (row_program, name, ratio, goal) in enumerate(rows):
        y = TOP + ROW_HEIGHT * index
        if row_program != program:
            program = row_program
            out.append(f'<line x1="4" y1="{y}" x2="{width - 4}" y2="{y}" stroke="#bbb" stroke-width="0.6"/>')
        colour = "#9a9a9a" if goal is None else ("#2e8b3e" if ratio <= goal else "#c8322d")
        start, end = x_of(1.0), x_of(ratio)
        out.append(f'<rect x="{min(start, end):.1f}" y="{y + 3}" width="{max(abs(end - start), 1.0):.1f}" '
                   f'height="{ROW_HEIGHT - 6}" fill="{colour}"/>')
        if goal is not None:
            gx = x_of(goal)
            out.append(f'<line x1="{gx:.1f}" y1="{y + 1}" x2="{gx:.1f}" y2="{y + ROW_HEIGHT - 1}" '
                       'stroke="black" stroke-width="2"/>')
        label = html.escape(shorten(f"{row_program}: {name}"))
        out.append(f'<text x="8" y="{y + ROW_HEIGHT - 4}">{label}</text>')
        number = f"{ratio:.3g}" + ("" if goal is None else f" (goal {goal:g})")
        out.append(f'<text x="{LABEL_WIDTH + PLOT_WIDTH + 4}" y="{y + ROW_HEIGHT - 4}">{number}</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    if len(sys.argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    rows = read_rows(sys.argv[1])
    if not rows:
        print(f"chart.py: no ratios in {sys.argv[1]}", file=sys.stderr)
        return 1
    title = sys.argv[3] if len(sys.argv) > 3 else "benchmark ratios"
    with open(sys.argv[2], "w", encoding="utf-8") as svg:
        svg.write(chart(rows, title))
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""The scaling sweep as one SVG: time and peak memory against package size and file count, and
time against the processors the tool may use.

Drawn by hand so that the benchmark needs nothing beyond the Python standard library.
"""

from pathlib import Path
from xml.sax.saxutils import escape

MIB = 1 << 20
PANEL_WIDTH, PANEL_HEIGHT = 420, 260
MARGIN_LEFT, MARGIN_RIGHT, MARGIN_TOP, MARGIN_BOTTOM = 70, 20, 40, 50
ZELK_COLOUR, YARD_COLOUR, BOUND_COLOUR = "#1f6fb4", "#d9731a", "#888888"


def round_step(top, ticks=5):
    """A round tick spacing (1, 2, 2.5 or 5 times a power of ten) for 0..top in about `ticks`."""
    raw = top / ticks if top > 0 else 1.0
    magnitude = 1.0
    while magnitude * 10 <= raw:
        magnitude *= 10
    while magnitude > raw:
        magnitude /= 10
    for factor in (1, 2, 2.5, 5, 10):
        if magnitude * factor >= raw:
            return magnitude * factor
    return magnitude * 10


def label(value):
    return f"{value:,.0f}" if value >= 10 or value == 0 else f"{value:g}"


def panel(left, top, title, x_label, y_label, series):
    """series: (name, colour, dashed, [(x, y), ...])."""
    width = PANEL_WIDTH - MARGIN_LEFT - MARGIN_RIGHT
    height = PANEL_HEIGHT - MARGIN_TOP - MARGIN_BOTTOM
    x_top = max(x for _, _, _, points in series for x, _ in points)
    y_top = max(y for _, _, _, points in series for _, y in points)
    x_step, y_step = round_step(x_top), round_step(y_top)
    x_max = x_step * -(-x_top // x_step)
    y_max = y_step * -(-y_top // y_step)
    ox, oy = left + MARGIN_LEFT, top + MARGIN_TOP + height

    def at(x, y):
        return ox + width * x / x_max, oy - height * y / y_max

    parts = [f'<text x="{left + PANEL_WIDTH / 2}" y="{top + 22}" text-anchor="middle" '
             f'font-weight="bold">{escape(title)}</text>',
             f'<rect x="{ox}" y="{oy - height}" width="{width}" height="{height}" fill="none" '
             f'stroke="#000"/>']
    tick = 0.0
    while tick <= x_max + x_step / 2:
        x, _ = at(tick, 0)
        parts.append(f'<line x1="{x:.1f}" y1="{oy}" x2="{x:.1f}" y2="{oy + 4}" stroke="#000"/>'
                     f'<text x="{x:.1f}" y="{oy + 17}" text-anchor="middle">{label(tick)}</text>')
        tick += x_step
    tick = 0.0
    while tick <= y_max + y_step / 2:
        _, y = at(0, tick)
        parts.append(f'<line x1="{ox}" y1="{y:.1f}" x2="{ox + width}" y2="{y:.1f}" '
                     f'stroke="#ddd"/><text x="{ox - 6}" y="{y + 4:.1f}" '
                     f'text-anchor="end">{label(tick)}</text>')
        tick += y_step
    parts.append(f'<text x="{ox + width / 2}" y="{oy + 38}" text-anchor="middle">'
                 f'{escape(x_label)}</text>')
    parts.append(f'<text transform="translate({left + 18},{oy - height / 2}) rotate(-90)" '
                 f'text-anchor="middle">{escape(y_label)}</text>')
    for index, (name, colour, dashed, points) in enumerate(series):
        path = " ".join(f"{x:.1f},{y:.1f}" for x, y in (at(*point) for point in points))
        dash = ' stroke-dasharray="5,4"' if dashed else ""
        parts.append(f'<polyline points="{path}" fill="none" stroke="{colour}" '
                     f'stroke-width="2"{dash}/>')
        for x, y in (at(*point) for point in points):
            parts.append(f'<circle cx="{x:.1f}" cy="{y:.1f}" r="3" fill="{colour}"/>')
        ly = oy - height + 14 + 16 * index
        parts.append(f'<line x1="{ox + 10}" y1="{ly - 4}" x2="{ox + 30}" y2="{ly - 4}" '
                     f'stroke="{colour}" stroke-width="2"{dash}/><text x="{ox + 35}" y="{ly}">'
                     f'{escape(name)}</text>')
    return parts


def write(path, size_cases, count_cases, cpu_sweep):
    def size_x(case):
        return case.package_bytes / MIB

    def rss(case):
        return case.peak_rss(case.zelk) / MIB

    panels = [
        panel(0, 0, "Time against package size", "package size (MiB)", "median wall time (s)", [
            ("zelk_extract", ZELK_COLOUR, False,
             [(size_x(c), c.median(c.zelk)) for c in size_cases]),
            ("cat of the same file", YARD_COLOUR, False,
             [(size_x(c), c.median(c.yard)) for c in size_cases])]),
        panel(PANEL_WIDTH, 0, "Peak memory against package size", "package size (MiB)",
              "peak resident memory (MiB)", [
                  ("zelk_extract", ZELK_COLOUR, False, [(size_x(c), rss(c)) for c in size_cases]),
                  ("bound: package + 16 MiB", BOUND_COLOUR, True,
                   [(size_x(c), c.memory_bound() / MIB) for c in size_cases])]),
        panel(0, PANEL_HEIGHT, "Time against file count", "files", "median wall time (s)", [
            ("zelk_extract", ZELK_COLOUR, False,
             [(c.file_count, c.median(c.zelk)) for c in count_cases]),
            ("tar -xf of the same tree", YARD_COLOUR, False,
             [(c.file_count, c.median(c.yard)) for c in count_cases])]),
        panel(PANEL_WIDTH, PANEL_HEIGHT, "Peak memory against file count", "files",
              "peak resident memory (MiB)", [
                  ("zelk_extract", ZELK_COLOUR, False,
                   [(c.file_count, rss(c)) for c in count_cases]),
                  ("bound: package + 16 MiB", BOUND_COLOUR, True,
                   [(c.file_count, c.memory_bound() / MIB) for c in count_cases])]),
        panel(0, 2 * PANEL_HEIGHT, "(a) 1 GiB file against processors", "processors",
              "median wall time (s)", [
                  ("zelk_extract", ZELK_COLOUR, False,
                   [(n, c.median(c.zelk)) for n, c in cpu_sweep["a"]]),
                  ("cat", YARD_COLOUR, False, [(n, c.median(c.yard)) for n, c in cpu_sweep["a"]])]),
        panel(PANEL_WIDTH, 2 * PANEL_HEIGHT, "(b) 20,000 files against processors", "processors",
              "median wall time (s)", [
                  ("zelk_extract", ZELK_COLOUR, False,
                   [(n, c.median(c.zelk)) for n, c in cpu_sweep["b"]]),
                  ("tar -xf", YARD_COLOUR, False,
                   [(n, c.median(c.yard)) for n, c in cpu_sweep["b"]])]),
    ]
    width, height = 2 * PANEL_WIDTH, 3 * PANEL_HEIGHT
    body = "\n".join(part for parts in panels for part in parts)
    Path(path).write_text(
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
        f'viewBox="0 0 {width} {height}" font-family="sans-serif" font-size="11">\n'
        f'<rect width="{width}" height="{height}" fill="#fff"/>\n{body}\n</svg>\n')

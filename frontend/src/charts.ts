// The time charts (uPlot): the last two minutes, the newest sample at the right edge. A chart
// is drawn only when it is on screen and its page is visible; its size follows its box.
import uPlot from "uplot";
import "uplot/dist/uPlot.min.css";
import { History, WINDOW_S } from "./history";

export interface LineSpec {
  stroke: string;
  fill?: string; // the colour under the line at its top, fading to nothing
  width?: number;
}

export interface ChartLook {
  lines: LineSpec[];
  height: () => number; // asked again whenever the box changes size
  yMaxAtLeast: number; // the y scale reaches at least this value
  yAxis: boolean;
}

const MUTED = "#94a3b8";
const GRID = "rgba(148, 163, 184, 0.12)";

// Above the largest value, on a step that gives round labels.
export function niceCeil(max: number, atLeast: number): number {
  const top = Math.max(max, atLeast);
  const step = top <= 100 ? 20 : top <= 300 ? 50 : top <= 1000 ? 100 : 500;
  return Math.ceil((top * 1.05) / step) * step;
}

const charts = new Set<Chart>();
let resizer: ResizeObserver | null = null;
let watcher: IntersectionObserver | null = null;

function observers(): void {
  if (resizer) return;
  resizer = new ResizeObserver((entries) => {
    for (const e of entries) for (const c of charts) if (c.box === e.target) c.resize();
  });
  watcher = new IntersectionObserver((entries) => {
    for (const e of entries) {
      for (const c of charts) {
        if (c.box !== e.target) continue;
        c.onScreen = e.isIntersecting;
        if (c.onScreen) c.redraw();
      }
    }
  });
}

export class Chart {
  onScreen = true;
  private plot: uPlot;
  private now = Date.now() / 1000;
  private dirty = false;
  private width = 0;
  private height = 0;

  constructor(readonly box: HTMLElement, private readonly look: ChartLook, private readonly history: History) {
    observers();
    this.width = Math.max(100, Math.floor(box.clientWidth));
    this.height = look.height();
    const series: uPlot.Series[] = [{}];
    for (const line of look.lines) {
      series.push({
        stroke: line.stroke,
        width: line.width ?? 1.5,
        fill: line.fill ? (u: uPlot) => gradient(u, line.fill as string) : undefined,
        points: { show: false },
        spanGaps: false,
      });
    }
    const opts: uPlot.Options = {
      width: this.width,
      height: look.height(),
      pxAlign: 0,
      legend: { show: false },
      cursor: { show: false },
      select: { show: false, left: 0, top: 0, width: 0, height: 0 },
      padding: [6, look.yAxis ? 4 : 2, 2, look.yAxis ? 0 : 2],
      scales: {
        x: { time: false, range: () => [this.now - WINDOW_S, this.now] },
        y: { range: (_u, _min, max) => [0, niceCeil(Number.isFinite(max) ? max : 0, look.yMaxAtLeast)] },
      },
      axes: [
        { show: false },
        look.yAxis
          ? {
              stroke: MUTED,
              size: 34,
              gap: 4,
              ticks: { show: false },
              grid: { stroke: GRID, width: 1 },
              font: "11px system-ui, sans-serif",
              splits: (u) => {
                const top = u.scales.y.max ?? 100;
                return [0, top / 2, top];
              },
            }
          : { show: false, grid: { show: false } },
      ],
      series,
    };
    this.plot = new uPlot(opts, history.data() as uPlot.AlignedData, box);
    charts.add(this);
    resizer?.observe(box);
    watcher?.observe(box);
  }

  // New samples are in the history; drawn now when the chart can be seen, else later.
  update(now: number): void {
    this.now = now;
    this.dirty = true;
    if (this.onScreen && !document.hidden) this.redraw();
  }

  redraw(): void {
    if (!this.dirty) return;
    this.dirty = false;
    this.plot.setData(this.history.data() as uPlot.AlignedData);
  }

  resize(): void {
    const w = Math.max(100, Math.floor(this.box.clientWidth));
    const h = this.look.height();
    if (w === this.width && h === this.height) return;
    this.width = w;
    this.height = h;
    this.plot.setSize({ width: w, height: h });
  }

  destroy(): void {
    resizer?.unobserve(this.box);
    watcher?.unobserve(this.box);
    charts.delete(this);
    this.plot.destroy();
  }
}

// Charts that missed updates while the page was hidden catch up when it shows again.
document.addEventListener("visibilitychange", () => {
  if (!document.hidden) for (const c of charts) if (c.onScreen) c.redraw();
});

function gradient(u: uPlot, colour: string): CanvasGradient | string {
  const top = u.bbox.top;
  const bottom = top + u.bbox.height;
  if (!Number.isFinite(top) || bottom <= top) return colour;
  const g = u.ctx.createLinearGradient(0, top, 0, bottom);
  g.addColorStop(0, colour);
  g.addColorStop(1, "rgba(0, 0, 0, 0)");
  return g;
}

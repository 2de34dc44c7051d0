// The charts' memory: the samples of the last WINDOW seconds, times in seconds. Old samples are
// dropped as new ones come, and never more than MAX_POINTS are kept, however fast they arrive,
// so the page's memory stays the same however long it is open.
export const WINDOW_S = 120;
export const MAX_POINTS = 600;

export class History {
  readonly times: number[] = [];
  readonly columns: (number | null)[][];

  constructor(columns: number, readonly windowS = WINDOW_S, readonly maxPoints = MAX_POINTS) {
    this.columns = Array.from({ length: columns }, () => []);
  }

  push(t: number, values: readonly (number | null)[]): void {
    // A clock that went back (the computer's time was set) starts the chart afresh.
    const last = this.times.length ? this.times[this.times.length - 1] : -Infinity;
    if (t < last) this.clear();
    this.times.push(t);
    this.columns.forEach((c, i) => c.push(values[i] ?? null));
    this.trim(t);
  }

  trim(now: number): void {
    let drop = 0;
    const from = now - this.windowS;
    while (drop < this.times.length && this.times[drop] < from) drop++;
    drop = Math.max(drop, this.times.length - this.maxPoints);
    if (drop > 0) {
      this.times.splice(0, drop);
      for (const c of this.columns) c.splice(0, drop);
    }
  }

  clear(): void {
    this.times.length = 0;
    for (const c of this.columns) c.length = 0;
  }

  get length(): number {
    return this.times.length;
  }

  // uPlot's data layout: [x, y1, y2, ...].
  data(): [number[], ...(number | null)[][]] {
    return [this.times, ...this.columns];
  }
}

// The live plot: each column is drawn from its minimum to its maximum (two points at the same
// x), so a spike narrower than a column still reaches its height; lost columns are shaded.
import uPlot from "./uPlot.esm.js";

const COLORS = ["#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#17becf", "#8c564b", "#e377c2",
  "#7f7f7f", "#bcbd22", "#393b79", "#637939", "#8c6d31", "#843c39", "#7b4173", "#3182bd"];

export class Plot {
  constructor(element) {
    this.element = element;
    this.uplot = null;
    this.key = "";
    this.gaps = null;
    this.x = null;
    this.frame = null;
    this.maxima = [];
    this.minima = [];
  }

  _make(frame, trigger) {
    if (this.uplot) this.uplot.destroy();
    const series = [{ label: trigger ? "s from trigger" : "s" }];
    for (let c = 0; c < frame.channels; c++) {
      series.push({ label: `ai${frame.firstChannel + c}`, stroke: COLORS[c % COLORS.length], width: 1,
        points: { show: false }, spanGaps: false });
    }
    const width = Math.max(320, this.element.clientWidth || 800);
    this.uplot = new uPlot({
      width, height: 320, series, legend: { show: true, live: false },
      cursor: { show: false }, scales: { x: { time: false } },
      axes: [{ label: trigger ? "s from trigger" : "s" }, { label: "V" }],
      hooks: { draw: [(u) => this._shadeGaps(u)] },
    }, [[]], this.element);
  }

  _shadeGaps(u) {
    if (!this.gaps || !this.x) return;
    const ctx = u.ctx;
    ctx.save();
    ctx.fillStyle = "rgba(220, 0, 0, 0.25)";
    const top = u.bbox.top, height = u.bbox.height;
    for (let i = 0; i < this.gaps.length; i++) {
      if (!this.gaps[i]) continue;
      const a = u.valToPos(this.x0 + i * this.dx, "x", true);
      const b = u.valToPos(this.x0 + (i + 1) * this.dx, "x", true);
      ctx.fillRect(a, top, Math.max(1, b - a), height);
    }
    ctx.restore();
  }

  draw(frame) {
    const trigger = (frame.flags & 1) !== 0;
    const key = `${frame.channels}/${frame.firstChannel}/${trigger}`;
    if (key !== this.key) {
      this._make(frame, trigger);
      this.key = key;
    }
    const n = frame.columns;
    const x = new Float64Array(2 * n);
    for (let i = 0; i < n; i++) {
      const xi = frame.x0 + (i + 0.5) * frame.dx;
      x[2 * i] = xi;
      x[2 * i + 1] = xi;
    }
    const data = [x];
    this.maxima = [];
    this.minima = [];
    for (let c = 0; c < frame.channels; c++) {
      const y = new Array(2 * n);
      let hi = -Infinity, lo = Infinity;
      for (let i = 0; i < n; i++) {
        const a = frame.min[c * n + i], b = frame.max[c * n + i];
        y[2 * i] = Number.isNaN(a) ? null : a;
        y[2 * i + 1] = Number.isNaN(b) ? null : b;
        if (!Number.isNaN(b) && b > hi) hi = b;
        if (!Number.isNaN(a) && a < lo) lo = a;
      }
      data.push(y);
      this.maxima.push(hi === -Infinity ? null : hi);
      this.minima.push(lo === Infinity ? null : lo);
    }
    this.frame = frame;
    this.gaps = frame.gaps;
    this.x = x;
    this.x0 = frame.x0;
    this.dx = frame.dx;
    this.uplot.setData(data);
  }

  columnsWanted() {
    return Math.max(100, Math.min(2000, Math.floor(this.element.clientWidth || 800)));
  }
}

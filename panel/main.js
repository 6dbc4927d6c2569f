// The page: controls and readouts on one WebSocket; binary messages are min/max columns,
// text messages JSON status. window.qelPanel exposes counters for tests and benchmarks.
import { decodeFrame, FLAG_ARMED } from "./frame.js";
import { Plot } from "./plot.js";

const $ = (id) => document.getElementById(id);
const token = new URLSearchParams(location.search).get("token") || "";
const plot = new Plot($("plot"));
const state = { cards: [], status: null, outputsBuilt: false, dragging: [false, false] };

const exposed = {
  redraws: 0, frames: 0, statuses: 0, errors: [], status: null, figures: null,
  plotMax: (c) => plot.maxima[c] ?? null, plotMin: (c) => plot.minima[c] ?? null,
  // The frame drawn last: its header, its lost columns and one channel's column minima.
  frameInfo: () => plot.frame && { flags: plot.frame.flags, x0: plot.frame.x0, dx: plot.frame.dx, columns: plot.frame.columns },
  gapColumns: () => (plot.gaps ? plot.gaps.reduce((a, b) => a + b, 0) : 0),
  columnMin: (c) => (plot.frame ? Array.from(plot.frame.min.subarray(c * plot.frame.columns, (c + 1) * plot.frame.columns)) : []),
};
window.qelPanel = exposed;

const ws = new WebSocket(`${location.protocol === "https:" ? "wss" : "ws"}://${location.host}/ws?token=${encodeURIComponent(token)}`);
ws.binaryType = "arraybuffer";
const send = (m) => { if (ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify(m)); };

let pending = null;
ws.onmessage = (ev) => {
  if (typeof ev.data !== "string") {
    pending = ev.data; // only the newest frame is drawn
    exposed.frames++;
    return;
  }
  const m = JSON.parse(ev.data);
  if (m.type === "hello") onHello(m);
  else if (m.type === "status") onStatus(m);
  else if (m.type === "recording") onRecording(m);
  else if (m.type === "error") { exposed.errors.push(m.reason); showReason(m.reason); }
};
ws.onclose = () => showReason("the connection to qel-panel has closed");

function frameLoop() {
  if (pending) {
    const frame = decodeFrame(pending);
    pending = null;
    if (!(frame.flags & FLAG_ARMED)) {
      plot.draw(frame);
      exposed.redraws++;
    }
  }
  requestAnimationFrame(frameLoop);
}
requestAnimationFrame(frameLoop);

function onHello(m) {
  state.cards = m.cards;
  $("card").replaceChildren(...m.cards.map((c, i) => new Option(c, String(i))));
  pick();
}

function pick() {
  send({ op: "pick", card: Number($("card").value || 0) });
  sendView();
}

function sendView() {
  send({ op: "view", view: {
    mode: $("mode").value, window_s: Number($("window").value), columns: plot.columnsWanted(),
    trigger_channel: Number($("tchan").value) - Number($("first").value), level: Number($("tlevel").value),
    slope: $("tslope").value, pre: Number($("tpre").value) / 100,
  } });
  document.body.classList.toggle("rolling", $("mode").value === "roll");
}

function fmt(v, digits = 4) { return v === null || v === undefined ? "-" : v.toFixed(digits); }

function showReason(text) {
  $("status").textContent = text;
  $("status").classList.add("failed");
}

function buildOutputs(ao) {
  const parts = ao.map((o, i) => {
    const lo = o.range_mv[0] / 1000, hi = o.range_mv[1] / 1000;
    const div = document.createElement("div");
    div.className = "output";
    div.innerHTML = `<b>output ${i + 1}</b>
      <input id="ao${i}-slider" type="range" min="${lo}" max="${hi}" step="0.001" value="${o.volts}">
      <input id="ao${i}-volts" type="number" min="${lo}" max="${hi}" step="0.001" value="${o.volts}"> V
      code <output id="ao${i}-code">0x0000</output>`;
    return div;
  });
  $("outputs").replaceChildren(...parts);
  ao.forEach((_o, i) => {
    const slider = $(`ao${i}-slider`), num = $(`ao${i}-volts`);
    slider.addEventListener("input", () => { num.value = slider.value; send({ op: "ao", index: i, volts: Number(slider.value) }); });
    slider.addEventListener("pointerdown", () => { state.dragging[i] = true; });
    slider.addEventListener("pointerup", () => { state.dragging[i] = false; });
    num.addEventListener("change", () => { slider.value = num.value; send({ op: "ao", index: i, volts: Number(num.value) }); });
  });
  state.outputsBuilt = true;
}

function onStatus(s) {
  exposed.statuses++;
  exposed.status = s;
  exposed.figures = s.figures || null;
  if (!state.outputsBuilt && s.open) buildOutputs(s.ao);
  if (state.outputsBuilt) {
    s.ao.forEach((o, i) => {
      $(`ao${i}-code`).textContent = "0x" + o.code.toString(16).toUpperCase().padStart(4, "0");
      if (!state.dragging[i] && document.activeElement !== $(`ao${i}-volts`) && document.activeElement !== $(`ao${i}-slider`)) {
        $(`ao${i}-slider`).value = o.volts;
        $(`ao${i}-volts`).value = o.volts.toFixed(3);
      }
    });
  }
  $("irq").checked = s.irq.enabled;
  $("irq-count").textContent = String(s.irq.count);
  $("irq-last").textContent = s.irq.last || "-";
  $("record").textContent = s.recording ? `Stop recording (${s.record_frames} frames)` : "Record";
  const rows = (s.figures || []).map((f, c) => {
    const tr = document.createElement("tr");
    const ch = s.settings.first + c;
    tr.innerHTML = `<td>ai${ch}</td><td id="mean-${ch}">${fmt(f.mean)}</td><td id="min-${ch}">${fmt(f.min)}</td>` +
      `<td id="max-${ch}">${fmt(f.max)}</td><td id="rms-${ch}">${fmt(f.rms)}</td><td id="freq-${ch}">${fmt(f.freq, 2)}</td>`;
    return tr;
  });
  $("figures").tBodies[0].replaceChildren(...rows);
  const rate = s.rate_hz ? `${s.requested_rate_hz} Hz asked, ${s.rate_hz} Hz actual (${s.pacing})` : "stopped";
  const text = `${s.spec}: ${s.running ? "running" : "stopped"}; ${rate}; frames ${s.frames}; lost ${s.lost}` +
    (s.reason ? `; ${s.reason}` : "");
  $("status").textContent = text;
  $("status").classList.toggle("failed", Boolean(s.reason));
}

function onRecording(m) {
  const a = $("download");
  a.href = m.url;
  a.download = m.name;
  a.textContent = `Download ${m.name}`;
  a.hidden = false;
}

$("card").addEventListener("change", () => { state.outputsBuilt = false; pick(); });
$("start").addEventListener("click", () => {
  send({ op: "start", first: Number($("first").value), last: Number($("last").value),
    gain: Number($("gain").value), rate: Number($("rate").value) });
  sendView();
});
$("stop").addEventListener("click", () => send({ op: "stop" }));
$("record").addEventListener("click", () => send({ op: "record", action: exposed.status && exposed.status.recording ? "stop" : "start" }));
$("irq").addEventListener("change", () => send({ op: "irq", enable: $("irq").checked }));
for (const id of ["mode", "window", "tchan", "tlevel", "tslope", "tpre"]) $(id).addEventListener("change", sendView);
window.addEventListener("resize", sendView);

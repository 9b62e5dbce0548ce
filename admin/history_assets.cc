/*
 * Supplies the markup, script and style of the activity plot. On the page event start() wires the
 * range buttons, loads at once and restarts the timer; load() keeps the answer in data, and draw()
 * rebuilds the whole SVG from it, so a failed request leaves the last plot standing. Values are
 * indexed by step, then by series. The scale's top is the highest stack or line, rounded up to 1,
 * 2 or 5 times a power of ten: a peak of 37 gives 50, and with the plot 200 units high below an
 * offset of 30, 37 is drawn at y = 230 - 148 = 82.
 */
#include "admin/history_assets.h"

namespace vorlyn::admin {

// The script finds its places by these ids and the class range, so they change together. The
// button marked as pressed must be the script's initial range, 1h, since the marks are not set
// again until a click. A data-range value is sent to the server as it stands, and the range in the
// answer picks the tick spacing; one without an entry in TICKS gets a tick each hour. The section
// has to be in the page before the vorlyn-page event: the buttons are looked up then, and load()
// does nothing without history-plot.
const char kHistorySection[] =
    "<section id=\"activity\"><h2>Activity</h2>\n"
    "<p id=\"history-ranges\" role=\"group\" aria-label=\"Range\">"
    "<button type=\"button\" class=\"range\" data-range=\"1h\" aria-pressed=\"true\">1 h</button>"
    "<button type=\"button\" class=\"range\" data-range=\"6h\">6 h</button>"
    "<button type=\"button\" class=\"range\" data-range=\"24h\">24 h</button>"
    "<button type=\"button\" class=\"range\" data-range=\"7d\">7 d</button>"
    "<button type=\"button\" class=\"range\" data-range=\"90d\">90 d</button></p>\n"
    "<div id=\"history-plot\"></div>\n"
    "<p id=\"history-zone\"></p>\n</section>\n";

// Reads the page session's secret where the page's script keeps it, and draws once the content
// is in place (the "vorlyn-page" event) and again every 15 seconds or at a range button.
const char kHistoryScript[] = R"JS('use strict';
(() => {
  const NS = 'http://www.w3.org/2000/svg';
  const W = 860, H = 260, L = 52, R = 14, T = 30, B = 30;
  const PW = W - L - R, PH = H - T - B;
  const LINES = {connections: '#1f6fb4', terminated: '#6a1b9a', blacklistings: '#2e7d32'};
  const AREAS = ['#ef9a9a', '#ffcc80', '#fff59d', '#b0bec5', '#f48fb1', '#ce93d8'];
  let range = '1h';
  let timer = null;
  let data = null;

  const $ = (id) => document.getElementById(id);
  function el(name, attrs, text) {
    const node = document.createElementNS(NS, name);
    for (const [k, v] of Object.entries(attrs || {})) node.setAttribute(k, String(v));
    if (text !== undefined) node.textContent = text;
    return node;
  }
  function nice(v) {
    let step = 1;
    for (;;) {
      for (const m of [1, 2, 5]) if (step * m >= v) return step * m;
      step *= 10;
    }
  }
  const pad = (n) => String(n).padStart(2, '0');
  function label(minute, long) {
    const d = new Date(minute * 60000);
    const clock = pad(d.getHours()) + ':' + pad(d.getMinutes());
    return long ? d.toLocaleDateString(undefined, {month: 'short', day: 'numeric'}) +
                  (range === '90d' ? '' : ' ' + clock) : clock;
  }
  function zone() {
    const name = Intl.DateTimeFormat().resolvedOptions().timeZone || 'local time';
    const off = -new Date().getTimezoneOffset();
    const sign = off < 0 ? '-' : '+';
    return name + ' (UTC' + sign + pad(Math.floor(Math.abs(off) / 60)) + ':' +
           pad(Math.abs(off) % 60) + ')';
  }
  // Ticks at round local times: the step in minutes for each range.
  const TICKS = {'1h': 10, '6h': 60, '24h': 180, '7d': 1440, '90d': 10080};

  function draw() {
    const host = $('history-plot');
    if (!host || !data) return;
    const n = data.values.length;
    const series = data.series;
    const refusals = series.map((s, i) => s.refusal ? i : -1).filter((i) => i >= 0);
    const lines = series.map((s, i) => s.refusal ? -1 : i).filter((i) => i >= 0);
    const stacked = data.values.map((v) => refusals.reduce((a, i) => a + v[i], 0));
    let top = 0;
    for (let j = 0; j < n; ++j) {
      top = Math.max(top, stacked[j]);
      for (const i of lines) top = Math.max(top, data.values[j][i]);
    }
    top = nice(Math.max(top, 1));
    const x = (j) => L + PW * (j + 0.5) / n;
    const y = (v) => T + PH - PH * v / top;
    const svg = el('svg', {class: 'plot', id: 'history-svg', width: W, height: H,
                           viewBox: '0 0 ' + W + ' ' + H, role: 'img',
                           'data-range': data.range, 'data-steps': n});
    svg.append(el('title', {}, 'Connections and refusals per ' + data.step +
                  (data.step === 1 ? ' minute' : ' minutes')));
    for (const v of [0, top / 2, top]) {
      if (v !== Math.round(v)) continue;
      svg.append(el('line', {class: 'grid', x1: L, x2: W - R, y1: y(v), y2: y(v)}));
      svg.append(el('text', {x: L - 6, y: y(v) + 4, 'text-anchor': 'end', class: 'axis'}, v));
    }
    const tick = TICKS[data.range] || 60;
    const offset = new Date().getTimezoneOffset();
    let lastLabel = -Infinity;
    for (let j = 0; j < n; ++j) {
      const start = data.first + j * data.step;
      const local = start - offset;
      // The step that holds a round local time.
      const round = Math.ceil(local / tick) * tick;
      if (round >= local + data.step) continue;
      const px = L + PW * (j + (round - local) / data.step) / n;
      svg.append(el('line', {class: 'grid v', x1: px, x2: px, y1: T, y2: T + PH}));
      // Labels stay inside the plot and do not overlap.
      if (px - lastLabel < 70 || px > W - R - 20) continue;
      lastLabel = px;
      svg.append(el('text', {x: px, y: H - 10, 'text-anchor': 'middle', class: 'axis'},
                    label(round + offset, tick >= 1440)));
    }
    // Refusals: stacked areas, the first family at the bottom.
    const base = new Array(n).fill(0);
    refusals.forEach((i, k) => {
      const upper = data.values.map((v, j) => base[j] + v[i]);
      if (upper.every((u, j) => u === base[j])) return;
      let d = '';
      for (let j = 0; j < n; ++j) d += (j ? 'L' : 'M') + x(j).toFixed(1) + ',' + y(upper[j]).toFixed(1);
      for (let j = n - 1; j >= 0; --j) d += 'L' + x(j).toFixed(1) + ',' + y(base[j]).toFixed(1);
      const area = el('path', {class: 'area', 'data-series': series[i].key, d: d + 'Z',
                               fill: AREAS[k % AREAS.length]});
      area.append(el('title', {}, series[i].name));
      svg.append(area);
      for (let j = 0; j < n; ++j) base[j] = upper[j];
    });
    for (const i of lines) {
      let points = '';
      for (let j = 0; j < n; ++j) points += x(j).toFixed(1) + ',' + y(data.values[j][i]).toFixed(1) + ' ';
      const line = el('polyline', {class: 'series', 'data-series': series[i].key, fill: 'none',
                                   stroke: LINES[series[i].key] || '#444', 'stroke-width': 1.5,
                                   points: points.trim()});
      line.append(el('title', {}, series[i].name));
      svg.append(line);
    }
    svg.append(el('rect', {x: L, y: T, width: PW, height: PH, fill: 'none', stroke: '#888'}));
    // The legend above the plot.
    let lx = L;
    const legend = (name, colour) => {
      svg.append(el('rect', {x: lx, y: 8, width: 12, height: 10, fill: colour}));
      const t = el('text', {x: lx + 16, y: 17, class: 'legend'}, name);
      svg.append(t);
      lx += 22 + name.length * 6.2;
    };
    for (const i of lines) legend(series[i].name, LINES[series[i].key] || '#444');
    refusals.forEach((i, k) => {
      if (data.values.some((v) => v[i] > 0)) legend(series[i].name, AREAS[k % AREAS.length]);
    });
    // Hover: a line and the values of the step under the pointer.
    const cursor = el('line', {class: 'cursor', x1: 0, x2: 0, y1: T, y2: T + PH, visibility: 'hidden'});
    svg.append(cursor);
    const catcher = el('rect', {x: L, y: T, width: PW, height: PH, fill: 'transparent'});
    svg.append(catcher);
    const tip = document.createElement('div');
    tip.id = 'history-tip';
    tip.hidden = true;
    const show = (clientX) => {
      const box = svg.getBoundingClientRect();
      const sx = (clientX - box.left) * W / box.width;
      const j = Math.min(n - 1, Math.max(0, Math.floor((sx - L) / PW * n)));
      cursor.setAttribute('x1', x(j));
      cursor.setAttribute('x2', x(j));
      cursor.setAttribute('visibility', 'visible');
      const start = data.first + j * data.step;
      const rows = [label(start, data.step >= 30) +
                    (data.step > 1 ? ' \u2013 ' + label(start + data.step, data.step >= 30) : '')];
      for (const i of lines) rows.push(series[i].name + ': ' + data.values[j][i]);
      for (const i of refusals) if (data.values[j][i]) rows.push(series[i].name + ': ' + data.values[j][i]);
      tip.textContent = rows.join('\n');
      tip.hidden = false;
      const left = (x(j) / W) * box.width;
      tip.style.left = Math.min(left + 12, box.width - 220) + 'px';
    };
    catcher.addEventListener('mousemove', (e) => show(e.clientX));
    catcher.addEventListener('mouseleave', () => {
      tip.hidden = true;
      cursor.setAttribute('visibility', 'hidden');
    });
    host.replaceChildren(svg, tip);
    const z = $('history-zone');
    if (z) z.textContent = 'Times in ' + zone() + '; values per ' +
                          (data.step === 1 ? 'minute' : data.step + ' minutes') + '.';
  }

  async function load() {
    const session = sessionStorage.getItem('vorlyn_admin_session');
    if (!session || !$('history-plot')) return;
    try {
      const r = await fetch('/api/history?range=' + encodeURIComponent(range), {
        headers: {Authorization: 'Bearer ' + session}, credentials: 'omit', cache: 'no-store'});
      if (!r.ok) return;
      data = await r.json();
      draw();
    } catch (e) { /* the next round tries again */ }
  }

  function start() {
    for (const b of document.querySelectorAll('#history-ranges button.range')) {
      b.addEventListener('click', () => {
        range = b.dataset.range;
        for (const o of document.querySelectorAll('#history-ranges button.range')) {
          o.setAttribute('aria-pressed', String(o === b));
        }
        load();
      });
    }
    load();
    if (timer) clearInterval(timer);
    timer = setInterval(load, 15000);
  }
  document.addEventListener('vorlyn-page', start);
})();
)JS";

// Several rules here carry behaviour. The plot's box is positioned and shrinks to the SVG, so the
// left offset that the script computes for the tip counts from the plot's own edge. The tip keeps
// white space because its rows are one text joined by newlines. It ignores the pointer; otherwise,
// when it lay under the mouse, the plot would get a mouseleave and the tip would flicker. The
// chosen range is styled through aria-pressed, so the look and the state told to screen readers
// cannot drift apart.
const char kHistoryStyle[] = R"CSS(
#history-plot { position: relative; display: inline-block; max-width: 100%; }
#history-plot svg.plot text.axis, #history-plot svg.plot text.legend { font-size: 11px;
  fill: #333; }
#history-plot line.grid { stroke: #ddd; stroke-width: 1; }
#history-plot line.grid.v { stroke: #eee; }
#history-plot line.cursor { stroke: #555; stroke-dasharray: 3 3; }
#history-plot path.area { stroke: none; opacity: .85; }
#history-tip { position: absolute; top: 34px; background: rgba(255, 255, 255, .95);
  border: 1px solid #999; padding: 4px 6px; font-size: 12px; white-space: pre;
  pointer-events: none; min-width: 160px; }
#history-ranges button.range { font-size: 13px; padding: 2px 10px; margin-right: 4px; }
#history-ranges button.range[aria-pressed="true"] { background: #1f3b57; color: #fff; }
#history-zone { font-size: 12px; color: #555; margin: 2px 0; }
)CSS";

}  // namespace vorlyn::admin

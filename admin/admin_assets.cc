/*
 * Holds the admin page's script and style sheet as two constant texts. The script gets a session,
 * loads the content, then loops on the dialog's state, sending the last version it saw. A new run
 * number rebuilds the controls; otherwise they are updated in place, matched by position. Typed
 * text waits 250 ms but is flushed before a click or close, and one queue keeps posts in order, so
 * the server has the text before the click. An edit that has focus or unsent text is not
 * overwritten. A 403 ends the polling; other failures retry after a second.
 */
#include "admin/admin_assets.h"

namespace vorlyn::admin {

// The page's script. The first visit brings the token in the address (?token=): the script
// takes it out of the address bar and opens a page session with it; the session's secret is
// kept in the tab's sessionStorage (browsers keep that apart per scheme, host and port, and
// send it nowhere on their own) and goes as "Authorization: Bearer" with every request, for
// the content, the dialog and /metrics. No cookie is used.
// Draws the dialog from /api/dialog (a long poll) at the template's geometry, dialog units
// scaled by the 8-point font's base units (x * 1.5, y * 1.625 pixels), and posts each click,
// edit and close back to the server; the state shown is always the server's. Texts are set
// with textContent and value only, never as markup; the content from /api/page is markup
// that the server escaped, parsed into nodes (its scripts would not run).
const char kAdminScript[] = R"JS('use strict';
(() => {
  const SCALE_X = 1.5, SCALE_Y = 1.625;
  // The template's font where there is one, else fonts of about its width.
  const FONTS = 'Tahoma, Arial, "Liberation Sans", "DejaVu Sans Condensed", sans-serif';
  let version = 0;
  let builtRun = -1;
  let elements = [];       // one per template control, in template order
  let queue = Promise.resolve();
  let textTimer = null;
  let pendingText = null;  // {id, text} typed but not yet posted
  const SESSION = 'vorlyn_admin_session';
  let session = sessionStorage.getItem(SESSION);

  const $ = (id) => document.getElementById(id);
  const px = (v) => v + 'px';
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

  function status(text) {
    const line = $('dialog-status') || $('access');
    if (line) line.textContent = text;
  }

  // Every request carries the session's secret, and nothing else proves anything.
  function api(path, options = {}) {
    const headers = Object.assign({}, options.headers, {Authorization: 'Bearer ' + session});
    return fetch(path, Object.assign({}, options,
                                     {headers, credentials: 'omit', cache: 'no-store'}));
  }
  function postForm(path, params) {
    return api(path, {
      method: 'POST',
      headers: {'Content-Type': 'application/x-www-form-urlencoded'},
      body: new URLSearchParams(params).toString(),
    });
  }

  // The session is over (or there was none): the token is needed again.
  function denied() {
    sessionStorage.removeItem(SESSION);
    session = null;
    status('Access denied: open the page with its token.');
  }

  // Posts go out one after another, in the order of the clicks and edits.
  function post(path, params) {
    queue = queue.then(async () => {
      try {
        const r = await postForm(path, params);
        if (r.status === 403) { denied(); return; }
        if (!r.ok) status('The server refused: ' + (await r.text()));
      } catch (e) {
        status('The server cannot be reached: ' + e);
      }
    });
    return queue;
  }

  function flushText() {
    if (textTimer) { clearTimeout(textTimer); textTimer = null; }
    if (pendingText) {
      const p = pendingText;
      pendingText = null;
      post('/api/dialog/text', {id: p.id, text: p.text});
    }
  }

  function click(id) { flushText(); post('/api/dialog/click', {id}); }

  function place(node, c) {
    node.style.left = px(c.x * SCALE_X);
    node.style.top = px(c.y * SCALE_Y);
    node.style.width = px(c.cx * SCALE_X);
    node.style.height = px(c.cy * SCALE_Y);
  }

  function make(c) {
    let node, input = null, label = null;
    if (c.kind === 'check' || c.kind === 'radio') {
      node = document.createElement('label');
      node.className = 'ctl ' + c.kind + (c.multiline ? ' multi' : '');
      input = document.createElement('input');
      input.type = c.kind === 'check' ? 'checkbox' : 'radio';
      // The server decides the state: the browser's own toggle is undone.
      input.addEventListener('click', (e) => { e.preventDefault(); click(c.id); });
      label = document.createElement('span');
      label.className = 'txt';
      node.append(input, label);
    } else if (c.kind === 'edit') {
      node = input = document.createElement('textarea');
      node.className = 'ctl edit' + (c.frame ? ' sunken' : '');
      node.wrap = 'off';
      node.spellcheck = false;
      node.addEventListener('input', () => {
        pendingText = {id: c.id, text: node.value};
        if (textTimer) clearTimeout(textTimer);
        textTimer = setTimeout(flushText, 250);
      });
      node.addEventListener('blur', flushText);
    } else if (c.kind === 'button') {
      node = input = document.createElement('button');
      node.type = 'button';
      node.className = 'ctl btn' + (c.isDefault ? ' default' : '');
      node.addEventListener('click', () => click(c.id));
      label = node;
    } else if (c.kind === 'group') {
      node = document.createElement('div');
      node.className = 'ctl group';
      label = document.createElement('span');
      label.className = 'legend';
      node.append(label);
    } else {
      node = document.createElement('div');
      node.className = 'ctl static' + (c.centre ? ' centre' : '') + (c.frame ? ' framed' : '') +
                       (c.notify ? ' notify' : '');
      if (c.notify) {
        node.setAttribute('role', 'button');
        node.tabIndex = 0;
        node.addEventListener('click', () => click(c.id));
        node.addEventListener('keydown', (e) => {
          if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); click(c.id); }
        });
      }
      label = node;
    }
    const target = input || node;
    if (c.id >= 0 && !$('c' + c.id)) target.id = 'c' + c.id;
    node.dataset.kind = c.kind;
    place(node, c);
    return {node, input, label, kind: c.kind};
  }

  function build(s) {
    const host = $('dialog-host');
    host.textContent = '';
    const frame = document.createElement('div');
    frame.id = 'dialog';
    frame.className = 'dlg';
    const title = document.createElement('div');
    title.className = 'dlg-title';
    const caption = document.createElement('span');
    caption.id = 'dialog-caption';
    const close = document.createElement('button');
    close.type = 'button';
    close.className = 'dlg-close';
    close.id = 'dialog-close';
    close.title = 'Close';
    close.textContent = '\u00d7';
    close.addEventListener('click', () => { flushText(); post('/api/dialog/close', {}); });
    title.append(caption, close);
    const body = document.createElement('div');
    body.className = 'dlg-body';
    body.style.width = px(s.width * SCALE_X);
    body.style.height = px(s.height * SCALE_Y);
    body.style.fontFamily = JSON.stringify(s.font) + ', ' + FONTS;
    body.style.fontSize = px(Math.round(s.pointSize * 4 / 3 * 100) / 100 || 11);
    elements = s.controls.map(make);
    for (const e of elements) body.append(e.node);
    frame.append(title, body);
    host.append(frame);
    builtRun = s.runs;
  }

  function update(s) {
    $('dialog-caption').textContent = s.caption;
    s.controls.forEach((c, i) => {
      const e = elements[i];
      if (!e || e.kind !== c.kind) return;
      if (e.kind === 'edit') {
        const server = c.text.replace(/\r\n/g, '\n');
        if (document.activeElement !== e.input && !pendingText && e.input.value !== server) {
          e.input.value = server;
        }
      } else if (e.label && e.label.textContent !== c.text) {
        e.label.textContent = c.text;
      }
      if (e.input) {
        e.input.disabled = !c.enabled;
        if (e.kind === 'check' || e.kind === 'radio') e.input.checked = c.checked;
      }
      e.node.classList.toggle('disabled', !c.enabled);
      e.node.setAttribute('aria-disabled', String(!c.enabled));
    });
  }

  function render(s) {
    for (const b of document.querySelectorAll('button.configure')) b.disabled = s.open;
    const boxes = $('error-boxes');
    boxes.textContent = '';
    for (const box of s.errorBoxes) {
      const li = document.createElement('li');
      li.textContent = box.caption + ': ' + box.text;
      boxes.append(li);
    }
    if (!s.open) {
      if (builtRun !== -1) { $('dialog-host').textContent = ''; builtRun = -1; elements = []; }
      pendingText = null;
      status(s.runs > 0 ? 'The dialog was closed (result ' + s.result + ').' : 'No dialog open.');
      return;
    }
    if (builtRun !== s.runs) build(s);
    update(s);
    status('Dialog of ' + (s.daemon || 'a daemon') + ' open.');
  }

  async function refreshHandlers() {
    try {
      const r = await api('/api/handlers');
      if (!r.ok) return;
      const list = await r.json();
      const body = $('handlers').tBodies[0];
      body.textContent = '';
      list.forEach((h, i) => {
        const tr = document.createElement('tr');
        for (const v of [i + 1, h.module, h.event, h.name]) {
          const td = document.createElement('td');
          td.textContent = String(v);
          if (typeof v === 'number') td.className = 'num';
          tr.append(td);
        }
        body.append(tr);
      });
    } catch (e) { /* the next change tries again */ }
  }

  async function poll() {
    for (;;) {
      try {
        const r = await api('/api/dialog?since=' + version);
        if (r.status === 403) { denied(); return; }
        if (!r.ok) throw new Error('HTTP ' + r.status);
        const s = await r.json();
        const changed = s.version !== version;
        version = s.version;
        render(s);
        if (changed) refreshHandlers();
      } catch (e) {
        await sleep(1000);
      }
    }
  }

  function wireConfigure() {
    for (const b of document.querySelectorAll('button.configure')) {
      b.addEventListener('click', async () => {
        b.disabled = true;
        try {
          const r = await postForm('/api/configure', {daemon: b.dataset.daemon});
          if (r.status === 403) { denied(); return; }
          if (!r.ok) { status(await r.text()); b.disabled = false; }
        } catch (e) {
          status('The server cannot be reached: ' + e);
          b.disabled = false;
        }
      });
    }
  }

  // /metrics needs the header too, so the link shows the text in the page.
  async function showMetrics(e) {
    e.preventDefault();
    try {
      const r = await api('/metrics');
      if (r.status === 403) { denied(); return; }
      const text = await r.text();
      const pre = $('metrics');
      if (!pre) return;
      pre.textContent = text;
      $('metrics-section').hidden = false;
      $('metrics-section').scrollIntoView();
    } catch (err) {
      status('The server cannot be reached: ' + err);
    }
  }

  // The content, drawn by the server and escaped there, parsed into nodes.
  async function loadPage() {
    const r = await api('/api/page');
    if (r.status === 403) { denied(); return false; }
    if (!r.ok) { status('The server refused: HTTP ' + r.status); return false; }
    const doc = new DOMParser().parseFromString(await r.text(), 'text/html');
    $('page').replaceChildren(...Array.from(doc.body.childNodes));
    wireConfigure();
    // The plot's script (/history.js) and the decisions and blacklists (/decisions.js) add
    // their parts to the content from here on.
    document.dispatchEvent(new Event('vorlyn-page'));
    return true;
  }

  async function start() {
    const token = new URLSearchParams(location.search).get('token');
    if (token !== null) {
      // Out of the address bar before anything else can happen.
      history.replaceState(null, '', location.pathname);
      try {
        const r = await fetch('/api/session', {
          method: 'POST', credentials: 'omit', cache: 'no-store',
          headers: {Authorization: 'Bearer ' + token,
                    'Content-Type': 'application/x-www-form-urlencoded'},
          body: '',
        });
        if (!r.ok) { denied(); return; }
        session = (await r.json()).session;
        sessionStorage.setItem(SESSION, session);
      } catch (e) {
        status('The server cannot be reached: ' + e);
        return;
      }
    }
    if (!session) { denied(); return; }
    const link = $('metrics-link');
    if (link) link.addEventListener('click', showMetrics);
    try {
      if (!(await loadPage())) return;
    } catch (e) {
      status('The server cannot be reached: ' + e);
      return;
    }
    poll();
  }
  start();
})();
)JS";

// The class names are shared with the script, which builds ctl, check, edit, dlg-body and the rest
// by name, so a rename must be made in both texts. The dialog body is the positioned parent: the
// script sets each control's left, top, width and height in pixels, and border-box sizing keeps
// borders and padding inside them. A control 100 units wide is thus exactly 150 pixels wide, frame
// included. The pre-line setting keeps the line breaks of static texts, which arrive as plain
// text. The sheet must not contain the sequence that closes this raw string.
const char kAdminStyle[] = R"CSS(body { font: 14px/1.4 "DejaVu Sans", "Liberation Sans", Arial, sans-serif;
  margin: 0; color: #222; background: #fafafa; }
header { background: #1f3b57; color: #fff; padding: 8px 16px; }
header h1 { margin: 0; font-size: 20px; }
header p { margin: 2px 0 0; }
header a, header code { color: #dbe9f7; }
main { padding: 8px 16px 24px; }
section { margin: 16px 0; }
h2 { font-size: 16px; margin: 0 0 8px; border-bottom: 1px solid #ddd; }
table { border-collapse: collapse; margin: 0 16px 12px 0; display: inline-table;
  vertical-align: top; }
caption { text-align: left; font-weight: bold; padding: 2px 0; }
th, td { border: 1px solid #ddd; padding: 2px 8px; text-align: left; }
td.num { text-align: right; font-variant-numeric: tabular-nums; }
pre#log { background: #fff; border: 1px solid #ddd; padding: 6px; max-height: 320px;
  overflow: auto; font-size: 12px; white-space: pre-wrap; word-break: break-all; }
svg.plot { background: #fff; border: 1px solid #ddd; max-width: 100%; height: auto; }
#error-boxes li { color: #b00020; }
button.configure { font-size: 14px; padding: 4px 12px; }

.dlg { display: inline-block; border: 1px solid #6b7a8c; background: #f0f0f0;
  box-shadow: 0 4px 16px rgba(0, 0, 0, .25); }
.dlg-title { display: flex; align-items: center; justify-content: space-between;
  background: #fff; color: #000; height: 30px; padding: 0 0 0 10px;
  font: 12px "Segoe UI", Tahoma, "DejaVu Sans", sans-serif; }
.dlg-close { border: 0; background: transparent; width: 46px; height: 30px; font-size: 18px;
  cursor: pointer; }
.dlg-close:hover { background: #e81123; color: #fff; }
.dlg-body { position: relative; color: #000; line-height: 1.15; }
.ctl { position: absolute; box-sizing: border-box; margin: 0; }
.ctl.check, .ctl.radio { display: flex; align-items: center; gap: 3px; line-height: 1.15;
  white-space: nowrap; cursor: default; }
.ctl.check.multi, .ctl.radio.multi { white-space: normal; }
.ctl.check input, .ctl.radio input { margin: 0; flex: none; width: 13px; height: 13px; }
.ctl.edit { resize: none; font: inherit; font-size: 12px; padding: 1px 2px; overflow: scroll;
  background: #fff; border: 1px solid #7a7a7a; white-space: pre; }
.ctl.edit.sunken { border-color: #828790; }
.ctl.edit:disabled { background: #f0f0f0; color: #6d6d6d; }
.ctl.btn { font: inherit; background: #e1e1e1; border: 1px solid #adadad; padding: 0; }
.ctl.btn.default { border-color: #0078d7; }
.ctl.btn:hover:enabled { background: #e5f1fb; border-color: #0078d7; }
.ctl.btn:disabled { color: #838383; background: #ccc; border-color: #bfbfbf; }
/* A group box and a plain static text let clicks through to what lies under them, as their
   windows do. */
.ctl.group { border: 1px solid #dcdcdc; border-radius: 2px; pointer-events: none; }
.ctl.static:not(.notify) { pointer-events: none; }
.ctl.group .legend { position: absolute; top: -0.75em; left: 6px; padding: 0 2px;
  background: #f0f0f0; }
.ctl.static { white-space: pre-line; overflow: hidden; }
.ctl.static.centre { text-align: center; }
.ctl.static.framed { border: 1px solid #7a7a7a; background: #f0f0f0;
  box-shadow: inset 1px 1px 0 #fff; }
.ctl.static.notify { cursor: pointer; }
.ctl.static.notify:hover { background: #e5f1fb; }
.ctl.disabled { color: #6d6d6d; }
)CSS";

}  // namespace vorlyn::admin
